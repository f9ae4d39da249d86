// The sampler and looper module: one instance per voice.
#pragma once

#include <cstdint>

#include "interface/SE1Module_base.h"

class SamplerModule : public SE1Module_base {
public:
    // [host, any thread, one call at a time]
    explicit SamplerModule(SE1HostCallback callback);
    ~SamplerModule() override;
};
