// Takes: what the owner does on the first frame of a take, on each frame of
// it and when it ends, in Replace and Overdub, and the AutoRec levels.
//
// [audio thread] Called from the owner's process function and its full
// frame loop.

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "engine/FrameLoopRounding.h"
#include "engine/SamplerModule.h"

namespace {

// Output values are in thousands of frames at 10 volts per unit.
constexpr double kFramesToOutput = 0.0001;

}  // namespace

namespace {

bool sameBits(double a, double b) {
    uint64_t x = 0, y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

}  // namespace

bool SamplerModule::processOwnerTake(int32_t bufferOffset, int32_t sampleFrames) {
    // A reload's outcome is taken under the rounding (its length becomes an
    // output value); the snapshots' slices are plain copies.
    const SharedRecording* shared = sharedRecording.load(std::memory_order_relaxed);
    if (awaitedReload != nullptr || (shared != nullptr && shared->hasPending())) return false;
    if (fillingSnapshots != nullptr) fillSnapshots(sampleFrames);
    if (sampleFrames <= 0 || !pinBuffersReady()) return true;
    const int32_t recorded = replaceTakeRun(bufferOffset, 0, sampleFrames, false);
    if (recorded == sampleFrames) {
        endFullBlock(sampleFrames);
        return true;
    }
    FrameLoopRounding rounding(hostFloatSetting);
    processOwnerFull(bufferOffset, sampleFrames, recorded);
    return true;
}

int32_t SamplerModule::replaceTakeRun(int32_t bufferOffset, int32_t from, int32_t sampleFrames, bool rounded) {
    // What holds for the whole run: a Replace take that has begun, room left
    // in the buffers and no save copying them out.
    const bool replace = pinRecMode == 0 || sampleLength == 0;
    if (lastVoiceState != Recording || recordingActive == 0 || bufferFull != 0 || !replace ||
        leftBuffer == nullptr || rightBuffer == nullptr || writeIndex < 0 || writeIndex >= bufferFrames ||
        recordingHeldOff()) {
        return from;
    }
    // The frame that fills the room is the last the take records.
    int64_t last = sampleFrames;
    const int64_t room = static_cast<int64_t>(bufferFrames) - writeIndex;
    if (last - from > room) last = from + room;
    // With AutoRec On a quiet frame ends the take once more than autoRecHold
    // quiet frames went before it; the quiet count grows by one a frame at
    // most, so frames up to this many cannot end it.
    if (pinAutoRec == 1) {
        const int64_t safe = static_cast<int64_t>(autoRecHold) - quietRun + 1;
        if (safe <= 0) return from;
        if (last - from > safe) last = from + safe;
    }
    // From..sampleFrames: a 32-bit bound keeps the scans' tests to one
    // instruction on the 32-bit target.
    const int32_t limit = static_cast<int32_t>(last);
    // Record stays up (above 0; not a number is not).
    const float* const record = pinRecord + bufferOffset;
    const __m128 zero = _mm_setzero_ps();
    int32_t end = from;
    // Sixteen frames per test, then four.
    for (; end + 16 <= limit; end += 16) {
        const __m128 up = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(_mm_loadu_ps(record + end), zero),
                                                _mm_cmpgt_ps(_mm_loadu_ps(record + end + 4), zero)),
                                     _mm_and_ps(_mm_cmpgt_ps(_mm_loadu_ps(record + end + 8), zero),
                                                _mm_cmpgt_ps(_mm_loadu_ps(record + end + 12), zero)));
        if (_mm_movemask_ps(up) != 0xF) break;
    }
    for (; end + 4 <= limit; end += 4) {
        if (_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(record + end), zero)) != 0xF) break;
    }
    while (end < limit && record[end] > 0.0f) ++end;
    const int32_t frames = end - from;
    if (frames == 0) return from;
    // The playhead stands through the take, so its output value is worked out
    // once and kept; without the rounding it cannot be worked out.
    float readPosValue = takeReadPosOutput;
    if (!sameBits(readPosition, takeReadPosition)) {
        if (!rounded) return from;
        readPosValue = static_cast<float>(static_cast<float>(readPosition) * kFramesToOutput);
        takeReadPosition = readPosition;
        takeReadPosOutput = readPosValue;
    }

    const int32_t k = bufferOffset + from;
    const float* const inLeft = pinLeftIn + k;
    const float* const inRight = pinRightIn + k;

    // The quiet run at the end of these frames, or added on when all are quiet.
    const float quietLevel = autoRecQuietLevel();
    const __m128 above = _mm_set1_ps(quietLevel);
    const __m128 below = _mm_set1_ps(-quietLevel);
    int32_t j = frames;
    for (; j >= 4; j -= 4) {
        const __m128 x = _mm_loadu_ps(inLeft + j - 4);
        if (_mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(below, x), _mm_cmplt_ps(x, above))) != 0xF) break;
    }
    while (j > 0 && -quietLevel < inLeft[j - 1] && inLeft[j - 1] < quietLevel) --j;
    if (j == 0) {
        const int64_t run = static_cast<int64_t>(quietRun) + frames;
        quietRun = run > INT32_MAX ? INT32_MAX : static_cast<int32_t>(run);
    } else {
        quietRun = frames - j;
    }

    if (fillingSnapshots != nullptr) protectFromTake(writeIndex, frames);
    CrossingIndex& crossings = heldBuffers->crossings;
    const CrossingIndex::Edge edge = crossings.edgeBefore(leftBuffer, writeIndex + frames);
    // The two inputs into the buffers and, since a replace take is not heard,
    // the outputs: L, R and Sync 0, the standing playhead, the length.
    float* const toLeft = leftBuffer + writeIndex;
    float* const toRight = rightBuffer + writeIndex;
    float* const leftOut = pinLeftOut + k;
    float* const rightOut = pinRightOut + k;
    float* const syncOut = pinSync + k;
    float* const readPosOut = pinReadPosOut + k;
    float* const samplesOut = pinSamplesOut + k;
    const __m128 readPos = _mm_set1_ps(readPosValue);
    const __m128 samples = _mm_set1_ps(samplesOutValue);
    int32_t i = 0;
