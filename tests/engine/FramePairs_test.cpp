// Frame pairs against the one-frame steps they stand for (readFrame, with
// the seam blend in the crossfade zone, then advance), bit for bit: through
// the zone, and a steady block's pairs forwards with their Read Pos.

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
struct RoughRecording : ::testing::Test {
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

struct FadeZone : RoughRecording {};
struct ForwardPairs : RoughRecording {};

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

// A steady block's first loop: pairs from the block's first frame, forwards
// short of the end point. Read Pos shows the position as a float, so the
// cases hold the playhead where a float keeps few of its fraction bits (or
// none) and at rates whose steps leave bits below float's precision; the
// stretch starts at frame 0 itself too.
TEST_F(ForwardPairs, PlayAndShowReadPosAsTheOneFrameStepsDo) {
    struct Case {
        const char* what;
        int32_t mode;
        double position;
        float rate;
        bool mono;
    };
    const Case cases[] = {
        {"Loop Off, stereo, past 2^19", SamplerModule::LoopOff, 600000.3, 1.1487f, false},
        {"Loop On, stereo, past 2^20 slowly", SamplerModule::LoopOn, 1040000.123456789, 0.0625031f, false},
        {"Alternating, mono, from frame 0", SamplerModule::LoopAlternating, 0.0, 0.7318f, true},
        {"Loop Off, mono, fractions below a float's", SamplerModule::LoopOff, 3.000000119, 2.613f, true},
    };
    constexpr int32_t kBlock = 512;
    Voice& v = *host.voices.front();
    FrameLoopRounding rounding;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m->pinLoop = c.mode;
        m->readRoutine = c.mono ? &SamplerModule::readMono : &SamplerModule::readStereo;
        m->crossfadeActive = 0;
        m->startPoint = 0.0;
        m->loopPoint = 0.0;
        m->endPoint = static_cast<double>(m->bufferFrames - 2);
        m->readPosition = c.position;
        m->lastRenderedPosition = -1.0;
        m->wrapState = SamplerModule::NotWrapped;
        m->alternateSign = 1.0f;
        m->syncPending = 0;
        m->playbackRate = c.rate;
        v.fill(Gate, 1.0f);
        const int32_t done = m->steadyPairsAhead(0, kBlock);
        EXPECT_EQ(done, kBlock);

        const playhead::Room room(m->bufferFrames);
        playhead::Motion motion{c.position, 1.0f, SamplerModule::NotWrapped, 0};
        for (int32_t k = 0; k < done; ++k) {
            const __m128d out =
                c.mono ? playhead::readFrame<playhead::ReadKind::Mono>(*m, m->leftBuffer, m->rightBuffer, room,
                                                                      motion.position, motion.wrapState, c.rate, false)
                       : playhead::readFrame<playhead::ReadKind::Stereo>(*m, m->leftBuffer, m->rightBuffer, room,
                                                                        motion.position, motion.wrapState, c.rate,
                                                                        false);
            playhead::advance(c.mode, motion, c.rate, m->startPoint, m->loopPoint, m->endPoint);
            float left[1];
            float right[1];
            playhead::storeFrame(left, right, 0, out);
            ASSERT_EQ(bitsOf(v.at(LeftOut, k)), bitsOf(left[0])) << "frame " << k;
            ASSERT_EQ(bitsOf(v.at(RightOut, k)), bitsOf(right[0])) << "frame " << k;
            ASSERT_EQ(v.at(Sync, k), 0.0f) << "frame " << k;
            ASSERT_EQ(bitsOf(v.at(ReadPosOut, k)), bitsOf(playhead::framesOutput(motion.position)))
                << "frame " << k << " at position " << motion.position;
        }
        EXPECT_EQ(m->readPosition, motion.position);
    }
}

}  // namespace
