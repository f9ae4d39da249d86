// Rate from Pitch/Speed, reading a frame, and the movement in each loop mode.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "SamplerRig.h"
#include "engine/FrameLoopRounding.h"
#include "engine/PlayheadSteps.h"

using namespace rig;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(PlaybackRate, FromPitchSpeed) {
    SamplerRig host;
    SamplerModule& m = *host.addOpen().module;
    const float between384and385 =
        static_cast<float>(1.0 + (static_cast<float>(std::exp2(5.0 / 128.0)) - 1.0f) * 0.5);
    const std::pair<float, float> cases[] = {
        {0.5f, 1.0f},            // 5 volts: as recorded
        {0.0f, 1.0f / 32.0f},    // 0 volts
        {-0.0f, 1.0f / 32.0f},   // forwards
        {1.0f, 32.0f},           // 10 volts: the last entry alone
        {0.75f, static_cast<float>(std::exp2(2.5))},
        {0.501953125f, between384and385},  // half-way between two entries
        {1.2f, 1.0f},            // beyond 10 volts
        {-1.2f, -1.0f},
        {-0.5f, -1.0f},          // backwards at the magnitude's rate
        {-1.0f, -32.0f},
        {kNaN, 1.0f},
    };
    for (const auto& c : cases) {
        m.setRateFromPitch(c.first);
        EXPECT_FLOAT_EQ(m.playbackRate, c.second) << c.first;
    }
}

