// The frames of a steady block (processSteady): controls unchanged since the
// last full frame, so there is no restart, rate, region or recording work,
// only the gate, the release, reading and moving the playhead, and the
// outputs. The loop mode, the read routine and the crossfade hold for the
// whole block, so each combination has a loop of its own; the usual playing
// voice (stereo, Loop On, every gate up) has the fastest one.
//
// [audio thread] Frame-loop code: it runs inside the process functions,
// under the frame loops' rounding (FrameLoopRounding). No allocation, lock or
// system call; the one call out is the Sync pulse's host call.

#include <emmintrin.h>

#include <type_traits>

#include "engine/PlayheadSteps.h"
#include "engine/SamplerModule.h"

namespace {

constexpr double kFramesToOutput = 0.0001;

// How a steady loop reads a frame: not at all (no read routine), readMono,
// readStereo channel by channel, or readStereo with both channels in one
// pair of lanes (both buffers there, no seam to blend).
enum class ReadKind : int32_t { None = 0, Mono = 1, Stereo = 2, StereoPair = 3 };

// The steady frames of one block for one loop mode, read routine and
// crossfade. The voice's playhead, release and gate state live in locals for
// the block and go back into the voice at its end: stores to the output pins
// could otherwise be the voice's own float fields as far as the compiler
// knows, and every frame would reload them. The loop over the frames makes
// no call; a loop event leaves it for the Sync pulse (a host call, which
// would make every value live across it go through memory) and comes back.
template <int32_t Mode, ReadKind Read, bool Blend>
void steadyFrames(SamplerModule& voice, int32_t bufferOffset, int32_t sampleFrames, uint32_t clock) {
    // The pins from the block's first frame on.
    const float* const gateIn = voice.pinGate + bufferOffset;
    float* const leftOut = voice.pinLeftOut + bufferOffset;
    float* const rightOut = voice.pinRightOut + bufferOffset;
    float* const syncOut = voice.pinSync + bufferOffset;
    float* const readPosOut = voice.pinReadPosOut + bufferOffset;
    const float* const left = voice.leftBuffer;
    const float* const right = voice.rightBuffer;
    const playhead::Room room(voice.bufferFrames);
    const float rate = voice.playbackRate;
    const double wideRate = rate;
    const double startPoint = voice.startPoint;
    const double loopPoint = voice.loopPoint;
    const double endPoint = voice.endPoint;
    const bool regionPlays = loopPoint < endPoint;
    // A clone here keeps playing through an overdub on the owner.
    const bool lengthPlays = voice.ownerSampleLength() > SamplerModule::kShortestPlayable;
    const bool releaseCounts = voice.lastVoiceState == SamplerModule::Playing;

    playhead::Motion motion{voice.readPosition, voice.alternateSign, voice.wrapState, voice.syncPending};
    double rendered = voice.lastRenderedPosition;
    // outLeft in lane 0, outRight in lane 1.
    __m128d out = _mm_set_pd(voice.outRight, voice.outLeft);
    int32_t releaseLeft = voice.releaseLeft;
    int32_t state = voice.voiceState;
    float lastGate = voice.lastGatePin;

    int32_t i = 0;
    while (i < sampleFrames) {
        int32_t pulseAt = -1;
        for (; i < sampleFrames; ++i) {
            // Silence unless the frame reads; L and R are written once, at
            // the frame's end.
            out = _mm_setzero_pd();
            syncOut[i] = 0.0f;

            const float gate = gateIn[i];
            if (releaseCounts && gate == 0.0f) {
                if (lastGate != 0.0f) {
                    releaseLeft = voice.releaseSamples;  // the gate has just fallen
                } else if (releaseLeft > INT32_MIN) {
                    --releaseLeft;
                }
            }
            bool pulse = false;
            if ((gate > 0.0f || releaseLeft > 0) && lengthPlays) {
                state = SamplerModule::Playing;
                // The read rule: a playhead that stands still is silent.
                if (motion.position != rendered &&
                    (regionPlays ||
                     (motion.position < loopPoint && motion.wrapState == SamplerModule::NotWrapped))) {
                    rendered = motion.position;
                    if (Read != ReadKind::None) {
                        // One position for both channels.
                        const playhead::ReadPoint at = playhead::readPoint(room, motion.position);
                        if (Read == ReadKind::StereoPair) {
                            out = playhead::interpolatePair(left, right, at);
                        } else {
                            double l = playhead::interpolateAt(left, at);
                            double r = Read == ReadKind::Stereo ? playhead::interpolateAt(right, at) : 0.0;
                            if (Blend) {
                                playhead::blendLoopSeam(voice, motion.position, motion.wrapState, rate, l, r,
                                                        Read == ReadKind::Stereo);
                            }
                            out = _mm_set_pd(Read == ReadKind::Stereo ? r : l, l);
                        }
                    }
                }
                playhead::advance(Mode, motion, rate, wideRate, startPoint, loopPoint, endPoint);
                pulse = motion.syncPending != 0;
            } else {
                state = SamplerModule::Idle;
            }

            lastGate = gate;
            const __m128 outputs = _mm_cvtpd_ps(out);
            _mm_store_ss(leftOut + i, outputs);
            _mm_store_ss(rightOut + i, _mm_shuffle_ps(outputs, outputs, 1));
            readPosOut[i] = static_cast<float>(static_cast<float>(motion.position) * kFramesToOutput);
            if (pulse) {
                pulseAt = i++;
                break;
            }
        }
        if (pulseAt >= 0) {
            voice.pulseSync(bufferOffset + pulseAt, clock + static_cast<uint32_t>(pulseAt));
            motion.syncPending = 0;
        }
    }

    voice.readPosition = motion.position;
    voice.alternateSign = motion.alternateSign;
    voice.wrapState = motion.wrapState;
    voice.syncPending = motion.syncPending;
    voice.lastRenderedPosition = rendered;
    voice.outLeft = _mm_cvtsd_f64(out);
    voice.outRight = _mm_cvtsd_f64(_mm_unpackhi_pd(out, out));
    voice.releaseLeft = releaseLeft;
    voice.voiceState = state;
    voice.lastGatePin = lastGate;
}

// Two neighbouring frames of a channel in lanes 0 and 1.
inline __m128 framePair(const float* frame) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame)));
}

