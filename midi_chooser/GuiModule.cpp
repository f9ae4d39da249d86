/*
 * Passes callback and handle to the base and overrides no hook.
 */
#include "GuiModule.h"

GuiModule::GuiModule(SEHostCallback callback, int32_t host_handle) : SEGUI_base(callback, host_handle) {}

GuiModule::~GuiModule() = default;
