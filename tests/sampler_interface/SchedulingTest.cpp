// Which loop a block takes and when the owner sleeps: a Gate edge that comes
// as an event splits the block and takes the full loop (a restart), one
// inside a steady block does not; an idle owner sleeps after a block size,
// writes nothing while asleep, and wakes on a Gate edge or on Record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SamplerRig.h"

using namespace sampler_test;
namespace se1 = tamsorel::se1;

namespace {

bool hasReport(const std::vector<Report>& reports, int64_t t, int32_t status) {
  return std::find(reports.begin(), reports.end(), Report{t, status}) != reports.end();
}

bool anyReportFrom(const std::vector<Report>& reports, int64_t from, int32_t status) {
  return std::any_of(reports.begin(), reports.end(),
                     [&](const Report& r) { return r.t >= from && r.status == status; });
}

TEST(SamplerScheduling, GateEdgeRestartsOnlyWhenItSplitsTheBlock) {
  for (bool announced : {false, true}) {
    SCOPED_TRACE(announced ? "the host announces the Gate changes" : "a Gate inside a steady block");
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    const Ramp take{6000, {0, 5999}};
    rig.list(kAll, kLoop, kLoopOn, 0);
    rig.param(kAll, kReleaseMs, 0.0f, 0);
    rig.step(0, kLoopPoint, 0.0f, 0);
    rig.step(0, kCrossfade, 0.0f, 0);
    const int64_t gate = recordTake(rig, take, 10) + 100;
    rig.step(0, kGate, 1.0f, gate);
    // Ten frames of Gate 0 in the middle of a block.
    const int64_t block = rig.blockSize();
    const int64_t low = (gate + 1000) / block * block + 50;
    if (announced) {
      rig.step(0, kGate, 0.0f, low);
      rig.step(0, kGate, 1.0f, low + 10);
    } else {
      rig.segment(0, kGate, low, low + 10, [](int64_t) { return 0.0f; });
    }
    rig.runTo(low + 500);

    const int64_t before = low - gate;
    EXPECT_TRUE(playsFrame(rig, 0, low - 1, take, before - 1));
    EXPECT_TRUE(silent(rig, 0, low, low + 10));
    if (announced) {
      EXPECT_EQ(rig.syncFrames(0, gate, rig.now()), (std::vector<int64_t>{gate, low + 10}));
      for (int64_t k = 0; k < 490; ++k) ASSERT_TRUE(playsFrame(rig, 0, low + 10 + k, take, k));
    } else {
      // Plays on from where the playhead stood.
      EXPECT_EQ(rig.syncFrames(0, gate, rig.now()), (std::vector<int64_t>{gate}));
      for (int64_t k = 0; k < 490; ++k)
        ASSERT_TRUE(playsFrame(rig, 0, low + 10 + k, take, before + k));
    }
  }
}

TEST(SamplerScheduling, IdleOwnerSleepsUnlessItHasNoRegionInSteadyBlocks) {
  // With the default pins the idle owner's blocks take the full loop (its
  // last seen Loop Point and Crossfade differ from the pins) and it sleeps
  // after a block size. With pins that equal its starting values its blocks
  // are steady, and a voice that never computed a region only writes
  // silence there: no Sync, no position, and no count towards sleep.
  for (bool steady : {false, true}) {
    SCOPED_TRACE(steady ? "steady, no region" : "full loop");
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    if (steady) {
      rig.step(0, kLoopPoint, 0.0f, 0);
      rig.step(0, kCrossfade, 0.02f, 0);
    }
    rig.run(6 * rig.blockSize());
    const int64_t end = rig.now();
    const int64_t block = rig.blockSize();

    if (!steady) {
      for (int32_t pin : {kLeftOut, kRightOut, kReadPosOut})
        EXPECT_TRUE(hasReport(rig.reports(0, pin), block, se1::ST_ONE_CHANGE)) << pin;
      EXPECT_TRUE(silent(rig, 0, 0, 2 * block));
      for (int64_t t = 0; t < 2 * block; ++t) ASSERT_NE(rig.out(0, kSync, t), kUnwritten) << t;
      // Asleep: nothing is written at all.
      for (int64_t t = 2 * block; t < end; ++t)
        for (int32_t pin = kLeftOut; pin <= kSamplesOut; ++pin)
          ASSERT_EQ(rig.out(0, pin, t), kUnwritten) << "pin " << pin << " frame " << t;
    } else {
      for (int32_t pin : {kLeftOut, kRightOut, kReadPosOut})
        EXPECT_FALSE(anyReportFrom(rig.reports(0, pin), 1, se1::ST_ONE_CHANGE)) << pin;
      for (int64_t t = 0; t < end; ++t) {
        ASSERT_EQ(rig.out(0, kLeftOut, t), 0.0f) << t;
        ASSERT_EQ(rig.out(0, kRightOut, t), 0.0f) << t;
        ASSERT_EQ(rig.out(0, kSync, t), kUnwritten) << t;
        ASSERT_EQ(rig.out(0, kReadPosOut, t), kUnwritten) << t;
      }
    }
  }
}

TEST(SamplerScheduling, SleepingOwnerWakesOnAGateEdgeOnlyWithMoreThan2000Frames) {
  for (int32_t length : {2001, 2000}) {
    SCOPED_TRACE("take of " + std::to_string(length));
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    const Ramp take{length, {0, length - 1}};
    rig.list(kAll, kLoop, kLoopOff, 0);
    rig.step(0, kLoopPoint, 0.0f, 0);
    const int64_t gate = recordTake(rig, take, 10) + 2000 + 77;
    rig.step(0, kGate, 1.0f, gate);
    rig.runTo(gate + length + 100);

    ASSERT_EQ(rig.out(0, kLeftOut, gate - 1), kUnwritten) << "asleep before the Gate";
    const auto streaming = rig.reports(0, kLeftOut);
    if (length > 2000) {
      EXPECT_TRUE(hasReport(streaming, gate, se1::ST_STREAMING));
      EXPECT_EQ(rig.syncFrames(0, 0, rig.now()), (std::vector<int64_t>{gate, gate + length}));
      for (int64_t k = 0; k < length; ++k) ASSERT_TRUE(playsFrame(rig, 0, gate + k, take, k));
    } else {
      EXPECT_FALSE(anyReportFrom(streaming, gate, se1::ST_STREAMING));
      for (int64_t t = gate; t < rig.now(); ++t) ASSERT_EQ(rig.out(0, kLeftOut, t), kUnwritten) << t;
    }
  }
}

TEST(SamplerScheduling, SleepingOwnerWakesForATake) {
  const struct {
    const char* name;
    int32_t autoRec;
    int64_t loudAfter;  // frames after Record rises until the input gets loud
  } cases[] = {
      // AutoRec Off: at once.
      {"AutoRec Off", 0, 0},
      // AutoRec On: on the first loud frame, which lies inside a block.
      {"AutoRec On", 1, 613},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerRig rig;
    ASSERT_EQ(rig.error(), "");
    rig.list(kAll, kAutoRec, c.autoRec, 0);
    rig.list(kAll, kAutoRecDelay, 0, 0);
    rig.list(kAll, kLoop, kLoopOff, 0);
    rig.step(0, kLoopPoint, 0.0f, 0);
    Ramp take{3000, {0, 2999}};
    take.offset = 0.01f;  // loud throughout
    const int64_t record = 2000 + 33;
    const int64_t loud = record + c.loudAfter;
    rig.step(0, kRecord, 1.0f, record);
    rig.segment(0, kLeftIn, loud, loud + take.length, [take](int64_t k) { return take.left(k); });
    rig.segment(0, kRightIn, loud, loud + take.length, [take](int64_t k) { return take.right(k); });
    // AutoRec Off ends the take with Record; AutoRec On after 401 quiet frames.
    const int64_t recordOff = c.autoRec == 0 ? loud + take.length : loud + take.length + 1000;
    rig.step(0, kRecord, 0.0f, recordOff);
    const int64_t gate = recordOff + 1000;
    rig.step(0, kGate, 1.0f, gate);
    rig.runTo(gate + take.length + 10);

    ASSERT_EQ(rig.out(0, kLeftOut, record - 1), kUnwritten) << "asleep before Record";
    if (c.loudAfter > 0) {
      ASSERT_EQ(rig.out(0, kLeftOut, record + 1), kUnwritten) << "armed, still asleep while quiet";
    }
    EXPECT_TRUE(hasReport(rig.reports(0, kSamplesOut), loud, se1::ST_ONE_CHANGE))
        << "the take starts on the frame that woke the owner";
    // Waking, it tells the host its outputs change again, from the start of
    // the piece it woke in: Record's event splits the block, a loud input
    // does not.
    const int64_t woke = c.loudAfter == 0 ? record : loud / rig.blockSize() * rig.blockSize();
    for (int32_t pin : {kLeftOut, kRightOut, kReadPosOut})
      EXPECT_TRUE(hasReport(rig.reports(0, pin), woke, se1::ST_STREAMING)) << pin;
    EXPECT_NEAR(rig.out(0, kSamplesOut, gate), 0.3f, 1e-6);
    for (int64_t k = 0; k < take.length; ++k) ASSERT_TRUE(playsFrame(rig, 0, gate + k, take, k));
  }
}

}  // namespace
