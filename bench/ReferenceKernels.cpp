/*
 * Bare versions of a sampler's inner work, reduced to the arithmetic and the stores, in scalar and
 * SSE2 form: reading interpolated frames along a moving position, testing pins for change,
 * recording, counting zero crossings, routing MIDI messages and converting samples. The playing
 * kernels copy position and direction out of the caller's voice, run one block and write them
 * back, so consecutive blocks continue each other. Paired kernels handle two frames at a time
 * while both move alike and hand the others to scalar code that does the same arithmetic in the
 * same order. The recording and run counting kernels write through pointers the caller supplies,
 * and check no bounds.
 */
#include "ReferenceKernels.h"

#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <new>

#include "ChooserFloor.h"
#include "engine/WakeScan.h"
#include "se2/Se2Abi.h"

namespace bench {
namespace {

// Read Pos shows the position in thousands of frames.
constexpr double kFramesToOutput = 0.0001;

// The position is narrowed to float before it is scaled in double, and the result is narrowed
// again. voicePaired repeats these three steps in this order, so both give the same bits. Position
// 10000 gives 1.0.
inline float readPosValue(double position) {
  return static_cast<float>(static_cast<float>(position) * kFramesToOutput);
}

// One channel at a fractional position: the float difference, widened, times
// the fraction, plus the widened frame.
inline double interpolate(const float* buffer, double position) {
  // Truncation equals floor only for positions from 0 up, so a position must not be negative.
  // Frame n + 1 is read even when the fraction is 0, so it must be readable too. Position 2.25
  // gives n = 2 and f = 0.25, a quarter of the way from frame 2 to frame 3.
  const int32_t n = static_cast<int32_t>(position);
  const double f = position - n;
  return buffer[n] + (buffer[n + 1] - buffer[n]) * f;
}

// Frames n and n + 1 of a channel in lanes 0 and 1.
inline __m128 twoFrames(const float* frame) {
  // An 8-byte load needs no alignment and reads nothing behind frame n + 1; a full 16-byte load
  // would need two more readable frames.
  return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame)));
}

// Writes exactly two floats, so a pair at the end of a block does not spill over the output.
inline void storeTwo(float* to, __m128d values) {
  _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_cvtpd_ps(values));
}

// Two frames of both channels: lane k of `left` and `right` is the frame at
// lane k of `positions`.
inline void interpolatePairs(const float* left, const float* right, __m128d positions, __m128d& outLeft,
                             __m128d& outRight) {
  // The same split as in interpolate, for two positions: 2.25 and 3.5 give n = 2, 3 and f = 0.25,
  // 0.5. The two indices are then taken out singly because SSE2 has no gathered load.
  const __m128i n = _mm_cvttpd_epi32(positions);
  const __m128d f = _mm_sub_pd(positions, _mm_cvtepi32_pd(n));
  const int32_t n0 = _mm_cvtsi128_si32(n);
  const int32_t n1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(n, 1));
  const __m128 l = _mm_unpacklo_ps(twoFrames(left + n0), twoFrames(left + n1));     // here0 here1 next0 next1
  const __m128 r = _mm_unpacklo_ps(twoFrames(right + n0), twoFrames(right + n1));
  const __m128 here = _mm_movelh_ps(l, r);  // L0 L1 R0 R1
  const __m128 next = _mm_movehl_ps(r, l);
  // One float subtraction serves both frames of both channels. It comes before the widening, as in
  // interpolate; subtracting in double would round differently from the scalar path.
  const __m128 difference = _mm_sub_ps(next, here);
  outLeft = _mm_add_pd(_mm_cvtps_pd(here), _mm_mul_pd(_mm_cvtps_pd(difference), f));
  outRight = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(here, here)),
                        _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(difference, difference)), f));
}

// The left half of interpolatePairs. The low lanes of l hold the frames at the positions and its
// high lanes the ones after them, and the widening reads only the two low lanes, so what the
// subtraction leaves above them does not matter.
inline __m128d interpolatePairsMono(const float* left, __m128d positions) {
  const __m128i n = _mm_cvttpd_epi32(positions);
  const __m128d f = _mm_sub_pd(positions, _mm_cvtepi32_pd(n));
  const int32_t n0 = _mm_cvtsi128_si32(n);
  const int32_t n1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(n, 1));
  const __m128 l = _mm_unpacklo_ps(twoFrames(left + n0), twoFrames(left + n1));
  const __m128 difference = _mm_sub_ps(_mm_movehl_ps(l, l), l);
  return _mm_add_pd(_mm_cvtps_pd(l), _mm_mul_pd(_mm_cvtps_pd(difference), f));
}

constexpr bool isStereo(IdealShape s) { return s != IdealShape::LoopOnMono; }

