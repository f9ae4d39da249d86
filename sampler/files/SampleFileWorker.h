// SampleFileWorker: the owner's reloads and saves, run one after another, in
// the order they were requested, on a thread of their own. The thread starts
// with the first request when none runs, detached, and ends as soon as no
// request is left. So two saves never write one file at once, a reload that
// follows a save reads what was saved, and a plug-in host that waits for the
// plug-in's threads to end sees every requested operation finished.
//
// Destroying the worker (with its module) drops the requests that have not
// started and waits for the one that runs, which is never longer than one
// file operation. After that no thread of this worker runs any more of the
// library's code than the return from its routine; on Windows the thread
// keeps the library loaded until it has ended.
//
// No lock: the queue is one atomic word. Null means no thread runs;
// kRunningEmpty means a thread runs and nothing waits; anything else is the
// list of waiting jobs, newest first, with a thread running to take them.
#pragma once

#include <atomic>

class SampleFileJob;

class SampleFileWorker {
public:
    SampleFileWorker() = default;
    // [host, any thread, one call at a time]
    ~SampleFileWorker();

    SampleFileWorker(const SampleFileWorker&) = delete;
    SampleFileWorker& operator=(const SampleFileWorker&) = delete;

    // Queues `job` (taking a reference on it) and starts the thread when none
    // runs. Answers false when no thread could be started: the job and any
    // other that waited are abandoned then. [audio thread, pin-change path]
    bool submit(SampleFileJob* job);

    // Runs and releases queued jobs until none is left, then ends; the last
    // thing it does is mark the queue empty, after which it never touches the
    // worker again. [file thread]
    void drain();

private:
    static void abandonAll(SampleFileJob* newestFirst);

    std::atomic<SampleFileJob*> queue{nullptr};
    // Set by the destructor: jobs taken but not started are abandoned.
    std::atomic<bool> closing{false};
};

static_assert(std::atomic<SampleFileJob*>::is_always_lock_free, "used on the audio thread");
static_assert(std::atomic<bool>::is_always_lock_free, "read by the file thread");
