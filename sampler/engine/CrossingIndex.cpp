/*
 * Keeps, for each run of 64 positions, how many rising pairs of each kind it holds, with a bit
 * tree of the runs that hold some, and answers nearest-crossing searches from them. Writes come in
 * through refresh and store, which recount or adjust runs; setCount takes each new count and has
 * mark change the tree when a run gains its first pair or loses its last. Searches go the other
 * way: the tree names a run, then runMask rereads that run's frames to place the pair. Counts
 * therefore have to follow every write to the channel. The plain functions walk the frames and
 * need no index.
 */
#include "engine/CrossingIndex.h"

#include <emmintrin.h>

#include <cstdlib>

namespace crossings {

namespace {
float frameOf(const float* left, int32_t frames, int32_t i) {
    return left != nullptr && i >= 0 && i < frames ? left[i] : 0.0f;
}
}  // namespace

// The first loop steps back off negative frames, the second back to a frame whose predecessor is
// negative. With frames -1, -2, 3, 4 and e = 3 it passes 3 and stops at 2. Where there is no such
// pair the answer is 1, or 0 when all frames from 1 to e are negative.
int32_t plainSnapEnd(const float* left, int32_t frames, int32_t e) {
    while (e > 0 && frameOf(left, frames, e) < 0.0f) --e;
    while (e > 1 && frameOf(left, frames, e - 1) >= 0.0f) --e;
    return e;
}

// Leaves the positive stretch that `from` stands in, then walks the non-positive one to its last
// frame: with 2, -1, 0, 5, from = 0 and end = 3 it stops at 2, as frame 3 is positive.
int32_t plainRiseAfter(const float* left, int32_t frames, int32_t from, int32_t end) {
    if (from < end) {
        while (from < end && frameOf(left, frames, from) > 0.0f) ++from;
        while (from < end && frameOf(left, frames, from + 1) <= 0.0f) ++from;
    }
    return from;
}

}  // namespace crossings

namespace {

// The word must not be zero, here and in lowestBit: the builtins' results are undefined for it.
int32_t highestBit(uint32_t word) { return 31 - __builtin_clz(word); }
int32_t lowestBit(uint32_t word) { return __builtin_ctz(word); }

// Both kinds' pairs among four positions, from the frames before them and at them.
inline void countFour(__m128 before, __m128 at, __m128i& ends, __m128i& starts) {
    const __m128 zero = _mm_setzero_ps();
    // The negated compares are true for a NaN, like the !(a >= 0) form in endRise. Ordinary
    // less-than compares would drop those pairs, and the vector and scalar counts would disagree.
    const __m128 end = _mm_and_ps(_mm_cmpnge_ps(before, zero), _mm_cmpnlt_ps(at, zero));
    const __m128 start = _mm_and_ps(_mm_cmpngt_ps(before, zero), _mm_cmpnle_ps(at, zero));
    // A lane that holds a pair is all ones, -1.
    ends = _mm_sub_epi32(ends, _mm_castps_si128(end));
    starts = _mm_sub_epi32(starts, _mm_castps_si128(start));
}

// The lane sums of both kinds at once: ends in the low two lanes, starts in
// the high two, then each pair added.
void laneSums(__m128i ends, __m128i starts, int32_t& endSum, int32_t& startSum) {
    // This gives e0+e2, e1+e3, s0+s2, s1+s3. Adding the same with neighbours swapped leaves the
    // full end sum in lane 0 and the full start sum in lane 2.
    __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(ends, starts), _mm_unpackhi_epi64(ends, starts));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
    endSum = _mm_cvtsi128_si32(sums);
    startSum = _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
}

}  // namespace