// Whether every one of `frames` gate values is above 0 (a NaN is not).
bool gatesUp(const float* gate, int32_t frames) {
    const __m128 zero = _mm_setzero_ps();
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        if (_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(gate + i), zero)) != 0xF) return false;
    }
    for (; i < frames; ++i) {
        if (!(gate[i] > 0.0f)) return false;
    }
    return true;
}

// What a run of stereo frame pairs works with (see pairRun).
struct PairRun {
    const float* left;      // the recording
    const float* right;
    float* leftOut;         // the output pins from the block's first frame on
    float* rightOut;
    float* syncOut;
    float* readPosOut;
    double loopPoint;
    double endPoint;
    double wideRate;        // playbackRate, widened
    double withNext;        // below this a read has frame n + 1 in the room too
    double position;        // readPosition, in and out
    double rendered;        // lastRenderedPosition, in and out
    __m128d lastOut;        // outLeft, outRight of the last frame written, out
};

// Frames i, i + 1, ... in pairs while both frames of a pair play inside the
// loop (Loop On, every gate up, the region playing): each frame reads where
// the playhead stands and moves it by the rate, advance's first case. Stops
// before `end` or before the first pair that is not such a pair, and answers
// where it stopped. Each lane computes exactly what the one-frame steps
// compute. A function of its own so that its loop has the registers to
// itself.
__attribute__((noinline)) int32_t pairRun(PairRun& run, int32_t i, int32_t end) {
    const float* const left = run.left;
    const float* const right = run.right;
    const double loopPoint = run.loopPoint;
    const double endPoint = run.endPoint;
    const double wideRate = run.wideRate;
    const __m128d withNext = _mm_set1_pd(run.withNext);
    const __m128d toOutput = _mm_set1_pd(kFramesToOutput);
    const __m128d zero = _mm_setzero_pd();
    double position = run.position;
    double rendered = run.rendered;
    __m128d lastOut = _mm_setzero_pd();  // taken only when a pair is done
    const int32_t from = i;
    for (; i + 1 < end; i += 2) {
        const double p0 = position;
        if (!(loopPoint < p0 && p0 < endPoint && p0 != rendered)) break;
        const double p1 = p0 + wideRate;
        if (!(loopPoint < p1 && p1 < endPoint && p1 != p0)) break;
        const __m128d positions = _mm_set_pd(p1, p0);
        // position > 0 ? position : 0 in both lanes, NaN and -0 giving +0.
        const __m128d p = _mm_max_pd(positions, zero);
        if (_mm_movemask_pd(_mm_cmplt_pd(p, withNext)) != 3) break;
        const double p2 = p1 + wideRate;

        const __m128i n = _mm_cvttpd_epi32(p);
        const __m128d f = _mm_sub_pd(p, _mm_cvtepi32_pd(n));
        const int32_t n0 = _mm_cvtsi128_si32(n);
        const int32_t n1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(n, 0x55));
        // Frames n and n + 1 of a channel in one load; then the lanes become
        // left of frame i, left of i + 1, right of i, right of i + 1, for
        // "here" and for "next".
        const __m128 lefts = _mm_unpacklo_ps(framePair(left + n0), framePair(left + n1));
        const __m128 rights = _mm_unpacklo_ps(framePair(right + n0), framePair(right + n1));
        const __m128 here = _mm_movelh_ps(lefts, rights);
        const __m128 next = _mm_movehl_ps(rights, lefts);
        const __m128 step = _mm_sub_ps(next, here);
        const __m128d outLeft = _mm_add_pd(_mm_cvtps_pd(here), _mm_mul_pd(_mm_cvtps_pd(step), f));
        const __m128d outRight = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(here, here)),
                                            _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(step, step)), f));
        _mm_storel_pi(reinterpret_cast<__m64*>(run.leftOut + i), _mm_cvtpd_ps(outLeft));
        _mm_storel_pi(reinterpret_cast<__m64*>(run.rightOut + i), _mm_cvtpd_ps(outRight));
        _mm_storel_pi(reinterpret_cast<__m64*>(run.syncOut + i), _mm_setzero_ps());
        // "Read Pos (1000s)" from the positions after the moves.
        const __m128d moved = _mm_set_pd(p2, p1);
        _mm_storel_pi(reinterpret_cast<__m64*>(run.readPosOut + i),
                      _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_cvtpd_ps(moved)), toOutput)));
        lastOut = _mm_unpackhi_pd(outLeft, outRight);
        rendered = p1;
        position = p2;
    }
    run.position = position;
    run.rendered = rendered;
    if (i != from) run.lastOut = lastOut;
    return i;
}

