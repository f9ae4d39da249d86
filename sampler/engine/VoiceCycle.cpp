// The full frame loops: per frame, decide Idle, Recording or Playing, restart
// on a rising Gate, play on through the release time, and drive the outputs.
//
// [audio thread] Called from the process functions, which set the frame
// loops' rounding.

#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "engine/FramePairs.h"
#include "engine/PlayheadSteps.h"
#include "engine/SamplerModule.h"

namespace {

using playhead::ReadKind;

// Frames of a full loop from `from` on that simply play: Playing without a
// restart, no take running or starting, the five point pins unchanged (so
// the playhead moves by advance), only Pitch/Speed and Gate free to change,
// which is what a modulated voice looks like. They run on the voice's state
// in locals, with the playhead's inline steps, and stop at the first frame
// that is anything else, before touching it, so the caller's general frame
// takes it from the very start. At most kRunFrames frames are looked at per
// call (the caller comes back for more), so a block whose frames take turns
// never makes this look ahead over and over. Answers the first frame not
// done; `pulse` is set when the last frame done raised a loop event, whose
// Sync pulse (a host call) the caller makes. A function of its own per loop
// mode, so that its loop has the registers to itself.
constexpr int32_t kRunFrames = 256;

template <bool Owner, int32_t Mode, ReadKind Read>
__attribute__((noinline)) int32_t playingRun(SamplerModule& v, int32_t bufferOffset, int32_t from,
                                             int32_t sampleFrames, bool& pulse, int32_t& sameTo) {
    pulse = false;
    const float* const startIn = v.pinStartPoint + bufferOffset;
    const float* const loopIn = v.pinLoopPoint + bufferOffset;
    const float* const endIn = v.pinEndPoint + bufferOffset;
    const float* const readPosIn = v.pinReadPos + bufferOffset;
    const float* const crossfadeIn = v.pinCrossfade + bufferOffset;

    // How far the point pins stay at their last seen values: four frames at
    // a time, then one by one; known already when the caller came back
    // after a Sync pulse (sameTo, which the caller clears when anything
    // else ran).
    int32_t end = sampleFrames - from < kRunFrames ? sampleFrames : from + kRunFrames;
    if (from < sameTo) {
        end = sameTo;
    } else {
        const float lastStart = v.lastStartPointPin;
        const float lastLoop = v.lastLoopPointPin;
        const float lastEnd = v.lastEndPointPin;
        const float lastReadPos = v.lastReadPosPin;
        const float lastCrossfade = v.lastCrossfadePin;
        const __m128 start4 = _mm_set1_ps(lastStart), loop4 = _mm_set1_ps(lastLoop), end4 = _mm_set1_ps(lastEnd),
                     readPos4 = _mm_set1_ps(lastReadPos), crossfade4 = _mm_set1_ps(lastCrossfade);
        int32_t k = from;
        for (; k + 4 <= end; k += 4) {
            __m128 same = _mm_and_ps(_mm_cmpeq_ps(_mm_loadu_ps(endIn + k), end4),
                                     _mm_cmpeq_ps(_mm_loadu_ps(startIn + k), start4));
            same = _mm_and_ps(same, _mm_cmpeq_ps(_mm_loadu_ps(loopIn + k), loop4));
            same = _mm_and_ps(same, _mm_cmpeq_ps(_mm_loadu_ps(readPosIn + k), readPos4));
            same = _mm_and_ps(same, _mm_cmpeq_ps(_mm_loadu_ps(crossfadeIn + k), crossfade4));
            if (_mm_movemask_ps(same) != 0xF) break;
        }
        while (k < end && endIn[k] == lastEnd && startIn[k] == lastStart && loopIn[k] == lastLoop &&
               readPosIn[k] == lastReadPos && crossfadeIn[k] == lastCrossfade) {
            ++k;
        }
        end = k;  // frame `end`, if any, moves the region or the read position
        sameTo = k;
    }
    if (end == from) return from;

    const float* const gateIn = v.pinGate + bufferOffset;
    const float* const recordIn = v.pinRecord + bufferOffset;
    const float* const leftIn = v.pinLeftIn + bufferOffset;
    const float* const pitchIn = v.pinPitch + bufferOffset;
    float* const leftOut = v.pinLeftOut + bufferOffset;
    float* const rightOut = v.pinRightOut + bufferOffset;
    float* const syncOut = v.pinSync + bufferOffset;
    float* const readPosOut = v.pinReadPosOut + bufferOffset;
    float* const samplesOut = v.pinSamplesOut + bufferOffset;
    const float* const left = v.leftBuffer;
    const float* const right = v.rightBuffer;
    const float* const pitchTable = v.pitchTable;
    const playhead::Room room(v.bufferFrames);
    constexpr bool stereo = Read != ReadKind::Mono;
    const bool blend = Read != ReadKind::StereoPair && Mode == SamplerModule::LoopOn && v.crossfadeActive != 0;
    const bool autoRecOn = v.pinAutoRec == 1;
    const float level = v.autoRecStartLevel();
    const double startPoint = v.startPoint;
    const double loopPoint = v.loopPoint;
    const double endPoint = v.endPoint;
    const bool regionPlays = loopPoint < endPoint;
    const int32_t releaseSamples = v.releaseSamples;
    const float samples = v.samplesOutValue;

    playhead::Motion motion = playhead::motionOf(v);
    double rendered = v.lastRenderedPosition;
    float rate = v.playbackRate;
    double wideRate = rate;
    float lastPitch = v.lastPitchPin;
    int32_t releaseLeft = v.releaseLeft;
    float lastGate = v.lastGatePin;
    int32_t lastState = v.lastVoiceState;
    __m128d out = _mm_set_pd(v.outRight, v.outLeft);

    // Frames that simply play go in pairs, Pitch/Speed taken up frame by frame.
    const bool pairsPlay = regionPlays && pitchTable != nullptr && left != nullptr && (!stereo || right != nullptr);
    playhead::PairRun pairs{left, right, leftOut, rightOut, syncOut, Owner ? readPosOut : nullptr,
                            Owner ? samplesOut : nullptr, gateIn, Owner ? recordIn : nullptr, pitchIn, pitchTable,
                            startPoint, loopPoint, endPoint, v.forwardFadeStart, v.reverseFadeEnd,
                            static_cast<double>(room.frames - 1), SamplerModule::NotWrapped, 1.0f, samples,
                            0.0, 0.0, 0.0f, 0.0f, 0.0f, _mm_setzero_pd()};
    constexpr bool kMono = Read == ReadKind::Mono;

    int32_t i = from;
    for (; i < end; ++i) {
        if (playhead::standsStill<Mode>(motion, rendered)) {
            pairs.position = motion.position;
            pairs.lastPitch = lastPitch;
            pairs.lastGate = lastGate;
            pairs.lastOut = out;
            const int32_t stood = playhead::standingFrames<true>(pairs, i, end);
            if (stood != i) {
                lastGate = pairs.lastGate;
                out = pairs.lastOut;
                lastState = SamplerModule::Playing;
                i = stood;
                if (i >= end) break;
            }
        }
        if (pairsPlay && playhead::pairsMayStart<Mode>(pairs, motion, rendered, rate, blend)) {
            pairs.position = motion.position;
            pairs.wrapState = motion.wrapState;
            pairs.alternateSign = motion.alternateSign;
            pairs.rendered = rendered;
            pairs.rate = rate;
            pairs.lastPitch = lastPitch;
            pairs.lastGate = lastGate;
            pairs.lastOut = out;
            const int32_t paired = blend ? playhead::framePairs<Mode, kMono, Mode == SamplerModule::LoopOn, true>(pairs, i, end)
                                         : playhead::framePairs<Mode, kMono, false, true>(pairs, i, end);
            if (paired != i) {
                motion.position = pairs.position;
                rendered = pairs.rendered;
                rate = pairs.rate;
                wideRate = rate;
                lastPitch = pairs.lastPitch;
                lastGate = pairs.lastGate;
                out = pairs.lastOut;
                lastState = SamplerModule::Playing;
                i = paired;
                if (i >= end) break;
            }
        }

        const float gate = gateIn[i];
        if (Owner) {
            // A take that starts now: Record up, and AutoRec Off or a loud input.
            if (recordIn[i] != 0.0f && (!autoRecOn || leftIn[i] < -level || leftIn[i] > level)) break;
        }
        const int32_t release =
            playhead::releaseAfter(lastState == SamplerModule::Playing, gate, lastGate, releaseSamples, releaseLeft);
        if (!(gate > 0.0f || release > 0)) break;     // not playing
        if (gate != 0.0f && lastGate <= 0.0f) break;  // a restart

        // The frame plays: read, rate, move, outputs.
        releaseLeft = release;
        syncOut[i] = 0.0f;
        out = _mm_setzero_pd();
        if (playhead::readsAt(motion.position, rendered, regionPlays, loopPoint, motion.wrapState)) {
            rendered = motion.position;
            out = playhead::readFrame<Read>(v, left, right, room, motion.position, motion.wrapState, rate, blend);
        }
        const float pitch = pitchIn[i];
        if (pitch != lastPitch) {
            lastPitch = pitch;
            rate = playhead::rateFromPitch(pitchTable, pitch);
            wideRate = rate;
        }
        playhead::advance(Mode, motion, rate, wideRate, startPoint, loopPoint, endPoint);

        lastState = SamplerModule::Playing;
        lastGate = gate;
        playhead::storeFrame(leftOut, rightOut, i, out);
        if (Owner) {
            readPosOut[i] = playhead::framesOutput(motion.position);
            samplesOut[i] = samples;
        }
        if (motion.syncPending != 0) {
            pulse = true;
            ++i;
            break;
        }
    }
    if (i == from) return from;

    playhead::keepMotion(v, motion);
    v.lastRenderedPosition = rendered;
    v.playbackRate = rate;
    v.lastPitchPin = lastPitch;
    v.releaseLeft = releaseLeft;
    v.lastGatePin = lastGate;
    v.voiceState = SamplerModule::Playing;
    v.lastVoiceState = lastState;
    v.outLeft = _mm_cvtsd_f64(out);
    v.outRight = _mm_cvtsd_f64(_mm_unpackhi_pd(out, out));
    return i;
}

// playingRun for the voice's loop mode, when what holds for a whole run
// holds: no restart pending, no take running, a length that plays and a
// read routine. Otherwise it does nothing and answers `from`.
template <bool Owner>
int32_t playing(SamplerModule& v, int32_t bufferOffset, int32_t from, int32_t sampleFrames, bool& pulse,
                int32_t& sameTo) {
    pulse = false;
    const bool takeRuns = Owner ? v.recordingActive != 0 : v.ownerRecordingActive() != 0;
    if (v.retriggerPending != 0 || takeRuns || v.sampleLength <= SamplerModule::kShortestPlayable ||
        !(v.readRoutine == &SamplerModule::readStereo || v.readRoutine == &SamplerModule::readMono)) {
        return from;
    }
    // A frame that moves the region or the read position is never one of them.
    const int32_t k = bufferOffset + from;
    if (v.pinLoopPoint[k] != v.lastLoopPointPin || v.pinEndPoint[k] != v.lastEndPointPin ||
        v.pinStartPoint[k] != v.lastStartPointPin || v.pinReadPos[k] != v.lastReadPosPin ||
        v.pinCrossfade[k] != v.lastCrossfadePin) {
        return from;
    }
    const int32_t mode = v.loopMode();
    const ReadKind read = playhead::readKindOf(v, mode);
    auto run = [&](auto modeTag) {
        constexpr int32_t kMode = decltype(modeTag)::value;
        switch (read) {
        case ReadKind::StereoPair:
            return playingRun<Owner, kMode, ReadKind::StereoPair>(v, bufferOffset, from, sampleFrames, pulse, sameTo);
        case ReadKind::Stereo:
            return playingRun<Owner, kMode, ReadKind::Stereo>(v, bufferOffset, from, sampleFrames, pulse, sameTo);
        default:
            return playingRun<Owner, kMode, ReadKind::Mono>(v, bufferOffset, from, sampleFrames, pulse, sameTo);
        }
    };
    switch (mode) {
    case SamplerModule::LoopOn:
        return run(std::integral_constant<int32_t, SamplerModule::LoopOn>{});
    case SamplerModule::LoopAlternating:
        return run(std::integral_constant<int32_t, SamplerModule::LoopAlternating>{});
    default:
        return run(std::integral_constant<int32_t, SamplerModule::LoopOff>{});
    }
}

// Frames from `i` on that simply play (see playingRun), with the Sync pulse
// of the last one when it raised a loop event; answers the first frame not
// done.
template <bool Owner>
int32_t playAhead(SamplerModule& v, int32_t bufferOffset, int32_t i, int32_t sampleFrames, uint32_t clock,
                  int32_t& sameTo) {
    bool pulse = false;
    const int32_t played = playing<Owner>(v, bufferOffset, i, sampleFrames, pulse, sameTo);
    if (pulse) {
        v.pulseSync(bufferOffset + played - 1, clock + static_cast<uint32_t>(played - 1));
        v.syncPending = 0;
    }
    return played;
}

}  // namespace

