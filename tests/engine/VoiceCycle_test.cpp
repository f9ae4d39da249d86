// The owner's full frame loop through the base API: restart, loop modes,
// release, and which state wins a frame.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include <xmmintrin.h>

#include "TakeFixture.h"

using namespace rig;

namespace {

using Voices = TakeFixture;

TEST_F(Voices, LoopOffPlaysOncePulsingAtStartAndEnd) {
    host.setList(*v, Loop, SamplerModule::LoopOff);
    record(3000);
    EXPECT_EQ(m->sampleLength, 3000);
    EXPECT_EQ(m->startPoint, 0.0);
    EXPECT_EQ(m->loopPoint, 0.0);
    EXPECT_EQ(m->endPoint, 3000.0);
    const uint32_t first = v->module->SampleClock();

    play(3100);
    for (int64_t j = 0; j < 3000; ++j) ASSERT_EQ(frameOf(v->out[static_cast<size_t>(j)].right), j) << j;
    EXPECT_TRUE(silent(3000)) << "frame 3000 lies past the take";
    for (size_t j = 3001; j < 3100; ++j) ASSERT_TRUE(silent(j)) << j;
    EXPECT_EQ(syncFrames(), (std::vector<int64_t>{0, 3000}));
    EXPECT_EQ(m->voiceState, SamplerModule::Playing) << "the gate is still held";

    // Statuses: streaming outputs and the new length at the restart, each
    // Sync pulse announced for its frame and the one after.
    std::vector<uint32_t> syncClocks;
    for (const Status& s : v->statusesOf(Sync)) syncClocks.push_back(s.clock - first);
    EXPECT_EQ(syncClocks, (std::vector<uint32_t>{0, 1, 3000, 3001}));
    ASSERT_EQ(v->statusesOf(SamplesOut).size(), 1u);
    EXPECT_EQ(v->statusesOf(SamplesOut)[0].clock, first);
    for (int32_t pin : {LeftOut, RightOut, ReadPosOut}) {
        ASSERT_EQ(v->statusesOf(pin).size(), 1u) << pin;
        EXPECT_EQ(v->statusesOf(pin)[0].status, ST_STREAMING);
    }
}

TEST_F(Voices, OutputsAreComputedWithRoundingTowardZero) {
    // 3000 x 0.0001 is a hair above 0.3: truncated to single precision it is
    // the float below 0.3, rounded to nearest it would be 0.3f. Likewise the
    // playhead at 2001 shows the float below 0.2001f; at 2500 both give 0.25.
    host.setList(*v, Loop, SamplerModule::LoopOff);
    record(3000);
    play(2500);
    EXPECT_EQ(v->out[0].samples, std::nextafter(0.3f, 0.0f));
    EXPECT_EQ(v->out[2000].readPos, std::nextafter(0.2001f, 0.0f));
    EXPECT_EQ(v->out[2499].readPos, 0.25f);
}

TEST_F(Voices, FrameLoopsLeaveTheHostsFloatingPointSettingAsItWas) {
    host.setList(*v, Loop, SamplerModule::LoopOn);
    record(3000);
    const unsigned saved = _mm_getcsr();
    const unsigned roundUp = (saved & ~0x6000u) | 0x4000u;
    _mm_setcsr(roundUp);
    play(600);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after & 0xFFC0u, roundUp & 0xFFC0u) << "mode and masks as the host left them";
    EXPECT_EQ(v->out[0].samples, std::nextafter(0.3f, 0.0f)) << "the loops truncate whatever the host uses";
}

TEST_F(Voices, LoopOnWrapsFromTheEndPointToTheLoopPoint) {
    host.setList(*v, Loop, SamplerModule::LoopOn);
    record(3000);
    play(5010);
    EXPECT_EQ(frameOf(v->out[2999].right), 2999);
    EXPECT_TRUE(silent(3000)) << "frame 3000 lies past the take";
    for (int64_t k = 0; k < 2000; ++k) ASSERT_EQ(frameOf(v->out[static_cast<size_t>(3001 + k)].right), 1000 + k);
    EXPECT_EQ(syncFrames(), (std::vector<int64_t>{0, 3000, 5001})) << "the loop is 2001 frames long";
    EXPECT_EQ(frameOf(v->out[5002].right), 1000);
}

