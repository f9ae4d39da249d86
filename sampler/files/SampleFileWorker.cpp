#include "files/SampleFileWorker.h"

#include <chrono>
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

namespace {

// The queue's mark for "a thread runs, nothing waits". Never dereferenced;
// the storage only gives it an address no job can have.
alignas(SampleFileJob) unsigned char runningEmptyMark[1];
SampleFileJob* const kRunningEmpty = reinterpret_cast<SampleFileJob*>(runningEmptyMark);

#ifdef _WIN32

// Any object of the library names it to GetModuleHandleEx.
const char kInThisLibrary = 0;

DWORD WINAPI fileThread(LPVOID argument) {
    // Hold the library for as long as the thread runs, so a host that frees
    // it right after destroying the module does not pull the code from
    // under the thread's last instructions; FreeLibraryAndExitThread lets go
    // without returning here.
    HMODULE library = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, &kInThisLibrary, &library);
    static_cast<SampleFileWorker*>(argument)->drain();
    if (library != nullptr) FreeLibraryAndExitThread(library, 0);
    return 0;
}

bool startFileThread(SampleFileWorker* worker) {
    // Default security and stack; running at once. Nobody waits for the
    // thread, so its handle goes right away.
    HANDLE thread = CreateThread(nullptr, 0, fileThread, worker, 0, nullptr);
    if (thread == nullptr) return false;
    CloseHandle(thread);
    return true;
}

#else

extern "C" void* fileThread(void* argument) {
    static_cast<SampleFileWorker*>(argument)->drain();
    return nullptr;
}

bool startFileThread(SampleFileWorker* worker) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, fileThread, worker) == 0;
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

bool SampleFileWorker::submit(SampleFileJob* job) {
    job->retain();
    SampleFileJob* head = queue.load(std::memory_order_acquire);
    do {
        job->next = head == kRunningEmpty ? nullptr : head;
    } while (!queue.compare_exchange_weak(head, job, std::memory_order_acq_rel,
                                          std::memory_order_acquire));
    if (head != nullptr) return true;  // the running thread takes it

    if (startFileThread(this)) return true;
    // No thread, so nobody else touches the queue: take everything back.
    abandonAll(queue.exchange(nullptr, std::memory_order_acq_rel));
    return false;
}

void SampleFileWorker::drain() {
    for (;;) {
        SampleFileJob* taken = queue.exchange(kRunningEmpty, std::memory_order_acq_rel);
        if (taken == kRunningEmpty) {
            SampleFileJob* expected = kRunningEmpty;
            if (queue.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return;
            continue;  // a job came meanwhile
        }
        SampleFileJob* job = oldestFirst(taken);
        while (job != nullptr) {
            SampleFileJob* next = job->next;
            job->next = nullptr;
            if (closing.load(std::memory_order_acquire)) {
                job->abandon();
            } else {
                job->run();
            }
            job->release();
            job = next;
        }
    }
}

void SampleFileWorker::abandonAll(SampleFileJob* newestFirst) {
    SampleFileJob* job = newestFirst;
    while (job != nullptr && job != kRunningEmpty) {
        SampleFileJob* next = job->next;
        job->next = nullptr;
        job->abandon();
        job->release();
        job = next;
    }
}

SampleFileWorker::~SampleFileWorker() {
    closing.store(true, std::memory_order_release);
    // Jobs still waiting will not run. A waiting list means a thread runs,
    // so the queue goes back to "running, nothing waits" for it to end.
    SampleFileJob* head = queue.load(std::memory_order_acquire);
    while (head != nullptr && head != kRunningEmpty) {
        if (queue.compare_exchange_weak(head, kRunningEmpty, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
            abandonAll(head);
            break;
        }
    }
    // At most the job that runs now is left; the thread marks the queue
    // empty as its last access to this object.
    while (queue.load(std::memory_order_acquire) != nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
