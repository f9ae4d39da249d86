#include "engine/SharedRecording.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int32_t> liveSets{0};
}  // namespace

BufferSet* BufferSet::create(int32_t frames) {
    if (frames < 0) return nullptr;
    BufferSet* set = new (std::nothrow) BufferSet;
    if (set == nullptr) return nullptr;
    const size_t floats = static_cast<size_t>(frames) + static_cast<size_t>(kSpareFrames);
    // calloc: large blocks come as zero pages from the system, so the audio
    // thread does not pay for touching 60 MB here; the pages fill as takes write.
    set->left = static_cast<float*>(std::calloc(floats, sizeof(float)));
    set->right = static_cast<float*>(std::calloc(floats, sizeof(float)));
    if (set->left == nullptr || set->right == nullptr) {
        std::free(set->left);
        std::free(set->right);
        delete set;
        return nullptr;
    }
    set->frames = frames;
    // Without an index (memory is short) the snaps walk the frames.
    set->crossings.allocate(frames + kSpareFrames);
    liveSets.fetch_add(1, std::memory_order_relaxed);
    return set;
}

void BufferSet::destroy(BufferSet* set) {
    if (set == nullptr) return;
    liveSets.fetch_sub(1, std::memory_order_relaxed);
    std::free(set->left);
    std::free(set->right);
    delete set;
}

int32_t BufferSet::live() { return liveSets.load(std::memory_order_relaxed); }

void BufferSet::drop(BufferSet* set) {
    if (set != nullptr) set->holders.fetch_sub(1, std::memory_order_seq_cst);
}

SharedRecording* SharedRecording::create() { return new (std::nothrow) SharedRecording; }

SharedRecording::~SharedRecording() {
    // The last reference is gone: no voice and no thread can see any set now.
    BufferSet::destroy(current.exchange(nullptr));
    BufferSet::destroy(pending.exchange(nullptr));
    BufferSet* set = retired.exchange(nullptr);
    while (set != nullptr) {
        BufferSet* next = set->nextRetired;
        BufferSet::destroy(set);
        set = next;
    }
}

void SharedRecording::retain() { references.fetch_add(1, std::memory_order_relaxed); }

void SharedRecording::release() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

BufferSet* SharedRecording::acquireCurrent() {
    // Announce first, so a reclaim that runs meanwhile cannot free the set
    // between our reading the pointer and counting our hold (see reclaim).
    acquiring.fetch_add(1, std::memory_order_seq_cst);
    BufferSet* set = current.load(std::memory_order_seq_cst);
    if (set != nullptr) set->holders.fetch_add(1, std::memory_order_seq_cst);
    acquiring.fetch_sub(1, std::memory_order_seq_cst);
    return set;
}

void SharedRecording::replaceCurrent(BufferSet* fresh) {
    BufferSet* old = current.exchange(fresh, std::memory_order_seq_cst);
    if (old == nullptr) return;
    BufferSet::drop(old);
    retire(old);
}

void SharedRecording::retire(BufferSet* set) {
    BufferSet* head = retired.load(std::memory_order_relaxed);
    do {
        set->nextRetired = head;
    } while (!retired.compare_exchange_weak(head, set, std::memory_order_release,
                                            std::memory_order_relaxed));
}

void SharedRecording::reclaim() {
    // Take the whole list, so two reclaims never walk the same sets; what
    // cannot go yet is pushed back.
    BufferSet* set = retired.exchange(nullptr, std::memory_order_acquire);
    while (set != nullptr) {
        BufferSet* next = set->nextRetired;
        // A retired set is no longer current, so the only new hold it can get
        // is from an acquirer that read `current` before the set was replaced.
        // Such an acquirer is counted in `acquiring` until its hold is counted,
        // so reading `acquiring` first and `holders` second never misses it.
        const bool nobodyTaking = acquiring.load(std::memory_order_seq_cst) == 0;
        if (nobodyTaking && set->holders.load(std::memory_order_seq_cst) == 0) {
            BufferSet::destroy(set);
        } else {
            retire(set);
        }
        set = next;
    }
}

void SharedRecording::offerPending(BufferSet* prepared) {
    BufferSet::destroy(pending.exchange(prepared, std::memory_order_acq_rel));
}

BufferSet* SharedRecording::takePending() {
    if (pending.load(std::memory_order_relaxed) == nullptr) return nullptr;
    return pending.exchange(nullptr, std::memory_order_acq_rel);
}