bool CrossingIndex::allocate(int32_t frames) {
    release();
    if (frames < 0) return false;
    // Positions run from 0 to `frames` inclusive, so 64 frames already need two runs. The sum is
    // 64 bits wide because `frames` may be INT32_MAX.
    const int64_t positions = static_cast<int64_t>(frames) + 1;
    const int32_t runs = static_cast<int32_t>((positions + kRunFrames - 1) >> kRunShift);
    int32_t levels = 0;
    int32_t total = 0;
    int32_t width = runs;
    // Each level has one bit for each word of the level below, until one word is left. A million
    // frames make 15626 runs and levels of 489, 16 and 1 words, starting at words 0, 489 and 505.
    do {
        if (levels == kMaxLevels) return false;
        const int32_t words = (width + 31) / 32;
        levelStart_[levels] = total;
        levelWords_[levels] = words;
        total += words;
        ++levels;
        width = words;
    } while (width > 1);

    for (int32_t kind = 0; kind < 2; ++kind) {
        // Zeroed memory is already the right index for a silent channel, as two zeros form neither
        // kind of pair.
        counts_[kind] = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(runs), 1));
        words_[kind] = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(total), sizeof(uint32_t)));
        if (counts_[kind] == nullptr || words_[kind] == nullptr) {
            release();
            return false;
        }
    }
    frames_ = frames;
    levels_ = levels;
    return true;
}

void CrossingIndex::release() {
    for (int32_t kind = 0; kind < 2; ++kind) {
        std::free(counts_[kind]);
        std::free(words_[kind]);
        counts_[kind] = nullptr;
        words_[kind] = nullptr;
    }
    // With no frames, the searches return before they touch the null counts.
    frames_ = 0;
    levels_ = 0;
}

int32_t CrossingIndex::countRun(int32_t kind, const float* left, int32_t run) const {
    int32_t count = 0;
    const int32_t first = run << kRunShift;
    // Compared by subtraction because first + 63 could overflow near INT32_MAX. For the same
    // reason the loop counts in 64 bits: `last` may be INT32_MAX itself.
    const int32_t last = frames_ - first >= kRunFrames - 1 ? first + kRunFrames - 1 : frames_;
    for (int64_t s = first; s <= last; ++s) count += pairAt(kind, left, static_cast<int32_t>(s)) ? 1 : 0;
    return count;
}

uint64_t CrossingIndex::runMask(int32_t kind, const float* left, int32_t run) const {
    const int32_t first = run << kRunShift;
    uint64_t mask = 0;
    // Run 0 would load frame -1, and a run that reaches position frames_ would load past the last
    // frame, so both go pair by pair below. With 192 frames, run 2 (128 to 191) still takes this
    // path.
    if (first >= 1 && first <= frames_ - kRunFrames) {
        // Every frame of the run and the one before it is in the channel.
        const __m128 zero = _mm_setzero_ps();
        for (int32_t g = 0; g < kRunFrames; g += 4) {
            const __m128 before = _mm_loadu_ps(left + first + g - 1);
            const __m128 at = _mm_loadu_ps(left + first + g);
            const __m128 pairs = kind == EndRise
                                     ? _mm_and_ps(_mm_cmpnge_ps(before, zero), _mm_cmpnlt_ps(at, zero))
                                     : _mm_and_ps(_mm_cmpngt_ps(before, zero), _mm_cmpnle_ps(at, zero));
            mask |= static_cast<uint64_t>(_mm_movemask_ps(pairs)) << g;
        }
        return mask;
    }
    const int32_t last = frames_ - first >= kRunFrames - 1 ? first + kRunFrames - 1 : frames_;
    for (int64_t s = first; s <= last; ++s) {
        if (pairAt(kind, left, static_cast<int32_t>(s))) mask |= uint64_t{1} << (s - first);
    }
    return mask;
}

void CrossingIndex::setCount(int32_t kind, int32_t run, int32_t count) {
    uint8_t& stored = counts_[kind][run];
    const bool held = stored != 0;
    // A byte is enough: a run has 64 positions, and even a stretch of NaNs gives at most one pair
    // of a kind at each.
    stored = static_cast<uint8_t>(count);
    if (held != (count != 0)) mark(kind, run, count != 0);
}

void CrossingIndex::mark(int32_t kind, int32_t run, bool holds) {
    int32_t index = run;
    for (int32_t level = 0; level < levels_; ++level) {
        // Run 70 is bit 6 of word 2 on level 0; that word is bit 2 of word 0 on level 1.
        uint32_t& word = words_[kind][levelStart_[level] + (index >> 5)];
        const uint32_t before = word;
        const uint32_t bit = 1u << (index & 31);
        word = holds ? before | bit : before & ~bit;
        // The level above changes only where this word became empty or stopped being so.
        if ((before != 0) == (word != 0)) return;
        index >>= 5;
    }
}

