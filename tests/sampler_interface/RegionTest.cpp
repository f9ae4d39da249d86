// The play region from the point pins: zero-crossing snaps at a restart and
// on a point change, Read Pos jumps, and the loop crossfade as heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "SamplerRig.h"

using namespace sampler_test;

namespace {

double positionAt(const SamplerRig& rig, int64_t t) {
  return static_cast<double>(rig.out(0, kReadPosOut, t)) / 0.0001;
}

// Positive except for frame 0 and three negative runs of ten frames, so the
// rising zero crossings sit at 1509/1510, 3009/3010 and 4509/4510.
Ramp crossingsTake() {
  Ramp take{6000, {0}};
  for (int32_t run : {1500, 3000, 4500})
    for (int32_t k = run; k < run + 10; ++k) take.negatives.push_back(k);
  return take;
}

// The same with five zero frames after each negative run: the rises come
// at 1514/1515, 3014/3015 and 4514/4515, the ends of the falls at
// 1509/1510, 3009/3010 and 4509/4510.
Ramp zeroRunsTake() {
  Ramp take = crossingsTake();
  for (int32_t run : {1510, 3010, 4510})
    for (int32_t k = run; k < run + 5; ++k) take.zeros.push_back(k);
  return take;
}

TEST(SamplerRegion, RestartSnapsThePointsToRisingZeroCrossings) {
  const struct {
    const char* name;
    Ramp take;
    int32_t loopMode;
    int32_t start, loop, end;  // requested frames
    int32_t findZeroX;
    std::vector<int64_t> syncs;  // in the first 1504 frames after the restart
    std::vector<std::pair<int64_t, int64_t>> reads;
  } cases[] = {
      // The start and loop points move up to the last non-positive frame
      // before a rise, the end point down to the first non-negative frame
      // after a fall; a restart snaps whatever Find Zero X says.
      {"inside runs, Find Zero X Off", crossingsTake(), kLoopOn, 1000, 2000, 4505, 0,
       {0, 1501, 1503}, {{0, 1509}, {1500, 3009}, {1501, 3010}, {1502, 3009}, {1503, 3010}}},
      {"inside runs, Find Zero X On", crossingsTake(), kLoopOn, 1000, 2000, 4505, 1,
       {0, 1501, 1503}, {{0, 1509}, {1500, 3009}, {1501, 3010}, {1502, 3009}, {1503, 3010}}},
      // Silence counts as neither side: the end point moves down over zero
      // frames to the first one after the fall, the start and loop points
      // up over them to the last one before the rise.
      {"zero frames", zeroRunsTake(), kLoopOn, 1505, 1505, 3020, 0,
       {0, 1496}, {{0, 1514}, {1495, 3009}, {1496, 3010}, {1497, 1514}, {1503, 1520}}},
      // Without any rising crossing the region collapses onto frame 1 and
      // nothing is heard: the pass ends where it starts.
      {"no crossing at all", Ramp{6000, {}}, kLoopOff, 0, 0, 6000, 0, {0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    rig.list(kAll, kLoop, c.loopMode, 0);
    rig.list(kAll, kFindZeroX, c.findZeroX, 0);
    rig.step(0, kStartPoint, pointValue(c.start, c.take.length), 0);
    rig.step(0, kLoopPoint, pointValue(c.loop, c.take.length), 0);
    rig.step(0, kEndPoint, endValue(c.end, c.take.length), 0);
    rig.step(0, kCrossfade, 0.0f, 0);
    const int64_t gate = recordTake(rig, c.take, 10) + 100;
    rig.step(0, kGate, 1.0f, gate);
    rig.runTo(gate + 1504);

    std::vector<int64_t> syncs;
    for (int64_t t : rig.syncFrames(0, gate, rig.now())) syncs.push_back(t - gate);
    EXPECT_EQ(syncs, c.syncs);
    for (const auto& read : c.reads)
      EXPECT_TRUE(playsFrame(rig, 0, gate + read.first, c.take, read.second));
    if (c.reads.empty()) {
      EXPECT_TRUE(silent(rig, 0, gate, rig.now()));
    }
  }
}

TEST(SamplerRegion, PointChangeWhilePlayingSnapsOnlyWithFindZeroX) {
  for (int32_t findZeroX : {0, 1}) {
    SCOPED_TRACE("Find Zero X " + std::to_string(findZeroX));
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    const Ramp take = crossingsTake();
    rig.list(kAll, kLoop, kLoopOn, 0);
    rig.list(kAll, kFindZeroX, findZeroX, 0);
    rig.step(0, kStartPoint, 0.0f, 0);
    rig.step(0, kLoopPoint, pointValue(1509, take.length), 0);
    rig.step(0, kEndPoint, endValue(3010, take.length), 0);
    rig.step(0, kCrossfade, 0.0f, 0);
    const int64_t gate = recordTake(rig, take, 10) + 100;
    rig.step(0, kGate, 1.0f, gate);
    // Into a positive stretch: taken as it is (2000.3, with the end at its
    // unsnapped 3010.3), or moved up to the next crossing at 3009.
    rig.step(0, kLoopPoint, pointValue(2000, take.length), gate + 100);
    rig.runTo(gate + 3100);

    EXPECT_TRUE(playsFrame(rig, 0, gate + 100, take, 100)) << "the change moves nothing itself";
    EXPECT_TRUE(playsFrame(rig, 0, gate + 101, take, 101));
    if (findZeroX == 0) {
      EXPECT_NEAR(positionAt(rig, gate + 3010), 3011.0, 0.01);
      EXPECT_NEAR(positionAt(rig, gate + 3011), 3011.0 - 3010.3 + 2000.3, 0.01);
    } else {
      EXPECT_NEAR(positionAt(rig, gate + 3010), 3009.0, 0.01);
      EXPECT_NEAR(positionAt(rig, gate + 3011), 3010.0, 0.01);
    }
  }
}

TEST(SamplerRegion, ReadPosJumpsWhilePlayingAndIsAbsorbedByARestart) {
  SamplerRig rig;
  ASSERT_EQ(rig.error(), "");
  // Region 1000..6000 of a 6000-frame take.
  const Ramp take{6000, {0, 1000, 5999}};
  const float start = pointValue(1000, take.length);
  rig.list(kAll, kLoop, kLoopOn, 0);
  rig.param(0, kReleaseMs, 0.0f, 0);
  rig.step(0, kStartPoint, start, 0);
  rig.step(0, kLoopPoint, 0.0f, 0);
  rig.step(0, kCrossfade, 0.0f, 0);
  const int64_t gate = recordTake(rig, take, 10) + 100;
  rig.step(0, kGate, 1.0f, gate);
  rig.step(0, kReadPos, 0.25f, gate + 700);
  rig.step(0, kGate, 0.0f, gate + 2000);
  rig.step(0, kReadPos, 0.75f, gate + 2100);
  rig.step(0, kGate, 1.0f, gate + 2200);
  rig.runTo(gate + 2600);

  EXPECT_TRUE(playsFrame(rig, 0, gate + 699, take, 1699));
  EXPECT_TRUE(playsFrame(rig, 0, gate + 700, take, 1700));
  // The jump replaces the frame's move: a quarter of the region's length
  // from frame 0, not from the start point. The region is taken from the
  // pins again without a snap, so its start is the unsnapped 1000.3.
  const double jump = (6000.0 - static_cast<double>(start) * 6001.0) * 0.25;
  EXPECT_NEAR(positionAt(rig, gate + 700), jump, 0.01);
  for (int64_t j = 1; j < 1300; ++j)
    ASSERT_NEAR(rig.out(0, kLeftOut, gate + 700 + j), take.leftAt(jump + (j - 1)), 1e-6) << j;
  EXPECT_TRUE(silent(rig, 0, gate + 2000, gate + 2200));
  // The value that changed while idle does not jump the restart.
  for (int64_t k = 0; k < 400; ++k) ASSERT_TRUE(playsFrame(rig, 0, gate + 2200 + k, take, 1000 + k));
}

TEST(SamplerRegion, LoopCrossfadeAsHeard) {
  // Loop point 999, end point 5000 of a 6000-frame take.
  const Ramp take{6000, {0, 999, 4999, 5999}};
  const double loop = 999.0, end = 5000.0, length = take.length;
  const struct {
    const char* name;
    int32_t loopMode;
    int32_t crossfadeMode;  // 0 Relative, 1 Absolute
    float crossfade;
    float pitch;
    bool blends;
    double fadeFrames;  // the crossfade length the settings give
  } cases[] = {
      // Relative: a share of the stretch before the loop point, 1000 frames.
      {"relative 2 V", kLoopOn, 0, 0.2f, 0.5f, true, 200.0},
      {"relative 2 V, backwards", kLoopOn, 0, 0.2f, -0.5f, true, 200.0},
      // Absolute: frames as given, at most the take's length.
      {"absolute 500", kLoopOn, 1, 500.0f, 0.5f, true, 500.0},
      {"absolute beyond the take", kLoopOn, 1, 90000.0f, 0.5f, true, length},
      {"crossfade 0", kLoopOn, 0, 0.0f, 0.5f, false, 0.0},
      {"alternating", kLoopAlternating, 0, 0.2f, 0.5f, false, 0.0},
      {"loop off", kLoopOff, 0, 0.2f, 0.5f, false, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    rig.list(kAll, kLoop, c.loopMode, 0);
    rig.list(kAll, kCrossfadeMode, c.crossfadeMode, 0);
    rig.step(0, kLoopPoint, pointValue(999, take.length), 0);
    rig.step(0, kEndPoint, endValue(5000, take.length), 0);
    rig.step(0, kCrossfade, c.crossfade, 0);
    rig.step(0, kPitch, c.pitch, 0);
    const int64_t gate = recordTake(rig, take, 10) + 100;
    rig.step(0, kGate, 1.0f, gate);
    rig.runTo(gate + 5100);

    const double fade = c.fadeFrames;
    if (c.pitch > 0) {
      // Forwards, frame k reads take frame k up to the end point. Approaching
      // it, the output slides towards the frames before the loop point so
      // that the wrap lands where the output already is.
      const double fadeStart = std::max(0.0, end - fade);
      for (int64_t p : {100, 3000, 4400, 4501, 4750, 4801, 4900, 4999, 5000}) {
        double expected = take.leftAt(static_cast<double>(p));
        if (c.blends && p > fadeStart) {
          const double d = p - fadeStart;
          const double q = std::max(0.0, d + loop - fade);
          expected += (take.leftAt(q) - expected) * (d / fade);
        }
        EXPECT_NEAR(rig.out(0, kLeftOut, gate + p), expected, 1e-6) << "take frame " << p;
        EXPECT_NEAR(rig.out(0, kRightOut, gate + p), -0.5 * expected, 1e-6) << "take frame " << p;
      }
    } else {
      // Backwards: the lead-in plays 0..998, then the loop runs down from the
      // end point; near the loop point the output slides towards the frames
      // mirrored about the seam, reaching the end point's frame there.
      const double fadeEnd = loop + fade;
      for (int64_t p : {1300, 1198, 1100, 1000, 999}) {
        double expected = take.leftAt(static_cast<double>(p));
        if (c.blends && p < fadeEnd) {
          const double w = (fadeEnd - p) / fade;
          expected += (take.leftAt(loop + end - p) - expected) * w;
        }
        const int64_t frame = 999 + (5000 - p);
        EXPECT_NEAR(rig.out(0, kLeftOut, gate + frame), expected, 1e-6) << "take frame " << p;
      }
    }
  }
}

TEST(SamplerRegion, CrossfadeStaysBetweenTheFramesItBlends) {
  // Loop Point at the Start Point with the default Crossfade: a fade of 0.2
  // frames, shorter than one step at a rate of about 1.41, so the frame that
  // overshoots the end point before the wrap lies far beyond the fade. Its
  // blend must stay a mix of the two frames it blends, whichever loop plays it.
  const Ramp take{6000, {0, 5999}, {}, 1.0f / 65536.0f, 0.5f};
  double loudest = 0.0;
  for (int64_t k = 0; k < take.length; ++k) loudest = std::max(loudest, std::fabs(double{take.left(k)}));
  for (bool streamingCrossfade : {false, true}) {
    SCOPED_TRACE(streamingCrossfade ? "full loop" : "steady blocks");
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    rig.list(kAll, kLoop, kLoopOn, 0);
    rig.step(0, kLoopPoint, 0.0f, 0);
    rig.step(0, kPitch, 0.55f, 0);
    const int64_t gate = recordTake(rig, take, 10) + 100;
    rig.step(0, kGate, 1.0f, gate);
    if (streamingCrossfade) {
      // A Crossfade value that changes every frame, by one float step.
      const float other = std::nextafter(0.2f, 1.0f);
      rig.segment(0, kCrossfade, gate, gate + 20000, [other](int64_t k) { return k % 2 ? other : 0.2f; });
    }
    rig.runTo(gate + 20000);

    ASSERT_GE(rig.syncFrames(0, gate, rig.now()).size(), 4u) << "several wraps";
    int64_t firstOutside = -1;
    for (int64_t t = gate; t < rig.now() && firstOutside < 0; ++t) {
      if (std::fabs(rig.out(0, kLeftOut, t)) > loudest || std::fabs(rig.out(0, kRightOut, t)) > 0.5 * loudest)
        firstOutside = t - gate;
    }
    EXPECT_EQ(firstOutside, -1) << "a frame beyond every recorded level";
  }
}

}  // namespace