#if defined(__i386__)
    // Two passes, the buffers and then the outputs, four frames at a time:
    // on the 32-bit Windows target the C library's memcpy and memset cost
    // more for blocks this short than the stores themselves, and a pass over
    // all seven would keep more pointers than there are registers.
    for (; i + 4 <= frames; i += 4) {
        _mm_storeu_ps(toLeft + i, _mm_loadu_ps(inLeft + i));
        _mm_storeu_ps(toRight + i, _mm_loadu_ps(inRight + i));
    }
    for (; i < frames; ++i) {
        toLeft[i] = inLeft[i];
        toRight[i] = inRight[i];
    }
    i = 0;
    for (; i + 4 <= frames; i += 4) {
        _mm_storeu_ps(leftOut + i, zero);
        _mm_storeu_ps(rightOut + i, zero);
        _mm_storeu_ps(syncOut + i, zero);
        _mm_storeu_ps(readPosOut + i, readPos);
        _mm_storeu_ps(samplesOut + i, samples);
    }
    for (; i < frames; ++i) {
        leftOut[i] = 0.0f;
        rightOut[i] = 0.0f;
        syncOut[i] = 0.0f;
        readPosOut[i] = readPosValue;
        samplesOut[i] = samplesOutValue;
    }
#else
    // The C library's memcpy and memset store wider than this code can.
    const size_t bytes = static_cast<size_t>(frames) * sizeof(float);
    std::memcpy(toLeft, inLeft, bytes);
    std::memcpy(toRight, inRight, bytes);
    std::memset(leftOut, 0, bytes);
    std::memset(rightOut, 0, bytes);
    std::memset(syncOut, 0, bytes);
    for (; i + 4 <= frames; i += 4) {
        _mm_storeu_ps(readPosOut + i, readPos);
        _mm_storeu_ps(samplesOut + i, samples);
    }
    for (; i < frames; ++i) {
        _mm_store_ss(readPosOut + i, readPos);
        _mm_store_ss(samplesOut + i, samples);
    }
#endif
    crossings.refresh(leftBuffer, writeIndex, writeIndex + frames, edge);
    writeIndex += frames;
    if (writeIndex >= bufferFrames) bufferFull = 1;  // the next frame's decision ends the take

    outLeft = 0.0;
    outRight = 0.0;
    voiceState = Recording;
    lastGatePin = pinGate[k + frames - 1];
    return end;
}

void SamplerModule::recordFrame(int32_t index, uint32_t frameClock) {
    const float left = pinLeftIn[index];
    const float right = pinRightIn[index];
    const bool firstFrame = lastVoiceState != Recording;
    // A first take into an empty buffer replaces, whatever Rec Mode says.
    const bool replace = pinRecMode == 0 || sampleLength == 0;
    // A save short of memory for its snapshot is copying the recording out:
    // the take keeps its place but stores nothing until the copy is done.
    // (Otherwise the save's snapshot copies what a frame is about to change.)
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
            if (fillingSnapshots != nullptr) protectFromTake(writeIndex, 1);
            heldBuffers->crossings.store(leftBuffer, writeIndex, left);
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
            if (fillingSnapshots != nullptr) protectFromTake(writeIndex, 1);
            heldBuffers->crossings.store(leftBuffer, writeIndex, leftBuffer[writeIndex] + left);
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
