// SampleFileJob: one sample file as the owner attaches it (its `sampleFile`
// points at the WavFile inside), with everything a file thread needs to work
// on it. The reload and save requests derive from it; a load uses it as is,
// since a load reads its file on the spot.
//
// A job is counted. The owner holds one reference while the file is
// attached, the file worker one while the job waits or runs. Whoever lets go
// last frees it, so a running thread never loses its WavFile, the file name
// it opens or creates, or the buffers it reads, whether a new request
// detaches the file, "Max Sample ms" replaces the buffers or the module is
// destroyed meanwhile. A file thread touches its job and nothing of the
// module.
#pragma once

#include <atomic>
#include <cstdint>

#include "files/WavFile.h"

class SampleFileJob {
public:
    // Room for a file name, its terminating NUL included; the module's
    // resolved name has the same size.
    static constexpr int32_t kNameCapacity = 300;

    // A reader, not yet opened, for `fileName` (copied; null or a text that is
    // not terminated within kNameCapacity bytes gives the empty name, which
    // opens nothing). Made with one reference, the maker's.
    // [audio thread, pin-change path]
    explicit SampleFileJob(const char* fileName);
    // A writer at `sampleRate` that creates `fileName` (copied, as above).
    // [audio thread, pin-change path]
    SampleFileJob(const char* fileName, uint32_t sampleRate);
    virtual ~SampleFileJob() = default;

    SampleFileJob(const SampleFileJob&) = delete;
    SampleFileJob& operator=(const SampleFileJob&) = delete;

    // [any thread]
    void retain();
    // Frees the job with the last reference. That closes its file and may
    // free buffers: [file thread] [audio thread, pin-change path] [host], never
    // the audio thread's process path.
    void release();

    // The work of the job. A load's job has none. [file thread]
    virtual void run() {}
    // The job will not run: its thread could not start, or the module is
    // being destroyed. [audio thread, pin-change path] [host] [file thread]
    virtual void abandon() {}
    // Whether the job still runs when the module that asked for it is gone:
    // a save does (its recording would be lost otherwise), a reload does not.
    virtual bool outlivesOwner() const { return false; }

    const char* fileName() const { return name; }

    // Link of the file worker's queue; only the worker uses it.
    SampleFileJob* next = nullptr;

private:
    std::atomic<int32_t> references{1};
    // Declared before `file`: the writer borrows it.
    char name[kNameCapacity];

public:
    // The attached file. The owner only ever compares its address; the job's
    // own thread is the one that reads or writes it.
    WavFile file;
};

// Copies `source` into `target` (kNameCapacity bytes). A name that does not
// end within kNameCapacity bytes would name some other file when cut short,
// so it becomes the empty name. [any thread]
void copyFileName(char* target, const char* source);

static_assert(std::atomic<int32_t>::is_always_lock_free, "counted on the audio thread");
