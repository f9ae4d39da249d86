/*
 * Copies the first frames of a buffer set into arrays of its own, chunk by chunk, with a flag per
 * chunk so that none is copied twice. prepare must succeed first. Slices then walk the chunks in
 * order while protect may copy some out of turn, and both lower one count of chunks left. The
 * waiting thread polls the state and finishes the copy itself if the owner went first.
 */
#include "engine/RecordingSnapshot.h"

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <new>
#include <thread>

#include "engine/SharedRecording.h"

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

bool RecordingSnapshot::prepare(const BufferSet* set, int32_t count) {
    if (set == nullptr || count < 0 || count > set->frames) return false;
    // Rounds up: 2500 frames make 3 chunks, and 0 frames make none, so the copy counts as filled
    // at once.
    const int32_t chunkCount = (count + kChunkFrames - 1) / kChunkFrames;
    // Not cleared: every frame is copied before anyone reads it.
    leftCopy.reset(new (std::nothrow) float[static_cast<size_t>(count) + 1]);
    rightCopy.reset(new (std::nothrow) float[static_cast<size_t>(count) + 1]);
    copied.reset(new (std::nothrow) uint8_t[static_cast<size_t>(chunkCount) + 1]());
    if (!leftCopy || !rightCopy || !copied) {
        leftCopy.reset();
        rightCopy.reset();
        copied.reset();
        return false;
    }
    source = set;
    sourceLeft = set->left;
    sourceRight = set->right;
    frames = count;
    chunks = chunkCount;
    chunksLeft = chunkCount;
    nextChunk = 0;
    return true;
}

void RecordingSnapshot::copyChunk(int32_t chunk) {
    const int32_t first = chunk * kChunkFrames;
    // The last chunk may be short: of 2500 frames, chunk 2 starts at 2048 and copies 452.
    const int32_t count = frames - first < kChunkFrames ? frames - first : kChunkFrames;
    std::memcpy(leftCopy.get() + first, sourceLeft + first, static_cast<size_t>(count) * sizeof(float));
    std::memcpy(rightCopy.get() + first, sourceRight + first, static_cast<size_t>(count) * sizeof(float));
    copied[chunk] = 1;
    // Callers test the flag first; a chunk counted twice would bring this to 0 with others still
    // missing.
    --chunksLeft;
}

int32_t RecordingSnapshot::copySlice(int32_t budgetFrames) {
    int32_t done = 0;
    while (chunksLeft > 0 && nextChunk < chunks && done < budgetFrames) {
        if (copied[nextChunk] == 0) {
            copyChunk(nextChunk);
            // Counts whole chunks, so a budget of 1500 copies two and answers 2048; chunks already
            // copied cost nothing.
            done += kChunkFrames;
        }
        ++nextChunk;
    }
    return done;
}

void RecordingSnapshot::copyRest() {
    for (int32_t chunk = 0; chunk < chunks && chunksLeft > 0; ++chunk) {
        if (copied[chunk] == 0) copyChunk(chunk);
    }
}

void RecordingSnapshot::awaitComplete() {
    for (;;) {
        // Acquire pairs with the release stores in publishComplete and handOver, making the
        // samples, flags and count written before them visible here.
        const int32_t now = state.load(std::memory_order_acquire);
        if (now == Complete) return;
        if (now == OwnerGone) {
            // What the audio thread copied is visible through the hand-over;
            // the rest of the source has not changed since the request.
            copyRest();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void RecordingSnapshot::prefault() const {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || frames <= 0) return;
    const uintptr_t page = static_cast<uintptr_t>(pageSize);
    for (const float* array : {leftCopy.get(), rightCopy.get()}) {
        // The whole pages inside the array; the kernel refuses a start that
        // is not page aligned. A kernel without the advice says so; nothing
        // is lost then.
        const uintptr_t first = (reinterpret_cast<uintptr_t>(array) + page - 1) & ~(page - 1);
        // Rounded down; an array that covers no whole page leaves end at or below first and is
        // skipped.
        const uintptr_t end = reinterpret_cast<uintptr_t>(array + frames) & ~(page - 1);
        if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    }
#endif
}
