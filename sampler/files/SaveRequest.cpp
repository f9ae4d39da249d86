#include "files/SaveRequest.h"

#include <cstring>
#include <memory>
#include <new>

SaveRequest::SaveRequest(const char* fileName, uint32_t sampleRate, SharedRecording* shared,
                         BufferSet* recording, int32_t frames)
    : SampleFileJob(fileName, sampleRate),
      shared(shared),
      recording(recording),
      frames(recording == nullptr || frames < 0 ? 0 : (frames > recording->frames ? recording->frames : frames)) {
    if (shared != nullptr) shared->retain();
    if (recording != nullptr) {
        recording->holders.fetch_add(1, std::memory_order_seq_cst);
        if (this->frames > 0) {
            snapshotting = snapshot.prepare(recording, this->frames);
            if (!snapshotting) {
                recording->savesCopying.fetch_add(1, std::memory_order_seq_cst);
                holdingOff = true;
            }
        }
    }
}

SaveRequest::~SaveRequest() {
    letGoOfRecording();
    if (shared != nullptr) shared->release();
}

void SaveRequest::run() {
    const float* left = nullptr;
    const float* right = nullptr;
    std::unique_ptr<float[]> leftCopy;
    std::unique_ptr<float[]> rightCopy;
    if (snapshotting) {
        snapshot.prefault();
        snapshot.awaitComplete();
        left = snapshot.left();
        right = snapshot.right();
        letGoOfRecording();
    } else if (frames > 0) {
        leftCopy.reset(new (std::nothrow) float[frames]);
        rightCopy.reset(new (std::nothrow) float[frames]);
        if (leftCopy && rightCopy) {
            std::memcpy(leftCopy.get(), recording->left, static_cast<size_t>(frames) * sizeof(float));
            std::memcpy(rightCopy.get(), recording->right, static_cast<size_t>(frames) * sizeof(float));
            left = leftCopy.get();
            right = rightCopy.get();
            letGoOfRecording();
        } else {
            // Short of memory for a copy: write straight from the recording,
            // which then stays held off until the file is written.
            left = recording->left;
            right = recording->right;
        }
    }
    // Also with no frames: the file is made, with its header alone.
    file.writeFrames(left, right, frames);
    file.finishWriting();
    letGoOfRecording();
    // The job stays attached to the owner until its next request; the copy
    // need not.
    snapshot.discard();
}

void SaveRequest::abandon() { letGoOfRecording(); }

void SaveRequest::letGoOfRecording() {
    if (recording == nullptr) return;
    // Release: the copy's reads come before any write the owner makes once
    // it sees the hold-off end.
    if (holdingOff) recording->savesCopying.fetch_sub(1, std::memory_order_release);
    holdingOff = false;
    BufferSet::drop(recording);
    recording = nullptr;
    // The buffers may have been replaced meanwhile; if this was their last
    // hold they can go now, off the audio thread.
    if (shared != nullptr) shared->reclaim();
}