// Climbs until a word has a bit at or below the index, then descends along the highest bits. From
// run 70 with only run 5 set, word 2 is empty, level 1 points to word 0, and its highest bit gives
// 5.
int32_t CrossingIndex::previousRun(int32_t kind, int32_t run) const {
    const uint32_t* const words = words_[kind];
    int32_t index = run;
    int32_t level = 0;
    for (;;) {
        if (index < 0) return -1;
        const uint32_t word =
            words[levelStart_[level] + (index >> 5)] & (0xFFFFFFFFu >> (31 - (index & 31)));
        if (word != 0) {
            index = (index & ~31) | highestBit(word);
            break;
        }
        if (level + 1 == levels_) return -1;
        // The masked word held nothing, so the level above is asked about the words before this
        // one; -1 means there are none.
        index = (index >> 5) - 1;
        ++level;
    }
    while (level > 0) {
        --level;
        // A set bit stands for a non-empty word below, a rule mark keeps, so highestBit gets a
        // non-zero word.
        index = index * 32 + highestBit(words[levelStart_[level] + index]);
    }
    return index;
}

int32_t CrossingIndex::nextRun(int32_t kind, int32_t run) const {
    const uint32_t* const words = words_[kind];
    int32_t index = run;
    int32_t level = 0;
    for (;;) {
        // Callers pass the run after the current one, and climbing adds one too, so the index may
        // lie past the level's last word.
        if ((index >> 5) >= levelWords_[level]) return -1;
        const uint32_t word = words[levelStart_[level] + (index >> 5)] & (0xFFFFFFFFu << (index & 31));
        if (word != 0) {
            index = (index & ~31) | lowestBit(word);
            break;
        }
        if (level + 1 == levels_) return -1;
        index = (index >> 5) + 1;
        ++level;
    }
    while (level > 0) {
        --level;
        index = index * 32 + lowestBit(words[levelStart_[level] + index]);
    }
    return index;
}

void CrossingIndex::countRuns(const float* left, int32_t firstRun, int32_t lastRun) {
    // Moves even if the counts come out the same, since a pair may have shifted within its run.
    ++version_;
    // A changed frame f is in the pairs at positions f and f + 1.
    for (int32_t run = firstRun; run <= lastRun; ++run) {
        const int32_t first = run << kRunShift;
        if (first >= 1 && first <= frames_ - kRunFrames) {
            // Every frame of the run and the one before it is in the channel.
            __m128i ends = _mm_setzero_si128();
            __m128i starts = _mm_setzero_si128();
            for (int32_t s = first; s < first + kRunFrames; s += 4) {
                countFour(_mm_loadu_ps(left + s - 1), _mm_loadu_ps(left + s), ends, starts);
            }
            int32_t endCount = 0;
            int32_t startCount = 0;
            laneSums(ends, starts, endCount, startCount);
            setCount(EndRise, run, endCount);
            setCount(StartRise, run, startCount);
        } else {
            setCount(EndRise, run, countRun(EndRise, left, run));
            setCount(StartRise, run, countRun(StartRise, left, run));
        }
    }
}

void CrossingIndex::refresh(const float* left, int32_t from, int32_t to) {
    if (!ready() || left == nullptr) return;
    if (from < 0) from = 0;
    if (to > frames_) to = frames_;
    if (from >= to) return;
    // `to` itself is included: writing frames 0 to 63 also changes the pair at position 64, in run
    // 1.
    countRuns(left, from >> kRunShift, to >> kRunShift);
}

void CrossingIndex::refresh(const float* left, int32_t from, int32_t to, Edge before) {
    if (!ready() || left == nullptr) return;
    if (to > frames_) {
        refresh(left, from, to);  // the edge taken lay outside
        return;
    }
    if (from < 0) from = 0;
    if (from >= to) return;
    const int32_t lastRun = (to - 1) >> kRunShift;
    countRuns(left, from >> kRunShift, lastRun);
    // True when `to` is a multiple of 64. Otherwise position `to` lies in lastRun and has just
    // been recounted.
    if ((to >> kRunShift) != lastRun) {
        // Position `to` opens the next run: only its pair changed there.
        const bool after[2] = {pairAt(EndRise, left, to), pairAt(StartRise, left, to)};
        const bool was[2] = {before.end, before.start};
        const int32_t run = to >> kRunShift;
        for (int32_t kind = 0; kind < 2; ++kind) {
            if (after[kind] != was[kind]) setCount(kind, run, counts_[kind][run] + (after[kind] ? 1 : -1));
        }
    }
}

