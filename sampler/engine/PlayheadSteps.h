// The playhead's steps of one frame as inline code: reading a channel at a
// fractional position, blending the loop seam, and moving through a loop
// mode. The frame loops run them on values they keep in registers for a
// whole block; SamplerModule's own operations (Playhead.cpp, PlayRegion.cpp)
// run the very same code on the voice's fields, so there is one definition
// of each step.
//
// [audio thread] Frame-loop code: it computes under the frame loops'
// rounding (FrameLoopRounding), like everything that includes it.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "engine/SamplerModule.h"

namespace playhead {

// One pitch-table entry; computed on the spot for a voice whose table could
// not be allocated, the same value the table would hold.
inline float pitchEntry(const float* table, int32_t i) {
    if (table != nullptr) return table[i];
    return static_cast<float>(std::exp2(10.0 * (i * (1.0 / 256.0) - 1.0) - 5.0));
}

// The signed playback rate for one "Pitch/Speed" value, from the voice's
// pitch table.
inline float rateFromPitch(const float* table, float pitch) {
    float direction = 1.0f;
    float magnitude = pitch;
    if (pitch < 0.0f) {
        direction = -1.0f;
        magnitude = -pitch;
    }
    // Beyond +-10 volts, and not a number, play at the normal rate.
    if (magnitude > 1.0f || pitch != pitch) magnitude = 0.5f;

    const double v = (magnitude + 1.0) * 256.0;
    const int32_t n = static_cast<int32_t>(v);  // 256..512
    const double f = v - n;
    float rate;
    if (n >= SamplerModule::kPitchTableSize - 1) {
        rate = pitchEntry(table, SamplerModule::kPitchTableSize - 1);
    } else {
        const float low = pitchEntry(table, n);
        const float high = pitchEntry(table, n + 1);
        rate = static_cast<float>(low + (high - low) * f);
    }
    return direction * rate;
}

// rateFromPitch for four "Pitch/Speed" values at once, lane by lane, each
// lane computed exactly as rateFromPitch computes it. The table must be
// there, hold no NaN (the direction is given to the rate as its sign bit,
// which is what the multiplication by -1 or 1 gives any other value) and
// have the voice's spare entry after the last, equal to it.
inline __m128 rateFromPitchFour(const float* table, __m128 pitch) {
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 negative = _mm_cmplt_ps(pitch, _mm_setzero_ps());
    // The sign cleared: -pitch for a negative value, and +0 for -0, which
    // reads the same entries as -0 does.
    __m128 magnitude = _mm_andnot_ps(signBit, pitch);
    // Beyond +-10 volts, and not a number, play at the normal rate: "not at
    // most 1" is both (the magnitude is a NaN exactly where the value is).
    const __m128 normal = _mm_cmpnle_ps(magnitude, _mm_set1_ps(1.0f));
    magnitude = _mm_or_ps(_mm_and_ps(normal, _mm_set1_ps(0.5f)), _mm_andnot_ps(normal, magnitude));

    const __m128d one = _mm_set1_pd(1.0);
    const __m128d steps = _mm_set1_pd(256.0);
    const __m128d vLow = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(magnitude), one), steps);
    const __m128d vHigh = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(magnitude, magnitude)), one), steps);
    // Two lanes at a time, each half done before the next begins (with all
    // four lanes' values alive at once the i686 build took some of them
    // through the stack): entries n and n + 1 of both lanes, and the rate
    // between them. A lane at the last entry (a magnitude of exactly 1) reads
    // the spare after it, equal to it, with a fraction of exactly 0: low +
    // (high - low) * 0 is the last entry, as rateFromPitch takes it, without
    // a test of its own on the way to the rate.
    auto entries = [table](int32_t k) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + k)));
    };
    auto half = [&entries](__m128d v) {
        const __m128i n = _mm_cvttpd_epi32(v);  // 256..512
        const __m128d f = _mm_sub_pd(v, _mm_cvtepi32_pd(n));
#if defined(__x86_64__)
        const int64_t both = _mm_cvtsi128_si64(n);
        const int32_t n0 = static_cast<int32_t>(both);
        const int32_t n1 = static_cast<int32_t>(both >> 32);
#else
        const int32_t n0 = _mm_cvtsi128_si32(n);
        const int32_t n1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(n, 0x55));
