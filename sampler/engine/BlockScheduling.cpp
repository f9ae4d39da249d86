// The process functions: pick the full or the steady frame loop for each
// sub-block, and let voices that stay idle sleep (the owner by swapping in a
// watcher, a clone by asking the host to stop calling it).
//
// [audio thread] No allocation, lock or system call anywhere below: the host
// calls these for every sub-block.

#include "engine/FrameLoopRounding.h"
#include "engine/SamplerModule.h"

namespace {
constexpr double kFramesToOutput = 0.0001;
}  // namespace

bool SamplerModule::pinBuffersReady() const {
    return pinLeftIn != nullptr && pinRightIn != nullptr && pinPitch != nullptr && pinGate != nullptr &&
           pinRecord != nullptr && pinLeftOut != nullptr && pinRightOut != nullptr &&
           pinStartPoint != nullptr && pinLoopPoint != nullptr && pinEndPoint != nullptr &&
           pinReadPos != nullptr && pinCrossfade != nullptr && pinSync != nullptr &&
           pinReadPosOut != nullptr && pinSamplesOut != nullptr;
}

void SamplerModule::processOwner(int32_t bufferOffset, int32_t sampleFrames) {
    FrameLoopRounding rounding;
    collectFileOutcome();
    adoptPendingRecording();
    if (sampleFrames <= 0 || !pinBuffersReady()) return;

    // A gate edge on the first frame (a Gate event starts a sub-block) and a
    // running take always take the full loop.
    if ((pinGate[bufferOffset] > 0.0f && lastGatePin == 0.0f) || lastVoiceState == Recording) {
        processOwnerFull(bufferOffset, sampleFrames);
        return;
    }

    // From the last frame back: a changed control is most likely late in the
    // block, where a signal has moved furthest.
    const bool autoRecOn = pinAutoRec == 1;
    for (int32_t i = sampleFrames - 1; i >= 0; --i) {
        const int32_t k = bufferOffset + i;
        const float record = pinRecord[k];
        const float left = pinLeftIn[k];
        const bool recordQuiet = record == 0.0f || (autoRecOn && !isLoud(left));
        const bool steady = pinPitch[k] == lastPitchPin && recordQuiet &&
                            pinStartPoint[k] == lastStartPointPin && pinLoopPoint[k] == lastLoopPointPin &&
                            pinEndPoint[k] == lastEndPointPin && pinReadPos[k] == lastReadPosPin &&
                            pinCrossfade[k] == lastCrossfadePin;
        if (!steady) {
            processOwnerFull(bufferOffset, sampleFrames);
            return;
        }
        pinSamplesOut[k] = samplesOutValue;
    }

    if (loopPoint < endPoint) {
        processSteady(bufferOffset, sampleFrames);
        return;
    }
    // No region to play: silence, and nothing else changes.
    for (int32_t i = 0; i < sampleFrames; ++i) {
        pinLeftOut[bufferOffset + i] = 0.0f;
        pinRightOut[bufferOffset + i] = 0.0f;
    }
}

void SamplerModule::processClone(int32_t bufferOffset, int32_t sampleFrames) {
    FrameLoopRounding rounding;
    // Follow the owner onto new buffers before touching any.
    copyOwnerBuffers();
    if (sampleFrames <= 0 || !pinBuffersReady()) return;

    if (sampleLength != ownerSampleLength() ||
        (pinGate[bufferOffset] > 0.0f && lastGatePin == 0.0f)) {
        processCloneFull(bufferOffset, sampleFrames);
        return;
    }
    for (int32_t i = sampleFrames - 1; i >= 0; --i) {
        const int32_t k = bufferOffset + i;
        const bool steady = pinPitch[k] == lastPitchPin && pinStartPoint[k] == lastStartPointPin &&
                            pinLoopPoint[k] == lastLoopPointPin && pinEndPoint[k] == lastEndPointPin &&
                            pinReadPos[k] == lastReadPosPin && pinCrossfade[k] == lastCrossfadePin;
        if (!steady) {
            processCloneFull(bufferOffset, sampleFrames);
            return;
        }
    }

    if (loopPoint < endPoint) {
        processSteady(bufferOffset, sampleFrames);
        return;
    }
    for (int32_t i = 0; i < sampleFrames; ++i) {
        pinLeftOut[bufferOffset + i] = 0.0f;
        pinRightOut[bufferOffset + i] = 0.0f;
    }
}

