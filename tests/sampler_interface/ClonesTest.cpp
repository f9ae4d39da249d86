// Clones of one placed sampler: each plays the owner's recording with its own
// pins and playhead, falls silent in its full loop while the owner records,
// keeps playing in steady blocks through an overdub, and asks to sleep.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SamplerRig.h"

using namespace sampler_test;
namespace se1 = tamsorel::se1;

namespace {

constexpr int32_t kOwner = 0;
constexpr int32_t kClone = 1;

RigOptions twoVoices() {
  RigOptions options;
  options.voices = 2;
  return options;
}

std::vector<int64_t> syncsAfter(const SamplerRig& rig, int32_t voice, int64_t from, int64_t to) {
  std::vector<int64_t> syncs;
  for (int64_t t : rig.syncFrames(voice, from, to)) syncs.push_back(t - from);
  return syncs;
}

TEST(SamplerClones, CloneWithItsOwnRegionPlaysTheOwnersTake) {
  SamplerRig rig(twoVoices());
  ASSERT_EQ(rig.error(), "");
  const Ramp take{6000, {0, 1000, 4999, 5999}};
  rig.list(kAll, kLoop, kLoopOn, 0);
  rig.step(kAll, kCrossfade, 0.0f, 0);
  // The owner keeps the whole take; the clone loops 1000..5000 of it.
  rig.step(kOwner, kLoopPoint, 0.0f, 0);
  rig.step(kClone, kLoopPoint, pointValue(1000, take.length), 0);
  rig.step(kClone, kEndPoint, endValue(5000, take.length), 0);
  const int64_t gate = recordTake(rig, take, 10) + 100;
  rig.step(kAll, kGate, 1.0f, gate);
  rig.runTo(gate + 9100);

  EXPECT_EQ(syncsAfter(rig, kClone, gate, rig.now()), (std::vector<int64_t>{0, 5000, 9001}));
  EXPECT_EQ(syncsAfter(rig, kOwner, gate, rig.now()), (std::vector<int64_t>{0, 6000}));
  for (int64_t k = 0; k <= 5000; ++k) ASSERT_TRUE(playsFrame(rig, kClone, gate + k, take, k));
  for (int64_t k = 5001; k < 9001; ++k)
    ASSERT_TRUE(playsFrame(rig, kClone, gate + k, take, 1000 + (k - 5001)));
  for (int64_t k = 0; k < 6000; ++k) ASSERT_TRUE(playsFrame(rig, kOwner, gate + k, take, k));
}

TEST(SamplerClones, CloneFallsSilentWhileTheOwnerRecordsAndRestartsOnItsNextGate) {
  SamplerRig rig(twoVoices());
  ASSERT_EQ(rig.error(), "");
  const Ramp first{6000, {0, 5999}};
  const Ramp second{3000, {0, 2999}};
  rig.list(kAll, kLoop, kLoopOn, 0);
  rig.step(kAll, kLoopPoint, 0.0f, 0);
  rig.step(kAll, kCrossfade, 0.0f, 0);
  const int64_t gate = recordTake(rig, first, 10) + 100;
  rig.step(kClone, kGate, 1.0f, gate);
  // The owner's next take begins on a block boundary, so the clone's block
  // that sees it running is the block it starts in.
  const int64_t block = rig.blockSize();
  const int64_t secondTake = (gate + 1000 + block - 1) / block * block;
  const int64_t secondDone = recordTake(rig, second, secondTake);
  const int64_t regate = secondDone + 1000;
  rig.step(kClone, kGate, 0.0f, regate - 10);
  rig.step(kClone, kGate, 1.0f, regate);
  rig.runTo(regate + 3000);

  for (int64_t t = gate; t < secondTake; ++t) ASSERT_TRUE(playsFrame(rig, kClone, t, first, t - gate));
  // Silent while the take runs; the take's end shows only from the block after it.
  EXPECT_TRUE(silent(rig, kClone, secondTake, secondDone - block));
  // Back to playing, from where it stood and without a restart, until its
  // own Gate rises again; then the new take from its start.
  EXPECT_EQ(syncsAfter(rig, kClone, gate, regate), (std::vector<int64_t>{0}));
  EXPECT_NE(rig.held(kClone, kLeftOut, regate - 11), 0.0f);
  EXPECT_EQ(syncsAfter(rig, kClone, regate, regate + 2000), (std::vector<int64_t>{0}));
  for (int64_t k = 0; k < 2000; ++k) ASSERT_TRUE(playsFrame(rig, kClone, regate + k, second, k));
}

TEST(SamplerClones, SteadyCloneKeepsPlayingThroughAnOverdub) {
  // A steady clone plays on; one whose Pitch/Speed just changed takes its
  // full loop and falls silent while the owner's overdub runs, also when the
  // clone's own "Rec Mode" goes to Replace meanwhile (that clears the clone's
  // flag, not the owner's take).
  const struct {
    const char* name;
    bool pitchChanges;
    bool cloneRecModeReplace;
  } cases[] = {
      {"steady", false, false},
      {"pitch changes", true, false},
      {"pitch changes, Rec Mode Replace on the clone", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool pitchChanges = c.pitchChanges;
    SamplerRig rig(twoVoices());
    ASSERT_EQ(rig.error(), "");
    const Ramp take{6000, {0, 5999}};
    rig.list(kAll, kLoop, kLoopOn, 0);
    rig.step(kAll, kLoopPoint, 0.0f, 0);
    rig.step(kAll, kCrossfade, 0.0f, 0);
    const int64_t gate = recordTake(rig, take, 10) + 100;
    rig.step(kClone, kGate, 1.0f, gate);
    // The owner overdubs frames 0..999, where its own playhead stands; the
    // clone plays frames from 2000 on meanwhile.
    const int64_t block = rig.blockSize();
    const int64_t dub = (gate + 2000 + block - 1) / block * block;
    rig.list(kOwner, kRecMode, 1, dub - 100);
    rig.segment(kOwner, kLeftIn, dub, dub + 1000, [](int64_t) { return 0.25f; });
    rig.step(kOwner, kRecord, 1.0f, dub);
    rig.step(kOwner, kRecord, 0.0f, dub + 1000);
    if (pitchChanges) rig.step(kClone, kPitch, 0.6f, dub);
    if (c.cloneRecModeReplace) rig.list(kClone, kRecMode, 0, dub + 300);
    rig.runTo(dub + 1200);

    if (pitchChanges) {
      EXPECT_TRUE(silent(rig, kClone, dub, dub + 1000 - block));
    } else {
      for (int64_t t = gate; t < dub + 1200; ++t)
        ASSERT_TRUE(playsFrame(rig, kClone, t, take, t - gate));
    }
    // The overdub landed where the owner's playhead stood.
    EXPECT_EQ(rig.out(kOwner, kLeftOut, dub), take.left(0) + 0.25f);
  }
}

TEST(SamplerClones, IdleCloneAsksToSleepAfterABlockSize) {
  const struct {
    const char* name;
    int64_t splitAt;     // an event on the clone inside block 1, or -1
    int64_t waitingFor;  // an event queued early for this frame, or -1
    int32_t blocksUntilSleep;
  } cases[] = {
      {"whole blocks", -1, -1, 2},
      {"a split block adds up", 256 + 100, -1, 2},
      {"an event waiting postpones it", -1, 3 * 256, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerRig rig(twoVoices());
    ASSERT_EQ(rig.error(), "");
    if (c.splitAt >= 0) rig.list(kClone, kLoop, kLoopOff, c.splitAt);
    if (c.waitingFor >= 0)
      rig.host().queueList(kClone, kLoop, kLoopOff, kStartClock + static_cast<uint32_t>(c.waitingFor));
    for (int32_t block = 1; block <= c.blocksUntilSleep; ++block) {
      rig.run(rig.blockSize());
      EXPECT_EQ(rig.host().sleepCount(kClone), block == c.blocksUntilSleep ? 1 : 0)
          << "after block " << block;
    }
    // Before it asks, it says its outputs stop changing, at the clock of the
    // piece that ends the wait.
    const int64_t asked = c.splitAt >= 0 ? c.splitAt : (c.blocksUntilSleep - 1) * rig.blockSize();
    for (int32_t pin : {kLeftOut, kRightOut}) {
      const auto reports = rig.reports(kClone, pin);
      EXPECT_NE(std::find(reports.begin(), reports.end(), Report{asked, se1::ST_ONE_CHANGE}),
                reports.end())
          << "pin " << pin;
    }
  }
}

TEST(SamplerClones, SleepingCloneStartsOnItsGateWhenCalledAgain) {
  RigOptions options = twoVoices();
  options.callSleepingVoices = false;
  SamplerRig rig(options);
  ASSERT_EQ(rig.error(), "");
  const Ramp take{6000, {0, 5999}};
  rig.list(kAll, kLoop, kLoopOn, 0);
  rig.step(kAll, kLoopPoint, 0.0f, 0);
  rig.step(kAll, kCrossfade, 0.0f, 0);
  // The clone sleeps from its second block on and misses the whole take.
  const int64_t gate = recordTake(rig, take, 1000) + 1000 + 77;
  rig.step(kClone, kGate, 1.0f, gate);
  rig.runTo(gate + 3000);

  EXPECT_TRUE(rig.host().isAsleep(kClone) == false);
  EXPECT_EQ(rig.out(kClone, kLeftOut, gate - 300), kUnwritten) << "it was not called";
  EXPECT_EQ(syncsAfter(rig, kClone, 0, rig.now()), (std::vector<int64_t>{gate}));
  for (int64_t k = 0; k < 3000; ++k) ASSERT_TRUE(playsFrame(rig, kClone, gate + k, take, k));
}

}  // namespace
