// The chooser's GUI-side object: it has nothing to show, so it keeps every
// hook of its base empty.
#pragma once

#include "se_sdk2/SEGUI_base.h"

class GuiModule : public SEGUI_base {
 public:
  GuiModule(SEHostCallback callback, int32_t host_handle);
  ~GuiModule() override;
};
