#include "engine/SamplerModule.h"

SamplerModule::SamplerModule(SE1HostCallback callback) : SE1Module_base(callback) {}

SamplerModule::~SamplerModule() = default;
