// RecordingSnapshot: the recording as it stood when Save came on, copied out
// of the live buffers while the owner goes on recording into them, so that a
// save writes the moment of its request and a take or overdub during the
// save keeps every frame.
//
// The copy is made by the audio thread alone, so it never races a take: the
// arrays are allocated at the request (pin-change path), then every owner
// process call copies a bounded slice of chunks, and before a take or overdub
// writes into a chunk not yet copied, that chunk is copied first. The save
// thread waits until the copy is complete and writes the file from it. When
// the owner is destroyed before the copy is complete, nobody writes the
// buffers any more and the save thread copies the rest itself.
//
// The owner keeps the snapshots that are still being filled in a list of its
// own (audio thread only); the save request owns the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

struct BufferSet;

class RecordingSnapshot {
public:
    // Frames per chunk: 4 KiB of one channel.
    static constexpr int32_t kChunkFrames = 1024;

    RecordingSnapshot() = default;
    RecordingSnapshot(const RecordingSnapshot&) = delete;
    RecordingSnapshot& operator=(const RecordingSnapshot&) = delete;

    // Allocates room for the first `frames` frames of `source`, which the
    // caller keeps held until the snapshot is complete. False when memory is
    // short. [audio thread, pin-change path]
    bool prepare(const BufferSet* source, int32_t frames);

    // Copies chunks not yet copied, in order, up to about `budgetFrames`
    // frames; answers the frames copied. [audio thread]
    int32_t copySlice(int32_t budgetFrames);
    // Before frames first .. first + count - 1 of `written` change: copies
    // the chunks among them that are not yet copied, if `written` is the
    // source. [audio thread, frame loop]
    void protect(const BufferSet* written, int32_t first, int32_t count) {
        if (written != source || first >= frames || count <= 0) return;
        if (first < 0) first = 0;
        const int32_t lastFrame = count > frames - first ? frames - 1 : first + count - 1;
        for (int32_t chunk = first / kChunkFrames; chunk <= lastFrame / kChunkFrames; ++chunk) {
            if (copied[chunk] == 0) copyChunk(chunk);
        }
    }
    // Every chunk not yet copied. [audio thread] or, once the owner is gone,
    // [save thread]
    void copyRest();
    // Whether every chunk is copied. [audio thread]
    bool filled() const { return chunksLeft == 0; }

    // The audio thread hands over: the copy is complete. [audio thread]
    void publishComplete() { state.store(Complete, std::memory_order_release); }
    // The owner is being destroyed: nothing writes the source any more and
    // the save thread copies what is left. [host]
    void handOver() { state.store(OwnerGone, std::memory_order_release); }
    // Waits until the copy is complete, finishing it when the owner went
    // first. [save thread]
    void awaitComplete();
    // Makes the system map the copy's pages ahead of the audio thread, so
    // its slices do not fault them in one by one. Touches no byte of the
    // copy, so it races nothing the audio thread writes meanwhile. Only where
    // the system can do that (Linux); nothing elsewhere. [save thread]
    void prefault() const;

    // Frees the copy once it is written. [save thread]
    void discard() {
        leftCopy.reset();
        rightCopy.reset();
        copied.reset();
    }

    const float* left() const { return leftCopy.get(); }
    const float* right() const { return rightCopy.get(); }
    int32_t frameCount() const { return frames; }

    // Link of the owner's list of snapshots being filled. [audio thread]
    RecordingSnapshot* nextFilling = nullptr;

private:
    enum State : int32_t { Filling = 0, Complete = 1, OwnerGone = 2 };

    void copyChunk(int32_t chunk);

    const BufferSet* source = nullptr;
    const float* sourceLeft = nullptr;
    const float* sourceRight = nullptr;
    std::unique_ptr<float[]> leftCopy;
    std::unique_ptr<float[]> rightCopy;
    std::unique_ptr<uint8_t[]> copied;  // per chunk: 1 once copied
    int32_t frames = 0;
    int32_t chunks = 0;
    int32_t chunksLeft = 0;
    int32_t nextChunk = 0;  // where the slices go on
    std::atomic<int32_t> state{Filling};
};

static_assert(std::atomic<int32_t>::is_always_lock_free, "handed over by the audio thread");