void SamplerModule::countRelease(float gate) {
    releaseLeft = playhead::releaseAfter(lastVoiceState == Playing, gate, lastGatePin, releaseSamples, releaseLeft);
}

void SamplerModule::openFrame(int32_t k) {
    outLeft = 0.0;
    outRight = 0.0;
    pinLeftOut[k] = 0.0f;
    pinRightOut[k] = 0.0f;
    pinSync[k] = 0.0f;
}

void SamplerModule::closeFrame(int32_t k, float gate) {
    lastVoiceState = voiceState;
    lastGatePin = gate;
    pinLeftOut[k] = static_cast<float>(outLeft);
    pinRightOut[k] = static_cast<float>(outRight);
}

void SamplerModule::endFullBlock(int32_t sampleFrames) {
    if (voiceState != Idle) {
        idleCounting = 0;
    } else {
        idleBookkeeping(sampleFrames, false);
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
    // Backward play without looping starts at the end. Only a negative value
    // plays backwards: 0 V plays forwards at 1/32 (and a NaN at 1.0), and
    // starting those at the end would finish the pass at once.
    readPosition = (!(pinPitch[index] < 0.0f) || loopMode() != LoopOff) ? startPoint : endPoint;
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
    int32_t pinsSameTo = 0;  // see playingRun
    for (int32_t i = 0; i < sampleFrames; ++i) {
        // Frames that simply play go the fast way; the rest, one by one, below.
        const int32_t played = playAhead<true>(*this, bufferOffset, i, sampleFrames, clock, pinsSameTo);
        if (played != i) {
            i = played - 1;
            continue;
        }
        if (lastVoiceState == Recording) {
            const int32_t recorded = replaceTakeRun(bufferOffset, i, sampleFrames);
            if (recorded != i) {
                i = recorded - 1;
                pinsSameTo = 0;
                continue;
            }
        }
        pinsSameTo = 0;
        const int32_t k = bufferOffset + i;
        const uint32_t frameClock = clock + static_cast<uint32_t>(i);
        openFrame(k);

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

        if (lastVoiceState == Recording && voiceState != Recording) {
            if (recordingActive != 0) {
                finishTake();
            } else {
                // A take left unfinished (Rec Mode Replace arrived during it)
                // ends here too: a full buffer must not stop every later take.
                bufferFull = 0;
            }
        }

        if (voiceState == Recording) {
            recordFrame(k, frameClock);
        } else if (voiceState == Playing) {
            if (retriggerPending != 0) {
                samplesOutValue = playhead::framesOutput(sampleLength);
                sendOutputStatus(24, frameClock, ST_ONE_CHANGE);
                sendOutputStatus(20, clock, ST_STREAMING);
                sendOutputStatus(21, clock, ST_STREAMING);
                sendOutputStatus(23, clock, ST_STREAMING);
                restartPlayback(k, frameClock);
            }
            playFrame(k, frameClock);
        }

        closeFrame(k, gate);
        pinReadPosOut[k] = playhead::framesOutput(readPosition);
        pinSamplesOut[k] = samplesOutValue;
    }
    endFullBlock(sampleFrames);
}

void SamplerModule::processCloneFull(int32_t bufferOffset, int32_t sampleFrames) {
    const int32_t ownerLength = ownerSampleLength();
    if (sampleLength != ownerLength) {
        sampleLength = ownerLength;
        lastEndPointPin = -1.0f;  // the region follows the new length
    }
    const uint32_t clock = SampleClock();
    int32_t pinsSameTo = 0;  // see playingRun
    for (int32_t i = 0; i < sampleFrames; ++i) {
        // Frames that simply play go the fast way; the rest, one by one, below.
        const int32_t played = playAhead<false>(*this, bufferOffset, i, sampleFrames, clock, pinsSameTo);
        if (played != i) {
            i = played - 1;
            continue;
        }
        pinsSameTo = 0;
        const int32_t k = bufferOffset + i;
        const uint32_t frameClock = clock + static_cast<uint32_t>(i);
        openFrame(k);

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

        closeFrame(k, gate);
    }
    endFullBlock(sampleFrames);
}