// The rate of one Pitch/Speed value: the table interpolated at
// (|pitch| + 1) x 256, the sign the direction; beyond 10 V and not a number
// the normal rate.
inline float rateFromPitch(const float* table, float pitch) {
  // A pitch of -0.0 is not below 0 and counts as forward. A value below -1 keeps its direction
  // although its magnitude is replaced: -2 becomes magnitude 0.5 and gives the normal rate
  // backwards.
  float direction = 1.0f;
  float magnitude = pitch;
  if (pitch < 0.0f) {
    direction = -1.0f;
    magnitude = -pitch;
  }
  if (magnitude > 1.0f || pitch != pitch) magnitude = 0.5f;
  // Magnitudes 0 to 1 map to entries 256 to 512, so the lower half of the table is not reached
  // from here. With the table of fillPitchTable, 0.5 gives v = 384 and rate 1, and 0 gives v = 256
  // and rate 1/32.
  const double v = (magnitude + 1.0) * 256.0;
  const int32_t n = static_cast<int32_t>(v);
  const double f = v - n;
  // At magnitude 1 the index is 512, the last entry; interpolating there would read entry 513,
  // behind the table.
  const float rate = n >= 512 ? table[512] : static_cast<float>(table[n] + (table[n + 1] - table[n]) * f);
  return direction * rate;
}

// rateFromPitch for four values at once, lane by lane the same arithmetic.
inline __m128 rateFromPitchFour(const float* table, __m128 pitch) {
  // The sign is tested on the untouched pitch, before the sign bit is cleared. NaN and -0.0
  // compare false here and so go forward, as in rateFromPitch.
  const __m128 negative = _mm_cmplt_ps(pitch, _mm_setzero_ps());
  __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), pitch);
  const __m128 normal = _mm_or_ps(_mm_cmpgt_ps(magnitude, _mm_set1_ps(1.0f)), _mm_cmpunord_ps(pitch, pitch));
  magnitude = _mm_or_ps(_mm_and_ps(normal, _mm_set1_ps(0.5f)), _mm_andnot_ps(normal, magnitude));
  const __m128d one = _mm_set1_pd(1.0), steps = _mm_set1_pd(256.0);
  const __m128d vLow = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(magnitude), one), steps);
  const __m128d vHigh = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(magnitude, magnitude)), one), steps);
  const __m128i nLow = _mm_cvttpd_epi32(vLow), nHigh = _mm_cvttpd_epi32(vHigh);
  const __m128d fLow = _mm_sub_pd(vLow, _mm_cvtepi32_pd(nLow));
  const __m128d fHigh = _mm_sub_pd(vHigh, _mm_cvtepi32_pd(nHigh));
  const __m128i n = _mm_unpacklo_epi64(nLow, nHigh);
  alignas(16) int32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), n);
  // Entries n and n + 1; a lane at entry 512 takes it alone below.
  auto entries = [table](int32_t k) { return twoFrames(table + (k < 512 ? k : 511)); };
  const __m128 pairs01 = _mm_unpacklo_ps(entries(index[0]), entries(index[1]));  // low0 low1 high0 high1
  const __m128 pairs23 = _mm_unpacklo_ps(entries(index[2]), entries(index[3]));
  // Regroups the pairs into the four lower entries and, in the next step, the four upper ones, so
  // that one float subtraction gives all four differences before the widening, as in the scalar
  // form.
  const __m128 low = _mm_movelh_ps(pairs01, pairs23);
  const __m128 difference = _mm_sub_ps(_mm_movehl_ps(pairs23, pairs01), low);
  const __m128d betweenLow = _mm_add_pd(_mm_cvtps_pd(low), _mm_mul_pd(_mm_cvtps_pd(difference), fLow));
  const __m128d betweenHigh = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(low, low)),
                                         _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(difference, difference)), fHigh));
  const __m128 between = _mm_movelh_ps(_mm_cvtpd_ps(betweenLow), _mm_cvtpd_ps(betweenHigh));
  // A lane at entry 512 was loaded from 511 and 512 with a fraction of 0, so its interpolated
  // value is entry 511. The mask swaps in table[512] for such lanes.
  const __m128 atLast = _mm_castsi128_ps(_mm_cmpgt_epi32(n, _mm_set1_epi32(511)));
  const __m128 rate = _mm_or_ps(_mm_and_ps(atLast, _mm_set1_ps(table[512])), _mm_andnot_ps(atLast, between));
  const __m128 direction = _mm_or_ps(_mm_and_ps(negative, _mm_set1_ps(-1.0f)), _mm_andnot_ps(negative, _mm_set1_ps(1.0f)));
  return _mm_mul_ps(direction, rate);
}

// The longest block whose rates a paired kernel computes ahead (a longer
// one plays only that many frames; the figures use at most 1024).
constexpr int32_t kRatesAhead = 4096;

// The local state of a kernel for one block.
struct Playhead {
  // Copied from the voice at the start of a block and written back at its end. The sign takes part
  // only in the alternating movement.
  double position;
  float sign;
};

