// Inputs no patch should send, and buffers replaced under a running voice:
// the plug-in must neither crash nor read outside its buffers, audio outputs
// stay finite, and once the inputs are sane again a restart plays exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SamplerRig.h"

using namespace sampler_test;

namespace {

constexpr int32_t kOwner = 0;
constexpr int32_t kClone = 1;

::testing::AssertionResult finiteOutputs(const SamplerRig& rig, int32_t voice,
                                         const std::vector<int32_t>& pins, int64_t from, int64_t to) {
  for (int64_t t = from; t < to; ++t) {
    for (int32_t pin : pins) {
      const float value = rig.held(voice, pin, t);
      if (!std::isfinite(value))
        return ::testing::AssertionFailure()
               << "voice " << voice << " pin " << pin << " frame " << t << " holds " << value;
    }
  }
  return ::testing::AssertionSuccess();
}

const std::vector<int32_t> kAudioOutputs{kLeftOut, kRightOut, kSync, kSamplesOut};
const std::vector<int32_t> kAllOutputs{kLeftOut, kRightOut, kSync, kReadPosOut, kSamplesOut};

TEST(SamplerRobustness, WildControlValuesWhilePlaying) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {std::nanf(""), inf, -inf, 1e30f, -1e30f};
  const struct {
    int32_t pin;
    float normal;
  } pins[] = {
      {kPitch, 0.5f},     {kStartPoint, 0.0f}, {kLoopPoint, 0.0f}, {kEndPoint, 1.0f},
      {kReadPos, 0.5f},   {kCrossfade, 0.2f},  {kGate, 1.0f},
  };
  for (int32_t crossfadeMode : {0, 1}) {
    for (const auto& pin : pins) {
      for (float value : values) {
        SCOPED_TRACE("Crossfade Mode " + std::to_string(crossfadeMode) + ", pin " +
                     std::to_string(pin.pin) + " at " + std::to_string(value));
        SamplerRig rig(RigOptions{2});
        ASSERT_EQ(rig.error(), "");
        const Ramp take{6000, {0, 5999}};
        rig.list(kAll, kLoop, kLoopOn, 0);
        rig.list(kAll, kCrossfadeMode, crossfadeMode, 0);
        rig.param(kAll, kReleaseMs, 0.0f, 0);
        rig.step(kAll, kLoopPoint, 0.0f, 0);
        const int64_t gate = recordTake(rig, take, 10) + 100;
        rig.step(kAll, kGate, 1.0f, gate);
        // A thousand frames of the wild value on owner and clone alike, then
        // the normal value, and a fresh Gate.
        rig.step(kAll, pin.pin, value, gate + 500);
        rig.step(kAll, pin.pin, pin.normal, gate + 1500);
        rig.step(kAll, kGate, 0.0f, gate + 2000);
        rig.step(kAll, kGate, 1.0f, gate + 2010);
        rig.runTo(gate + 2600);

        for (int32_t voice : {kOwner, kClone}) {
          const bool finiteInput = std::isfinite(value);
          EXPECT_TRUE(finiteOutputs(rig, voice, finiteInput ? kAllOutputs : kAudioOutputs, 0, rig.now()));
          // A restart puts everything back. (The default crossfade, a fifth of
          // a frame, only touches the frame next to the end point.)
          for (int64_t k = 0; k < 500; ++k)
            ASSERT_TRUE(playsFrame(rig, voice, gate + 2010 + k, take, k)) << "voice " << voice;
        }
      }
    }
  }
}

TEST(SamplerRobustness, MaxSampleMsLoweredBelowTheTake) {
  // Parameters reach every clone; a host might also update the owner first
  // and a clone only later.
  for (bool ownerOnly : {false, true}) {
    SCOPED_TRACE(ownerOnly ? "owner only" : "every voice");
    SamplerRig rig(RigOptions{2});
    ASSERT_EQ(rig.error(), "");
    const Ramp take{6000, {0, 5999}};
    rig.list(kAll, kLoop, kLoopOn, 0);
    rig.step(kAll, kLoopPoint, 0.0f, 0);
    rig.step(kAll, kCrossfade, 0.0f, 0);
    const int64_t gate = recordTake(rig, take, 10) + 100;
    rig.step(kAll, kGate, 1.0f, gate);
    // 50 ms: 2205 frames, silent; the length drops to them. On a block
    // boundary, since a clone sees the owner's new buffers from the start of
    // the block in which the owner took them.
    const int64_t block = rig.blockSize();
    const int64_t shrink = (gate + 3000 + block - 1) / block * block;
    rig.param(ownerOnly ? kOwner : kAll, kMaxSampleMs, 50.0f, shrink);
    if (ownerOnly) rig.param(kClone, kMaxSampleMs, 50.0f, shrink + 1000);
    rig.step(kOwner, kGate, 0.0f, shrink + 1500);
    rig.step(kOwner, kGate, 1.0f, shrink + 1510);
    rig.runTo(shrink + 2000);

    for (int32_t voice : {kOwner, kClone}) {
      EXPECT_TRUE(finiteOutputs(rig, voice, kAllOutputs, 0, rig.now())) << voice;
      for (int64_t t = gate; t < shrink; ++t) ASSERT_TRUE(playsFrame(rig, voice, t, take, t - gate));
    }
    // The recording is gone: both voices play on in silence, and the
    // owner's restart shows the lowered length.
    EXPECT_TRUE(silent(rig, kOwner, shrink, rig.now()));
    EXPECT_TRUE(silent(rig, kClone, shrink, rig.now()));
    EXPECT_NEAR(rig.out(kOwner, kSamplesOut, shrink + 1510), 0.2205f, 1e-6);
  }
}

TEST(SamplerRobustness, MaxSampleMsLoweredDuringATake) {
  SamplerRig rig(RigOptions{2});
  ASSERT_EQ(rig.error(), "");
  rig.list(kAll, kLoop, kLoopOn, 0);
  rig.step(kAll, kLoopPoint, 0.0f, 0);
  rig.step(kAll, kCrossfade, 0.0f, 0);
  const Ramp first{6000, {0, 5999}};
  const int64_t firstDone = recordTake(rig, first, 10);
  rig.step(kClone, kGate, 1.0f, firstDone + 10);
  // A second take of 8000 frames, cut down to 50 ms (2205 frames) when it has
  // written 3000, while the clone plays.
  const Ramp second{8000, {0, 7999}};
  const int64_t secondStart = firstDone + 1000;
  const int64_t secondDone = recordTake(rig, second, secondStart);
  rig.param(kAll, kMaxSampleMs, 50.0f, secondStart + 3000);
  // Then a take that fits, played by both voices.
  const Ramp third{2100, {0, 2099}};
  const int64_t thirdDone = recordTake(rig, third, secondDone + 1000);
  const int64_t gate = thirdDone + 100;
  rig.step(kAll, kGate, 0.0f, gate - 10);
  rig.step(kAll, kGate, 1.0f, gate);
  rig.runTo(gate + 2200);

  for (int32_t voice : {kOwner, kClone}) {
    EXPECT_TRUE(finiteOutputs(rig, voice, kAllOutputs, 0, rig.now())) << voice;
    for (int64_t k = 0; k < third.length; ++k) ASSERT_TRUE(playsFrame(rig, voice, gate + k, third, k));
  }
  EXPECT_NEAR(rig.out(kOwner, kSamplesOut, gate), 0.21f, 1e-6);
}

}  // namespace
