// Gate, release and the take length that may play: what the voice does when
// the Gate falls, goes negative, rises again, and when Record holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SamplerRig.h"

using namespace sampler_test;

namespace {

struct Change {
  int32_t pin;
  int64_t at;  // frames after the restart
  float value;
};

// Over [from, to) frames after the restart the voice plays take frame
// (frame - shift), or is silent.
struct Stretch {
  int64_t from, to;
  bool sounds;
  int64_t shift;
};

TEST(SamplerGate, ReleaseAndRetrigger) {
  // Loop 1000..5000 of a 6000-frame take; nothing here reaches the end point,
  // so frame k after the restart plays take frame k until something moves it.
  const Ramp take{6000, {0, 1000, 4999, 5999}};
  const struct {
    const char* name;
    int32_t releaseFrames;
    std::vector<Change> changes;
    std::vector<Stretch> expected;
    std::vector<int64_t> syncs;
  } cases[] = {
      // The frame in which the Gate falls and the 99 after it play.
      {"release 100", 100, {{kGate, 1000, 0.0f}}, {{0, 1100, true, 0}, {1100, 3000, false, 0}}, {0}},
      {"release 0", 0, {{kGate, 1000, 0.0f}}, {{0, 1000, true, 0}, {1000, 3000, false, 0}}, {0}},
      // From positive straight to negative: no release at all.
      {"gate to negative", 100, {{kGate, 1000, -0.5f}}, {{0, 1000, true, 0}, {1000, 3000, false, 0}}, {0}},
      // A negative Gate holds the count where it is (70 frames left); back
      // at 0 the Gate has fallen again and a whole release follows.
      {"negative gate freezes the count",
       100,
       {{kGate, 1000, 0.0f}, {kGate, 1030, -0.5f}, {kGate, 1530, 0.0f}},
       {{0, 1630, true, 0}, {1630, 3000, false, 0}},
       {0}},
      // Rising again during the release restarts from the start point.
      {"retrigger during the release",
       100,
       {{kGate, 1000, 0.0f}, {kGate, 1050, 1.0f}},
       {{0, 1050, true, 0}, {1050, 3000, true, 1050}},
       {0, 1050}},
      // Record below 0 with AutoRec Off keeps the voice idle even with the
      // Gate held; afterwards it plays on from where it stood, no restart.
      // (Shorter than a block size: an idle owner would fall asleep, and only
      // a Gate edge or Record wakes it.)
      {"negative Record holds the voice",
       100,
       {{kRecord, 1000, -1.0f}, {kRecord, 1200, 0.0f}},
       {{0, 1000, true, 0}, {1000, 1200, false, 0}, {1200, 3000, true, 200}},
       {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    rig.list(kAll, kLoop, kLoopOn, 0);
    rig.param(kAll, kReleaseMs, releaseMsFor(c.releaseFrames, 44100.0f), 0);
    rig.step(0, kLoopPoint, pointValue(1000, take.length), 0);
    rig.step(0, kEndPoint, endValue(5000, take.length), 0);
    rig.step(0, kCrossfade, 0.0f, 0);
    const int64_t gate = recordTake(rig, take, 10) + 100;
    rig.step(0, kGate, 1.0f, gate);
    for (const auto& change : c.changes) rig.step(0, change.pin, change.value, gate + change.at);
    rig.runTo(gate + 3000);

    for (const auto& stretch : c.expected) {
      for (int64_t k = stretch.from; k < stretch.to; ++k) {
        if (stretch.sounds)
          ASSERT_TRUE(playsFrame(rig, 0, gate + k, take, k - stretch.shift)) << k;
        else
          ASSERT_TRUE(silent(rig, 0, gate + k, gate + k + 1)) << k;
      }
    }
    std::vector<int64_t> syncs;
    for (int64_t t : rig.syncFrames(0, gate, rig.now())) syncs.push_back(t - gate);
    EXPECT_EQ(syncs, c.syncs);
  }
}

TEST(SamplerGate, OnlyTakesLongerThan2000FramesPlay) {
  for (int32_t length : {2000, 2001}) {
    SCOPED_TRACE("take of " + std::to_string(length));
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    const Ramp take{length, {0, length - 1}};
    rig.list(kAll, kLoop, kLoopOff, 0);
    rig.step(0, kLoopPoint, 0.0f, 0);
    const int64_t gate = recordTake(rig, take, 10) + 100;
    rig.step(0, kGate, 1.0f, gate);
    rig.runTo(gate + length + 300);

    if (length > 2000) {
      for (int64_t k = 0; k < length; ++k) ASSERT_TRUE(playsFrame(rig, 0, gate + k, take, k));
    } else {
      EXPECT_TRUE(silent(rig, 0, gate, rig.now()));
      EXPECT_TRUE(rig.syncFrames(0, 0, rig.now()).empty());
    }
  }
}

}  // namespace