void SamplerModule::processSteady(int32_t bufferOffset, int32_t sampleFrames) {
    // Controls are unchanged: no restart, rate, region or recording work.
    // lastVoiceState stays what the last full frame left.
    const uint32_t clock = SampleClock();
    for (int32_t i = 0; i < sampleFrames; ++i) {
        const int32_t k = bufferOffset + i;
        outLeft = 0.0;
        outRight = 0.0;
        pinLeftOut[k] = 0.0f;
        pinRightOut[k] = 0.0f;
        pinSync[k] = 0.0f;

        const float gate = pinGate[k];
        countRelease(gate);
        // A clone here keeps playing through an overdub on the owner.
        if ((gate > 0.0f || releaseLeft > 0) && ownerSampleLength() > kShortestPlayable) {
            voiceState = Playing;
            readUnderRule();
            advancePosition();
            if (syncPending != 0) {
                pulseSync(k, clock + static_cast<uint32_t>(i));
                syncPending = 0;
            }
        } else {
            voiceState = Idle;
        }

        lastGatePin = gate;
        pinLeftOut[k] = static_cast<float>(outLeft);
        pinRightOut[k] = static_cast<float>(outRight);
        pinReadPosOut[k] = static_cast<float>(static_cast<float>(readPosition) * kFramesToOutput);
    }
    if (voiceState != Idle) {
        idleCounting = 0;
    } else {
        idleBookkeeping(sampleFrames, true);
    }
}

void SamplerModule::idleBookkeeping(int32_t sampleFrames, bool fromSteady) {
    releaseLeft = 0;
    if (idleCounting != 0) {
        // Saturating: a host may hand over absurd counts.
        const int64_t left = static_cast<int64_t>(idleLeft) - sampleFrames;
        idleLeft = left < INT32_MIN ? INT32_MIN : static_cast<int32_t>(left);
    } else {
        idleLeft = blockSizeInt;  // the first idle block itself does not count
        idleCounting = 1;
    }
    if (idleLeft > 0 || EventsPending()) return;

    idleCounting = 0;
    const uint32_t clock = SampleClock();
    sendOutputStatus(20, clock, ST_ONE_CHANGE);
    sendOutputStatus(21, clock, ST_ONE_CHANGE);
    if (isOwner.load(std::memory_order_relaxed) != 0) {
        sendOutputStatus(23, clock, ST_ONE_CHANGE);
        SetProcessFunction(static_cast<SE1Module_base::ProcessFunction>(&SamplerModule::processAsleep));
    } else {
        if (fromSteady) sendOutputStatus(23, clock, ST_ONE_CHANGE);
        CallHost(HC_SLEEP);
    }
}

void SamplerModule::processAsleep(int32_t bufferOffset, int32_t sampleFrames) {
    FrameLoopRounding rounding;
    collectFileOutcome();
    adoptPendingRecording();
    if (sampleFrames <= 0 || !pinBuffersReady()) return;

    const bool autoRecOn = pinAutoRec == 1;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        const int32_t k = bufferOffset + i;
        const float gate = pinGate[k];
        const bool gateRises = gate > 0.0f && lastGatePin == 0.0f && sampleLength > kShortestPlayable;
        const bool takeWanted = pinRecord[k] > 0.0f && (isLoud(pinLeftIn[k]) || !autoRecOn);
        if (gateRises || takeWanted) {
            SetProcessFunction(static_cast<SE1Module_base::ProcessFunction>(&SamplerModule::processOwner));
            lastGatePin = 0.0f;
            processOwner(bufferOffset, sampleFrames);
            const uint32_t clock = SampleClock();
            sendOutputStatus(20, clock, ST_STREAMING);
            sendOutputStatus(21, clock, ST_STREAMING);
            sendOutputStatus(23, clock, ST_STREAMING);
            return;
        }
        lastGatePin = gate;
    }
    // Still asleep: no output is written.
}
