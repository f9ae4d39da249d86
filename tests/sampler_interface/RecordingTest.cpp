// Takes through the input pins: automatic takes started and ended by the
// input level, overdubs over a loop, and a take that fills the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "SamplerRig.h"

using namespace sampler_test;
namespace se1 = tamsorel::se1;

namespace {

// A burst of loud frames: every frame beyond the start level of Sensitivity 4
// (0.002), negative first and last so the restart keeps the whole take.
Ramp loudBurst(int32_t length) {
  Ramp burst{length, {0, length - 1}};
  burst.offset = 0.01f;
  return burst;
}

TEST(SamplerRecording, AutoRecTakeEndsAfterTheHoldWithoutItsQuietTail) {
  const struct {
    int32_t delay;  // "AutoRec Delay (beats)" in quarter beats
    double tempo;
    int64_t hold;   // quiet frames that end the take
  } cases[] = {
      {0, 120.0, 400},
      {1, 120.0, 5512},   // a quarter beat: 5512.5 rounds to even
      {2, 90.0, 14700},   // half a beat at 90 beats per minute
      {4, 120.0, 22050},  // one beat
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("delay " + std::to_string(c.delay) + " at " + std::to_string(c.tempo));
    RigOptions options;
    options.tempo = c.tempo;
    SamplerRig rig(options);
    ASSERT_EQ(rig.error(), "");
    const Ramp burst = loudBurst(10000);
    rig.list(kAll, kLoop, kLoopOff, 0);
    rig.list(kAll, kAutoRecDelay, c.delay, 0);
    rig.step(0, kLoopPoint, 0.0f, 0);
    // Armed from frame 50 with the Gate held; the input stays silent until
    // the burst at 300 and after it.
    rig.step(0, kGate, 1.0f, 0);
    rig.step(0, kRecord, 1.0f, 50);
    const int64_t loud = 300;
    rig.segment(0, kLeftIn, loud, loud + burst.length, [burst](int64_t k) { return burst.left(k); });
    rig.segment(0, kRightIn, loud, loud + burst.length, [burst](int64_t k) { return burst.right(k); });
    // The frame after the one that ends the take restarts playback.
    const int64_t restart = loud + burst.length + c.hold + 2;
    rig.runTo(restart + burst.length + 200);

    EXPECT_EQ(rig.reports(0, kSamplesOut),
              (std::vector<Report>{{loud, se1::ST_ONE_CHANGE}, {restart, se1::ST_ONE_CHANGE}}))
        << "the take starts at the first loud frame; its length shows at the restart";
    EXPECT_TRUE(silent(rig, 0, 0, restart));
    EXPECT_EQ(rig.syncFrames(0, 0, rig.now()), (std::vector<int64_t>{restart, restart + burst.length}));
    EXPECT_FLOAT_EQ(rig.out(0, kSamplesOut, restart), 1.0f) << "10000 frames";
    for (int64_t k = 0; k < burst.length; ++k) ASSERT_TRUE(playsFrame(rig, 0, restart + k, burst, k));
  }
}

TEST(SamplerRecording, ArmedVoicePlaysUntilTheInputGetsLoud) {
  SamplerRig rig;
  ASSERT_EQ(rig.error(), "");
  const Ramp first = loudBurst(10000);
  const Ramp second = loudBurst(3000);
  rig.list(kAll, kLoop, kLoopOn, 0);
  rig.list(kAll, kAutoRecDelay, 0, 0);  // hold 400
  rig.step(0, kLoopPoint, 0.0f, 0);
  rig.step(0, kCrossfade, 0.0f, 0);
  rig.step(0, kGate, 1.0f, 0);
  rig.step(0, kRecord, 1.0f, 0);
  rig.segment(0, kLeftIn, 100, 100 + first.length, [first](int64_t k) { return first.left(k); });
  const int64_t restart = 100 + first.length + 402;
  // The second burst starts inside a block, with no event to split it.
  const int64_t loud = restart + 3000 + 77;
  rig.segment(0, kLeftIn, loud, loud + second.length, [second](int64_t k) { return second.left(k); });
  const int64_t secondRestart = loud + second.length + 402;
  rig.runTo(secondRestart + 1000);

  // Only the left input carries the bursts; the right one stays silent.
  for (int64_t k = 0; k < loud - restart; ++k) {
    ASSERT_EQ(rig.out(0, kLeftOut, restart + k), first.left(k)) << k;
    ASSERT_EQ(rig.out(0, kRightOut, restart + k), 0.0f) << k;
  }
  // From the first loud frame on the voice records and is not heard.
  EXPECT_TRUE(silent(rig, 0, loud, secondRestart));
  for (int64_t t = loud; t < secondRestart; ++t) ASSERT_EQ(rig.held(0, kSamplesOut, t), 0.0f) << t;
  EXPECT_NEAR(rig.out(0, kSamplesOut, secondRestart), 0.3f, 1e-6);
  for (int64_t k = 0; k < 1000; ++k) {
    ASSERT_EQ(rig.out(0, kLeftOut, secondRestart + k), second.left(k)) << k;
    ASSERT_EQ(rig.out(0, kRightOut, secondRestart + k), 0.0f) << k;
  }
}

TEST(SamplerRecording, OverdubSumsIntoTheLoopAndIsHeard) {
  SamplerRig rig;
  ASSERT_EQ(rig.error(), "");
  // Loop 1000..5000 of a 6000-frame take.
  const Ramp take{6000, {0, 1000, 4999, 5999}};
  rig.list(kAll, kLoop, kLoopOn, 0);
  rig.step(0, kLoopPoint, pointValue(1000, take.length), 0);
  rig.step(0, kEndPoint, endValue(5000, take.length), 0);
  rig.step(0, kCrossfade, 0.0f, 0);
  const int64_t gate = recordTake(rig, take, 10) + 100;
  rig.list(0, kRecMode, 1, gate - 50);
  rig.step(0, kGate, 1.0f, gate);
  // Twenty overdub frames from playhead 4997: 4997..5000, then 1000..1015.
  const int64_t dub = gate + 4997;
  const int32_t dubFrames = 20;
  auto dubLeft = [](int64_t j) { return 0.5f + static_cast<float>(j) / 1024.0f; };
  auto dubRight = [](int64_t j) { return -0.25f - static_cast<float>(j) / 1024.0f; };
  rig.segment(0, kLeftIn, dub, dub + dubFrames, dubLeft);
  rig.segment(0, kRightIn, dub, dub + dubFrames, dubRight);
  rig.step(0, kRecord, 1.0f, dub);
  rig.step(0, kRecord, 0.0f, dub + dubFrames);
  rig.runTo(dub + 200);

  auto written = [](int64_t j) { return j < 4 ? 4997 + j : 1000 + (j - 4); };
  for (int64_t j = 0; j < dubFrames; ++j) {
    const volatile float left = take.left(written(j)) + dubLeft(j);
    const volatile float right = take.right(written(j)) + dubRight(j);
    EXPECT_EQ(rig.out(0, kLeftOut, dub + j), left) << "overdub frame " << j;
    EXPECT_EQ(rig.out(0, kRightOut, dub + j), right) << "overdub frame " << j;
  }
  // Playback resumes where the overdub began and hears the sum once more,
  // then the untouched loop.
  for (int64_t m = 0; m < 180; ++m) {
    const int64_t position = written(m);
    float left = take.left(position), right = take.right(position);
    if (m < dubFrames) {
      const volatile float sumLeft = left + dubLeft(m);
      const volatile float sumRight = right + dubRight(m);
      left = sumLeft;
      right = sumRight;
    }
    ASSERT_EQ(rig.out(0, kLeftOut, dub + dubFrames + m), left) << "frame " << m << " after the overdub";
    ASSERT_EQ(rig.out(0, kRightOut, dub + dubFrames + m), right) << "frame " << m << " after the overdub";
  }
  EXPECT_NEAR(rig.out(0, kSamplesOut, rig.now() - 1), 0.6f, 1e-6) << "an overdub keeps the length";
}

TEST(SamplerRecording, FullBufferEndsTheTakeAndTheNextStartsOver) {
  // With "Rec Mode" Replace sent again during the first take (hosts re-send
  // a parameter's value), that take ends unfinished; the full buffer must
  // still let the next take start.
  for (const bool resentRecMode : {false, true}) {
    SCOPED_TRACE(resentRecMode ? "Rec Mode re-sent" : "plain");
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    rig.param(kAll, kMaxSampleMs, 100.0f, 0);  // 4410 frames
    rig.list(kAll, kLoop, kLoopOff, 0);
    rig.step(0, kLoopPoint, 0.0f, 0);
    // Record held for 7000 frames: 4410 fill the buffer, the next frame ends
    // that take and the one after starts a new take at frame 0, which keeps
    // input 4411..6999.
    const int64_t from = 100;
    const Ramp input{7000, {4411, 6999}};
    const int64_t gate = recordTake(rig, input, from) + 100;
    if (resentRecMode) rig.list(0, kRecMode, 0, from + 1000);
    rig.step(0, kGate, 1.0f, gate);
    rig.runTo(gate + 3000);

    EXPECT_EQ(rig.reports(0, kSamplesOut),
              (std::vector<Report>{{from, se1::ST_ONE_CHANGE},
                                   {from + 4411, se1::ST_ONE_CHANGE},
                                   {gate, se1::ST_ONE_CHANGE}}));
    EXPECT_NEAR(rig.out(0, kSamplesOut, gate), 0.2589f, 1e-6);
    for (int64_t k = 0; k < 2589; ++k) {
      ASSERT_EQ(rig.out(0, kLeftOut, gate + k), input.left(4411 + k)) << k;
      ASSERT_EQ(rig.out(0, kRightOut, gate + k), input.right(4411 + k)) << k;
    }
    // The end point's own frame still holds the first take's frame 2589; after it, silence.
    EXPECT_EQ(rig.out(0, kLeftOut, gate + 2589), input.left(2589));
    EXPECT_TRUE(silent(rig, 0, gate + 2590, rig.now()));
  }
}

}  // namespace
