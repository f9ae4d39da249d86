// The full frame loops: per frame, decide Idle, Recording or Playing, restart
// on a rising Gate, play on through the release time, and drive the outputs.
//
// [audio thread] Called from the process functions, which set the frame
// loops' rounding.

#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "engine/PlayheadSteps.h"
#include "engine/PlayingRun.h"
#include "engine/SamplerModule.h"

namespace {

using playhead::ReadKind;

// At most kRunFrames frames are looked at per call of playing() (the caller
// comes back for more), so a block whose frames take turns never makes it
// look ahead over and over.
constexpr int32_t kRunFrames = 256;

// Whether this voice's frames skip the region step (a file attached, Edit
// Off) and would work the fade out as it stands: then a frame whose Start
// Point, Read Pos and Crossfade stay simply plays, whatever the Loop Point
// and End Point pins do, as the region step that would read them is skipped.
inline bool regionStepSkipped(const SamplerModule& v) {
    if (v.pinEdit != 0 || v.sampleFile == nullptr) return false;
    const SamplerModule::FadeInputs& f = v.fadeInputs;
    return f.length == v.sampleLength && f.start == v.startPoint && f.loop == v.loopPoint && f.end == v.endPoint &&
           f.mode == v.pinCrossfadeMode && f.value == v.lastCrossfadePin;
}

// How far from `from` on the point pins stay at their last seen values (so
// the playhead moves by advance): all five, or without Loop Point and End
// Point where the region step is skipped; four frames at a time, then one by
// one, at most kRunFrames; known already when the caller came back after a
// Sync pulse (sameTo, which the caller clears when anything else ran).
int32_t pinsStay(const SamplerModule& v, int32_t bufferOffset, int32_t from, int32_t sampleFrames, bool regionSkipped,
                 int32_t& sameTo) {
    if (from < sameTo) return sameTo;
    const float* const startIn = v.pinStartPoint + bufferOffset;
    // Where they do not count, Start Point is compared in their place.
    const float* const loopIn = (regionSkipped ? v.pinStartPoint : v.pinLoopPoint) + bufferOffset;
    const float* const endIn = (regionSkipped ? v.pinStartPoint : v.pinEndPoint) + bufferOffset;
    const float* const readPosIn = v.pinReadPos + bufferOffset;
    const float* const crossfadeIn = v.pinCrossfade + bufferOffset;
    const int32_t end = sampleFrames - from < kRunFrames ? sampleFrames : from + kRunFrames;
    const float lastStart = v.lastStartPointPin;
    const float lastLoop = regionSkipped ? lastStart : v.lastLoopPointPin;
    const float lastEnd = regionSkipped ? lastStart : v.lastEndPointPin;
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
    sameTo = k;  // frame k, if any, moves the region or the read position
    return k;
}

// How far from `from` on (up to `end`) the owner's frames are those of a
// steady block: every gate up, Record 0 and Pitch/Speed at its last value,
// four frames at a time, then one by one. With the gate already up before
// `from` such frames neither restart nor count release, and their rate
// stays, so the steady runner plays them as the full one would.
int32_t steadyLike(const SamplerModule& v, int32_t bufferOffset, int32_t from, int32_t end) {
    if (!(v.lastGatePin > 0.0f)) return from;
    const float* const gateIn = v.pinGate + bufferOffset;
    const float* const recordIn = v.pinRecord + bufferOffset;
    const float* const pitchIn = v.pinPitch + bufferOffset;
    const float lastPitch = v.lastPitchPin;
    const __m128 zero = _mm_setzero_ps();
    const __m128 pitch4 = _mm_set1_ps(lastPitch);
    int32_t k = from;
    for (; k + 4 <= end; k += 4) {
        __m128 clear = _mm_and_ps(_mm_cmpgt_ps(_mm_loadu_ps(gateIn + k), zero),
                                  _mm_cmpeq_ps(_mm_loadu_ps(recordIn + k), zero));
        clear = _mm_and_ps(clear, _mm_cmpeq_ps(_mm_loadu_ps(pitchIn + k), pitch4));
        if (_mm_movemask_ps(clear) != 0xF) break;
    }
    while (k < end && gateIn[k] > 0.0f && recordIn[k] == 0.0f && pitchIn[k] == lastPitch) ++k;
    return k;
}

// Frames of a full loop from `from` on that simply play (playingRun): for
// the voice's loop mode and read, over the frames whose point pins stay, when
// what holds for a whole run holds: no restart pending, no take running, a
// length that plays and a read routine. Otherwise it does nothing and
// answers `from`.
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
    if (v.pinStartPoint[k] != v.lastStartPointPin || v.pinReadPos[k] != v.lastReadPosPin ||
        v.pinCrossfade[k] != v.lastCrossfadePin) {
        return from;
    }
    const bool regionSkipped = regionStepSkipped(v);
    if (!regionSkipped && (v.pinLoopPoint[k] != v.lastLoopPointPin || v.pinEndPoint[k] != v.lastEndPointPin)) {
        return from;
    }
    const int32_t end = pinsStay(v, bufferOffset, from, sampleFrames, regionSkipped, sameTo);
    if (end == from) return from;
    const int32_t mode = v.loopMode();
    const ReadKind read = playhead::readKindOf(v, mode);
    // The owner's frames that are those of a steady block (the usual case
    // with a file attached and Edit Off, whose blocks never pass the steady
    // test) go through the steady runner, which takes up no Pitch/Speed and
    // looks at no Gate or Record frame by frame; it needs what a steady
    // block needs: a region that plays and the read's buffers. It leaves
    // "# Samples (1000s)" and the full frames' state to its caller.
    int32_t steadyEnd = from;
    if (Owner && v.loopPoint < v.endPoint && v.pitchTable != nullptr && v.leftBuffer != nullptr &&
        (read == ReadKind::Mono || v.rightBuffer != nullptr)) {
        steadyEnd = steadyLike(v, bufferOffset, from, end);
    }
    int32_t runFrom = from;
    auto run = [&](auto modeTag, auto whoTag, int32_t to) {
        constexpr int32_t kMode = decltype(modeTag)::value;
        constexpr playhead::Runner kWho = decltype(whoTag)::value;
        constexpr bool kLoopOn = kMode == SamplerModule::LoopOn;
        // The seam is blended only with Loop On, and never in a paired read.
        const bool fade = kLoopOn && v.crossfadeActive != 0;
        switch (read) {
        case ReadKind::StereoPair:
            return playhead::playingRun<kWho, kMode, ReadKind::StereoPair, false>(v, bufferOffset, runFrom, to, pulse);
        case ReadKind::Stereo:
            return fade ? playhead::playingRun<kWho, kMode, ReadKind::Stereo, kLoopOn>(v, bufferOffset, runFrom, to, pulse)
                        : playhead::playingRun<kWho, kMode, ReadKind::Stereo, false>(v, bufferOffset, runFrom, to, pulse);
        default:
            return fade ? playhead::playingRun<kWho, kMode, ReadKind::Mono, kLoopOn>(v, bufferOffset, runFrom, to, pulse)
                        : playhead::playingRun<kWho, kMode, ReadKind::Mono, false>(v, bufferOffset, runFrom, to, pulse);
        }
    };
    auto byMode = [&](auto whoTag, int32_t to) {
        switch (mode) {
        case SamplerModule::LoopOn:
            return run(std::integral_constant<int32_t, SamplerModule::LoopOn>{}, whoTag, to);
        case SamplerModule::LoopAlternating:
            return run(std::integral_constant<int32_t, SamplerModule::LoopAlternating>{}, whoTag, to);
        default:
            return run(std::integral_constant<int32_t, SamplerModule::LoopOff>{}, whoTag, to);
        }
    };
    using Full = std::integral_constant<playhead::Runner, Owner ? playhead::Runner::Owner : playhead::Runner::Clone>;
    if (steadyEnd == from) return byMode(Full{}, end);
    runFrom = from + v.steadyPairsAhead(bufferOffset + from, steadyEnd - from);
    const int32_t played = runFrom == steadyEnd
                               ? steadyEnd
                               : byMode(std::integral_constant<playhead::Runner, playhead::Runner::Steady>{}, steadyEnd);
    if (played != from) {
        // What the full runner leaves besides: the frames' state and Samples.
        v.lastVoiceState = SamplerModule::Playing;
        float* const samplesOut = v.pinSamplesOut + bufferOffset;
        const float samples = v.samplesOutValue;
        const __m128 samples4 = _mm_set1_ps(samples);
        int32_t k = from;
        for (; k + 4 <= played; k += 4) _mm_storeu_ps(samplesOut + k, samples4);
        for (; k < played; ++k) samplesOut[k] = samples;
    }
    return played;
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

// Frames of a full loop from `from` on that play with a point pin moved
// (the region or the read position changes): gate up since the frame
// before, no restart pending, no take running and, on the owner, Record 0,
// so the general frame would only play them. Each takes the general frame's
// playing steps without its decisions; stops at the first frame that is
// anything else or whose point pins all stay (playing() takes those), and
// answers the first frame not done.
template <bool Owner>
int32_t movingFrames(SamplerModule& v, int32_t bufferOffset, int32_t from, int32_t sampleFrames, uint32_t clock) {
    const bool takeRuns = Owner ? v.recordingActive != 0 : false;
    if (v.retriggerPending != 0 || takeRuns || v.lastVoiceState == SamplerModule::Recording ||
        v.sampleLength <= SamplerModule::kShortestPlayable) {
        return from;
    }
    // Gate up before the first frame; each frame below has it up too.
    if (!(v.lastGatePin > 0.0f)) return from;
    // The pins in locals: stores through the outputs would otherwise make
    // the compiler load every pointer again in every frame. A frame that
    // sends the Sync pulse (a host call) is the run's last.
    const float* const gateIn = v.pinGate + bufferOffset;
    const float* const recordIn = v.pinRecord + bufferOffset;
    const float* const pitchIn = v.pinPitch + bufferOffset;
    const float* const startIn = v.pinStartPoint + bufferOffset;
    const float* const loopIn = v.pinLoopPoint + bufferOffset;
    const float* const endIn = v.pinEndPoint + bufferOffset;
    const float* const readPosIn = v.pinReadPos + bufferOffset;
    const float* const crossfadeIn = v.pinCrossfade + bufferOffset;
    float* const leftOut = v.pinLeftOut + bufferOffset;
    float* const rightOut = v.pinRightOut + bufferOffset;
    float* const syncOut = v.pinSync + bufferOffset;
    float* const readPosOut = v.pinReadPosOut + bufferOffset;
    float* const samplesOut = v.pinSamplesOut + bufferOffset;
    int32_t i = from;
    while (i < sampleFrames) {
        const float gate = gateIn[i];
        // Gate up now and before: it plays, does not restart and counts no release.
        if (!(gate > 0.0f)) break;
        if (Owner ? recordIn[i] != 0.0f : v.ownerRecordingActive() != 0) break;
        const float start = startIn[i];
        const float loop = loopIn[i];
        const float end = endIn[i];
        const float readPos = readPosIn[i];
        const float crossfade = crossfadeIn[i];
        if (end == v.lastEndPointPin && start == v.lastStartPointPin && loop == v.lastLoopPointPin &&
            readPos == v.lastReadPosPin && crossfade == v.lastCrossfadePin) {
            break;
        }
        // openFrame, but for the L and R outputs, written below in any case.
        v.outLeft = 0.0;
        v.outRight = 0.0;
        syncOut[i] = 0.0f;
        v.voiceState = SamplerModule::Playing;
        // playFrame's steps, the point pins known to have moved.
        if (playhead::readsAt(v.readPosition, v.lastRenderedPosition, v.loopPoint < v.endPoint, v.loopPoint,
                              v.wrapState)) {
            v.lastRenderedPosition = v.readPosition;
            if (v.readRoutine != nullptr) (v.*v.readRoutine)();
        }
        const float pitch = pitchIn[i];
        if (pitch != v.lastPitchPin) {
            v.lastPitchPin = pitch;
            v.setRateFromPitch(pitch);
        }
        v.lastCrossfadePin = crossfade;
        v.lastStartPointPin = start;
        v.updatePoints(start, end, loop, readPos, crossfade);
        const bool pulse = v.syncPending != 0;
        if (pulse) {
            v.pulseSync(bufferOffset + i, clock + static_cast<uint32_t>(i));
            v.syncPending = 0;
        }
        // closeFrame and the owner's outputs.
        v.lastVoiceState = SamplerModule::Playing;
        v.lastGatePin = gate;
        leftOut[i] = static_cast<float>(v.outLeft);
        rightOut[i] = static_cast<float>(v.outRight);
        if (Owner) {
            readPosOut[i] = playhead::framesOutput(v.readPosition);
            samplesOut[i] = v.samplesOutValue;
        }
        ++i;
        if (pulse) break;
    }
    return i;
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

void SamplerModule::processOwnerFull(int32_t bufferOffset, int32_t sampleFrames, int32_t first) {
    const uint32_t clock = SampleClock();
    const bool autoRecOn = pinAutoRec == 1;
    int32_t pinsSameTo = 0;  // see pinsStay
    for (int32_t i = first; i < sampleFrames; ++i) {
        // Frames that simply play go the fast way; the rest, one by one, below.
        const int32_t played = playAhead<true>(*this, bufferOffset, i, sampleFrames, clock, pinsSameTo);
        if (played != i) {
            i = played - 1;
            continue;
        }
        const int32_t moved = movingFrames<true>(*this, bufferOffset, i, sampleFrames, clock);
        if (moved != i) {
            i = moved - 1;
            pinsSameTo = 0;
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
    int32_t pinsSameTo = 0;  // see pinsStay
    for (int32_t i = 0; i < sampleFrames; ++i) {
        // Frames that simply play go the fast way; the rest, one by one, below.
        const int32_t played = playAhead<false>(*this, bufferOffset, i, sampleFrames, clock, pinsSameTo);
        if (played != i) {
            i = played - 1;
            continue;
        }
        pinsSameTo = 0;
        const int32_t moved = movingFrames<false>(*this, bufferOffset, i, sampleFrames, clock);
        if (moved != i) {
            i = moved - 1;
            continue;
        }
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