// One frame's movement. Rates are positive in every figure.
template <IdealShape S>
inline void move(const IdealVoice& v, double wideRate, Playhead& p) {
  // The position may pass the end point once, by less than one step, and then stays there. Later
  // frames go on reading at that spot, so the channel needs readable frames a little behind the
  // end point.
  if (S == IdealShape::LoopOff) {
    if (p.position < v.endPoint) p.position += wideRate;
  } else if (S == IdealShape::Alternating) {
    // The product is rounded to float before it is widened; voicePaired does the same, which keeps
    // the positions of both kernels equal.
    const double step = static_cast<float>(v.rate * p.sign);
    if (v.loopPoint < p.position && p.position < v.endPoint) {
      p.position += step;
    } else {
      // A position on or outside either point turns round and moves within the same frame. With
      // points 20 and 100, rate 1 and position 100.5 going up, the sign becomes -1 and the
      // position 99.5.
      p.sign = -p.sign;
      p.position -= step;
    }
  } else {
    // The wrap takes the place of the step, and it comes one frame after the overshoot, so the
    // frame beyond the end point is still played. With end 100, loop 20 and rate 1, 99.5 moves to
    // 100.5, is heard there, and then moves to 20.5.
    if (p.position >= v.endPoint) {
      p.position = p.position - v.endPoint + v.loopPoint;
    } else {
      p.position += wideRate;
    }
  }
}

// Plays at the current position first and moves afterwards, so readPos reports the position of the
// next frame, not of the one just written. With LoopOnPitch the rate passed in is ignored and
// taken from this frame's pitch.
template <IdealShape S>
inline void oneFrame(const IdealVoice& v, double wideRate, Playhead& p, const IdealOutputs& out, int32_t i) {
  if (S == IdealShape::LoopOnPitch) wideRate = rateFromPitch(v.pitchTable, v.pitch[i]);
  const double pos = p.position;
  double l = interpolate(v.left, pos);
  double r = isStereo(S) ? interpolate(v.right, pos) : l;
  if (S == IdealShape::LoopOnFade) {
    // q runs through the fadeLength frames before the loop point while pos runs through the zone.
    // With loopPoint 1000, fadeLength 200, fadeStart 4800 and slope 0.005, position 4900 gives d =
    // 100, q = 900 and w = 0.5. At 5000, q is 1000 and w is 1, so a wrap to the loop point
    // continues smoothly. A fade longer than what lies before the loop point is held at frame 0.
    const double d = pos - v.fadeStart;
    if (d > 0.0) {
      double q = d + v.loopPoint - v.fadeLength;
      if (q < 0.0) q = 0.0;
      // The weight stays within 0..1: the frame that overshoots the end
      // point before it wraps does not extrapolate.
      double w = d * v.fadeSlope;
      if (w > 1.0) w = 1.0;
      l = l + (interpolate(v.left, q) - l) * w;
      r = r + (interpolate(v.right, q) - r) * w;
    }
  }
  out.left[i] = static_cast<float>(l);
  out.right[i] = static_cast<float>(r);
  out.sync[i] = 0.0f;
  move<S>(v, wideRate, p);
  out.readPos[i] = readPosValue(p.position);
}

template <IdealShape S>
void voiceScalar(IdealVoice& v, const IdealOutputs& out, int32_t frames) {
  const double wideRate = v.rate;
  Playhead p{v.position, v.sign};
  for (int32_t i = 0; i < frames; ++i) oneFrame<S>(v, wideRate, p, out, i);
  v.position = p.position;
  v.sign = p.sign;
}