#endif
        // Entry n of each lane, then entry n + 1 of each.
        const __m128 pairs = _mm_unpacklo_ps(entries(n0), entries(n1));
        const __m128 difference = _mm_sub_ps(_mm_movehl_ps(pairs, pairs), pairs);
        return _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(pairs), _mm_mul_pd(_mm_cvtps_pd(difference), f)));
    };
    const __m128 rate = _mm_movelh_ps(half(vLow), half(vHigh));
    return _mm_xor_ps(rate, _mm_and_ps(negative, signBit));
}

// The frames a read may touch: the recording room plus the spare frames.
struct Room {
    int32_t frames;      // bufferFrames + kSpareFrames
    double limit;        // the same as a position
    explicit Room(int32_t bufferFrames)
        : frames(bufferFrames + kSpareFrames), limit(static_cast<double>(bufferFrames) + kSpareFrames) {}
};

// Where a read at a position falls: the frame before it and how far past.
struct ReadPoint {
    bool inside;  // within the room; outside reads silence
    int32_t n;    // whole part of the position
    double f;     // fraction towards frame n + 1
    bool hasNext; // frame n + 1 is in the room too
};

// Before the start (and a position that is not a number) reads frame 0;
// frames past the allocation, the spare ones included, read as silence: the
// playhead may overshoot the end by a step, and a Read Pos jump can put it
// anywhere.
inline ReadPoint readPoint(const Room& room, double position) {
    // position > 0 ? position : 0, NaN and -0 giving +0, in one instruction
    // (the maximum answers its second operand for a NaN and for two zeros).
    const double p = _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(position), _mm_setzero_pd()));
    if (!(p < room.limit)) return ReadPoint{false, 0, 0.0, false};
    const int32_t n = static_cast<int32_t>(p);
    return ReadPoint{true, n, p - n, n + 1 < room.frames};
}

inline double interpolateAt(const float* buffer, const ReadPoint& at) {
    if (buffer == nullptr || !at.inside) return 0.0;
    const float here = buffer[at.n];
    const float next = at.hasNext ? buffer[at.n + 1] : 0.0f;
    return here + (next - here) * at.f;
}

// Both channels at once, lane 0 left and lane 1 right, each computed
// exactly as interpolateAt computes it (the float difference, widened, times
// the fraction, plus the widened frame). Both buffers must be there.
inline __m128d interpolatePair(const float* left, const float* right, const ReadPoint& at) {
    if (!at.inside) return _mm_setzero_pd();
    const __m128 here = _mm_unpacklo_ps(_mm_load_ss(left + at.n), _mm_load_ss(right + at.n));
    const __m128 next = at.hasNext
                            ? _mm_unpacklo_ps(_mm_load_ss(left + at.n + 1), _mm_load_ss(right + at.n + 1))
                            : _mm_setzero_ps();
    const __m128d step = _mm_mul_pd(_mm_cvtps_pd(_mm_sub_ps(next, here)), _mm_set1_pd(at.f));
    return _mm_add_pd(_mm_cvtps_pd(here), step);
}

// One channel at a fractional frame.
inline double interpolate(const float* buffer, int32_t bufferFrames, double position) {
    if (buffer == nullptr) return 0.0;
    return interpolateAt(buffer, readPoint(Room(bufferFrames), position));
}

// What a movement changes.
struct Motion {
    double position;      // readPosition
    float alternateSign;  // alternateSign
    int32_t wrapState;    // wrapState
    int32_t syncPending;  // syncPending
};

// A voice's motion, to run on in locals.
inline Motion motionOf(const SamplerModule& voice) {
    return Motion{voice.readPosition, voice.alternateSign, voice.wrapState, voice.syncPending};
}

// The motion back into the voice.
inline void keepMotion(SamplerModule& voice, const Motion& m) {
    voice.readPosition = m.position;
    voice.alternateSign = m.alternateSign;
    voice.wrapState = m.wrapState;
    voice.syncPending = m.syncPending;
}

