// Replace and overdub takes, AutoRec, a full buffer, and takes whose buffer
// changes or is missing.

#include <gtest/gtest.h>

#include <vector>

#include "TakeFixture.h"

using namespace rig;

namespace {

using Takes = TakeFixture;

// Record held with both inputs at `value`, the gate as given.
Inputs recordHeld(float value, float gate = 1.0f) {
    // Both values are captured by copy, so the returned callable stays valid after this function
    // has ended. The frame number goes unused: each frame gets the same four pins.
    return [value, gate](Voice& x, int64_t, int32_t k) {
        x.at(Record, k) = 1.0f;
        x.at(LeftIn, k) = value;
        x.at(RightIn, k) = value;
        x.at(Gate, k) = gate;
    };
}

// Runs one frame more than the take. The length still comes out as 30000, so the last frame ends
// the take and is not recorded.
TEST_F(Takes, ReplaceTakeBecomesTheWholeSample) {
    host.run(*v, 30001, takeInputs(30000, seamsAt0And1000(30000)));
    EXPECT_EQ(m->sampleLength, 30000);
    EXPECT_EQ(m->startPoint, 0.0);
    EXPECT_EQ(m->loopPoint, 0.0);
    EXPECT_EQ(m->endPoint, 30000.0);
    EXPECT_EQ(m->endPointFrame, 30000);
    EXPECT_EQ(m->retriggerPending, 1);
    for (size_t j = 0; j < 30000; ++j) ASSERT_TRUE(silent(j)) << "a replace take is not heard";
    EXPECT_EQ(v->out[100].samples, 0.0f);
    ASSERT_EQ(v->statusesOf(SamplesOut).size(), 1u);
    EXPECT_EQ(v->statusesOf(SamplesOut)[0].clock, 0u) << "announced on the take's first frame";
    // The right channel is a ramp, frame n holding (n + 1) / 65536. Division by a power of two is
    // exact in a float, so each frame identifies itself and can be compared without tolerance.
    EXPECT_EQ(m->rightBuffer[29999], 30000.0f / 65536.0f);
    EXPECT_EQ(m->leftBuffer[29999], -0.25f);

    v->out.clear();
    play(1);
    // 30000 frames are 30 thousands, or 30 volts on this pin, and 10 volts is a float value of
    // 1.0. Until this restart the output stayed at 0.
    EXPECT_EQ(v->out[0].samples, 3.0f) << "the restart publishes the new length";
    EXPECT_EQ(v->out[0].sync, 1.0f);
}

// Frames 0 to 9999 are loud and the quiet begins at 10000. The first run ends with frame 10400,
// the 401st quiet one, and the take ends only in the frame after it.
TEST_F(Takes, AutoRecTakeEndsAfterTheHoldAndLosesItsQuietTail) {
    host.setList(*v, AutoRec, 1);
    host.setList(*v, AutoRecDelay, 0);  // hold 400 frames
    const Inputs burst = [](Voice& x, int64_t f, int32_t k) {
        x.at(Record, k) = 1.0f;
        x.at(LeftIn, k) = f < 10000 ? 0.5f : 0.0f;
        x.at(RightIn, k) = 0.0f;
    };
    host.run(*v, 10401, burst);
    ASSERT_EQ(m->autoRecHold, 400);
    EXPECT_EQ(m->recordingActive, 1) << "401 quiet frames written so far";
    // The frame number starts at 0 again in each run, so the burst is handed 10401 here. Passing
    // the number through would play the loud part again.
    host.run(*v, 1, [&](Voice& x, int64_t, int32_t k) { burst(x, 10401, k); });
    EXPECT_EQ(m->recordingActive, 0);
    EXPECT_EQ(m->sampleLength, 10000);
    host.run(*v, 50, [&](Voice& x, int64_t, int32_t k) { burst(x, 20000, k); });
    EXPECT_EQ(m->voiceState, SamplerModule::Idle) << "armed again, waiting for a loud frame";
    EXPECT_EQ(m->sampleLength, 10000);
}

TEST_F(Takes, OverdubCyclesThroughTheLoopFromThePlayhead) {
    host.setList(*v, Loop, SamplerModule::LoopOn);
    record(3000);
    play(2998);
    ASSERT_EQ(m->readPosition, 2998.0);
    host.setList(*v, RecMode, 1);
    v->out.clear();
    host.run(*v, 5, recordHeld(1.0f));
    // The loop runs from 1000 to 3000 and the end point's own frame is written too, before the
    // write position wraps to the loop point.
    const int32_t written[] = {2998, 2999, 3000, 1000, 1001};
    for (size_t i = 0; i < 5; ++i) {
        const int32_t n = written[i];
        // Frame 3000 lies just past the recording and holds silence, so the sum there is the input
        // alone.
        const float recorded = n < 3000 ? static_cast<float>(n + 1) / 65536.0f : 0.0f;
        EXPECT_EQ(m->rightBuffer[n], recorded + 1.0f) << n;
        EXPECT_EQ(v->out[i].right, recorded + 1.0f) << "the sum is heard, frame " << n;
    }
    EXPECT_EQ(m->rightBuffer[1002], 1003.0f / 65536.0f);
    EXPECT_EQ(m->sampleLength, 3000);
    EXPECT_EQ(m->readPosition, 2998.0) << "the playhead waited";

    // Record released: playback goes on where the overdub began.
    play(1);
    EXPECT_EQ(v->out.back().right, 2999.0f / 65536.0f + 1.0f);
}

// Read Pos places the playhead at 3000 x 1.5 = 4500 or 3000 x -0.5 = -1500, one beyond either end.
// Both must lead to the same write position.
TEST_F(Takes, OverdubFromAPlayheadOutsideTheLoopStartsAtTheLoopPoint) {
    for (float readPos : {1.5f, -0.5f}) {
        fresh();
        host.setList(*v, Loop, SamplerModule::LoopOn);
        record(3000);
        play(100);
        host.setList(*v, RecMode, 1);
        // Frame 0 jumps the playhead out (to 4500 or -1500), the overdub starts in frame 1.
        host.run(*v, 4, [readPos](Voice& x, int64_t f, int32_t k) {
            x.at(ReadPos, k) = readPos;
            x.at(Gate, k) = 1.0f;
            x.at(Record, k) = f == 0 ? 0.0f : 1.0f;
            x.at(LeftIn, k) = 1.0f;
            x.at(RightIn, k) = 1.0f;
        });
        // The Read Pos change recomputed the region without a snap: the loop
        // point is 0.2 x 3001 = 600.2.
        ASSERT_EQ(m->loopPointFrame, 600);
        // Three of the four frames have Record held, so exactly 600, 601 and 602 gain the input
        // and 603 keeps its recorded value.
        for (int32_t n : {600, 601, 602}) {
            EXPECT_EQ(m->rightBuffer[n], static_cast<float>(n + 1) / 65536.0f + 1.0f) << readPos << " " << n;
        }
        EXPECT_EQ(m->rightBuffer[603], 604.0f / 65536.0f) << readPos;
    }
}

// Frames 0 to 2204 fill the buffer and frame 2205 finishes the take. Record is never released, so
// the next frame begins another take.
TEST_F(Takes, FullBufferEndsTheTakeAndReplaceStartsAgain) {
    host.setFloat(*v, MaxSampleMs, 50.0f);  // 2205 frames
    host.run(*v, 2206, recordHeld(0.5f, 0.0f));
    ASSERT_EQ(m->bufferFrames, 2205);
    EXPECT_EQ(m->recordingActive, 0) << "the frame after the last written one finishes";
    EXPECT_EQ(m->sampleLength, 2205);
    v->statuses.clear();
    host.run(*v, 1, recordHeld(0.5f, 0.0f));
    EXPECT_EQ(m->recordingActive, 1);
    EXPECT_EQ(m->sampleLength, 0) << "a new replace take from frame 0";
    EXPECT_EQ(m->writeIndex, 1);
    EXPECT_EQ(v->statusesOf(SamplesOut).size(), 1u);
}

// The second take is 100 silent frames. A replace would leave a length of 100, so the unchanged
// 3000 shows which mode ran.
TEST_F(Takes, OverdubModeIntoAnEmptyBufferReplacesFirst) {
    host.setList(*v, RecMode, 1);
    record(3000);
    EXPECT_EQ(m->sampleLength, 3000);
    host.run(*v, 101, [](Voice& x, int64_t f, int32_t k) {
        x.at(Record, k) = f < 100 ? 1.0f : 0.0f;
        x.at(LeftIn, k) = 0.0f;
        x.at(RightIn, k) = 0.0f;
    });
    EXPECT_EQ(m->sampleLength, 3000) << "the second take overdubs";
    EXPECT_EQ(m->recordingActive, 0);
}

// With Edit on, the end of the take leaves the end point at 0. The restart on the first played
// frame then computes the region from the pins, and both settings arrive at the same points.
TEST_F(Takes, EditOnLeavesTheRegionToThePointPins) {
    for (int32_t edit : {0, 1}) {
        fresh();
        host.setList(*v, Edit, edit);
        record(3000);
        EXPECT_EQ(m->endPoint, edit == 0 ? 3000.0 : 0.0) << edit;
        play(1);
        // The Loop Point pin asks for 0.2 x 3001 = 600.2, and the restart snaps it forward to the
        // seam at 1000.
        EXPECT_EQ(m->loopPoint, 1000.0) << edit;
        EXPECT_EQ(m->endPoint, 3000.0) << edit;
    }
}

// By the time the buffer shrinks, 2000 frames are written, far more than the 441 that fit. The
// length must follow the new size, not the write position.
TEST_F(Takes, BufferShrinkingUnderAReplaceTakeEndsItAtTheNewSize) {
    host.run(*v, 2000, recordHeld(0.5f, 0.0f));
    host.setFloat(*v, MaxSampleMs, 10.0f);  // 441 frames
    host.run(*v, 2, recordHeld(0.5f, 0.0f));
    EXPECT_EQ(m->bufferFrames, 441);
    EXPECT_EQ(m->recordingActive, 0);
    EXPECT_EQ(m->sampleLength, 441);
}

// The overdub is writing near frame 2990 when the buffer drops to 441 frames. The input stays at
// 1.0, so a single stray write would show in the buffer, where the spare frames are checked too.
TEST_F(Takes, BufferShrinkingUnderAnOverdubWritesNothingOutsideIt) {
    host.setList(*v, Loop, SamplerModule::LoopOn);
    record(3000);
    play(2990);
    host.setList(*v, RecMode, 1);
    host.run(*v, 5, recordHeld(1.0f));
    host.setFloat(*v, MaxSampleMs, 10.0f);
    v->out.clear();
    host.run(*v, 20, recordHeld(1.0f));
    EXPECT_EQ(m->bufferFrames, 441);
    EXPECT_EQ(m->sampleLength, 441);
    for (size_t j = 0; j < 20; ++j) ASSERT_TRUE(silent(j)) << j;
    for (int32_t n = 0; n < 441 + kSpareFrames; ++n) ASSERT_EQ(m->rightBuffer[n], 0.0f) << n;
}

// AutoRec is switched off so that Record alone would start a take, which leaves the missing room
// as the only reason for staying idle.
TEST(TakesWithoutRoom, NothingIsRecordedOrPlayed) {
    SamplerRig host;
    host.sampleRate = 0.0f;  // no room in the buffers at all
    Voice& v = host.addOpen();
    SamplerModule& m = *v.module;
    ASSERT_EQ(m.bufferFrames, 0);
    host.setList(v, AutoRec, 0);
    host.run(v, 600, recordHeld(0.5f));
    EXPECT_EQ(m.sampleLength, 0);
    EXPECT_EQ(m.recordingActive, 0);
    EXPECT_EQ(m.voiceState, SamplerModule::Idle);
    EXPECT_TRUE(v.statusesOf(SamplesOut).empty());
    for (const Frame& f : v.out) ASSERT_TRUE(f.left == 0.0f && f.right == 0.0f);
}

}  // namespace
