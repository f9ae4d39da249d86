#include "files/SampleFileWorker.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <thread>

#include "files/SampleFileJob.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

// The queue of one worker, shared by the worker and the thread that drains
// it; counted, the last of the two frees it.
//
// No lock: `head` is one atomic word. Null means no thread runs;
// kRunningEmpty means a thread runs and nothing waits; anything else is the
// list of waiting jobs, newest first, with a thread running to take them.
struct SampleFileQueue {
    std::atomic<SampleFileJob*> head{nullptr};
    // Set when the worker is destroyed: reloads not yet started are dropped.
    std::atomic<bool> ownerGone{false};
    // Jobs the thread has finished with (run or dropped); the destructor
    // waits for it to move.
    std::atomic<uint32_t> jobsDone{0};
    std::atomic<int32_t> references{1};
#ifdef _WIN32
    // The library reference taken for the thread about to start; the thread
    // takes it over as the first thing it does.
    HMODULE libraryForThread = nullptr;
#endif

    void retain() { references.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // Runs and releases queued jobs until none is left; the last thing it
    // does with the queue is mark it empty. [file thread]
    void drain();
    static void abandonAll(SampleFileJob* newestFirst);
};

static_assert(std::atomic<SampleFileJob*>::is_always_lock_free, "used on the audio thread");
static_assert(std::atomic<bool>::is_always_lock_free, "read by the file thread");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "read by the destructor");

namespace {

// The queue's mark for "a thread runs, nothing waits". Never dereferenced;
// the storage only gives it an address no job can have.
alignas(SampleFileJob) unsigned char runningEmptyMark[1];
SampleFileJob* const kRunningEmpty = reinterpret_cast<SampleFileJob*>(runningEmptyMark);

#ifdef _WIN32

// Any object of the library names it to GetModuleHandleEx.
const char kInThisLibrary = 0;

DWORD WINAPI fileThread(LPVOID argument) {
    auto* queue = static_cast<SampleFileQueue*>(argument);
    HMODULE library = queue->libraryForThread;
    queue->drain();
    queue->release();
    // Lets go of the library without returning into it: a host may free it
    // the moment this reference goes.
    if (library != nullptr) FreeLibraryAndExitThread(library, 0);
    return 0;
}

bool startFileThread(SampleFileQueue* queue) {
    // The reference is taken here, before the thread exists, so a host that
    // frees the library right after destroying the module cannot pull the
    // code from under a thread that has not yet run its first instruction.
    HMODULE library = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, &kInThisLibrary, &library)) {
        library = nullptr;
    }
    queue->libraryForThread = library;
    // Default security and stack; running at once. Nobody waits for the
    // thread, so its handle goes right away.
    HANDLE thread = CreateThread(nullptr, 0, fileThread, queue, 0, nullptr);
    if (thread == nullptr) {
        if (library != nullptr) FreeLibrary(library);
        return false;
    }
    CloseHandle(thread);
    return true;
}

#else

extern "C" void* fileThread(void* argument) {
    auto* queue = static_cast<SampleFileQueue*>(argument);
    queue->drain();
    queue->release();
    return nullptr;
}

bool startFileThread(SampleFileQueue* queue) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, fileThread, queue) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

#endif

// The list reversed: oldest first.
SampleFileJob* oldestFirst(SampleFileJob* newestFirst) {
    SampleFileJob* reversed = nullptr;
    while (newestFirst != nullptr) {
        SampleFileJob* next = newestFirst->next;
        newestFirst->next = reversed;
        reversed = newestFirst;
        newestFirst = next;
    }
    return reversed;
}

}  // namespace

void SampleFileQueue::drain() {
    for (;;) {
        SampleFileJob* taken = head.exchange(kRunningEmpty, std::memory_order_acq_rel);
        if (taken == kRunningEmpty) {
            SampleFileJob* expected = kRunningEmpty;
            if (head.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return;
            continue;  // a job came meanwhile
        }
        SampleFileJob* job = oldestFirst(taken);
        while (job != nullptr) {
            SampleFileJob* next = job->next;
            job->next = nullptr;
            if (ownerGone.load(std::memory_order_acquire) && !job->outlivesOwner()) {
                job->abandon();
            } else {
                job->run();
            }
            job->release();
            jobsDone.fetch_add(1, std::memory_order_release);
            job = next;
        }
    }
}

void SampleFileQueue::abandonAll(SampleFileJob* newestFirst) {
    SampleFileJob* job = newestFirst;
    while (job != nullptr && job != kRunningEmpty) {
        SampleFileJob* next = job->next;
        job->next = nullptr;
        job->abandon();
        job->release();
        job = next;
    }
}

SampleFileWorker::SampleFileWorker() : queue(new (std::nothrow) SampleFileQueue) {}

bool SampleFileWorker::submit(SampleFileJob* job) {
    if (queue == nullptr) {
        job->abandon();
        return false;
    }
    job->retain();
    SampleFileJob* head = queue->head.load(std::memory_order_acquire);
    do {
        job->next = head == kRunningEmpty ? nullptr : head;
    } while (!queue->head.compare_exchange_weak(head, job, std::memory_order_acq_rel,
                                                std::memory_order_acquire));
    if (head != nullptr) return true;  // the running thread takes it

    queue->retain();  // the thread's
    if (startFileThread(queue)) return true;
    queue->release();
    // No thread, so nobody else touches the queue: take everything back.
    SampleFileQueue::abandonAll(queue->head.exchange(nullptr, std::memory_order_acq_rel));
    return false;
}

SampleFileWorker::~SampleFileWorker() {
    if (queue == nullptr) return;
    const uint32_t doneBefore = queue->jobsDone.load(std::memory_order_acquire);
    queue->ownerGone.store(true, std::memory_order_release);
    // The operation that runs now is waited for, nothing after it: the
    // thread carries on with the saves still queued on its own.
    while (queue->head.load(std::memory_order_acquire) != nullptr &&
           queue->jobsDone.load(std::memory_order_acquire) == doneBefore) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    queue->release();
}