void CrossingIndex::store(float* left, int32_t frame, float value) {
    if (!ready() || frame < 0 || frame >= frames_) {
        if (left != nullptr && frame >= 0) left[frame] = value;
        return;
    }
    ++version_;
    // The old pairs have to be taken before the frame is overwritten, as the counts are corrected
    // by the difference.
    bool before[2][2];
    for (int32_t kind = 0; kind < 2; ++kind) {
        before[kind][0] = pairAt(kind, left, frame);
        before[kind][1] = pairAt(kind, left, frame + 1);
    }
    left[frame] = value;
    for (int32_t kind = 0; kind < 2; ++kind) {
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t position = frame + k;
            const int32_t change = (pairAt(kind, left, position) ? 1 : 0) - (before[kind][k] ? 1 : 0);
            if (change != 0) {
                // The two positions can fall in different runs: frame 63 affects position 63 in
                // run 0 and 64 in run 1.
                const int32_t run = position >> kRunShift;
                setCount(kind, run, counts_[kind][run] + change);
            }
        }
    }
}

int32_t CrossingIndex::lastEndRise(const float* left, int32_t hi) const {
    if (hi > frames_) hi = frames_;  // no pair lies further out
    if (hi < 2 || left == nullptr) return -1;
    // For hi = 70 this is run 1, and the mask keeps bits 0 to 6, positions 64 to 70.
    int32_t run = hi >> kRunShift;
    // Positions above hi in its run do not count.
    uint64_t keep = ~uint64_t{0} >> (kRunFrames - 1 - (hi & (kRunFrames - 1)));
    if (counts_[EndRise][run] == 0) {
        run = previousRun(EndRise, run - 1);
        keep = ~uint64_t{0};
    }
    while (run >= 0) {
        // Positions 0 and 1 never count: the search ends at frame 2.
        if (run == 0) keep &= ~uint64_t{3};
        // The count covers the whole run, so the starting run may hold pairs above hi alone: with
        // hi = 70 and a pair at 90 the mask comes out empty and earlier runs are tried.
        const uint64_t found = runMask(EndRise, left, run) & keep;
        if (found != 0) return (run << kRunShift) + 63 - __builtin_clzll(found);
        if (run == 0) return -1;
        // A run counted as holding one and holding none is only possible
        // while another thread writes the channel; go on searching.
        run = previousRun(EndRise, run - 1);
        keep = ~uint64_t{0};
    }
    return -1;
}

int32_t CrossingIndex::firstStartRise(const float* left, int32_t lo) const {
    if (left == nullptr) return kNone;
    if (lo < 1) {
        // Before the channel every frame reads 0: position 0 is the only one
        // there that can hold a rise, the channel's first frame above zero.
        if (lo <= 0 && crossings::startRise(0.0f, frameAt(left, 0))) return 0;
        // Position 0 is tested apart because pairAt rejects it and no count includes it.
        lo = 1;
    }
    if (lo > frames_) return kNone;
    // For lo = 70 the mask clears bits 0 to 5 of run 1, positions 64 to 69.
    int32_t run = lo >> kRunShift;
    // Positions below lo in its run do not count.
    uint64_t keep = ~uint64_t{0} << (lo & (kRunFrames - 1));
    if (counts_[StartRise][run] == 0) {
        run = nextRun(StartRise, run + 1);
        keep = ~uint64_t{0};
    }
    while (run >= 0) {
        const uint64_t found = runMask(StartRise, left, run) & keep;
        if (found != 0) return (run << kRunShift) + __builtin_ctzll(found);
        // After the last run this asks for one that does not exist; nextRun answers -1 and the
        // loop ends.
        run = nextRun(StartRise, run + 1);
        keep = ~uint64_t{0};
    }
    return kNone;
}