// Gives the same samples as voiceScalar, two frames per turn where neither frame wraps, turns or
// stops. Any other frame goes through oneFrame alone, after which pairing is tried again from the
// new position.
template <IdealShape S>
void voicePaired(IdealVoice& v, const IdealOutputs& out, int32_t frames) {
  const double wideRate = v.rate;
  const double loopPoint = v.loopPoint;
  const double endPoint = v.endPoint;
  const __m128d toOutput = _mm_set1_pd(kFramesToOutput);
  // The rates of the whole block first, four frames per turn: they depend
  // on Pitch/Speed alone.
  alignas(16) float rates[S == IdealShape::LoopOnPitch ? kRatesAhead : 1];
  if (S == IdealShape::LoopOnPitch) {
    if (frames > kRatesAhead) frames = kRatesAhead;
    int32_t k = 0;
    for (; k + 4 <= frames; k += 4) _mm_store_ps(rates + k, rateFromPitchFour(v.pitchTable, _mm_loadu_ps(v.pitch + k)));
    for (; k < frames; ++k) rates[k] = rateFromPitch(v.pitchTable, v.pitch[k]);
  }
  Playhead p{v.position, v.sign};
  int32_t i = 0;
  while (i + 1 < frames) {
    // Both frames of the pair take the common movement, or the first one
    // goes alone.
    const double p0 = p.position;
    double step = S == IdealShape::Alternating ? static_cast<double>(static_cast<float>(v.rate * p.sign)) : wideRate;
    double nextStep = step;
    if (S == IdealShape::LoopOnPitch) {
      step = rates[i];
      nextStep = rates[i + 1];
    }
    // p0 and p1 are the positions the two frames play at, and p2 is where the next turn starts.
    const double p1 = p0 + step;
    const double p2 = p1 + nextStep;
    bool common;
    if (S == IdealShape::Alternating) {
      // Both frames must lie strictly between the points, since move turns round on a point
      // itself. The sign then cannot change within the pair, and one step serves both.
      common = loopPoint < p0 && p0 < endPoint && loopPoint < p1 && p1 < endPoint;
    } else {
      // With positive steps p1 below the end point means p0 is below it too, so both frames simply
      // step. p2 may lie beyond it: with end 100 and rate 1, p0 = 98.5 still pairs, p2 becomes
      // 100.5, and the next turn fails this test and lets oneFrame wrap.
      common = p1 < endPoint;
    }
    const __m128d positions = _mm_set_pd(p1, p0);
    if (S == IdealShape::LoopOnFade && common) {
      // Pairs half in the zone go one frame at a time.
      const __m128d d = _mm_sub_pd(positions, _mm_set1_pd(v.fadeStart));
      // Bit 0 stands for the first frame and bit 1 for the second: 3 means both are past
      // fadeStart, 0 neither.
      const int inZone = _mm_movemask_pd(_mm_cmpgt_pd(d, _mm_setzero_pd()));
      if (inZone == 3) {
        __m128d l, r, lq, rq;
        interpolatePairs(v.left, v.right, positions, l, r);
        const __m128d q = _mm_max_pd(
            _mm_sub_pd(_mm_add_pd(d, _mm_set1_pd(loopPoint)), _mm_set1_pd(v.fadeLength)), _mm_setzero_pd());
        interpolatePairs(v.left, v.right, q, lq, rq);
        const __m128d w = _mm_min_pd(_mm_mul_pd(d, _mm_set1_pd(v.fadeSlope)), _mm_set1_pd(1.0));
        l = _mm_add_pd(l, _mm_mul_pd(_mm_sub_pd(lq, l), w));
        r = _mm_add_pd(r, _mm_mul_pd(_mm_sub_pd(rq, r), w));
        storeTwo(out.left + i, l);
        storeTwo(out.right + i, r);
      } else if (inZone == 0) {
        __m128d l, r;
        interpolatePairs(v.left, v.right, positions, l, r);
        storeTwo(out.left + i, l);
        storeTwo(out.right + i, r);
      } else {
        // Clearing the flag sends the first frame through oneFrame below. Nothing of the pair has
        // been stored yet.
        common = false;
      }
    } else if (common) {
      if (isStereo(S)) {
        __m128d l, r;
        interpolatePairs(v.left, v.right, positions, l, r);
        storeTwo(out.left + i, l);
        storeTwo(out.right + i, r);
      } else {
        const __m128d l = interpolatePairsMono(v.left, positions);
        storeTwo(out.left + i, l);
        storeTwo(out.right + i, l);
      }
    }
    if (!common) {
      oneFrame<S>(v, wideRate, p, out, i);
      ++i;
      continue;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.sync + i), _mm_setzero_si128());
    // Positions after the move, narrowed before scaling as in readPosValue: p1 belongs to the
    // first frame and p2 to the second.
    const __m128 moved = _mm_cvtpd_ps(_mm_set_pd(p2, p1));
    _mm_storel_pi(reinterpret_cast<__m64*>(out.readPos + i),
                  _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(moved), toOutput)));
    p.position = p2;
    i += 2;
  }
  // An odd count, or a single step near the end, leaves one frame without a partner.
  if (i < frames) oneFrame<S>(v, wideRate, p, out, i);
  v.position = p.position;
  v.sign = p.sign;
}

}  // namespace

// Moves and wraps in the same frame, unlike move, so a position that starts below the end point is
// below it at each read. One subtraction is enough only while the rate does not exceed the loop
// length.
void idealKernel(IdealVoice& voice, float* outLeft, float* outRight, int32_t frames) {
  const float* left = voice.left;
  const float* right = voice.right;
  const float rate = voice.rate;
  const double loopPoint = voice.loopPoint;
  const double endPoint = voice.endPoint;
  double position = voice.position;
  for (int32_t i = 0; i < frames; ++i) {
    const int32_t n = static_cast<int32_t>(position);
    const double f = position - n;
    outLeft[i] = static_cast<float>(left[n] + (left[n + 1] - left[n]) * f);
    outRight[i] = static_cast<float>(right[n] + (right[n + 1] - right[n]) * f);
    position += rate;
    if (position >= endPoint) position = position - endPoint + loopPoint;
  }
  voice.position = position;
}

