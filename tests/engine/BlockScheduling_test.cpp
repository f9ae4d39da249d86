// Which loop a block takes, and how idle voices sleep and wake.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "TakeFixture.h"

using namespace rig;

namespace {

using Sleep = TakeFixture;

std::vector<uint32_t> clocksOf(const Voice& v, int32_t pin, int32_t status) {
    std::vector<uint32_t> at;
    for (const Status& s : v.statusesOf(pin))
        if (s.status == status) at.push_back(s.clock);
    return at;
}

bool untouched(const Voice& v, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (v.out[i].left != kUntouched || v.out[i].right != kUntouched || v.out[i].readPos != kUntouched)
            return false;
    return true;
}

TEST_F(Sleep, OwnerSleepsAfterAFullBlockSizeOfIdleFrames) {
    host.run(*v, 256 * 3);
    // 0: the statuses after the AutoRec change at open; 256: going to sleep.
    for (int32_t pin : {LeftOut, RightOut, ReadPosOut})
        EXPECT_EQ(clocksOf(*v, pin, ST_ONE_CHANGE), (std::vector<uint32_t>{0, 256})) << pin;
    EXPECT_FALSE(untouched(*v, 0, 512));
    EXPECT_TRUE(untouched(*v, 512, 768)) << "asleep: no output is written";
}

TEST_F(Sleep, ShorterSubBlocksAddUpToTheBlockSize) {
    host.run(*v, 500, {}, 100);
    EXPECT_EQ(clocksOf(*v, LeftOut, ST_ONE_CHANGE), (std::vector<uint32_t>{0, 300}));
}

TEST_F(Sleep, AWaitingEventPostponesSleep) {
    SE1HostEvent later{100000, EK_PIN_STATUS, ST_ONE_CHANGE, 1, Edit};
    m->Dispatch(MD_ADD_EVENT, 0, 0, &later, 0.0f);
    host.run(*v, 256 * 4);
    EXPECT_EQ(clocksOf(*v, LeftOut, ST_ONE_CHANGE), (std::vector<uint32_t>{0}));
    EXPECT_FALSE(untouched(*v, 768, 1024));
}

TEST_F(Sleep, VoiceWithoutARegionIsSilentInSteadyBlocksAndNeverSleeps) {
    // Every control at the value last acted on: steady blocks; the region was
    // never computed (loop point 0.2 above end point 0).
    v->fill(LoopPoint, 0.0f);
    v->fill(Crossfade, 0.02f);
    host.run(*v, 256 * 6);
    for (const Frame& f : v->out) {
        ASSERT_EQ(f.left, 0.0f);
        ASSERT_EQ(f.right, 0.0f);
        ASSERT_EQ(f.sync, kUntouched);
        ASSERT_EQ(f.readPos, kUntouched);
    }
    EXPECT_EQ(clocksOf(*v, LeftOut, ST_ONE_CHANGE), (std::vector<uint32_t>{0})) << "never sleeps";
}

TEST_F(Sleep, SteadyTestCountsOnlyInputsWithinTheStartLevelAsQuiet) {
    // Every control at the value last acted on, AutoRec On at Sensitivity 4
    // (start level 0.002) and Record up: a frame is steady only while its
    // left input lies within the level. Seven frames: 3 to 6 are tested four
    // at a time, 0 to 2 one by one.
    v->fill(LoopPoint, 0.0f);
    v->fill(Crossfade, 0.02f);
    m->pinAutoRec = 1;
    const float level = 0.002f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        float record;
        int32_t frame;  // the frame with `left`; the others are 0
        float left;
        bool steady;
    } cases[] = {
        {"silence", 1.0f, 5, 0.0f, true},
        {"at the level, four at a time", 1.0f, 5, level, true},
        {"at minus the level, one by one", 1.0f, 1, -level, true},
        {"loud", 1.0f, 5, 2.0f * level, false},
        {"NaN, four at a time", 1.0f, 5, nan, false},
        {"NaN, one by one", 1.0f, 1, nan, false},
        {"NaN without Record", 0.0f, 1, nan, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        v->fill(Record, c.record);
        v->fill(LeftIn, 0.0f);
        v->at(LeftIn, c.frame) = c.left;
        EXPECT_EQ(m->controlsSteady(0, 7, true), c.steady);
    }
}

// Puts the owner to sleep: two idle blocks with nothing waiting.
void fallAsleep(TakeFixture& t) {
    t.play(512, [](int64_t) { return 0.0f; });
    ASSERT_FALSE(clocksOf(*t.v, LeftOut, ST_ONE_CHANGE).empty());
    t.v->out.clear();
    t.v->statuses.clear();
}

TEST_F(Sleep, AsleepOwnerWakesForATakeOnALoudFrameOrAtOnce) {
    for (int32_t autoRec : {1, 0}) {
        fresh();
        host.setList(*v, AutoRec, autoRec);
        fallAsleep(*this);
        play(256, [](int64_t) { return 0.0f; }, [](Voice& x, int64_t f, int32_t k) {
            x.at(Record, k) = 1.0f;
            x.at(LeftIn, k) = f >= 50 ? 0.5f : 0.0f;
        });
        EXPECT_FALSE(untouched(*v, 0, 256)) << autoRec;
        EXPECT_EQ(m->recordingActive, 1) << autoRec;
        // AutoRec On starts the take at the loud frame, Off at the first one.
        EXPECT_EQ(m->writeIndex, autoRec == 1 ? 206 : 256);
        for (int32_t pin : {LeftOut, RightOut, ReadPosOut})
            EXPECT_EQ(clocksOf(*v, pin, ST_STREAMING).size(), 1u) << pin;
    }
}

TEST_F(Sleep, AsleepOwnerWakesOnAGateOnlyWithSomethingToPlay) {
    fallAsleep(*this);
    play(256);
    EXPECT_TRUE(untouched(*v, 0, 256)) << "nothing recorded: stays asleep";

    fresh();
    record(3000);
    fallAsleep(*this);
    play(256, [](int64_t f) { return f >= 10 ? 1.0f : 0.0f; });
    EXPECT_FALSE(untouched(*v, 0, 256));
    EXPECT_EQ(v->out[0].left, 0.0f) << "the woken block is processed from its first frame";
    EXPECT_EQ(v->out[10].sync, 1.0f) << "the full loop restarts at the rising frame";
    EXPECT_EQ(frameOf(v->out[10].right), 0);
}

TEST_F(Sleep, AsleepOwnerLooksPastValuesThatAreNotANumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    record(3000);
    fallAsleep(*this);
    // Gate and Record not a number or below 0 in every frame: no reason to wake.
    play(256, [&](int64_t f) { return f % 3 == 0 ? nan : -1.0f; },
         [&](Voice& x, int64_t f, int32_t k) { x.at(Record, k) = f % 5 == 0 ? nan : -1.0f; });
    EXPECT_TRUE(untouched(*v, 0, 256));
    // The one gate above 0 rises at frame 150 and is not a number in every
    // frame after it.
    play(256, [&](int64_t f) { return f < 150 ? 0.0f : f == 150 ? 1.0f : nan; },
         [&](Voice& x, int64_t, int32_t k) { x.at(Record, k) = 0.0f; });
    EXPECT_FALSE(untouched(*v, 256, 512));
    EXPECT_EQ(v->out[256 + 150].sync, 1.0f) << "the full loop restarts at the rising frame";
}

TEST_F(Sleep, CloneAsksTheHostToSleep) {
    Voice& clone = host.addOpen();
    host.run(clone, 512);
    EXPECT_EQ(clone.sleeps, 1);
    EXPECT_EQ(clocksOf(clone, LeftOut, ST_ONE_CHANGE), (std::vector<uint32_t>{256}));
    EXPECT_EQ(clocksOf(clone, RightOut, ST_ONE_CHANGE), (std::vector<uint32_t>{256}));
    EXPECT_TRUE(clone.statusesOf(ReadPosOut).empty()) << "from the full loop: L and R only";
    host.run(clone, 256);
    EXPECT_FALSE(untouched(clone, 512, 768)) << "called again, the clone runs as before";
}

TEST_F(Sleep, CloneInASteadyBlockPlaysThroughAnOverdubButNotInAFullOne) {
    host.setList(*v, Loop, SamplerModule::LoopOn);
    Voice& clone = host.addOpen();
    host.setList(clone, Loop, SamplerModule::LoopOn);
    clone.fill(Crossfade, 0.0f);
    record(3000);
    const Inputs gateHeld = [](Voice& x, int64_t, int32_t k) {
        x.at(Gate, k) = 1.0f;
        x.at(Record, k) = 0.0f;
    };
    host.run({v, &clone}, 512, gateHeld);
    ASSERT_EQ(frameOf(clone.out.back().right), 511);

    host.setList(*v, RecMode, 1);
    clone.out.clear();
    host.run({v, &clone}, 256, [](Voice& x, int64_t, int32_t k) {
        x.at(Gate, k) = 1.0f;
        x.at(Record, k) = 1.0f;
        x.at(LeftIn, k) = 0.0f;
        x.at(RightIn, k) = 0.0f;
    });
    ASSERT_EQ(m->recordingActive, 1);
    EXPECT_EQ(frameOf(clone.out.back().right), 767) << "steady: plays on";

    // A changed control sends the clone through its full loop: silent.
    clone.out.clear();
    host.run({v, &clone}, 256, [](Voice& x, int64_t, int32_t k) {
        x.at(Gate, k) = 1.0f;
        x.at(Record, k) = 1.0f;
        x.at(Pitch, k) = 0.6f;
    });
    for (const Frame& f : clone.out) ASSERT_TRUE(f.left == 0.0f && f.right == 0.0f);
}

TEST_F(Sleep, SteadyBlockLeavesItsLastGateForTheFullLoopAfterIt) {
    // Gate below 0 silences the voice without a release and without a
    // restart when it rises again from there: the block in which it is 1
    // again is steady and plays on. The full block after it (Pitch/Speed
    // changed) must see that last gate of 1, or its first frame would take
    // the gate as rising and restart with a Sync pulse.
    host.setList(*v, Loop, SamplerModule::LoopOn);
    record(3000);
    play(1024, [](int64_t f) { return f >= 256 && f < 512 ? -0.5f : 1.0f; },
         [](Voice& x, int64_t f, int32_t k) { x.at(Pitch, k) = f >= 768 ? 0.5001f : 0.5f; });
    ASSERT_TRUE(silent(511));
    ASSERT_FALSE(silent(767)) << "the steady block plays on";
    EXPECT_EQ(syncFrames(), (std::vector<int64_t>{0}));
    EXPECT_GT(frameOf(v->out[768].right), frameOf(v->out[767].right)) << "no restart at the full block";
}

}  // namespace
