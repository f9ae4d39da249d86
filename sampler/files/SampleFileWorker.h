// SampleFileWorker: the owner's reloads and saves, run one after another, in
// the order they were requested, on a thread of their own. The thread starts
// with the first request when none runs, detached, and ends as soon as no
// request is left. So two saves never write one file at once, a reload that
// follows a save reads what was saved, and a plug-in host that waits for the
// plug-in's threads to end sees every requested operation finished.
//
// A requested save is always written. Destroying the worker (with its module)
// drops the reloads that have not started (their result would have nowhere
// to go) but leaves every save queued, and waits only for the operation that
// runs, which is never longer than one file operation. The saves behind it
// finish after the module is gone: each job holds what it uses, and the queue
// itself is shared by the worker and its thread, freed by the last of them.
// The thread keeps the library's code loaded until it has ended: on Windows
// it holds a reference on the library from before it starts and lets go with
// FreeLibraryAndExitThread; on Linux the library is linked never to unload.
#pragma once

class SampleFileJob;
struct SampleFileQueue;

class SampleFileWorker {
public:
    // [host, any thread, one call at a time]
    SampleFileWorker();
    // [host, any thread, one call at a time]
    ~SampleFileWorker();

    SampleFileWorker(const SampleFileWorker&) = delete;
    SampleFileWorker& operator=(const SampleFileWorker&) = delete;

    // Queues `job` (taking a reference on it) and starts the thread when none
    // runs. Answers false when the job cannot run (no thread could be
    // started, or memory for the queue was short): it is abandoned then.
    // [audio thread, pin-change path]
    bool submit(SampleFileJob* job);

private:
    SampleFileQueue* queue;
};