void idealKernelPaired(IdealVoice& voice, float* outLeft, float* outRight, int32_t frames) {
  const float* left = voice.left;
  const float* right = voice.right;
  const double rate = voice.rate;
  const double loopPoint = voice.loopPoint;
  const double endPoint = voice.endPoint;
  double position = voice.position;
  int32_t i = 0;
  while (i < frames) {
    const double p1 = position + rate;
    const double p2 = p1 + rate;
    // The test is on p2, not on p1 as in voicePaired, because here the second frame's own move may
    // already have to wrap. With end 100 and rate 1, 98.5 gives p2 = 100.5 and goes singly.
    if (i + 1 < frames && p2 < endPoint) {
      __m128d l, r;
      interpolatePairs(left, right, _mm_set_pd(p1, position), l, r);
      storeTwo(outLeft + i, l);
      storeTwo(outRight + i, r);
      position = p2;
      i += 2;
      continue;
    }
    outLeft[i] = static_cast<float>(interpolate(left, position));
    outRight[i] = static_cast<float>(interpolate(right, position));
    position = p1;
    if (position >= endPoint) position = position - endPoint + loopPoint;
    ++i;
  }
  voice.position = position;
}

// Picks the template once per block, so the tests on the shape inside the loops are settled at
// compile time. A new shape needs a case here and in idealVoicePaired; without one the call leaves
// voice and outputs untouched.
void idealVoiceScalar(IdealShape shape, IdealVoice& voice, const IdealOutputs& out, int32_t frames) {
  switch (shape) {
    case IdealShape::LoopOn: voiceScalar<IdealShape::LoopOn>(voice, out, frames); break;
    case IdealShape::LoopOnMono: voiceScalar<IdealShape::LoopOnMono>(voice, out, frames); break;
    case IdealShape::LoopOnFade: voiceScalar<IdealShape::LoopOnFade>(voice, out, frames); break;
    case IdealShape::LoopOff: voiceScalar<IdealShape::LoopOff>(voice, out, frames); break;
    case IdealShape::Alternating: voiceScalar<IdealShape::Alternating>(voice, out, frames); break;
    case IdealShape::LoopOnPitch: voiceScalar<IdealShape::LoopOnPitch>(voice, out, frames); break;
  }
}

void idealVoicePaired(IdealShape shape, IdealVoice& voice, const IdealOutputs& out, int32_t frames) {
  switch (shape) {
    case IdealShape::LoopOn: voicePaired<IdealShape::LoopOn>(voice, out, frames); break;
    case IdealShape::LoopOnMono: voicePaired<IdealShape::LoopOnMono>(voice, out, frames); break;
    case IdealShape::LoopOnFade: voicePaired<IdealShape::LoopOnFade>(voice, out, frames); break;
    case IdealShape::LoopOff: voicePaired<IdealShape::LoopOff>(voice, out, frames); break;
    case IdealShape::Alternating: voicePaired<IdealShape::Alternating>(voice, out, frames); break;
    case IdealShape::LoopOnPitch: voicePaired<IdealShape::LoopOnPitch>(voice, out, frames); break;
  }
}

void fillPitchTable(float* table) {
  // Fills 513 entries, the last included, because rateFromPitch reads table[512]. Entry 256 is
  // 2^-5 = 1/32, entry 384 is 1 and entry 512 is 2^5 = 32.
  for (int32_t i = 0; i <= 512; ++i) table[i] = static_cast<float>(std::exp2(10.0 * (i / 256.0 - 1.0) - 5.0));
}

// True when in all frames Gate is above 0, Record is 0 and the six controls equal their last
// values. The samples output is written along the way, so after false the frames before the
// failing group are already filled. A NaN on a pin, or as a last value, compares unequal and gives
// false.
bool steadyTestFloor(const SteadyPins& pins, int32_t frames) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 samples = _mm_set1_ps(pins.samples);
  __m128 last[6];
  for (int k = 0; k < 6; ++k) last[k] = _mm_set1_ps(pins.last[k]);
  const float* const pitch = pins.controls[0];
  const float* const start = pins.controls[1];
  const float* const loop = pins.controls[2];
  const float* const end = pins.controls[3];
  const float* const readPos = pins.controls[4];
  const float* const crossfade = pins.controls[5];
  const float* const record = pins.record;
  const float* const gate = pins.gate;
  float* const samplesOut = pins.samplesOut;
  auto four = [&](int32_t k) {
    __m128 same = _mm_and_ps(_mm_cmpgt_ps(_mm_loadu_ps(gate + k), zero), _mm_cmpeq_ps(_mm_loadu_ps(record + k), zero));
    same = _mm_and_ps(same, _mm_cmpeq_ps(_mm_loadu_ps(pitch + k), last[0]));
    same = _mm_and_ps(same, _mm_cmpeq_ps(_mm_loadu_ps(start + k), last[1]));
    same = _mm_and_ps(same, _mm_cmpeq_ps(_mm_loadu_ps(loop + k), last[2]));
    same = _mm_and_ps(same, _mm_cmpeq_ps(_mm_loadu_ps(end + k), last[3]));
    same = _mm_and_ps(same, _mm_cmpeq_ps(_mm_loadu_ps(readPos + k), last[4]));
    return _mm_and_ps(same, _mm_cmpeq_ps(_mm_loadu_ps(crossfade + k), last[5]));
  };
  int32_t i = 0;
  // Eight frames per test.
  for (; i + 8 <= frames; i += 8) {
    // Both groups of four are joined before the single branch; all four mask bits must be set, one
    // for each two frames.
    if (_mm_movemask_ps(_mm_and_ps(four(i), four(i + 4))) != 0xF) return false;
    _mm_storeu_ps(samplesOut + i, samples);
    _mm_storeu_ps(samplesOut + i + 4, samples);
  }
  for (; i < frames; ++i) {
    bool same = pins.gate[i] > 0.0f && pins.record[i] == 0.0f;
    for (int k = 0; k < 6; ++k) same = same && pins.controls[k][i] == pins.last[k];
    if (!same) return false;
    pins.samplesOut[i] = pins.samples;
  }
  return true;
}

