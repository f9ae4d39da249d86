// Frame pairs through the crossfade zone against the one-frame steps they
// stand for (readFrame with the seam blend, then advance), bit for bit.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "SamplerRig.h"
#include "engine/FramePairs.h"
#include "engine/FrameLoopRounding.h"

using namespace rig;

namespace {

uint32_t bitsOf(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// A voice with a recording of about a million frames, loud and rough, so
// that a source position one unit in the last place off shows in the
// outputs within a few thousand frames. Where d + loop point passes 2^20
// (the zone's second half in the first two cases), working the source out
// in another order gives such positions.
struct FadeZone : ::testing::Test {
    SamplerRig host;
    SamplerModule* m = nullptr;

    void SetUp() override {
        Voice& v = host.addOpen();
        host.setFloat(v, MaxSampleMs, 24000.0f);  // 1058400 frames
        host.deliver(v);
        m = v.module;
        ASSERT_NE(m->leftBuffer, nullptr);
        ASSERT_NE(m->rightBuffer, nullptr);
        const int32_t allocated = m->bufferFrames + kSpareFrames;
        uint32_t h = 12345;
        for (int32_t i = 0; i < allocated; ++i) {
            h = h * 1664525u + 1013904223u;
            m->leftBuffer[i] = static_cast<float>(static_cast<int32_t>(h >> 8) - (1 << 23)) * (0.9f / (1 << 23));
            h = h * 1664525u + 1013904223u;
            m->rightBuffer[i] = static_cast<float>(static_cast<int32_t>(h >> 8) - (1 << 23)) * (0.9f / (1 << 23));
        }
        m->heldBuffers->leftWritten(0, allocated);
    }
};

TEST_F(FadeZone, PairsBlendAsTheOneFrameStepsDo) {
    struct Case {
        const char* what;
        double loop, end, length;
        float rate;
        bool mono;
        int32_t wrapState;
    };
    const Case cases[] = {
        {"stereo, a long fade", 900000.37, 1048000.61, 235929.71, 1.1487f, false, SamplerModule::Wrapped},
        {"mono, a long fade", 950000.5, 1048000.61, 235929.71, 0.7318f, true, SamplerModule::Wrapped},
        {"stereo, before the first wrap", 700000.25, 1040000.5, 300000.125, 2.613f, false, SamplerModule::NotWrapped},
        {"stereo, a short fade", 900000.5, 1000000.75, 61.3, 1.1487f, false, SamplerModule::Wrapped},
    };
    FrameLoopRounding rounding;
    constexpr int32_t kBlock = 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m->loopPoint = c.loop;
        m->endPoint = c.end;
        m->crossfadeLength = c.length;
        m->crossfadeSlope = 1.0 / c.length;
        m->forwardFadeStart = c.end - c.length;
        m->reverseFadeEnd = c.loop + c.length;
        const playhead::Room room(m->bufferFrames);

        std::vector<float> pairsOut(4 * kBlock), framesOut(4 * kBlock);
        float* const pins[4] = {pairsOut.data(), pairsOut.data() + kBlock, pairsOut.data() + 2 * kBlock,
                                pairsOut.data() + 3 * kBlock};
        // From a few frames before the zone to the wrap at the end point.
        playhead::Motion motion{m->forwardFadeStart - 5.5 * c.rate, 1.0f, c.wrapState, 0};
        double rendered = -1.0;
        int64_t paired = 0;
        int64_t frames = 0;
        while (motion.syncPending == 0 && frames < 400000) {
            playhead::PairRun run{m->leftBuffer, m->rightBuffer, pins[0], pins[1], pins[2], pins[3], nullptr,
                                  nullptr, nullptr, nullptr, nullptr, 0.0, c.loop, c.end, m->forwardFadeStart,
                                  m->reverseFadeEnd, c.length, m->crossfadeSlope,
                                  static_cast<double>(room.frames - 1), c.wrapState, 1.0f, 0.0f,
                                  motion.position, rendered, c.rate, 0.0f, 1.0f, _mm_setzero_pd()};
            const int32_t done = c.mono ? playhead::framePairs<SamplerModule::LoopOn, true, true>(run, 0, kBlock)
                                        : playhead::framePairs<SamplerModule::LoopOn, false, true>(run, 0, kBlock);
            // The same frames one at a time; then on from where the pairs stopped.
            int32_t k = 0;
            for (; k < done || k == 0; ++k) {
                __m128d out = _mm_setzero_pd();
                if (motion.position != rendered) {
                    rendered = motion.position;
                    out = c.mono ? playhead::readFrame<playhead::ReadKind::Mono>(*m, m->leftBuffer, m->rightBuffer,
                                                                                room, motion.position,
                                                                                motion.wrapState, c.rate, true)
                                 : playhead::readFrame<playhead::ReadKind::Stereo>(*m, m->leftBuffer, m->rightBuffer,
                                                                                  room, motion.position,
                                                                                  motion.wrapState, c.rate, true);
                }
                playhead::advance(SamplerModule::LoopOn, motion, c.rate, 0.0, c.loop, c.end);
                playhead::storeFrame(framesOut.data(), framesOut.data() + kBlock, k, out);
                framesOut[static_cast<size_t>(2 * kBlock + k)] = 0.0f;
                framesOut[static_cast<size_t>(3 * kBlock + k)] = playhead::framesOutput(motion.position);
            }
            for (int32_t pin = 0; pin < 4; ++pin) {
                for (int32_t j = 0; j < done; ++j) {
                    const size_t at = static_cast<size_t>(pin * kBlock + j);
                    ASSERT_EQ(bitsOf(pairsOut[at]), bitsOf(framesOut[at]))
                        << "pin " << pin << ", frame " << frames + j << " at position " << run.position;
                }
            }
            if (done > 0) {
                ASSERT_EQ(run.position, motion.position);
                ASSERT_EQ(run.rendered, rendered);
            }
            paired += done;
            frames += k;
        }
        // The pairs played the zone: everything but the frames on its edges.
        EXPECT_GE(paired, frames - 8) << frames << " frames";
    }
}

}  // namespace
