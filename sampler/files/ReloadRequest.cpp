#include "files/ReloadRequest.h"

#include <cstring>

#include "files/FilePoints.h"

ReloadRequest::ReloadRequest(const char* fileName, int32_t room)
    : SampleFileJob(fileName), room(room > 0 ? room : 0) {}

ReloadRequest::~ReloadRequest() { BufferSet::destroy(recording); }

void ReloadRequest::run() {
    if (file.openForReading(fileName()) != WavOk) {
        state.store(Failed, std::memory_order_release);
        return;
    }
    BufferSet* fresh = BufferSet::create(room);
    if (fresh == nullptr) {  // short of memory: the recording that plays stays
        state.store(Failed, std::memory_order_release);
        return;
    }
    int32_t length = room > 0 ? file.readFrames(fresh->left, fresh->right, room) : 0;
    if (length < 0) length = 0;
    // Every page of the new buffers is touched here, so that neither playing
    // nor recording into them later takes a page fault on the audio thread.
    const size_t rest = static_cast<size_t>(room - length) + static_cast<size_t>(kSpareFrames);
    std::memset(fresh->left + length, 0, rest * sizeof(float));
    std::memset(fresh->right + length, 0, rest * sizeof(float));
    fresh->leftWritten(0, length);

    const FilePoints points = pointsFromFile(file, length);
    fresh->preparedLength = length;
    fresh->preparedStart = points.start;
    fresh->preparedLoop = points.loop;
    fresh->preparedEnd = points.end;
    // Whether the points are taken is the owner's decision, by Edit at the
    // time it takes the recording.
    fresh->preparedHasPoints = true;
    recording = fresh;
    state.store(Loaded, std::memory_order_release);
}

void ReloadRequest::abandon() { state.store(Failed, std::memory_order_release); }

BufferSet* ReloadRequest::takeRecording() {
    BufferSet* taken = recording;
    recording = nullptr;
    return taken;
}
