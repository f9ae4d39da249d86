// SaveRequest: Save switched on. Made for each save on the pin-change path
// and run by the save thread: the recording (left and right buffer), the
// frame count (the owner's length at the time of the request) and the
// writer, which carries the points and the loop type.
//
// A save writes the recording as it was when Save came on. Its snapshot
// (RecordingSnapshot) is allocated with the request and filled by the owner
// while takes go on; the save thread waits for it and writes the file from
// it. Only when memory for the snapshot is short are the buffers held off
// instead until the save thread has copied or written them: the owner then
// starts no take and stores no frame into them, and a load goes into fresh
// buffers (SamplerModule::recordingHeldOff).
#pragma once

#include <cstdint>

#include "engine/RecordingSnapshot.h"
#include "engine/SharedRecording.h"
#include "files/SampleFileJob.h"

class SaveRequest : public SampleFileJob {
public:
    // A save of the first `frames` frames of `recording` (null when there are
    // no buffers; then nothing but the header is written) into a new file
    // `fileName` at `sampleRate`. Takes a hold of its own on `recording`,
    // which the caller keeps alive until then, and a reference on `shared`,
    // which frees the buffers once nobody holds them.
    // [audio thread, pin-change path]
    SaveRequest(const char* fileName, uint32_t sampleRate, SharedRecording* shared,
                BufferSet* recording, int32_t frames);
    ~SaveRequest() override;

    // [save thread]
    void run() override;
    // Nothing is written; the recording is let go.
    void abandon() override;
    // Written also when the module was destroyed meanwhile.
    bool outlivesOwner() const override { return true; }

    // The snapshot the owner fills, or null when the buffers are held off
    // instead (or there is nothing to copy). [audio thread]
    RecordingSnapshot* snapshotToFill() { return snapshotting ? &snapshot : nullptr; }

private:
    // Ends the hold-off and the hold on the recording, once.
    void letGoOfRecording();

    SharedRecording* const shared;
    BufferSet* recording;
    const int32_t frames;
    bool holdingOff = false;
    bool snapshotting = false;
    RecordingSnapshot snapshot;
};