// The four-lane rate of the modulated pairs against the one-frame rate, bit
// for bit, with each value in every lane: the ends of the table (10 volts
// reads the spare entry after the last), both zeros, values beyond 10 volts,
// infinities, NaNs and tiny values, then a sweep across every entry.
TEST(PlaybackRate, FourLanesAsTheOneFrameRate) {
    SamplerRig host;
    SamplerModule& m = *host.addOpen().module;
    ASSERT_NE(m.pitchTable, nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    std::vector<float> values = {1.0f, -1.0f, std::nextafter(1.0f, 0.0f), -std::nextafter(1.0f, 0.0f),
                                 std::nextafter(1.0f, 2.0f), -std::nextafter(1.0f, 2.0f), 0.0f, -0.0f,
                                 tiny, -tiny, 1e-30f, 0.5f, -0.5f, 1.2f, inf, -inf, kNaN, -kNaN,
                                 std::numeric_limits<float>::max(), 511.0f / 256.0f - 1.0f};
    for (int32_t k = -4500; k <= 4500; ++k) values.push_back(static_cast<float>(k) / 4096.0f);
    auto bits = [](float x) {
        uint32_t b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    };
    FrameLoopRounding rounding;
    for (float value : values) {
        for (int32_t lane = 0; lane < 4; ++lane) {
            alignas(16) float in[4] = {0.3f, -0.7f, 1.0f, -0.1f};
            in[lane] = value;
            alignas(16) float out[4];
            _mm_store_ps(out, playhead::rateFromPitchFour(m.pitchTable, _mm_load_ps(in)));
            for (int32_t j = 0; j < 4; ++j) {
                ASSERT_EQ(bits(out[j]), bits(playhead::rateFromPitch(m.pitchTable, in[j])))
                    << "value " << in[j] << " in lane " << j;
            }
        }
    }
}

// A tiny buffer whose every float, spares included, tells its index.
struct TinyBuffer : ::testing::Test {
    SamplerRig host;
    SamplerModule* m = nullptr;
    int32_t allocated = 0;

    void SetUp() override {
        Voice& v = host.addOpen();
        host.setFloat(v, MaxSampleMs, 1.0f);  // 44 frames
        host.deliver(v);
        m = v.module;
        ASSERT_EQ(m->bufferFrames, 44);
        allocated = m->bufferFrames + kSpareFrames;
        for (int32_t i = 0; i < allocated; ++i) {
            m->leftBuffer[i] = static_cast<float>(i + 1);
            m->rightBuffer[i] = -static_cast<float>(i + 1);
        }
        m->heldBuffers->leftWritten(0, allocated);
    }
};

TEST_F(TinyBuffer, ReadsInsideTheAllocationAndSilenceOutside) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = {
        {0.0, 1.0},
        {2.5, 3.5},
        {-3.0, 1.0},   // before the start: frame 0
        {std::numeric_limits<double>::quiet_NaN(), 1.0},
        {43.0, 44.0},  // the last recording frame
        {59.0, 60.0},  // the last spare frame is still stored
        {59.5, 30.0},  // looks ahead past the allocation: silence there
        {60.0, 0.0},
        {1e300, 0.0},
        {inf, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(m->interpolate(m->leftBuffer, c.first), c.second) << c.first;
    }
}

TEST_F(TinyBuffer, StereoAndMonoRoutines) {
    m->readPosition = 3.25;
    m->readStereo();
    EXPECT_DOUBLE_EQ(m->outLeft, 4.25);
    EXPECT_DOUBLE_EQ(m->outRight, -4.25);
    m->readMono();
    EXPECT_DOUBLE_EQ(m->outLeft, 4.25);
    EXPECT_DOUBLE_EQ(m->outRight, 4.25) << "mono plays the left channel on both";
}

// Playhead with a region set by hand; `moves` returns the positions after each step.
struct Movement : ::testing::Test {
    SamplerRig host;
    SamplerModule* m = nullptr;
    std::vector<int> syncs;  // step numbers that raised a loop event

    void SetUp() override { m = host.addOpen().module; }
    void region(int32_t loop, double start, double loopPoint, double end, float rate, double from) {
        m->pinLoop = loop;
        m->startPoint = start;
        m->loopPoint = loopPoint;
        m->endPoint = end;
        m->playbackRate = rate;
        m->readPosition = from;
        m->wrapState = SamplerModule::NotWrapped;
        m->alternateSign = 1.0f;
    }
    std::vector<double> moves(int n) {
        std::vector<double> at;
        syncs.clear();
        for (int i = 0; i < n; ++i) {
            m->syncPending = 0;
            m->advancePosition();
            at.push_back(m->readPosition);
            if (m->syncPending != 0) syncs.push_back(i);
        }
        return at;
    }
};

TEST_F(Movement, LoopOffStopsAtEitherEnd) {
    region(SamplerModule::LoopOff, 0, 4, 10, 1.0f, 8);
    EXPECT_EQ(moves(5), (std::vector<double>{9, 10, 10, 10, 10}));
    EXPECT_EQ(syncs, std::vector<int>{2}) << "one loop event, then frozen";
    EXPECT_EQ(m->wrapState, SamplerModule::Finished);

    region(SamplerModule::LoopOff, 2, 4, 10, -1.0f, 4);
    EXPECT_EQ(moves(4), (std::vector<double>{3, 2, 2, 2}));
    EXPECT_EQ(syncs, std::vector<int>{2});
}

TEST_F(Movement, LoopOnWrapsWithTheOvershoot) {
    region(SamplerModule::LoopOn, 0, 1000, 5000, 1.5f, 4999.0);
    EXPECT_EQ(moves(2), (std::vector<double>{5000.5, 1000.5}));
    EXPECT_EQ(syncs, std::vector<int>{1});
    EXPECT_EQ(m->wrapState, SamplerModule::Wrapped);

    // An empty loop: every frame is a wrap that goes nowhere.
    region(SamplerModule::LoopOn, 0, 5000, 5000, 1.0f, 5000.0);
    EXPECT_EQ(moves(3), (std::vector<double>{5000, 5000, 5000}));
    EXPECT_EQ(syncs, (std::vector<int>{0, 1, 2}));
}

TEST_F(Movement, LoopOnBackwardsRunsTheLeadInForwardsFirst) {
    region(SamplerModule::LoopOn, 0, 4, 8, -1.0f, 0);
    EXPECT_EQ(moves(10), (std::vector<double>{1, 2, 3, 8, 7, 6, 5, 4, 8, 7}));
    EXPECT_EQ(syncs, std::vector<int>{8}) << "the jump that ends the lead-in pulses nothing";
}

TEST_F(Movement, AlternatingTurnsAtBothSeams) {
    region(SamplerModule::LoopAlternating, 0, 4, 8, 1.0f, 6);
    EXPECT_EQ(moves(8), (std::vector<double>{7, 8, 7, 6, 5, 4, 5, 6}));
    EXPECT_EQ(syncs, (std::vector<int>{2, 6}));

    // Backwards from the start: a turn first, then the same ping-pong.
    region(SamplerModule::LoopAlternating, 0, 4, 8, -1.0f, 0);
    EXPECT_EQ(moves(3), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(syncs, std::vector<int>{0});
}

TEST_F(Movement, InvertedRegionKeepsThePlayheadInPlace) {
    // A zero-crossing snap can leave start and loop point beyond the end point.
    for (float rate : {1.0f, -1.0f, 32.0f, -32.0f}) {
        for (int32_t loop : {SamplerModule::LoopOff, SamplerModule::LoopOn, SamplerModule::LoopAlternating}) {
            region(loop, 300, 500, 0, rate, 300);
            for (double at : moves(2000)) {
                ASSERT_GE(at, -32.0) << "rate " << rate << " loop " << loop;
                ASSERT_LE(at, 532.0) << "rate " << rate << " loop " << loop;
            }
        }
    }
}

}  // namespace