TEST_F(Voices, AlternatingTurnsAtTheEndAndLoopPoints) {
    host.setList(*v, Loop, SamplerModule::LoopAlternating);
    record(3000);
    play(5100);
    EXPECT_EQ(syncFrames(), (std::vector<int64_t>{0, 3000, 5000}));
    EXPECT_EQ(frameOf(v->out[3001].right), 2999);
    EXPECT_EQ(frameOf(v->out[5000].right), 1000);
    EXPECT_EQ(frameOf(v->out[5001].right), 1001);
}

TEST_F(Voices, BackwardWithoutLoopStartsAtTheEndPoint) {
    host.setList(*v, Loop, SamplerModule::LoopOff);
    record(3000);
    play(3010, {}, [](Voice& x, int64_t, int32_t k) { x.at(Pitch, k) = -0.5f; });
    EXPECT_TRUE(silent(0)) << "the end point lies past the take";
    for (int64_t j = 1; j <= 3000; ++j) ASSERT_EQ(frameOf(v->out[static_cast<size_t>(j)].right), 3000 - j) << j;
    EXPECT_EQ(syncFrames(), (std::vector<int64_t>{0, 3000}));
    EXPECT_TRUE(silent(3001));
}

TEST_F(Voices, WithoutLoopOnlyANegativePitchStartsAtTheEndPoint) {
    // 0 V and NaN play forwards (at 1/32 and at 1.0): they start at the start
    // point and play on instead of finishing at once.
    const struct {
        const char* name;
        float pitch;
        int64_t frameAt64;  // the take frame heard at output frame 64
    } cases[] = {
        {"0 V", 0.0f, 2},
        {"minus 0 V", -0.0f, 2},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 64},
        {"-5 V", -0.5f, 3000 - 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        host.setList(*v, Loop, SamplerModule::LoopOff);
        record(3000);
        const float pitch = c.pitch;
        play(100, {}, [pitch](Voice& x, int64_t, int32_t k) { x.at(Pitch, k) = pitch; });
        EXPECT_EQ(syncFrames(), (std::vector<int64_t>{0})) << "the restart's pulse only";
        EXPECT_EQ(frameOf(v->out[64].right), c.frameAt64);
    }
}

TEST_F(Voices, ReleasePlaysOnAfterTheGateFalls) {
    host.setList(*v, Loop, SamplerModule::LoopOn);
    host.setFloat(*v, ReleaseMs, 10.0f);  // 441 frames
    record(3000);
    ASSERT_EQ(m->releaseSamples, 441);
    play(1000, [](int64_t f) { return f < 500 ? 1.0f : 0.0f; }, {}, 100);
    for (int64_t j = 0; j <= 940; ++j) ASSERT_EQ(frameOf(v->out[static_cast<size_t>(j)].right), j) << j;
    for (size_t j = 941; j < 1000; ++j) ASSERT_TRUE(silent(j)) << j;
    EXPECT_EQ(m->voiceState, SamplerModule::Idle);
}

TEST_F(Voices, GateDuringTheReleaseRestarts) {
    host.setList(*v, Loop, SamplerModule::LoopOn);
    host.setFloat(*v, ReleaseMs, 10.0f);
    record(3000);
    play(700, [](int64_t f) { return f < 500 || f >= 600 ? 1.0f : 0.0f; }, {}, 100);
    EXPECT_EQ(frameOf(v->out[599].right), 599);
    EXPECT_EQ(frameOf(v->out[600].right), 0);
    EXPECT_EQ(syncFrames(), (std::vector<int64_t>{0, 600}));
    EXPECT_EQ(m->releaseLeft, 0);
}

TEST_F(Voices, NoReleaseStopsInTheFrameTheGateFalls) {
    host.setFloat(*v, ReleaseMs, 0.0f);
    record(3000);
    play(600, [](int64_t f) { return f < 500 ? 1.0f : 0.0f; }, {}, 100);
    EXPECT_FALSE(silent(499));
    EXPECT_TRUE(silent(500));
}