// ---- Recording -----------------------------------------------------------

namespace {

// The quiet level of the default AutoRec Sensitivity.
constexpr float kQuietLevel = 0.001f;

// Counts backwards from the last frame and stops at the first one at or beyond the level. Only the
// left channel is looked at; NaN also ends the count, and an empty block gives 0.
int32_t quietAtEnd(const float* inLeft, int32_t frames) {
  int32_t quiet = 0;
  for (int32_t k = frames - 1; k >= 0 && inLeft[k] > -kQuietLevel && inLeft[k] < kQuietLevel; --k) ++quiet;
  return quiet;
}

}  // namespace

// Both channels need room for writeIndex + frames values, and source and target must not overlap.
void bareCopy(const float* inLeft, const float* inRight, float* left, float* right,
              int32_t writeIndex, int32_t frames) {
  std::memcpy(left + writeIndex, inLeft, static_cast<size_t>(frames) * sizeof(float));
  std::memcpy(right + writeIndex, inRight, static_cast<size_t>(frames) * sizeof(float));
}

// Makes a separate pass for each job. Expects a multiple of four frames, since the Record scan and
// the last two fills have no scalar tail; takeFloorOnePass has one.
int32_t takeFloor(const float* inLeft, const float* inRight, const float* record, float* left, float* right,
                  int32_t writeIndex, const TakeOutputs& out, int32_t frames) {
  const __m128 zero = _mm_setzero_ps();
  int32_t up = 0;
  for (int32_t i = 0; i + 4 <= frames; i += 4) up |= _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(record + i), zero));
  std::memcpy(left + writeIndex, inLeft, static_cast<size_t>(frames) * sizeof(float));
  std::memcpy(right + writeIndex, inRight, static_cast<size_t>(frames) * sizeof(float));
  for (int32_t k = 0; k < 3; ++k) std::memset(out.pins[k], 0, static_cast<size_t>(frames) * sizeof(float));
  const __m128 readPos = _mm_set1_ps(out.readPos);
  const __m128 samples = _mm_set1_ps(out.samples);
  for (int32_t i = 0; i + 4 <= frames; i += 4) {
    _mm_storeu_ps(out.pins[3] + i, readPos);
    _mm_storeu_ps(out.pins[4] + i, samples);
  }
  // The sum makes both scans part of the result. It cannot be split again: Record up in the third
  // lane only gives 4, and with three quiet frames at the end the result is 7.
  return up + quietAtEnd(inLeft, frames);
}

// Does the work of takeFloor with one loop over all inputs and outputs, so each frame's values are
// loaded and stored together. Only the quiet count remains a pass of its own.
int32_t takeFloorOnePass(const float* inLeft, const float* inRight, const float* record, float* left,
                         float* right, int32_t writeIndex, const TakeOutputs& out, int32_t frames) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 readPos = _mm_set1_ps(out.readPos);
  const __m128 samples = _mm_set1_ps(out.samples);
  float* const toLeft = left + writeIndex;
  float* const toRight = right + writeIndex;
  int32_t up = 0;
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    up |= _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(record + i), zero));
    _mm_storeu_ps(toLeft + i, _mm_loadu_ps(inLeft + i));
    _mm_storeu_ps(toRight + i, _mm_loadu_ps(inRight + i));
    _mm_storeu_ps(out.pins[0] + i, zero);
    _mm_storeu_ps(out.pins[1] + i, zero);
    _mm_storeu_ps(out.pins[2] + i, zero);
    _mm_storeu_ps(out.pins[3] + i, readPos);
    _mm_storeu_ps(out.pins[4] + i, samples);
  }
  for (; i < frames; ++i) {
    up |= record[i] > 0.0f;
    toLeft[i] = inLeft[i];
    toRight[i] = inRight[i];
    out.pins[0][i] = out.pins[1][i] = out.pins[2][i] = 0.0f;
    out.pins[3][i] = out.readPos;
    out.pins[4][i] = out.samples;
  }
  return up + quietAtEnd(inLeft, frames);
}

