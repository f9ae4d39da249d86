// SaveRequest: Save switched on. Made for each save on the pin-change path
// and run by the save thread: the recording (left and right buffer), the
// frame count (the owner's length at the time of the request) and the
// writer, which carries the points and the loop type.
//
// A save writes the recording as it was when Save came on. Until the save
// thread has copied those frames out, the buffers are held off: the owner
// starts no take and stores no frame into them, and a load goes into fresh
// buffers instead (SamplerModule::recordingHeldOff). The copy takes a few
// milliseconds; writing the file then runs from the copy.
#pragma once

#include <cstdint>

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

private:
    // Ends the hold-off and the hold on the recording, once.
    void letGoOfRecording();

    SharedRecording* const shared;
    BufferSet* recording;
    const int32_t frames;
    bool holdingOff = false;
};
