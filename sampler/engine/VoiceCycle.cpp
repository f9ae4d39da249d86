// The full frame loops: per frame, decide Idle, Recording or Playing, restart
// on a rising Gate, play on through the release time, and drive the outputs.
//
// [audio thread] Called from the process functions, which set the frame
// loops' rounding.

#include <cstdint>

#include "engine/SamplerModule.h"

namespace {
// Output values are in thousands of frames at 10 volts per unit.
constexpr double kFramesToOutput = 0.0001;
}  // namespace

void SamplerModule::countRelease(float gate) {
    if (lastVoiceState != Playing || gate != 0.0f) return;
    if (lastGatePin != 0.0f) {
        releaseLeft = releaseSamples;  // the gate has just fallen
    } else if (releaseLeft > INT32_MIN) {
        --releaseLeft;
    }
}

void SamplerModule::pulseSync(int32_t index, uint32_t frameClock) {
    pinSync[index] = 1.0f;
    sendOutputStatus(22, frameClock, ST_ONE_CHANGE);
    sendOutputStatus(22, frameClock + 1u, ST_ONE_CHANGE);
}

void SamplerModule::restartPlayback(int32_t index, uint32_t frameClock) {
    const float start = pinStartPoint[index];
    const float readPos = pinReadPos[index];
    const float crossfade = pinCrossfade[index];
    lastCrossfadePin = crossfade;
    lastStartPointPin = start;
    // Set while the region is computed: it snaps, and leaves the playhead to us.
    retriggerPending = 1;
    updatePoints(start, pinEndPoint[index], pinLoopPoint[index], readPos, crossfade);
    retriggerPending = 0;
    // Backward play without looping starts at the end.
    readPosition = (pinPitch[index] > 0.0f || loopMode() != LoopOff) ? startPoint : endPoint;
    wrapState = NotWrapped;
    lastReadPosPin = readPos;
    lastRenderedPosition = -1.0;
    releaseLeft = 0;
    alternateSign = 1.0f;
    pulseSync(index, frameClock);
}

void SamplerModule::playFrame(int32_t index, uint32_t frameClock) {
    // The frame carries the buffer at the position before this frame's move.
    readUnderRule();

    const float pitch = pinPitch[index];
    if (pitch != lastPitchPin) {
        lastPitchPin = pitch;
        setRateFromPitch(pitch);
    }

    const float start = pinStartPoint[index];
    const float loop = pinLoopPoint[index];
    const float end = pinEndPoint[index];
    const float readPos = pinReadPos[index];
    const float crossfade = pinCrossfade[index];
    if (end == lastEndPointPin && start == lastStartPointPin && loop == lastLoopPointPin &&
        readPos == lastReadPosPin && crossfade == lastCrossfadePin) {
        advancePosition();
    } else {
        lastCrossfadePin = crossfade;
        lastStartPointPin = start;
        updatePoints(start, end, loop, readPos, crossfade);  // moves or jumps the playhead
    }

    if (syncPending != 0) {
        pulseSync(index, frameClock);
        syncPending = 0;
    }
}

void SamplerModule::processOwnerFull(int32_t bufferOffset, int32_t sampleFrames) {
    const uint32_t clock = SampleClock();
    const bool autoRecOn = pinAutoRec == 1;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        const int32_t k = bufferOffset + i;
        const uint32_t frameClock = clock + static_cast<uint32_t>(i);
        outLeft = 0.0;
        outRight = 0.0;
        pinLeftOut[k] = 0.0f;
        pinRightOut[k] = 0.0f;
        pinSync[k] = 0.0f;

        const float gate = pinGate[k];
        const float record = pinRecord[k];
        const bool loud = isLoud(pinLeftIn[k]);
        countRelease(gate);

        // A running or requested take comes before playback; with AutoRec On
        // and a quiet input the owner can play while it is armed. Without
        // buffers there is nothing to record into, so no take starts.
        auto recordDecision = [&]() -> int32_t {
            if (!(record > 0.0f) || bufferFull != 0 || bufferFrames <= 0) return Idle;
            // While a save copies the recording out, a new take waits (a
            // running one goes on without storing, see recordFrame).
            if (lastVoiceState != Recording && recordingHeldOff()) return Idle;
            if (loud || !autoRecOn) return Recording;
            if (recordingActive == 0) return Idle;          // armed, waiting for a loud frame
            if (quietRun > autoRecHold) return Idle;        // the automatic take ends
            return Recording;
        };
        int32_t state;
        if (record != 0.0f && (recordingActive != 0 || !autoRecOn || loud)) {
            state = recordDecision();
        } else if ((gate > 0.0f || releaseLeft > 0) && sampleLength > kShortestPlayable) {
            state = Playing;
            if (gate != 0.0f && lastGatePin <= 0.0f) retriggerPending = 1;
        } else {
            state = recordDecision();
        }
        voiceState = state;

        if (recordingActive != 0 && lastVoiceState == Recording && voiceState != Recording) finishTake();

        if (voiceState == Recording) {
            recordFrame(k, frameClock);
        } else if (voiceState == Playing) {
            if (retriggerPending != 0) {
                samplesOutValue = static_cast<float>(static_cast<float>(sampleLength) * kFramesToOutput);
                sendOutputStatus(24, frameClock, ST_ONE_CHANGE);
                sendOutputStatus(20, clock, ST_STREAMING);
                sendOutputStatus(21, clock, ST_STREAMING);
                sendOutputStatus(23, clock, ST_STREAMING);
                restartPlayback(k, frameClock);
            }
            playFrame(k, frameClock);
        }

        lastVoiceState = voiceState;
        lastGatePin = gate;
        pinLeftOut[k] = static_cast<float>(outLeft);
        pinRightOut[k] = static_cast<float>(outRight);
        pinReadPosOut[k] = static_cast<float>(static_cast<float>(readPosition) * kFramesToOutput);
        pinSamplesOut[k] = samplesOutValue;
    }
    if (voiceState != Idle) {
        idleCounting = 0;
    } else {
        idleBookkeeping(sampleFrames, false);
    }
}

void SamplerModule::processCloneFull(int32_t bufferOffset, int32_t sampleFrames) {
    const int32_t ownerLength = ownerSampleLength();
    if (sampleLength != ownerLength) {
        sampleLength = ownerLength;
        lastEndPointPin = -1.0f;  // the region follows the new length
    }
    const uint32_t clock = SampleClock();
    for (int32_t i = 0; i < sampleFrames; ++i) {
        const int32_t k = bufferOffset + i;
        const uint32_t frameClock = clock + static_cast<uint32_t>(i);
        outLeft = 0.0;
        outRight = 0.0;
        pinLeftOut[k] = 0.0f;
        pinRightOut[k] = 0.0f;
        pinSync[k] = 0.0f;

        const float gate = pinGate[k];
        countRelease(gate);
        // A clone never records; a take running on the owner silences it.
        const bool plays = (gate > 0.0f || releaseLeft > 0) && ownerRecordingActive() == 0 &&
                           sampleLength > kShortestPlayable;
        voiceState = plays ? Playing : Idle;
        if (plays) {
            if (gate != 0.0f && lastGatePin <= 0.0f) restartPlayback(k, frameClock);
            playFrame(k, frameClock);
        }

        lastVoiceState = voiceState;
        lastGatePin = gate;
        pinLeftOut[k] = static_cast<float>(outLeft);
        pinRightOut[k] = static_cast<float>(outRight);
    }
    if (voiceState != Idle) {
        idleCounting = 0;
    } else {
        idleBookkeeping(sampleFrames, false);
    }
}