namespace {

// A run has 64 frames, so a count fits into a byte. The bit tells whether the count is not 0, and
// it is cleared as well as set because a run may be counted again after new frames are written.
// Run 37 is bit 5 of word 1; the other 31 bits of that word are kept.
void storeRun(const RunIndex& index, int32_t run, int32_t ends, int32_t starts) {
  const int32_t counts[2] = {ends, starts};
  for (int32_t kind = 0; kind < 2; ++kind) {
    index.counts[kind][run] = static_cast<uint8_t>(counts[kind]);
    uint32_t& word = index.bits[kind][run >> 5];
    const uint32_t bit = 1u << (run & 31);
    word = counts[kind] != 0 ? word | bit : word & ~bit;
  }
}

}  // namespace

void countRunsFloor(const float* left, int32_t from, int32_t to, const RunIndex& index) {
  const __m128 zero = _mm_setzero_ps();
  // A run's pairs end at its own frames; the runs of the frames written are
  // counted again (the pair the frame after them opens, one more run's
  // worth at most, is left out). The benchmark's runs lie inside the channel
  // and after frame 0. Each lane counts its pairs (a true comparison is -1),
  // and the four lanes are added once per run.
  for (int32_t run = from >> 6; run <= (to - 1) >> 6; ++run) {
    // Whole runs are counted, whatever part of them was written: from 100 to 200 covers runs 1 to
    // 3, frames 64 to 255.
    const float* const at = left + (run << 6);
    __m128i ends = _mm_setzero_si128(), starts = _mm_setzero_si128();
    for (int32_t g = 0; g < 64; g += 4) {
      const __m128 a = _mm_loadu_ps(at + g - 1);
      const __m128 b = _mm_loadu_ps(at + g);
      // An end is a step from below 0 to 0 or above, a start one from 0 or below to above 0. -0.5,
      // 0, 0.5 has one of each at different frames; a jump from -0.5 to 0.5 counts as both at one
      // frame. The negated comparisons are true for NaN, matching countRunsPlain.
      ends = _mm_sub_epi32(ends, _mm_castps_si128(_mm_and_ps(_mm_cmpnge_ps(a, zero), _mm_cmpnlt_ps(b, zero))));
      starts = _mm_sub_epi32(starts, _mm_castps_si128(_mm_and_ps(_mm_cmpngt_ps(a, zero), _mm_cmpnle_ps(b, zero))));
    }
    // Both sums at once: ends in the low lanes, starts in the high ones.
    __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(ends, starts), _mm_unpackhi_epi64(ends, starts));
    // Swapping neighbours and adding leaves the total of the ends in lanes 0 and 1 and that of the
    // starts in lanes 2 and 3.
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
    storeRun(index, run, _mm_cvtsi128_si32(sums), _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
}

void countRunsPlain(const float* left, int32_t from, int32_t to, const RunIndex& index) {
  for (int32_t run = from >> 6; run <= (to - 1) >> 6; ++run) {
    int32_t ends = 0, starts = 0;
    for (int32_t f = run << 6; f < (run << 6) + 64; ++f) {
      const float a = left[f - 1], b = left[f];
      ends += !(a >= 0.0f) && !(b < 0.0f);
      starts += !(a > 0.0f) && !(b <= 0.0f);
    }
    storeRun(index, run, ends, starts);
  }
}

// ---- The chooser -----------------------------------------------------------

void storeMessage(void* object, int32_t message) { *static_cast<volatile int32_t*>(object) = message; }

// The sinks are called in order through their pointers, so the array must hold at least six valid
// ones.
void sixCalls(const MessageSink* sinks, void* object, int32_t message) {
  sinks[0](object, message);
  sinks[1](object, message);
  sinks[2](object, message);
  sinks[3](object, message);
  sinks[4](object, message);
  sinks[5](object, message);
}

namespace {

class FloorChooser final : public FloorModuleBase {
 public:
  FloorChooser(FloorHostCall host, tamsorel::se2::ModuleRecord* record, int32_t input, int32_t channel)
      : FloorModuleBase(host, record), m_choice(static_cast<int16_t>(input)), m_channel(static_cast<int16_t>(channel)) {}
  void onMidi(uint32_t clock, int32_t message, int16_t input) override {
    // Messages from an input other than the chosen one are dropped before the channel is looked
    // at.
    if (input != m_choice) return;
    // Channel -1 lets everything through. Status bytes from 0xF0 up are system messages, whose low
    // four bits are no channel, so they pass as well. With channel 3, 0x93 and 0xF8 pass and 0x90
    // does not.
    if (m_channel == -1 || (message & 0xF0) == 0xF0 || (message & 0x0F) == m_channel) sendMidi(clock, message);
  }

 private:
  int16_t m_choice;
  int16_t m_channel;
};

}  // namespace

MessageFloor makeMessageFloor(FloorHostCall callback, int32_t input, int32_t channel) {
  // The object comes first because the module is given the address of the record inside it. The
  // object must therefore stay where it is while the module is in use. The caller owns both until
  // destroyMessageFloor.
  auto* object = new FloorObject{};
  object->module = new FloorChooser(callback, &object->record, input, channel);
  return MessageFloor{object, &floorEventEntry};
}

void destroyMessageFloor(MessageFloor& floor) {
  auto* object = static_cast<FloorObject*>(floor.object);
  // The module goes first, since the pointer to it is kept in the object. The floor must not be
  // destroyed a second time, as its object is null afterwards.
  delete object->module;
  delete object;
  floor.object = nullptr;
}

int32_t wakeScan(const float* gate, const float* record, float lastGate, int32_t frames) {
  // A frame wakes only with Gate or Record above 0: the sleeping owner's own
  // scan for that first (the fastest found of reading every value once), and
  // the frames one by one only when one is.
  if (!wake::anyAboveZero(gate, record, frames)) return -1;
  // Carries the Gate of the previous block's last frame over, so a Gate that was already up does
  // not count as a rise at frame 0.
  float previous = lastGate;
  for (int32_t i = 0; i < frames; ++i) {
    // Gate wakes only on a step from exactly 0 to above 0, Record whenever it is above 0. With
    // lastGate 0, Gate 0, 0, 0.5 and Record 0 the result is 2; with lastGate 1 and Gate staying at
    // 1 it is -1.
    if ((gate[i] > 0.0f && previous == 0.0f) || record[i] > 0.0f) return i;
    previous = gate[i];
  }
  return -1;
}

void floatControlSwitch() {
  const unsigned saved = _mm_getcsr();
  // Selects rounding toward zero and masks the six floating-point exceptions, leaving the other
  // bits as they were. The saved word is put back at the end so the caller's rounding does not
  // change.
  _mm_setcsr((saved & ~0x6000u) | 0x6000u | 0x1F80u);
  benchmark::ClobberMemory();
  _mm_setcsr(saved);
}

// ---- Files -----------------------------------------------------------------

namespace {
// A power of two, so scaling a 16-bit value is exact: -32768 becomes -1 and 16384 becomes 0.5.
constexpr float kFromPcm = 1.0f / 32768.0f;
}  // namespace

void pcmToFloatsScalar(const int16_t* values, float* left, float* right, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    left[k] = values[2 * k] * kFromPcm;
    right[k] = values[2 * k + 1] * kFromPcm;
  }
}

