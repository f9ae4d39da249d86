// Runs of frames that simply play: the one loop through which a voice plays
// its recording in every loop mode, for the steady blocks (SteadyFrames.cpp)
// and for the full loop (VoiceCycle.cpp) alike. Pairs of frames go through
// framePairs, a Loop Off voice at its end through standingFrames, and every
// other frame that plays (a wrap, a turn, the seam) the one-frame way here.
//
// [audio thread] Frame-loop code, under the frame loops' rounding.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "engine/FramePairs.h"
#include "engine/ModulatedPairs.h"
#include "engine/PlayheadSteps.h"
#include "engine/SamplerModule.h"

namespace playhead {

// Who plays the run. Steady: a steady block in which every frame plays
// (every gate up, Pitch/Speed and the point pins as they were, a length and
// a region that play, the read's buffers there), owner or clone. Releasing:
// any other steady block with a region that plays, whose frames play
// through the release or go idle as Gate says, one by one, with any read.
// Owner and Clone: the full loop's frames with Gate and Pitch/Speed free to
// change and the point pins as they were; they stop at the first frame that
// does not simply play (not playing, a restart, a take that starts).
enum class Runner { Steady, Releasing, Owner, Clone };

// Frames `from` up to `end` that simply play (Releasing: or are idle), on
// the voice's state in locals; a frame that is anything else stops the run
// before it is touched, so the caller's general frame takes it from the very
// start. Answers the first frame not done; `pulse` is set when the last
// frame done raised a loop event, whose Sync pulse (a host call) the caller
// makes. A steady run writes Read Pos for owner and clone alike and leaves
// Samples and the last full frame's state (lastVoiceState) to its block; a
// full one writes Read Pos and Samples for the owner. Fade: a Loop On voice
// whose crossfade is active, read channel by channel. A function of its own
// per runner, loop mode, read and fade, so that its loop has the registers
// to itself.
template <Runner Who, int32_t Mode, ReadKind Read, bool Fade>
__attribute__((noinline)) int32_t playingRun(SamplerModule& v, int32_t bufferOffset, int32_t from, int32_t end,
                                             bool& pulse) {
    pulse = false;
    constexpr bool kFull = Who == Runner::Owner || Who == Runner::Clone;
    constexpr bool kReleasing = Who == Runner::Releasing;
    // Releasing frames go one by one.
    constexpr bool kPairs = !kReleasing;
    constexpr bool kMono = Read == ReadKind::Mono;
    constexpr bool stereo = !kMono;
    const float* const gateIn = v.pinGate + bufferOffset;
    const float* const recordIn = v.pinRecord + bufferOffset;
    const float* const leftIn = v.pinLeftIn + bufferOffset;
    const float* const pitchIn = v.pinPitch + bufferOffset;
    float* const leftOut = v.pinLeftOut + bufferOffset;
    float* const rightOut = v.pinRightOut + bufferOffset;
    float* const syncOut = v.pinSync + bufferOffset;
    float* const readPosOut = Who != Runner::Clone ? v.pinReadPosOut + bufferOffset : nullptr;
    float* const samplesOut = Who == Runner::Owner ? v.pinSamplesOut + bufferOffset : nullptr;
    const float* const left = v.leftBuffer;
    const float* const right = v.rightBuffer;
    const float* const pitchTable = v.pitchTable;
    const Room room(v.bufferFrames);
    static_assert(!Fade || (Mode == SamplerModule::LoopOn && Read != ReadKind::StereoPair),
                  "the seam is blended only with Loop On, and never in a paired read");
    const bool autoRecOn = v.pinAutoRec == 1;
    const float level = v.autoRecStartLevel();
    const double startPoint = v.startPoint;
    const double loopPoint = v.loopPoint;
    const double endPoint = v.endPoint;
    // A steady run's region plays.
    const bool regionPlays = !kFull || loopPoint < endPoint;
    const int32_t releaseSamples = v.releaseSamples;
    const float samples = v.samplesOutValue;

    Motion motion = motionOf(v);
    double rendered = v.lastRenderedPosition;
    float rate = v.playbackRate;
    double wideRate = rate;
    float lastPitch = v.lastPitchPin;
    int32_t releaseLeft = v.releaseLeft;
    float lastGate = v.lastGatePin;
    int32_t lastState = v.lastVoiceState;
    int32_t state = v.voiceState;
    __m128d out = _mm_set_pd(v.outRight, v.outLeft);
    // Releasing: the release counts where the last full frame played; a
    // clone here keeps playing through an overdub on the owner.
    const bool releaseCounts = lastState == SamplerModule::Playing;
    const bool lengthPlays = kReleasing && v.ownerSampleLength() > SamplerModule::kShortestPlayable;

    // Frames that simply play go in pairs; a full run takes Pitch/Speed up
    // frame by frame, from the pitch table.
    const bool pairsPlay = !kFull || (regionPlays && pitchTable != nullptr && left != nullptr &&
                                      (!stereo || right != nullptr));
    // Field by field: as one aggregate the compiler clears the whole record
    // with a string store first, which costs a short block more than its
    // pairs' tests.
    PairRun pairs;
    pairs.left = left;
    pairs.right = right;
    pairs.leftOut = leftOut;
    pairs.rightOut = rightOut;
    pairs.syncOut = syncOut;
    pairs.readPosOut = readPosOut;
    pairs.samplesOut = samplesOut;
    pairs.gateIn = kFull ? gateIn : nullptr;
    pairs.recordIn = Who == Runner::Owner ? recordIn : nullptr;
    pairs.pitchIn = kFull ? pitchIn : nullptr;
    pairs.pitchTable = kFull ? pitchTable : nullptr;
    pairs.startPoint = startPoint;
    pairs.loopPoint = loopPoint;
    pairs.endPoint = endPoint;
    pairs.forwardFadeStart = v.forwardFadeStart;
    pairs.reverseFadeEnd = v.reverseFadeEnd;
    pairs.fadeLength = v.crossfadeLength;
    pairs.fadeSlope = v.crossfadeSlope;
    pairs.withNext = static_cast<double>(room.frames - 1);
    pairs.wrapState = SamplerModule::NotWrapped;
    pairs.alternateSign = 1.0f;
    pairs.samples = samples;
    pairs.position = 0.0;
    pairs.rendered = 0.0;
    pairs.rate = rate;
    pairs.lastPitch = lastPitch;
    pairs.lastGate = lastGate;
    pairs.lastOut = _mm_setzero_pd();

    int32_t i = from;
    for (; i < end; ++i) {
        if (kPairs && standsStill<Mode>(motion, rendered)) {
            pairs.position = motion.position;
            if (kFull) {
                pairs.lastPitch = lastPitch;
                pairs.lastGate = lastGate;
            }
            const int32_t stood = standingFrames<kFull>(pairs, i, end);
            if (stood != i) {
                out = pairs.lastOut;
                if (kFull) {
                    lastGate = pairs.lastGate;
                    lastState = SamplerModule::Playing;
                }
                i = stood;
                if (i >= end) break;
            }
        }
        if (kPairs && pairsPlay && pairsMayStart<Mode>(pairs, motion, rendered, rate, Fade)) {
            // A steady run's rate, Pitch/Speed and Gate stay as the pairs
            // were given them.
            pairs.position = motion.position;
            pairs.wrapState = motion.wrapState;
            pairs.alternateSign = motion.alternateSign;
            pairs.rendered = rendered;
            pairs.lastOut = out;
            if (kFull) {
                pairs.rate = rate;
                pairs.lastPitch = lastPitch;
                pairs.lastGate = lastGate;
            }
            const int32_t paired = kFull ? modulatedPairs<Mode, kMono, Fade>(pairs, i, end)
                                         : framePairs<Mode, kMono, Fade>(pairs, i, end);
            if (paired != i) {
                motion.position = pairs.position;
                rendered = pairs.rendered;
                out = pairs.lastOut;
                if (kFull) {
                    rate = pairs.rate;
                    wideRate = rate;
                    lastPitch = pairs.lastPitch;
                    lastGate = pairs.lastGate;
                    lastState = SamplerModule::Playing;
                }
                i = paired;
                if (i >= end) break;
            }
        }

        float gate = 0.0f;
        if (kFull) {
            gate = gateIn[i];
            if (Who == Runner::Owner) {
                // A take that starts now: Record up, and AutoRec Off or a loud input.
                if (recordIn[i] != 0.0f && (!autoRecOn || leftIn[i] < -level || leftIn[i] > level)) break;
            }
            const int32_t release =
                releaseAfter(lastState == SamplerModule::Playing, gate, lastGate, releaseSamples, releaseLeft);
            if (!(gate > 0.0f || release > 0)) break;     // not playing
            if (gate != 0.0f && lastGate <= 0.0f) break;  // a restart
            releaseLeft = release;
        }
        bool plays = true;
        if (kReleasing) {
            gate = gateIn[i];
            releaseLeft = releaseAfter(releaseCounts, gate, lastGate, releaseSamples, releaseLeft);
            plays = (gate > 0.0f || releaseLeft > 0) && lengthPlays;
            state = plays ? SamplerModule::Playing : SamplerModule::Idle;
        }

        // The frame plays: read, rate, move, outputs; an idle one is silent.
        syncOut[i] = 0.0f;
        out = _mm_setzero_pd();
        if (plays) {
            if (readsAt(motion.position, rendered, regionPlays, loopPoint, motion.wrapState)) {
                rendered = motion.position;
                out = readFrame<Read>(v, left, right, room, motion.position, motion.wrapState, rate, Fade);
            }
            if (kFull) {
                const float pitch = pitchIn[i];
                if (pitch != lastPitch) {
                    lastPitch = pitch;
                    rate = rateFromPitch(pitchTable, pitch);
                    wideRate = rate;
                }
            }
            advance(Mode, motion, rate, wideRate, startPoint, loopPoint, endPoint);
        }

        if (kFull) lastState = SamplerModule::Playing;
        if (kFull || kReleasing) lastGate = gate;
        storeFrame(leftOut, rightOut, i, out);
        if (Who != Runner::Clone) readPosOut[i] = framesOutput(motion.position);
        if (Who == Runner::Owner) samplesOut[i] = samples;
        if (plays && motion.syncPending != 0) {
            pulse = true;
            ++i;
            break;
        }
    }
    if (i == from) return from;

    keepMotion(v, motion);
    v.lastRenderedPosition = rendered;
    v.outLeft = _mm_cvtsd_f64(out);
    v.outRight = _mm_cvtsd_f64(_mm_unpackhi_pd(out, out));
    v.voiceState = kReleasing ? state : SamplerModule::Playing;
    if (kFull) {
        v.playbackRate = rate;
        v.lastPitchPin = lastPitch;
        v.lastVoiceState = lastState;
    }
    if (kFull || kReleasing) {
        v.releaseLeft = releaseLeft;
        v.lastGatePin = lastGate;
    } else {
        v.lastGatePin = gateIn[i - 1];
    }
    return i;
}

}  // namespace playhead
