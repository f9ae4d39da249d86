// Where the left channel of a recording rises through zero, kept by runs of
// 64 frames, so that snapping a point of the play region onto the nearest
// rising zero crossing skips every run without one instead of walking it
// frame by frame. Without it a restart on a long take with a DC offset, a
// held note that never crosses zero or a silent stretch walks millions of
// frames on the audio thread.
//
// A crossing is a pair of neighbouring frames (a, b) of the left channel,
// counted at b's frame number, its "position" (1 .. frames); frames outside
// the channel read 0, so position `frames` pairs the last frame with a 0.
// The region's two kinds of crossing:
//  - EndRise:   a below zero, b zero or above; the end point lands on b.
//  - StartRise: a zero or below, b above zero; start and loop points land on a.
// A NaN counts as on both sides of every comparison failing, exactly as the
// plain searches (plainSnapEnd, plainRiseAfter) treat it.
//
// Per run the index counts the pairs of each kind it holds; above the counts
// a tree of bit words (32 runs to a word, 32 words to a word of the level
// above) says which runs hold any, so the next run with a crossing is a few
// word reads away however far it lies.
//
// Threads: the index belongs to its BufferSet and changes only with the
// channel, on the thread that writes the channel and right after writing it:
// takes (the owner's audio thread), loads (the owner's pin-change path),
// reloads (the reload thread, into fresh buffers before the owner adopts
// them). Voices read it where they read the channel.
#pragma once

#include <cstdint>

namespace crossings {

inline bool endRise(float a, float b) { return !(a >= 0.0f) && !(b < 0.0f); }
inline bool startRise(float a, float b) { return !(a > 0.0f) && !(b <= 0.0f); }

// The snaps frame by frame, over a channel of `frames` floats (null: all 0).
// The end point: back over negative frames from `e`, then to the first
// non-negative frame after a negative one.
int32_t plainSnapEnd(const float* left, int32_t frames, int32_t e);
// The start or loop point: forward from `from` to the last non-positive
// frame before a positive one, never beyond `end`.
int32_t plainRiseAfter(const float* left, int32_t frames, int32_t from, int32_t end);

}  // namespace crossings

class CrossingIndex {
public:
    enum Kind : int32_t { EndRise = 0, StartRise = 1 };
    static constexpr int32_t kRunShift = 6;
    static constexpr int32_t kRunFrames = 1 << kRunShift;
    static constexpr int32_t kNone = INT32_MAX;

    CrossingIndex() = default;
    CrossingIndex(const CrossingIndex&) = delete;
    CrossingIndex& operator=(const CrossingIndex&) = delete;
    ~CrossingIndex() { release(); }

    // For a channel of `frames` floats that are all 0. False when memory is
    // short: the index then stays empty and ready() false, and callers use
    // the plain searches. [any thread; allocates]
    bool allocate(int32_t frames);
    void release();
    bool ready() const { return counts_[0] != nullptr; }
    // Changes with every refresh and store: a result found earlier holds
    // while the version is the same.
    uint32_t version() const { return version_; }

    // Frames [from, to) of `left` were written.
    void refresh(const float* left, int32_t from, int32_t to);
    // The same, for a writer that took edgeBefore(left, to) before writing:
    // the run holding position `to` then changes by that one pair, without
    // counting the whole run again (takes write run after run).
    struct Edge {
        bool end = false;
        bool start = false;
    };
    Edge edgeBefore(const float* left, int32_t to) const {
        return Edge{pairAt(EndRise, left, to), pairAt(StartRise, left, to)};
    }
    void refresh(const float* left, int32_t from, int32_t to, Edge before);
    // Writes one frame of `left` and keeps the index up to date.
    void store(float* left, int32_t frame, float value);

    // The largest position in [2, hi] holding an EndRise, or -1.
    int32_t lastEndRise(const float* left, int32_t hi) const;
    // The smallest position of at least `lo` holding a StartRise, or kNone.
    int32_t firstStartRise(const float* left, int32_t lo) const;

    // The snaps of the plain searches, the same results.
    int32_t snapEnd(const float* left, int32_t e) const {
        if (e <= 0) return e;
        const int32_t s = lastEndRise(left, e);
        return s >= 0 ? s : (frameAt(left, 1) < 0.0f ? 0 : 1);
    }
    int32_t riseAfter(const float* left, int32_t from, int32_t end) const {
        if (!(from < end)) return from;
        const int32_t s = firstStartRise(left, from + 1);
        return s <= end ? s - 1 : end;
    }

    float frameAt(const float* left, int32_t i) const { return i >= 0 && i < frames_ ? left[i] : 0.0f; }
    // The pairs of the kind counted in a run (runs 0 .. frames / 64).
    int32_t runCount(int32_t kind, int32_t run) const { return counts_[kind][run]; }

private:
    static constexpr int32_t kMaxLevels = 8;

    // Inline: a take asks for the pair at its end twice in every block.
    bool pairAt(int32_t kind, const float* left, int32_t position) const {
        if (position < 1 || position > frames_) return false;
        const float a = frameAt(left, position - 1);
        const float b = frameAt(left, position);
        return kind == EndRise ? crossings::endRise(a, b) : crossings::startRise(a, b);
    }
    int32_t countRun(int32_t kind, const float* left, int32_t run) const;
    // Bit k set where position (run x 64 + k) holds a pair of the kind.
    uint64_t runMask(int32_t kind, const float* left, int32_t run) const;
    // Counts both kinds in runs firstRun..lastRun afresh.
    void countRuns(const float* left, int32_t firstRun, int32_t lastRun);
    void setCount(int32_t kind, int32_t run, int32_t count);
    void mark(int32_t kind, int32_t run, bool holds);
    // The largest run at or below `run` holding a crossing of the kind, or -1.
    int32_t previousRun(int32_t kind, int32_t run) const;
    // The smallest run at or above `run` holding one, or -1.
    int32_t nextRun(int32_t kind, int32_t run) const;

    int32_t frames_ = 0;
    int32_t levels_ = 0;
    int32_t levelStart_[kMaxLevels] = {};  // first word of each level
    int32_t levelWords_[kMaxLevels] = {};
    uint8_t* counts_[2] = {nullptr, nullptr};  // pairs per run, by kind
    uint32_t* words_[2] = {nullptr, nullptr};  // every level's words, by kind
    uint32_t version_ = 0;
};