// The read rule: a frame reads where the playhead moved since the last read
// (a playhead that stands still is silent), and only while the region plays
// or, before the first wrap, ahead of the loop point.
inline bool readsAt(double position, double rendered, bool regionPlays, double loopPoint, int32_t wrapState) {
    return position != rendered &&
           (regionPlays || (position < loopPoint && wrapState == SamplerModule::NotWrapped));
}

// The release count a frame with Gate at `gate` leaves, after a frame with
// `lastGate`: where the last frame played (`counts`), it starts over as the
// gate falls to 0 and counts down while the gate stays there.
inline int32_t releaseAfter(bool counts, float gate, float lastGate, int32_t releaseSamples, int32_t releaseLeft) {
    if (!counts || gate != 0.0f) return releaseLeft;
    if (lastGate != 0.0f) return releaseSamples;  // the gate has just fallen
    return releaseLeft > INT32_MIN ? releaseLeft - 1 : releaseLeft;
}

// Output values are in thousands of frames at 10 volts per unit.
constexpr double kFramesToOutput = 0.0001;

// A place or a length in frames as an output value ("Read Pos (1000s)",
// "Samples (1000s)").
inline float framesOutput(double frames) {
    return static_cast<float>(static_cast<float>(frames) * kFramesToOutput);
}

// A frame's two outputs, lane 0 left and lane 1 right, narrowed to the pins
// at frame i.
inline void storeFrame(float* leftOut, float* rightOut, int32_t i, __m128d out) {
    const __m128 outputs = _mm_cvtpd_ps(out);
    _mm_store_ss(leftOut + i, outputs);
    _mm_store_ss(rightOut + i, _mm_shuffle_ps(outputs, outputs, 1));
}

// Moves the playhead for one output frame in loop mode `mode` (LoopOff,
// LoopOn or LoopAlternating) at `rate`, which `wideRate` holds widened (a
// loop widens it once per block); may set syncPending and change the wrap
// state and the sign.
inline void advance(int32_t mode, Motion& m, float rate, double wideRate, double startPoint,
                    double loopPoint, double endPoint) {
    double pos = m.position;
    switch (mode) {
    case SamplerModule::LoopOff:
        if (m.wrapState != SamplerModule::NotWrapped) return;
        if ((rate > 0.0f && pos >= endPoint) || (rate < 0.0f && pos <= startPoint)) {
            m.wrapState = SamplerModule::Finished;
            m.syncPending = 1;
            return;
        }
        pos += wideRate;
        break;

    case SamplerModule::LoopOn: {
        // A zero-crossing snap can leave the loop point beyond the end point.
        // Wrapping by that inverted loop would push the playhead further out
        // with every wrap; it wraps by an empty loop at the end point instead.
        const double wrapLoop = loopPoint < endPoint ? loopPoint : endPoint;
        if (loopPoint < pos && pos < endPoint) {
            pos += wideRate;
        } else if (rate >= 0.0f && pos >= endPoint) {
            pos = pos - endPoint + wrapLoop;  // the overshoot carries over
            m.wrapState = SamplerModule::Wrapped;
            m.syncPending = 1;
        } else if (rate >= 0.0f) {
            pos += wideRate;  // still before the loop point
        } else if (pos > loopPoint) {
            pos += wideRate;  // backwards from at or beyond the end point
        } else if (m.wrapState == SamplerModule::Wrapped) {
            pos = endPoint - (wrapLoop - pos);
            m.syncPending = 1;
        } else {
            // Backward play first runs the stretch before the loop point
            // forwards, then enters the loop at its end without a pulse.
            pos -= wideRate;
            if (pos >= loopPoint) {
                pos = endPoint;
                m.wrapState = SamplerModule::Wrapped;
            }
        }
        break;
    }

    case SamplerModule::LoopAlternating: {
        const float step = rate * m.alternateSign;
        bool turn = false;
        if (loopPoint < pos && pos < endPoint) {
            pos += step;
        } else if (step >= 0.0f) {
            if (pos >= endPoint) {
                turn = true;
            } else {
                pos += step;
            }
        } else if (pos > loopPoint) {
            pos += step;
        } else {
            turn = true;
        }
        if (turn) {
            m.alternateSign = -m.alternateSign;
            pos -= step;  // one step back the way it came
            m.syncPending = 1;
        }
        break;
    }
    default:
        break;
    }
    m.position = pos;
}

