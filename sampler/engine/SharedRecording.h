// The recording that every voice of one placed sampler plays: the owner's
// buffers, its length and whether a take is running.
//
// Who may touch what
// ------------------
// * BufferSet: the two float arrays and their size never change once made;
//   only the samples inside do. The owner writes them from its frame loop
//   (takes) or its pin-change path (a load); clones only read them. A set is
//   held by counting: every voice that caches `leftBuffer`/`rightBuffer` holds
//   the set they came from, and so does a save thread while it writes a file.
//   A save thread reads the set's first frames while `savesCopying` keeps the
//   owner from writing them.
// * `current` is the set the owner works on. Only the owner replaces it:
//   on a "Max Sample ms" change (pin-change path, audio thread) and when it
//   adopts a set left in `pending` (start of its process call, audio thread).
//   A reload thread fills such a set on its own and the owner moves it there
//   when it takes the reload's outcome; a load does so from the pin-change
//   path when a save still copies the current set.
// * Clones compare `current` with the set they hold at the start of every
//   process call and switch over when it changed (audio thread).
// * A replaced set goes onto a retired list. Nothing on the audio thread's
//   process path ever frees memory: retired sets are freed by `reclaim`, which
//   runs on the owner's pin-change path right before it allocates anyway
//   (allocateBuffers), in destructors, and on reload and save threads. A set
//   is freed only when it is retired, no voice or thread holds it and nobody
//   is in the middle of taking `current`.
// * The whole object is counted too: the owner, every clone and every running
//   reload or save thread hold it. The last release frees it together with
//   every set it still knows. So a clone keeps playing the last recording
//   when its owner is destroyed first, and a clone that opens before its
//   owner creates this object inside the owner, where the owner finds it.
// * `sampleLength` and `recordingActive` mirror the owner's fields of the same
//   names; the owner writes both, clones read them.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/CrossingIndex.h"

// 16 spare floats after the recording room: reads near the end of the room
// look one frame ahead, and an overdub of a full-length sample writes the
// frame at the end point itself.
constexpr int32_t kSpareFrames = 16;

struct BufferSet {
    float* left = nullptr;   // frames + kSpareFrames floats
    float* right = nullptr;  // frames + kSpareFrames floats
    int32_t frames = 0;      // recording room in frames
    // Voices and threads that hold this set. Made with 1: the maker's hold.
    std::atomic<int32_t> holders{1};
    // Link of the retired list; only meaningful once retired.
    BufferSet* nextRetired = nullptr;
    // Save threads that still copy the recording out of this set. While this
    // is above 0 the owner writes nothing into the set (SaveRequest).
    std::atomic<int32_t> savesCopying{0};

    // A set prepared off the audio thread and left in `pending` describes the
    // recording it carries; the owner takes these when it adopts the set.
    int32_t preparedLength = 0;       // frames of recording in the set
    bool preparedHasPoints = false;   // take the points below, or keep the current ones
    double preparedStart = 0.0;       // start point, frames
    double preparedLoop = 0.0;        // loop point, frames
    double preparedEnd = 0.0;         // end point, frames

    // The rising zero crossings of `left`, for the region's snaps. Whoever
    // writes `left` refreshes it right after (see CrossingIndex.h).
    CrossingIndex crossings;
    // The index after frames [from, to) of `left` were written.
    void leftWritten(int32_t from, int32_t to) { crossings.refresh(left, from, to); }

    // Both arrays zeroed; null when memory is short or frames is negative.
    // [host, any thread] [reload thread] [audio thread, pin-change path only]
    static BufferSet* create(int32_t frames);
    // Frees the arrays and the set. Only for a set nobody else can see.
    static void destroy(BufferSet* set);
    // Drops one hold. Never frees: an unheld retired set waits for reclaim.
    // [any thread]
    static void drop(BufferSet* set);
    // Sets made and not yet destroyed, in the whole process; for leak checks.
    static int32_t live();
};

class SharedRecording {
public:
    // Made with one reference, the creator's. Null when memory is short.
    // [host, any thread, one call at a time]
    static SharedRecording* create();

    // [any thread]
    void retain();
    // Frees the object and every set it knows when this was the last
    // reference. [host, any thread] [reload thread] [save thread]; never on
    // the audio thread's process path.
    void release();

    // Takes a hold on the current set (null when there is none). [any thread]
    BufferSet* acquireCurrent();
    // Whether `set` is still the current one. [any thread]
    bool isCurrent(const BufferSet* set) const { return current.load(std::memory_order_acquire) == set; }

    // Owner only: makes `fresh` (whose maker's hold becomes the owner's) the
    // current set and retires the one before, dropping the owner's hold on it.
    // Frees nothing. [audio thread]
    void replaceCurrent(BufferSet* fresh);

    // Frees every retired set that nobody holds. [audio thread, pin-change
    // path only] [host, any thread] [reload thread] [save thread]
    void reclaim();

    // Leaves a prepared set for the owner to adopt at the start of its next
    // process call. A set left earlier and not yet adopted was never visible to
    // anyone and is destroyed here. [any thread; on the audio thread's process
    // path only with the slot empty]
    void offerPending(BufferSet* prepared);
    // The prepared set, if any, now the caller's. [audio thread]
    BufferSet* takePending();
    // Whether a prepared set waits. [any thread]
    bool hasPending() const { return pending.load(std::memory_order_relaxed) != nullptr; }

    // The owner's sampleLength and recordingActive, for clones.
    std::atomic<int32_t> sampleLength{0};
    std::atomic<int32_t> recordingActive{0};

private:
    SharedRecording() = default;
    ~SharedRecording();
    void retire(BufferSet* set);

    std::atomic<int32_t> references{1};
    std::atomic<BufferSet*> current{nullptr};
    // Threads between reading `current` and taking their hold on it; while any
    // are, no retired set is freed (one of them may be about to hold it).
    std::atomic<int32_t> acquiring{0};
    std::atomic<BufferSet*> retired{nullptr};
    std::atomic<BufferSet*> pending{nullptr};
};

static_assert(std::atomic<int32_t>::is_always_lock_free, "shared with the audio thread");
static_assert(std::atomic<BufferSet*>::is_always_lock_free, "shared with the audio thread");