TEST_F(Voices, NegativeGateStopsAtOnceAndFreezesTheRelease) {
    host.setFloat(*v, ReleaseMs, 10.0f);  // 441 frames
    record(3000);
    // Straight from positive to negative: no release at all.
    play(200, [](int64_t f) { return f < 100 ? 1.0f : -1.0f; }, {}, 50);
    EXPECT_FALSE(silent(99));
    EXPECT_TRUE(silent(100));

    // 0 at 100 starts the release, negative at 150 freezes it (still
    // playing), 0 again at 200 counts as a fresh fall: 441 frames from there.
    v->out.clear();
    play(900, [](int64_t f) { return f < 100 ? 1.0f : (f >= 150 && f < 200 ? -1.0f : 0.0f); }, {}, 50);
    EXPECT_FALSE(silent(175));
    EXPECT_FALSE(silent(640));
    EXPECT_TRUE(silent(641));
}

TEST_F(Voices, TakesOfTwoThousandFramesOrLessNeverPlay) {
    for (int64_t length : {2000, 2001}) {
        fresh();
        record(length);
        play(10);
        EXPECT_EQ(silent(0), length == 2000) << length;
        EXPECT_EQ(syncFrames().size(), length == 2000 ? 0u : 1u) << length;
    }
}

TEST_F(Voices, RecordWinsOverTheGate) {
    record(3000);
    // Record below 0 with AutoRec Off: idle, the held gate is ignored.
    play(100, {}, [](Voice& x, int64_t, int32_t k) { x.at(Record, k) = -1.0f; });
    for (size_t j = 0; j < 100; ++j) ASSERT_TRUE(silent(j));
    EXPECT_EQ(m->voiceState, SamplerModule::Idle);
    EXPECT_EQ(m->sampleLength, 3000);

    // AutoRec On, armed with a quiet input: plays; the first loud frame records.
    host.setList(*v, AutoRec, 1);
    v->out.clear();
    play(400, {}, [](Voice& x, int64_t f, int32_t k) {
        x.at(Record, k) = 1.0f;
        x.at(LeftIn, k) = f < 300 ? 0.0f : 0.5f;
    });
    EXPECT_FALSE(silent(299));
    EXPECT_TRUE(silent(300));
    EXPECT_EQ(m->voiceState, SamplerModule::Recording);
    EXPECT_EQ(m->sampleLength, 0);
}

TEST_F(Voices, HostileControlValuesKeepThePlayheadsReadsDefined) {
    // Whatever arrives on a control pin, every read stays inside the buffers
    // (checked by the sanitizer builds) and the outputs stay finite.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    record(3000);
    for (int32_t pin : {Pitch, StartPoint, LoopPoint, EndPoint, ReadPos, Crossfade}) {
        for (float hostile : {nan, inf, -inf, 1e30f, -1e30f}) {
            for (int32_t loop : {SamplerModule::LoopOff, SamplerModule::LoopOn, SamplerModule::LoopAlternating}) {
                for (int16_t findZeroX : {0, 1}) {
                    host.setList(*v, Loop, loop);
                    host.setList(*v, FindZeroX, findZeroX);
                    host.setList(*v, CrossfadeMode, findZeroX);
                    v->out.clear();
                    // A restart with the value, then the value flickering.
                    play(300, [](int64_t f) { return f < 50 ? 0.0f : 1.0f; },
                         [pin, hostile](Voice& x, int64_t f, int32_t k) {
                             x.at(pin, k) = (f < 150 || f % 3 == 0) ? hostile : 0.3f;
                         },
                         50);
                    for (const Frame& f : v->out) {
                        ASSERT_TRUE(std::isfinite(f.left) && std::isfinite(f.right))
                            << "pin " << pin << " value " << hostile << " loop " << loop;
                        // Steady blocks without a region leave Sync unwritten.
                        ASSERT_TRUE(f.sync == 0.0f || f.sync == 1.0f || f.sync == kUntouched);
                    }
                    v->fill(pin, pin == Pitch ? 0.5f : 0.2f);
                }
            }
        }
    }
    // Not-a-number Gate and Record: no take, nothing played.
    v->out.clear();
    play(300, [nan](int64_t) { return nan; }, [nan](Voice& x, int64_t, int32_t k) { x.at(Record, k) = nan; });
    EXPECT_EQ(m->sampleLength, 3000);
    EXPECT_EQ(m->recordingActive, 0);
}

}  // namespace
