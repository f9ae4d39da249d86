// Takes: what the owner does on the first frame of a take, on each frame of
// it and when it ends, in Replace and Overdub, and the AutoRec levels.
//
// [audio thread] Called from the owner's full frame loop only.

#include <cstdint>

#include "engine/SamplerModule.h"

namespace {

// An input frame is loud beyond these levels (signal units, 10 V per unit),
// indexed by "AutoRec Sensitivity"; a higher setting needs a louder input.
constexpr float kAutoRecStartLevel[8] = {2e-8f, 2e-6f, 2e-5f, 2e-4f, 0.002f, 0.008f, 0.02f, 0.08f};
// Quiet strictly within these: half the start levels.
constexpr float kAutoRecQuietLevel[8] = {1e-8f, 1e-6f, 1e-5f, 1e-4f, 0.001f, 0.004f, 0.01f, 0.04f};

int32_t sensitivityIndex(int16_t sensitivity) {
    if (sensitivity < 0) return 0;
    if (sensitivity > 7) return 7;
    return sensitivity;
}

}  // namespace

float SamplerModule::autoRecStartLevel() const {
    return kAutoRecStartLevel[sensitivityIndex(pinAutoRecSensitivity)];
}

bool SamplerModule::isLoud(float leftInput) const {
    const float level = autoRecStartLevel();
    return leftInput < -level || leftInput > level;
}

bool SamplerModule::isQuiet(float leftInput) const {
    const float level = kAutoRecQuietLevel[sensitivityIndex(pinAutoRecSensitivity)];
    return -level < leftInput && leftInput < level;
}

void SamplerModule::recordFrame(int32_t index, uint32_t frameClock) {
    const float left = pinLeftIn[index];
    const float right = pinRightIn[index];
    const bool firstFrame = lastVoiceState != Recording;
    // A first take into an empty buffer replaces, whatever Rec Mode says.
    const bool replace = pinRecMode == 0 || sampleLength == 0;
    // A save is copying the recording out: the take keeps its place but
    // stores nothing until the copy is done.
    const bool store = !recordingHeldOff();

    if (replace) {
        if (firstFrame) {
            setRecordingActive(1);
            setSampleLength(0);  // from here on no voice plays the old sample
            startPoint = 0.0;
            loopPoint = 0.0;
            endPoint = 0.0;
            loopPointFrame = 0;
            endPointFrame = 0;
            writeIndex = 0;
            quietRun = 0;
            samplesOutValue = 0.0f;
            freshTake = 1;
            sendOutputStatus(24, frameClock, ST_ONE_CHANGE);
        }
        // The index is below the room unless the room shrank under a running
        // take; then nothing more is written and the take ends next frame.
        if (store && writeIndex >= 0 && writeIndex < bufferFrames) {
            leftBuffer[writeIndex] = left;
            rightBuffer[writeIndex] = right;
        }
        if (writeIndex < INT32_MAX) ++writeIndex;
        if (writeIndex >= bufferFrames) bufferFull = 1;  // the next frame's decision ends the take
        if (isQuiet(left)) {
            if (quietRun < INT32_MAX) ++quietRun;
        } else {
            quietRun = 0;
        }
        return;  // a replace take is not heard
    }

    if (firstFrame) {
        setRecordingActive(1);
        // The take starts where the playhead stands. A playhead before the
        // first frame or past the end point (a Read Pos jump, a finished
        // Loop Off pass) starts it at the loop point instead, inside the loop
        // the take cycles through.
        const double position = readPosition;
        if (position >= 0.0 && position < static_cast<double>(endPointFrame) + 1.0) {
            writeIndex = static_cast<int32_t>(position);
        } else {
            writeIndex = loopPointFrame;
        }
    }
    // Points that no longer fit the buffers (it shrank, or a file said so)
    // write nothing; the sum is heard only where it was stored.
    if (leftBuffer != nullptr && writeIndex >= 0 && writeIndex < bufferFrames + kSpareFrames) {
        if (store) {
            leftBuffer[writeIndex] += left;
            rightBuffer[writeIndex] += right;
        }
        outLeft = leftBuffer[writeIndex];
        outRight = rightBuffer[writeIndex];
    }
    // One frame per frame through the loop, whatever the pitch.
    if (writeIndex >= endPointFrame) {
        writeIndex = loopPointFrame;
    } else {
        ++writeIndex;
    }
}

void SamplerModule::finishTake() {
    bufferFull = 0;
    setRecordingActive(0);
    if (pinRecMode != 0 && freshTake == 0) return;  // an overdub changes nothing else

    freshTake = 0;
    int64_t length = writeIndex;
    if (pinAutoRec == 1) length -= quietRun;  // cut the quiet tail off
    quietRun = 0;
    if (length < 0) length = 0;
    if (length > bufferFrames) length = bufferFrames;
    setSampleLength(static_cast<int32_t>(length));
    lastEndPointPin = -1.0f;  // the next Playing frame recomputes the region...
    retriggerPending = 1;     // ...restarts, and publishes the new length
    if (pinEdit == 0) {
        loopPoint = 0.0;
        startPoint = 0.0;
        endPointFrame = sampleLength;
        endPoint = sampleLength;
    }
}