inline void advance(int32_t mode, Motion& m, float rate, double startPoint, double loopPoint,
                    double endPoint) {
    advance(mode, m, rate, static_cast<double>(rate), startPoint, loopPoint, endPoint);
}

// The loop crossfade applied to a frame just read at `pos` (the unclamped
// read position) by `voice` playing at `rate`, whose region and fade fields
// hold for the frame. Always inlined: left to the compiler, a frame loop
// that reads through readFrame may call it for every frame of the fade
// zone, a fifth more time per frame there.
__attribute__((always_inline)) inline void blendLoopSeam(const SamplerModule& voice, double pos, int32_t wrapState,
                                                         float rate, double& left, double& right, bool stereo) {
    const double d = pos - voice.forwardFadeStart;
    double q;
    double w;
    if (d > 0.0 && rate > 0.0f) {
        // Towards the end point: fade in what lies as far before the loop
        // point, where the wrap lands.
        q = d + voice.loopPoint - voice.crossfadeLength;
        if (q < 0.0) q = 0.0;
        w = d * voice.crossfadeSlope;
    } else if (rate < 0.0f) {
        // Backwards towards the loop point: the source is mirrored about the
        // seam, so at the loop point the output equals the end point's frame.
        if (!(pos < voice.reverseFadeEnd && wrapState == SamplerModule::Wrapped && pos >= voice.loopPoint)) {
            return;
        }
        w = (voice.reverseFadeEnd - pos) * voice.crossfadeSlope;
        q = voice.loopPoint + voice.endPoint - pos;
    } else {
        return;
    }
    // The weight stays within 0..1: in the frame that overshoots the end
    // point before it wraps, an unbounded weight would extrapolate far past
    // both frames (a loud click with a fade shorter than one step), and a
    // negative fade length would blend with a negative weight. Nothing inside
    // a fade changes.
    if (w > 1.0) w = 1.0;
    if (!(w >= 0.0)) w = 0.0;
    const double leftSource = interpolate(voice.leftBuffer, voice.bufferFrames, q);
    left = left + (leftSource - left) * w;
    if (stereo) {
        const double rightSource = interpolate(voice.rightBuffer, voice.bufferFrames, q);
        right = right + (rightSource - right) * w;
    }
}

// How a frame loop reads a voice's frame: not at all (no read routine),
// readMono, readStereo channel by channel, or readStereo with both channels
// in one pair of lanes (both buffers there, no seam to blend).
enum class ReadKind : int32_t { None = 0, Mono = 1, Stereo = 2, StereoPair = 3 };

// The way a voice's read routine reads in loop mode `mode`.
inline ReadKind readKindOf(const SamplerModule& voice, int32_t mode) {
    if (voice.readRoutine == &SamplerModule::readStereo) {
        const bool blend = mode == SamplerModule::LoopOn && voice.crossfadeActive != 0;
        return !blend && voice.leftBuffer != nullptr && voice.rightBuffer != nullptr ? ReadKind::StereoPair
                                                                                     : ReadKind::Stereo;
    }
    return voice.readRoutine == &SamplerModule::readMono ? ReadKind::Mono : ReadKind::None;
}

// The frame `voice` reads at `position` the way `Read` names, from its
// buffers `left` and `right` (held by the caller for the block), lane 0 left
// and lane 1 right; a mono read gives its channel in both, no read routine
// silence. With `blend` the loop seam is blended (never with StereoPair).
// This is what readStereo and readMono compute.
template <ReadKind Read>
__attribute__((always_inline)) inline __m128d readFrame(const SamplerModule& voice, const float* left,
                                                        const float* right, const Room& room, double position,
                                                        int32_t wrapState, float rate, bool blend) {
    if (Read == ReadKind::None) return _mm_setzero_pd();
    const ReadPoint at = readPoint(room, position);
    if (Read == ReadKind::StereoPair) return interpolatePair(left, right, at);
    constexpr bool stereo = Read == ReadKind::Stereo;
    double l = interpolateAt(left, at);
    double r = stereo ? interpolateAt(right, at) : 0.0;
    if (blend) blendLoopSeam(voice, position, wrapState, rate, l, r, stereo);
    return _mm_set_pd(stereo ? r : l, l);
}

}  // namespace playhead
