// An owner voice that records a take whose right channel counts frames (see
// takeInputs) and whose region after a restart is start 0, loop point 1000,
// end point = length (see seamsAt0And1000), then plays it with Gate held.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "SamplerRig.h"

namespace rig {

struct TakeFixture : ::testing::Test {
    SamplerRig host;
    Voice* v = nullptr;
    SamplerModule* m = nullptr;

    void SetUp() override {
        v = &host.addOpen();
        m = v->module;
        host.setList(*v, AutoRec, 0);
        v->fill(Crossfade, 0.0f);  // no seam blend: outputs are the recorded frames
    }

    // Another owner in the same host, for a test that tries several takes.
    void fresh() {
        host.firstClone = nullptr;
        SetUp();
    }

    // Records `length` frames (and the frame that finishes the take), then
    // forgets what was produced meanwhile.
    void record(int64_t length) {
        host.run(*v, length + 1, takeInputs(length, seamsAt0And1000(length)));
        // Later single frames (deliver) must not find a take's inputs there.
        v->fill(Record, 0.0f);
        v->fill(LeftIn, 0.0f);
        v->fill(RightIn, 0.0f);
        v->out.clear();
        v->statuses.clear();
    }

    // Gate as `gate(frame)` gives (held by default), inputs silent, Record 0;
    // `more` may change other inputs afterwards.
    void play(int64_t frames, std::function<float(int64_t)> gate = {}, const Inputs& more = {},
              int32_t block = 0) {
        host.run(
            *v, frames,
            [&](Voice& x, int64_t f, int32_t k) {
                x.at(Gate, k) = gate ? gate(f) : 1.0f;
                x.at(Record, k) = 0.0f;
                x.at(LeftIn, k) = 0.0f;
                x.at(RightIn, k) = 0.0f;
                if (more) more(x, f, k);
            },
            block);
    }

    // Frames of `out` at which Sync was 1.
    std::vector<int64_t> syncFrames() const {
        std::vector<int64_t> at;
        for (size_t i = 0; i < v->out.size(); ++i)
            if (v->out[i].sync == 1.0f) at.push_back(static_cast<int64_t>(i));
        return at;
    }
    bool silent(size_t i) const { return v->out[i].left == 0.0f && v->out[i].right == 0.0f; }
};

}  // namespace rig