// The steady frames of a block in which every frame plays (every gate up,
// a length that plays, a region that plays) for a stereo voice with both
// buffers there and no seam to blend: the usual playing voice. The read rule
// comes down to a playhead that moved. With Loop On the frames go in pairs
// through pairRun as long as both stay inside the loop; everything else (a
// wrap, the other loop modes) takes one frame the general way, and a loop
// event leaves the loop for the Sync pulse.
template <int32_t Mode>
void stereoPlaying(SamplerModule& voice, int32_t bufferOffset, int32_t sampleFrames, uint32_t clock) {
    float* const leftOut = voice.pinLeftOut + bufferOffset;
    float* const rightOut = voice.pinRightOut + bufferOffset;
    float* const syncOut = voice.pinSync + bufferOffset;
    float* const readPosOut = voice.pinReadPosOut + bufferOffset;
    const float* const left = voice.leftBuffer;
    const float* const right = voice.rightBuffer;
    const playhead::Room room(voice.bufferFrames);
    const float rate = voice.playbackRate;
    const double wideRate = rate;
    const double startPoint = voice.startPoint;
    const double loopPoint = voice.loopPoint;
    const double endPoint = voice.endPoint;

    PairRun pairs{left, right, leftOut, rightOut, syncOut, readPosOut, loopPoint, endPoint, wideRate,
                  static_cast<double>(room.frames - 1), voice.readPosition, voice.lastRenderedPosition,
                  _mm_set_pd(voice.outRight, voice.outLeft)};
    playhead::Motion motion{voice.readPosition, voice.alternateSign, voice.wrapState, voice.syncPending};

    int32_t i = 0;
    while (i < sampleFrames) {
        int32_t pulseAt = -1;
        while (i < sampleFrames) {
            if (Mode == SamplerModule::LoopOn) {
                pairs.position = motion.position;
                i = pairRun(pairs, i, sampleFrames);
                motion.position = pairs.position;
                if (i >= sampleFrames) break;
            }
            const double position = motion.position;
            syncOut[i] = 0.0f;
            const bool read = position != pairs.rendered;
            if (read) pairs.rendered = position;
            playhead::advance(Mode, motion, rate, wideRate, startPoint, loopPoint, endPoint);
            __m128d out = _mm_setzero_pd();
            if (read) out = playhead::interpolatePair(left, right, playhead::readPoint(room, position));
            const __m128 outputs = _mm_cvtpd_ps(out);
            _mm_store_ss(leftOut + i, outputs);
            _mm_store_ss(rightOut + i, _mm_shuffle_ps(outputs, outputs, 1));
            pairs.lastOut = out;
            readPosOut[i] = static_cast<float>(static_cast<float>(motion.position) * kFramesToOutput);
            if (motion.syncPending != 0) {
                pulseAt = i++;
                break;
            }
            ++i;
        }
        if (pulseAt >= 0) {
            voice.pulseSync(bufferOffset + pulseAt, clock + static_cast<uint32_t>(pulseAt));
            motion.syncPending = 0;
        }
    }

    voice.readPosition = motion.position;
    voice.alternateSign = motion.alternateSign;
    voice.wrapState = motion.wrapState;
    voice.syncPending = motion.syncPending;
    voice.lastRenderedPosition = pairs.rendered;
    voice.outLeft = _mm_cvtsd_f64(pairs.lastOut);
    voice.outRight = _mm_cvtsd_f64(_mm_unpackhi_pd(pairs.lastOut, pairs.lastOut));
    voice.voiceState = SamplerModule::Playing;
    voice.lastGatePin = voice.pinGate[bufferOffset + sampleFrames - 1];
}

}  // namespace

