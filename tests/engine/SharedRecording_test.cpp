// Owner and clones sharing one recording: who plays what, and that no buffer
// goes away while a voice or thread still holds it.

#include <gtest/gtest.h>

#include <vector>

#include "TakeFixture.h"

using namespace rig;

namespace {

// Fixture for an owner and one clone of it, both with Loop on. The owner `v` is opened first by
// the base fixture, so it is the voice the rig names as first clone when the second one opens.
// Recordings go in through the owner alone; the clone has no take of its own and is only run with
// a gate.
struct Clones : TakeFixture {
    Voice* clone = nullptr;
    void SetUp() override {
        TakeFixture::SetUp();
        host.setList(*v, Loop, SamplerModule::LoopOn);
        clone = &host.addOpen();
        host.setList(*clone, Loop, SamplerModule::LoopOn);
        // The base fixture zeroes Crossfade for the owner only, and open() gave this voice 0.2;
        // without this, seam blending could alter the frames compared below.
        clone->fill(Crossfade, 0.0f);
    }
    // Both voices, the clone with the gate `cloneGate(frame)` gives, the
    // owner with `owner` (or gate off, Record off).
    void runBoth(int64_t frames, std::function<float(int64_t)> cloneGate, const Inputs& owner = {}) {
        // The order matters: the owner finishes each block before the clone starts the same block.
        host.run({v, clone}, frames, [&](Voice& x, int64_t f, int32_t k) {
            if (&x == clone) {
                x.at(Gate, k) = cloneGate(f);
            } else if (owner) {
                // takeInputs sets Record and the two signal inputs but not Gate, so the owner's
                // gate stays at what an earlier run left in the pin buffer.
                owner(x, f, k);
            } else {
                x.at(Gate, k) = 0.0f;
                x.at(Record, k) = 0.0f;
            }
        });
    }
    // Frame numbers count from the last clearing of the clone's `out`, not from the start of the
    // test.
    std::vector<int64_t> cloneSyncs() const {
        std::vector<int64_t> at;
        for (size_t i = 0; i < clone->out.size(); ++i)
            if (clone->out[i].sync == 1.0f) at.push_back(static_cast<int64_t>(i));
        return at;
    }
};

float held(int64_t) { return 1.0f; }

TEST_F(Clones, ClonePlaysTheOwnersTakeAndFallsSilentWhileTheOwnerRecords) {
    EXPECT_EQ(clone->module->isOwner.load(), 0);
    EXPECT_EQ(clone->module->owner, m);
    record(3000);
    runBoth(1000, held);
    for (int64_t j = 0; j < 1000; ++j) ASSERT_EQ(frameOf(clone->out[static_cast<size_t>(j)].right), j) << j;

    // The owner takes 2500 new frames while the clone's gate stays high.
    clone->out.clear();
    const Inputs newTake = takeInputs(2500, seamsAt0And1000(2500));
    runBoth(2600, held, newTake);
    // Voices run one after the other per block: the clone sees the take
    // ended from the start of the block in which it ended.
    const size_t blocksOfTheTake = 2500 / 256 * 256;
    for (size_t j = 0; j < blocksOfTheTake; ++j)
        ASSERT_TRUE(clone->out[j].left == 0.0f && clone->out[j].right == 0.0f) << j;
    ASSERT_EQ(m->sampleLength, 2500);
    EXPECT_EQ(clone->module->sampleLength, 2500) << "the clone follows the owner's length";
    EXPECT_TRUE(cloneSyncs().empty()) << "no restart without a gate edge";
    EXPECT_NE(clone->out[2599].right, 0.0f) << "it plays on from where it stood";

    clone->out.clear();
    // The gate rises at frame 256, the first frame of the second block; this low-to-high edge is
    // what the restart needs.
    runBoth(300, [](int64_t f) { return f < 256 ? 0.0f : 1.0f; });
    EXPECT_EQ(cloneSyncs(), std::vector<int64_t>{256});
    EXPECT_EQ(frameOf(clone->out[256].right), 0) << "the new take from its start";
}

TEST(CloneBeforeOwner, UsesTheBuffersTheOwnerAllocatesLater) {
    SamplerRig host;
    Voice& owner = host.add();
    Voice& clone = host.add();
    host.open(clone);
    EXPECT_EQ(clone.module->owner, owner.module);
    EXPECT_EQ(owner.module->isOwner.load(), 1) << "named by the clone, before opening itself";
    EXPECT_EQ(clone.module->bufferFrames, 0);
    host.open(owner);
    EXPECT_EQ(owner.module->isOwner.load(), 1);
    // 15 seconds at the rig's 44100 Hz.
    ASSERT_EQ(owner.module->bufferFrames, 661500);
    EXPECT_EQ(owner.module->sharedRecording.load(), clone.module->sharedRecording.load());
    // One frame is enough: the clone picks up the owner's current buffers when it processes, not
    // when the owner opens.
    host.run(clone, 1);
    EXPECT_EQ(clone.module->leftBuffer, owner.module->leftBuffer);
    EXPECT_EQ(clone.module->bufferFrames, 661500);
}

TEST_F(Clones, CloneOutlivesItsOwner) {
    const int32_t before = BufferSet::live();
    record(3000);
    runBoth(500, held);
    delete v->module;
    // The rig's destructor deletes each voice's module and its lookup skips null ones, so clearing
    // the pointer prevents a second delete.
    v->module = nullptr;
    EXPECT_EQ(BufferSet::live(), before) << "the clone still holds the recording";
    clone->out.clear();
    host.run(*clone, 500, [](Voice& x, int64_t, int32_t k) { x.at(Gate, k) = 1.0f; });
    // The gate never fell, so the playhead carries on at 500, where the first run stopped.
    for (int64_t j = 0; j < 500; ++j) ASSERT_EQ(frameOf(clone->out[static_cast<size_t>(j)].right), 500 + j);
    delete clone->module;
    clone->module = nullptr;
    EXPECT_EQ(BufferSet::live(), before - 1) << "freed with its last holder";
}

TEST_F(Clones, ReallocationMovesClonesOnAndFreesWhatNobodyHolds) {
    const int32_t before = BufferSet::live();
    record(3000);
    runBoth(300, held);
    BufferSet* first = clone->module->heldBuffers;

    // 1000 ms at 44100 Hz is 44100 frames, which replaces the buffers. The recorded length stays
    // 3000 although the new buffers hold silence.
    host.setFloat(*v, MaxSampleMs, 1000.0f);
    host.deliver(*v);
    ASSERT_EQ(m->bufferFrames, 44100);
    EXPECT_EQ(m->sampleLength, 3000);
    EXPECT_EQ(clone->module->heldBuffers, first) << "until its next block";
    EXPECT_EQ(BufferSet::live(), before + 1) << "the clone's set is not freed under it";

    clone->out.clear();
    host.run(*clone, 256, [](Voice& x, int64_t, int32_t k) { x.at(Gate, k) = 1.0f; });
    EXPECT_EQ(clone->module->leftBuffer, m->leftBuffer);
    for (const Frame& f : clone->out) ASSERT_TRUE(f.left == 0.0f && f.right == 0.0f) << "new buffers are silent";

    host.setFloat(*v, MaxSampleMs, 2000.0f);  // reclaims the first set
    host.deliver(*v);
    // Again two sets are alive: the second, still held by the clone, and the new third one.
    EXPECT_EQ(BufferSet::live(), before + 1) << "the second is the clone's until its next block";
    // Moves the clone to the third set and gives up its hold on the second, so that set no longer
    // has a holder when the owner goes.
    host.run(*clone, 1, [](Voice& x, int64_t, int32_t k) { x.at(Gate, k) = 1.0f; });
    delete v->module;
    v->module = nullptr;
    EXPECT_EQ(BufferSet::live(), before) << "only the current set is left, held by the clone";
}

TEST_F(Clones, OwnerAdoptsARecordingLeftForItAndClonesFollow) {
    record(3000);
    const int32_t before = BufferSet::live();
    SharedRecording* shared = m->sharedRecording.load();
    ASSERT_NE(shared, nullptr);

    BufferSet* dropped = BufferSet::create(10);
    // Offering a second set frees the one still waiting, so the count below rises by one, for
    // `prepared`, and not by two.
    shared->offerPending(dropped);  // replaced below before anyone took it
    BufferSet* prepared = BufferSet::create(5000);
    ASSERT_NE(prepared, nullptr);
    const auto seams = seamsAt0And1000(4000);
    for (int32_t i = 0; i < 4000; ++i) {
        prepared->left[i] = seams(i);
        prepared->right[i] = static_cast<float>(i + 1) / 65536.0f;
    }
    prepared->leftWritten(0, 4000);
    prepared->preparedLength = 4000;
    prepared->preparedHasPoints = true;
    prepared->preparedStart = -5.0;  // points from a file need not fit
    prepared->preparedLoop = 1000.0;
    prepared->preparedEnd = 9000.0;
    shared->offerPending(prepared);
    EXPECT_EQ(BufferSet::live(), before + 1);

    // The owner adopts the pending set while processing this one frame.
    host.deliver(*v);
    EXPECT_EQ(m->heldBuffers, prepared);
    EXPECT_EQ(m->rightBuffer, prepared->right);
    EXPECT_EQ(m->bufferFrames, 5000);
    EXPECT_EQ(m->sampleLength, 4000);
    EXPECT_EQ(m->startPoint, 0.0);
    EXPECT_EQ(m->loopPoint, 1000.0);
    // The end point is limited to the prepared length, 4000, not to the 5000 frames the buffers
    // have room for; the start of -5 became 0 in the same way.
    EXPECT_EQ(m->endPoint, 4000.0);
    EXPECT_EQ(m->lastEndPointPin, -1.0f);
    // The output shows the length times 0.0001, so 4000 frames give 0.4.
    EXPECT_NEAR(m->samplesOutValue, 0.4f, 1e-6f);

    runBoth(10, held);
    EXPECT_EQ(clone->module->rightBuffer, prepared->right);
    EXPECT_EQ(clone->module->sampleLength, 4000);
    EXPECT_EQ(frameOf(clone->out[0].right), 0);
}

TEST(SharedRecordingHolds, NothingHeldIsFreedAndNothingIsLeftBehind) {
    const int32_t before = BufferSet::live();
    SharedRecording* shared = SharedRecording::create();
    ASSERT_NE(shared, nullptr);
    BufferSet* a = BufferSet::create(100);
    shared->replaceCurrent(a);                     // the owner's hold
    BufferSet* byClone = shared->acquireCurrent();
    EXPECT_EQ(byClone, a);
    // One hold is the owner's, taken by replaceCurrent, and one is the clone's, taken by
    // acquireCurrent.
    EXPECT_EQ(a->holders.load(), 2);

    BufferSet* b = BufferSet::create(200);
    shared->replaceCurrent(b);
    EXPECT_EQ(a->holders.load(), 1) << "the owner's hold went with the swap";
    shared->reclaim();
    EXPECT_EQ(BufferSet::live(), before + 2) << "still held by the clone";
    a->left[99] = 1.0f;  // still valid memory

    BufferSet::drop(byClone);
    EXPECT_EQ(BufferSet::live(), before + 2) << "dropping never frees";
    // Only now does `a` go, having no holder left; `b` stays because it is current.
    shared->reclaim();
    EXPECT_EQ(BufferSet::live(), before + 1);

    // References to the SharedRecording are counted apart from the holds on a set: create gives
    // the first, this adds a second, and the two releases bring the count to zero.
    shared->retain();   // a save thread, say
    shared->release();
    EXPECT_EQ(BufferSet::live(), before + 1);
    shared->release();  // the last reference takes the current set along
    EXPECT_EQ(BufferSet::live(), before);
    EXPECT_EQ(BufferSet::create(-1), nullptr);
}

}  // namespace
