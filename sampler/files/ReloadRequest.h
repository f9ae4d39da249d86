// ReloadRequest: Reload switched on. The reload thread reads the file named
// at the last File Name change into buffers of its own, which no voice can
// see yet; the owner takes them over whole, with their length and points, at
// the start of one of its process calls. So no voice ever plays a recording
// that is half loaded, and nothing the voices play is written meanwhile.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/SharedRecording.h"
#include "files/SampleFileJob.h"

class ReloadRequest : public SampleFileJob {
public:
    enum Outcome : int32_t {
        Pending = 0,  // the thread has not finished
        Failed = 1,   // nothing was loaded: the file stays detached
        Loaded = 2,   // a recording waits to be taken
    };

    // Reloads `fileName` into fresh buffers of `room` frames, the owner's
    // room at the time of the request. [audio thread, pin-change path]
    ReloadRequest(const char* fileName, int32_t room);
    // A recording nobody took was never seen by any voice: it goes with the job.
    ~ReloadRequest() override;

    // [reload thread]
    void run() override;
    void abandon() override;

    // [audio thread] Pending until the thread has finished.
    Outcome outcome() const { return static_cast<Outcome>(state.load(std::memory_order_acquire)); }
    // Room of the loaded recording in frames. After Loaded only. [audio thread]
    int32_t recordingRoom() const { return recording != nullptr ? recording->frames : -1; }
    // After Loaded: the recording, its length and the file's points in its
    // prepared fields, now the caller's (with the maker's hold); null once
    // taken. [audio thread]
    BufferSet* takeRecording();

private:
    const int32_t room;
    BufferSet* recording = nullptr;  // written by the thread before it publishes Loaded
    std::atomic<int32_t> state{Pending};
};