void SamplerModule::processSteady(int32_t bufferOffset, int32_t sampleFrames, const bool* gatesAllUp) {
    // lastVoiceState stays what the last full frame left.
    const uint32_t clock = SampleClock();
    const int32_t mode = loopMode();
    // The seam is blended only with Loop On.
    const bool blend = mode == LoopOn && crossfadeActive != 0;
    ReadKind read = ReadKind::None;
    if (readRoutine == &SamplerModule::readStereo) {
        read = !blend && leftBuffer != nullptr && rightBuffer != nullptr ? ReadKind::StereoPair : ReadKind::Stereo;
    } else if (readRoutine == &SamplerModule::readMono) {
        read = ReadKind::Mono;
    }
    // Every frame plays when every gate is up (release counts only where
    // Gate is 0), the length plays and the region does.
    const bool allPlay = read == ReadKind::StereoPair && sampleFrames > 0 && loopPoint < endPoint &&
                         ownerSampleLength() > kShortestPlayable &&
                         (gatesAllUp != nullptr ? *gatesAllUp : gatesUp(pinGate + bufferOffset, sampleFrames));

    auto run = [&](auto modeTag, auto readTag, auto blendTag) {
        if (decltype(readTag)::value == ReadKind::StereoPair && allPlay) {
            stereoPlaying<decltype(modeTag)::value>(*this, bufferOffset, sampleFrames, clock);
        } else {
            steadyFrames<decltype(modeTag)::value, decltype(readTag)::value, decltype(blendTag)::value>(
                *this, bufferOffset, sampleFrames, clock);
        }
    };
    auto byRead = [&](auto modeTag, auto blendTag) {
        switch (read) {
        case ReadKind::None:
            run(modeTag, std::integral_constant<ReadKind, ReadKind::None>{}, blendTag);
            break;
        case ReadKind::Mono:
            run(modeTag, std::integral_constant<ReadKind, ReadKind::Mono>{}, blendTag);
            break;
        case ReadKind::Stereo:
            run(modeTag, std::integral_constant<ReadKind, ReadKind::Stereo>{}, blendTag);
            break;
        case ReadKind::StereoPair:
            run(modeTag, std::integral_constant<ReadKind, ReadKind::StereoPair>{}, blendTag);
            break;
        }
    };
    using NoBlend = std::false_type;
    if (mode == LoopOn) {
        if (blend) {
            byRead(std::integral_constant<int32_t, LoopOn>{}, std::true_type{});
        } else {
            byRead(std::integral_constant<int32_t, LoopOn>{}, NoBlend{});
        }
    } else if (mode == LoopAlternating) {
        byRead(std::integral_constant<int32_t, LoopAlternating>{}, NoBlend{});
    } else {
        byRead(std::integral_constant<int32_t, LoopOff>{}, NoBlend{});
    }
    if (voiceState != Idle) {
        idleCounting = 0;
    } else {
        idleBookkeeping(sampleFrames, true);
    }
}