void pcmToFloatsSse2(const int16_t* values, float* left, float* right, int32_t frames) {
  const __m128 scale = _mm_set1_ps(kFromPcm);
  int32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    const __m128i pcm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 2 * k));
    // Sign-extended to 32 bits: L0 R0 L1 R1 and L2 R2 L3 R3.
    const __m128 low = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(pcm, pcm), 16)), scale);
    const __m128 high = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(pcm, pcm), 16)), scale);
    // Even lanes hold the left channel and odd lanes the right, so the two shuffles undo the
    // interleaving.
    _mm_storeu_ps(left + k, _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(right + k, _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  // Handles the last zero to three frames; the factor 2 on values is there because each frame
  // holds two of them.
  pcmToFloatsScalar(values + 2 * k, left + k, right + k, frames - k);
}

namespace {

inline int16_t toPcm(float value) {
  if (value != value) return 0;
  float scaled = value * 32767.0f;
  // Clamping before the conversion keeps the result within 16 bits. 1.0 gives 32767, -1.0 gives
  // -32767 and -2.0 gives -32768. The conversion follows the current rounding mode, by default to
  // nearest with ties to even, so 0.5 (16383.5) gives 16384.
  scaled = scaled > 32767.0f ? 32767.0f : (scaled < -32768.0f ? -32768.0f : scaled);
  return static_cast<int16_t>(_mm_cvtss_si32(_mm_set_ss(scaled)));
}

// Four values times 32767, NaN as 0, rounded; the pack saturates.
inline __m128i toPcmFour(__m128 values) {
  const __m128 scaled = _mm_and_ps(_mm_mul_ps(values, _mm_set1_ps(32767.0f)), _mm_cmpord_ps(values, values));
  // Limits are applied while the values are still floats. A value too large for 32 bits would
  // convert to the most negative integer, and the pack would then turn a loud positive sample into
  // -32768.
  return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(scaled, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f)));
}

}  // namespace

void floatsToPcmScalar(const float* left, const float* right, int16_t* values, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    values[2 * k] = toPcm(left[k]);
    values[2 * k + 1] = toPcm(right[k]);
  }
}

void floatsToPcmSse2(const float* left, const float* right, int16_t* values, int32_t frames) {
  int32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    const __m128 l = _mm_loadu_ps(left + k);
    const __m128 r = _mm_loadu_ps(right + k);
    const __m128i low = toPcmFour(_mm_unpacklo_ps(l, r));   // L0 R0 L1 R1
    const __m128i high = toPcmFour(_mm_unpackhi_ps(l, r));  // L2 R2 L3 R3
    // The pack places the four values of low before those of high, which keeps the frames in
    // order.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 2 * k), _mm_packs_epi32(low, high));
  }
  floatsToPcmScalar(left + k, right + k, values + 2 * k, frames - k);
}

}  // namespace bench
