// A take recorded through the input pins and played back: what each output
// frame holds, how Pitch/Speed sets the rate, and how the three loop modes
// move the playhead and pulse Sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "SamplerRig.h"

using namespace sampler_test;
namespace se1 = tamsorel::se1;

namespace {

// Frames of the Read Pos (1000s) output as a position.
double positionAt(const SamplerRig& rig, int64_t t) {
  return static_cast<double>(rig.out(0, kReadPosOut, t)) / 0.0001;
}

TEST(SamplerPlayback, ReplaceTakePlaysBackFrameExactly) {
  // With an empty buffer an Overdub take replaces too.
  for (int32_t recMode : {0, 1}) {
    SCOPED_TRACE("Rec Mode " + std::to_string(recMode));
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    const Ramp take{30000, {0, 29999}};
    rig.list(kAll, kLoop, kLoopOff, 0);
    rig.list(kAll, kRecMode, recMode, 0);
    rig.step(0, kLoopPoint, 0.0f, 0);
    const int64_t takeStart = 100;
    const int64_t finished = recordTake(rig, take, takeStart);
    const int64_t gate = finished + 500;
    rig.step(0, kGate, 1.0f, gate);
    rig.runTo(gate + take.length + 600);

    // A replace take is not heard, and the length shows only at the restart.
    EXPECT_TRUE(silent(rig, 0, 0, gate));
    for (int64_t t = 0; t < gate; ++t) ASSERT_EQ(rig.held(0, kSamplesOut, t), 0.0f) << t;
    for (int64_t t = gate; t < rig.now(); ++t) ASSERT_FLOAT_EQ(rig.out(0, kSamplesOut, t), 3.0f) << t;

    for (int64_t k = 0; k < take.length; ++k) ASSERT_TRUE(playsFrame(rig, 0, gate + k, take, k));
    EXPECT_TRUE(silent(rig, 0, gate + take.length, rig.now()));
    EXPECT_EQ(rig.syncFrames(0, 0, rig.now()),
              (std::vector<int64_t>{gate, gate + take.length}));

    // The position shown is the one after the frame's move; it stops at the end.
    for (int64_t k : {0, 1, 4999, 29999})
      EXPECT_NEAR(positionAt(rig, gate + k), k + 1.0, 0.01) << k;
    EXPECT_NEAR(positionAt(rig, rig.now() - 1), 30000.0, 0.01);

    const int32_t one = se1::ST_ONE_CHANGE;
    EXPECT_EQ(rig.reports(0, kSync),
              (std::vector<Report>{{gate, one},
                                   {gate + 1, one},
                                   {gate + take.length, one},
                                   {gate + take.length + 1, one}}));
    EXPECT_EQ(rig.reports(0, kSamplesOut), (std::vector<Report>{{takeStart, one}, {gate, one}}));
    for (int32_t pin : {kLeftOut, kRightOut, kReadPosOut}) {
      const auto reports = rig.reports(0, pin);
      EXPECT_NE(std::find(reports.begin(), reports.end(), Report{gate, se1::ST_STREAMING}),
                reports.end())
          << "pin " << pin << " streams from the restart";
    }
  }
}

TEST(SamplerPlayback, PitchSetsTheRate) {
  const float nan = std::nanf("");
  const struct {
    float pitch;
    double rate;
    double relativeTolerance;  // the table steps 1/25.6 octave apart
  } cases[] = {
      {0.0f, 1.0 / 32.0, 1e-6},  // 0 V
      {0.5f, 1.0, 1e-6},         // 5 V, the default
      {1.0f, 32.0, 1e-6},        // 10 V: the last entry alone
      {0.75f, std::pow(2.0, 2.5), 2e-4},
      {0.3f, std::pow(2.0, -2.0), 2e-4},
      {1.2f, 1.0, 1e-6},  // beyond 10 V: 1.0 in its direction
      {-1.2f, -1.0, 1e-6},
      {-0.5f, -1.0, 1e-6},
      {-1.0f, -32.0, 1e-6},
      {-0.25f, -std::pow(2.0, -2.5), 2e-4},
      {nan, 1.0, 1e-6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("pitch " + std::to_string(c.pitch));
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    const Ramp take{4000, {0, 3999}};
    // Forwards from the start with Loop On; backwards from the end with Loop
    // Off, where a restart starts at the end point.
    const bool backwards = c.rate < 0;
    rig.list(kAll, kLoop, backwards ? kLoopOff : kLoopOn, 0);
    rig.step(0, kLoopPoint, 0.0f, 0);
    rig.step(0, kCrossfade, 0.0f, 0);
    const int64_t gate = recordTake(rig, take, 10) + 100;
    rig.step(0, kPitch, c.pitch, gate - 50);
    rig.step(0, kGate, 1.0f, gate);
    rig.runTo(gate + 120);

    const double origin = backwards ? take.length : 0.0;
    for (int64_t k : {0, 10, 100}) {
      const double expected = origin + (k + 1) * c.rate;
      EXPECT_NEAR(positionAt(rig, gate + k), expected,
                  std::fabs(expected - origin) * c.relativeTolerance + 0.002)
          << "after frame " << k;
    }
  }
}

TEST(SamplerPlayback, LoopModesMoveThePlayheadAndPulseSync) {
  // Region: start 0, loop point 1000, end point 5000 of a 6000-frame take.
  const Ramp take{6000, {0, 1000, 4999, 5999}};
  const struct {
    const char* name;
    int32_t loop;
    float pitch;
    int64_t syncWindow;
    std::vector<int64_t> syncs;                       // frames after the restart
    std::vector<std::pair<int64_t, int64_t>> reads;  // frame after the restart, take frame
  } cases[] = {
      {"on, forwards",
       kLoopOn,
       0.5f,
       13100,
       {0, 5000, 9001, 13002},
       {{0, 0}, {4999, 4999}, {5000, 5000}, {5001, 1000}, {9000, 4999}, {9001, 5000}, {9002, 1000}}},
      // 10 V plays at 32: 5024 overshoots the end by 24, which carries into the loop.
      {"on, forwards at 32",
       kLoopOn,
       1.0f,
       500,
       {0, 157, 283, 409},
       {{1, 32}, {156, 4992}, {157, 5024}, {158, 1024}, {282, 4992}, {283, 5024}, {284, 1024}}},
      // Backwards: the lead-in to the loop point plays forwards, then the loop
      // plays backwards from the end point; the jump to the end does not pulse.
      {"on, backwards",
       kLoopOn,
       -0.5f,
       13100,
       {0, 5000, 9001, 13002},
       {{0, 0}, {999, 999}, {1000, 5000}, {1001, 4999}, {5000, 1000}, {5001, 5000}, {5002, 4999}}},
      {"alternating, forwards",
       kLoopAlternating,
       0.5f,
       13100,
       {0, 5000, 9000, 13000},
       {{5000, 5000}, {5001, 4999}, {9000, 1000}, {9001, 1001}, {13000, 5000}, {13001, 4999}}},
      // Played backwards from the start point the first move is a turn.
      {"alternating, backwards",
       kLoopAlternating,
       -0.5f,
       13100,
       {0, 5000, 9000, 13000},
       {{0, 0}, {1, 1}, {5000, 5000}, {5001, 4999}, {9000, 1000}, {9001, 1001}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    rig.list(kAll, kLoop, c.loop, 0);
    rig.step(0, kLoopPoint, pointValue(1000, take.length), 0);
    rig.step(0, kEndPoint, endValue(5000, take.length), 0);
    rig.step(0, kCrossfade, 0.0f, 0);
    rig.step(0, kPitch, c.pitch, 0);
    const int64_t gate = recordTake(rig, take, 10) + 100;
    rig.step(0, kGate, 1.0f, gate);
    rig.runTo(gate + c.syncWindow);

    std::vector<int64_t> syncs;
    for (int64_t t : rig.syncFrames(0, gate, gate + c.syncWindow)) syncs.push_back(t - gate);
    EXPECT_EQ(syncs, c.syncs);
    for (const auto& read : c.reads)
      EXPECT_TRUE(playsFrame(rig, 0, gate + read.first, take, read.second));
  }
}

TEST(SamplerPlayback, LoopPointAtTheEndPointIsSilentAfterTheWrap) {
  SamplerRig rig;
  ASSERT_EQ(rig.error(), "");
  const Ramp take{6000, {0, 5999}};
  rig.list(kAll, kLoop, kLoopOn, 0);
  rig.step(0, kLoopPoint, 1.0f, 0);
  rig.step(0, kCrossfade, 0.0f, 0);
  const int64_t gate = recordTake(rig, take, 10) + 100;
  rig.step(0, kGate, 1.0f, gate);
  rig.runTo(gate + 9000);

  EXPECT_TRUE(playsFrame(rig, 0, gate, take, 0));
  // Every frame from the end point on wraps onto itself: nothing moves, nothing sounds.
  EXPECT_TRUE(silent(rig, 0, gate + take.length + 1, rig.now()));
}

TEST(SamplerPlayback, PinChangesTellTheHostWhetherTheOutputsStream) {
  const struct {
    const char* name;
    bool playing;
    bool streamingInput;  // the host announced L Input as streaming
    int32_t expected;
  } cases[] = {
      {"idle, static inputs", false, false, se1::ST_ONE_CHANGE},
      {"idle, a streaming input", false, true, se1::ST_STREAMING},
      {"playing", true, false, se1::ST_STREAMING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    if (c.streamingInput)
      rig.host().queueStatus(0, kLeftIn, se1::ST_STREAMING, 0, kStartClock);
    const Ramp take{4000, {0, 3999}};
    const int64_t gate = recordTake(rig, take, 10) + 100;
    if (c.playing) rig.step(0, kGate, 1.0f, gate);
    const int64_t change = gate + 333;
    rig.list(0, kFindZeroX, 0, change);
    rig.runTo(change + 10);

    for (int32_t pin : {kLeftOut, kRightOut, kReadPosOut}) {
      const auto reports = rig.reports(0, pin);
      EXPECT_NE(std::find(reports.begin(), reports.end(), Report{change, c.expected}), reports.end())
          << "pin " << pin;
    }
  }
}

}  // namespace
