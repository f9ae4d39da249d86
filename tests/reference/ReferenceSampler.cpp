/*
 * Plays and records one stereo take that several voices share. processBlock cuts a block at the
 * times of queued events, delivers them between the pieces and runs each piece through the current
 * process routine. The owner holds the buffers and the take's length; clones read them through
 * m_owner and keep playheads of their own. A cheap steady loop serves unchanged controls, the full
 * loops everything else, and silence leads to sleep. open must run first, since it picks owner,
 * buffers and routine.
 */
#include "ReferenceSampler.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ReferenceWav.h"

namespace reference {

namespace {

// The order matters: onPinStatus gathers the status of pins 0 to kAutoRecDelayPin, so an input
// placed behind the outputs does not take part.
enum PinIndex : int32_t {
  kLeftIn = 0,
  kRightIn = 1,
  kPitch = 2,
  kGate = 3,
  kRecord = 4,
  kLoopPin = 5,
  kStartPin = 6,
  kLoopPointPin = 7,
  kEndPin = 8,
  kReadPosPin = 9,
  kCrossfadePin = 10,
  kFindZeroXPin = 11,
  kFileNamePin = 12,
  kEditPin = 13,
  kSavePin = 14,
  kReloadPin = 15,
  kRecModePin = 16,
  kAutoRecPin = 17,
  kSensitivityPin = 18,
  kAutoRecDelayPin = 19,
  kLeftOut = 20,
  kRightOut = 21,
  kSyncOut = 22,
  kReadPosOut = 23,
  kSamplesOut = 24,
  kMaxSampleMsPin = 25,
  kReleaseMsPin = 26,
  kCrossfadeModePin = 27,
};

// Indexed by the sensitivity, clamped to 0 to 7. The start levels decide what begins a take; the
// quiet levels below are half of them, so a signal hovering near the start level is not yet
// counted as quiet.
constexpr float kStartLevel[8] = {2e-8f, 2e-6f, 2e-5f, 2e-4f, 0.002f, 0.008f, 0.02f, 0.08f};
constexpr float kQuietLevel[8] = {1e-8f, 1e-6f, 1e-5f, 1e-4f, 0.001f, 0.004f, 0.01f, 0.04f};

// Frame loops compute with rounding toward zero and every exception masked;
// the host's setting comes back when they return.
class TruncatingArithmetic {
 public:
  // 0x6000 is the rounding field of MXCSR, where both bits set mean toward zero, and 0x1F80 masks
  // the six exceptions.
  TruncatingArithmetic() : m_saved(_mm_getcsr()) { _mm_setcsr((m_saved & ~0x6000u) | 0x6000u | 0x1F80u); }
  ~TruncatingArithmetic() { _mm_setcsr(m_saved); }

 private:
  unsigned m_saved;
};

// Casting a double outside the int range is undefined in C++, so NaN becomes 0 and large values
// stop at the limits. The rest is cut toward zero: -2.7 gives -2.
int32_t toWhole(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Infinities pass, because updatePoints clamps the points afterwards. Values that no clamp follows
// go through finitePin instead.
float pointPin(float value) { return std::isnan(value) ? 0.0f : value; }
float finitePin(float value) { return std::isfinite(value) ? value : 0.0f; }

// Float settings travel as bit patterns in an event's integer value; copying the bytes avoids
// reading an int through a float pointer.
float bitsToFloat(int32_t bits) {
  float value;
  static_assert(sizeof value == sizeof bits, "float is 32 bits");
  __builtin_memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

ReferenceSampler::ReferenceSampler(ReferenceHostCalls& host, int32_t voice) : m_host(host), m_voice(voice) {}

// ---- Module base --------------------------------------------------------

void ReferenceSampler::open() {
  m_clock = m_host.sampleTime(m_voice);
  m_isOwner = false;
  ReferenceSampler* first = m_host.firstClone();
  // With no earlier instance this one becomes the owner, and the buffers are allocated for it
  // alone.
  m_owner = first != nullptr ? first : this;
  m_owner->m_isOwner = true;
  // Must precede allocateBuffers, which takes its upper limit and its fallback size from it.
  m_sampleRateInt = toWhole(m_sampleRate);
  if (m_owner == this) {
    allocateBuffers();
    m_process = kOwnerProcess;
  } else {
    m_process = kCloneProcess;
  }
  m_readMono = false;
  const float releaseMs = std::isnan(m_releaseMs) ? 0.0f : m_releaseMs;
  m_releaseSamples = toWhole(releaseMs / 1000.0f * m_sampleRate);
  computeAutoRecHold();
  // Entry 256 is 2^-5, 384 is 1 and 512 is 2^5. setRateFromPitch reads this upper half, where a
  // pitch step of 0.1 doubles the speed.
  for (int32_t i = 0; i <= 512; ++i)
    m_pitchTable[i] = static_cast<float>(std::exp2(10.0 * (i * (1.0 / 256.0) - 1.0) - 5.0));
}

// Keeps the list sorted, which processBlock needs as it looks at the front alone. An event goes
// behind those with an equal stamp, so events for the same frame are delivered in the order they
// came.
void ReferenceSampler::insertEvent(Event event) {
  auto at = m_events.begin();
  // Signed distances, as the block loop measures them: events either side of
  // the clock's wrap keep their time order.
  while (at != m_events.end() && static_cast<int32_t>(event.stamp - at->stamp) >= 0) ++at;
  m_events.insert(at, std::move(event));
}

void ReferenceSampler::addEvent(uint32_t stamp, int32_t kind, int32_t data1, int32_t data2, int32_t extra) {
  // extra lands where addTextEvent puts the pin; data1 and data2 land in the places of status and
  // value.
  insertEvent({stamp, kind, extra, data1, data2, std::string(), false});
}

void ReferenceSampler::addTextEvent(uint32_t stamp, int32_t pin, int32_t status, const std::string& text) {
  // Kind 0 is the one deliver accepts, and the flag tells it that the file name pin received text
  // and not a number.
  insertEvent({stamp, 0, pin, status, 0, text, true});
}

void ReferenceSampler::resume() {
  m_clock = m_host.sampleTime(m_voice);
  for (Event& event : m_events) {
    // Events that fell due while no block ran happen now. The list stays sorted, since they all
    // move to the clock and later ones lie beyond it.
    if (static_cast<int32_t>(event.stamp - m_clock) < 0) event.stamp = m_clock;
  }
}

// With the clock at 1000, 64 frames and an event at 1010, this runs 10 frames, delivers the event
// and runs the other 54.
void ReferenceSampler::processBlock(float* const* pins, int32_t offset, int32_t frames) {
  if (frames <= 0) return;
  m_pinBuffers = pins;
  uint32_t clock = m_clock;
  const uint32_t end = clock + static_cast<uint32_t>(frames);
  int32_t remaining = frames;
  while (!m_events.empty()) {
    // The signed difference stays right across the wrap of the 32-bit clock. A late event gives a
    // negative distance, so no frames run and it is delivered at once.
    const int32_t distance = static_cast<int32_t>(m_events.front().stamp - clock);
    const int32_t n = distance <= 0 ? 0 : std::min(distance, remaining);
    if (n > 0) {
      runPiece(offset, n);
      clock += static_cast<uint32_t>(n);
      // Moved on before the delivery, because status messages sent from there are stamped with
      // m_clock.
      m_clock = clock;
      remaining -= n;
      // An event exactly at the block's end is left in the queue and comes before the first frame
      // of the next block.
      if (remaining == 0) return;
      offset += n;
    }
    // Copied, since the erase below destroys the queued one.
    const Event event = m_events.front();
    m_events.erase(m_events.begin());
    deliver(event);
  }
  runPiece(offset, remaining);
  m_clock = end;
}

void ReferenceSampler::runPiece(int32_t offset, int32_t frames) {
  m_offset = offset;
  // Covers the frame loops only; events are delivered under the host's own rounding.
  TruncatingArithmetic truncating;
  switch (m_process) {
    case kOwnerProcess: processOwner(offset, frames); break;
    case kCloneProcess: processClone(offset, frames); break;
    case kAsleepProcess: processAsleep(offset, frames); break;
    case kNothing: break;
  }
}

void ReferenceSampler::deliver(const Event& event) {
  // MIDI means nothing to the sampler, and other kinds are not events.
  if (event.kind != 0 || event.pin < 0 || event.pin >= kPinCount) return;
  const int32_t pin = event.pin;
  // Stored first, because onPinStatus counts this pin's new status in what it reports for the
  // outputs.
  m_pinStatus[pin] = event.status;
  // Whole-number settings use the low 16 bits, taken as signed: 0xFFFF arrives as -1. Float
  // settings read all 32.
  const int32_t low = event.value & 0xFFFF;
  switch (pin) {
    case kLoopPin: m_loop = low == 1 || low == 2 ? low : 0; break;  // other items play as Off
    case kFindZeroXPin: m_findZeroX = static_cast<int16_t>(low); break;
    case kEditPin: m_edit = static_cast<int16_t>(low); break;
    case kSavePin: m_save = static_cast<int16_t>(low); break;
    case kReloadPin: m_reload = static_cast<int16_t>(low); break;
    case kRecModePin: m_recMode = static_cast<int16_t>(low); break;
    case kAutoRecPin: m_autoRec = static_cast<int16_t>(low); break;
    case kSensitivityPin: m_sensitivity = static_cast<int16_t>(low); break;
    case kAutoRecDelayPin: m_autoRecDelay = static_cast<int16_t>(low); break;
    case kCrossfadeModePin: m_crossfadeMode = static_cast<int16_t>(low); break;
    case kMaxSampleMsPin: m_maxSampleMs = bitsToFloat(event.value); break;
    case kReleaseMsPin: m_releaseMs = bitsToFloat(event.value); break;
    case kFileNamePin:
      m_hasFileName = event.isText;
      m_fileName = event.text;
      break;
    default: break;
  }
  onPinStatus(pin);
  // A single change counts as a change for the notice above and as static from then on.
  if (event.status == kOneChange) m_pinStatus[pin] = kStatic;
}

void ReferenceSampler::sendStatus(int32_t pin, int32_t status, uint32_t clock) {
  m_host.sendStatus(m_voice, pin, status, clock);
}

// ---- Pins, buffers, settings -------------------------------------------

void ReferenceSampler::onPinStatus(int32_t pin) {
  switch (pin) {
    case kFindZeroXPin:
      // Differs from any loop pin value in 0 to 1, so the next frame finds a change and
      // updatePoints snaps the points.
      if (m_findZeroX == 1) m_lastLoop = -1.0f;
      break;
    case kFileNamePin:
      // The file goes into the shared buffers, so a name sent to a clone loads nothing.
      if (m_isOwner && m_owner == this && m_hasFileName) {
        loadSampleFile(m_host.resolveFileName(m_voice, m_fileName));
      }
      break;
    case kRecModePin:
      if (m_autoRec == 1) computeAutoRecHold();
      if (m_recMode == 0) m_recordingActive = false;  // a clone's own flag; clones go by the owner's
      break;
    case kAutoRecDelayPin:
      if (m_autoRec == 1) computeAutoRecHold();
      break;
    case kMaxSampleMsPin:
      if (m_owner == this) allocateBuffers();
      break;
    case kReleaseMsPin: {
      const float releaseMs = std::isnan(m_releaseMs) ? 0.0f : m_releaseMs;
      m_releaseSamples = toWhole(m_sampleRate * (releaseMs / 1000.0f));
      break;
    }
    case kCrossfadeModePin:
      if (owner().m_sampleLength > 0) {
        // An impossible end value makes steadyControls fail, which moves the owner from the steady
        // loop to the full one, where the pending restart is served.
        m_lastEnd = -1.0f;
        m_retriggerPending = true;
      }
      break;
    default: break;
  }
  int32_t status = kStreaming;
  if (m_voiceState == kIdle) {
    status = kOneChange;
    // An idle voice passes on the highest status among its inputs, and no less than a single
    // change.
    for (int32_t p = 0; p <= kAutoRecDelayPin; ++p) status = std::max(status, m_pinStatus[p]);
  }
  for (int32_t p : {kLeftOut, kRightOut, kReadPosOut}) sendStatus(p, status, m_clock);
}

void ReferenceSampler::allocateBuffers() {
  // At most 180 seconds.
  const uint32_t cap = 180u * static_cast<uint32_t>(m_sampleRateInt);
  // 0.001f is slightly more than a thousandth, so 1000 ms at 44100 Hz gives 44100.002 and is cut
  // to 44100, not to 44099.
  const double product = static_cast<double>(m_maxSampleMs) * m_sampleRate * static_cast<double>(0.001f);
  uint32_t frames;
  if (!std::isfinite(product) || product >= 4294967296.0 || product <= -2147483649.0) {
    frames = cap;
  } else {
    // Negative values wrap to huge unsigned ones and are then cut to the cap: -1000 becomes
    // 4294966296. Going through 64 bits keeps the first cast defined.
    frames = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int64_t>(product)));
  }
  if (frames == 0) frames = static_cast<uint32_t>(m_sampleRateInt);
  if (frames > cap) frames = cap;
  // A value giving the room the recording already has changes nothing (hosts
  // send a parameter again with the value it has).
  if (!m_left.empty() && static_cast<int32_t>(frames) == m_bufferFrames) return;
  // The 16 extra frames match the limit in frameAt and give interpolation a zero to read beyond
  // the last frame.
  m_left.assign(frames + 16, 0.0f);
  m_right.assign(frames + 16, 0.0f);
  m_bufferFrames = static_cast<int32_t>(frames);
  if (m_sampleLength > m_bufferFrames) m_sampleLength = m_bufferFrames;
}

float ReferenceSampler::frameAt(const std::vector<float>& buffer, int64_t index) const {
  const ReferenceSampler& o = *m_owner;
  // Any index outside the buffer and its padding reads as silence, so callers may probe a frame
  // ahead or behind without checks.
  if (o.m_bufferFrames <= 0 || index < 0 || index >= static_cast<int64_t>(o.m_bufferFrames) + 16) return 0.0f;
  return buffer[static_cast<size_t>(index)];
}

void ReferenceSampler::computeAutoRecHold() {
  // A tempo that is not a positive single-precision number is no tempo.
  double answer = 0.0;
  float tempo = 120.0f;
  if (m_host.tempo(&answer) && answer > 0.0 && answer <= std::numeric_limits<float>::max()) {
    tempo = static_cast<float>(answer);
    // A tiny positive double can become zero when narrowed, and the division below needs a
    // positive tempo.
    if (!(tempo > 0.0f)) tempo = 120.0f;
  }
  const int32_t d = m_autoRecDelay;
  if (d > 0) {
    // The delay counts quarters of a beat. At 120 beats a minute and 44100 Hz, 1 gives 5512.5
    // frames, rounded to the even 5512, and 3 gives 16537.5, rounded to 16538.
    const double frames = 60.0 / tempo * m_sampleRate * d * 0.25;
    // Through single precision, then to the nearest whole frame, halves to
    // even, whatever rounding the host has set.
    const double single = std::fabs(frames) < std::numeric_limits<float>::max() ? static_cast<float>(frames) : frames;
    double whole = std::floor(single);
    const double rest = single - whole;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    m_autoRecHold = toWhole(whole);
  } else {
    m_autoRecHold = 400;
  }
}

// ---- Playhead -----------------------------------------------------------

void ReferenceSampler::setRateFromPitch(float pitch) {
  // The sign sets the direction and the size the speed: 0.5 plays at the original speed, -0.6
  // backwards at about twice that. Sizes above 1 and NaN count as 0.5.
  const float direction = pitch < 0.0f ? -1.0f : 1.0f;
  float a = std::fabs(pitch);
  if (a > 1.0f || std::isnan(pitch)) a = 0.5f;
  const double v = (a + 1.0) * 256.0;
  const int32_t n = static_cast<int32_t>(v);
  const double f = v - n;
  double rate;
  // A pitch of 1 lands on the last entry, which has no neighbour to interpolate with.
  if (n >= 512) {
    rate = m_pitchTable[512];
  } else {
    rate = m_pitchTable[n] + (m_pitchTable[n + 1] - m_pitchTable[n]) * f;
  }
  m_playbackRate = static_cast<float>(direction * rate);
}

double ReferenceSampler::interpolate(const std::vector<float>& buffer, double position) const {
  double p = position;
  // Written as a negation so that NaN also becomes 0. Position 10.25 then mixes three quarters of
  // frame 10 with a quarter of frame 11.
  if (!(p >= 0.0)) p = 0.0;
  const int32_t n = toWhole(p);
  const double f = p - n;
  const float a = frameAt(buffer, n);
  const float b = frameAt(buffer, static_cast<int64_t>(n) + 1);
  return a + (b - a) * f;
}

void ReferenceSampler::readFrame() {
  const ReferenceSampler& o = *m_owner;
  double left = interpolate(o.m_left, m_readPosition);
  double right = m_readMono ? left : interpolate(o.m_right, m_readPosition);
  if (m_loop == 1 && m_crossfadeActive) {
    const double pos = m_readPosition;
    const double d = pos - m_forwardFadeStart;
    bool blend = false;
    double q = 0.0, w = 0.0;
    if (d > 0.0 && m_playbackRate > 0.0f) {
      // The partner runs up to the loop point while the playhead runs up to the end. With loop
      // 400, end 1000 and length 100, position 950 mixes in frame 350 at half weight, and 1000 is
      // frame 400 alone, so the jump back is not heard.
      q = d + m_loopPoint - m_crossfadeLength;
      if (q < 0.0) q = 0.0;
      w = d * m_crossfadeSlope;
      blend = true;
    } else if (m_playbackRate < 0.0f) {
      // Backwards, the fade lies above the loop point and waits for a wrap, as the first pass has
      // no jump to hide. With the same numbers, position 450 mixes in frame 950 at half weight.
      if (pos < m_reverseFadeEnd && m_wrapState == kWrapped) {
        w = (m_reverseFadeEnd - pos) * m_crossfadeSlope;
        if (pos >= m_loopPoint) {
          q = m_loopPoint + m_endPoint - pos;
          blend = true;
        }
      }
    }
    if (blend) {
      // The weight has to stay within 0 and 1; the second test is negated so that it catches NaN
      // too.
      if (w > 1.0) w = 1.0;
      if (!(w >= 0.0)) w = 0.0;
      const double leftQ = interpolate(o.m_left, q);
      left = left + (leftQ - left) * w;
      if (m_readMono) {
        right = left;
      } else {
        const double rightQ = interpolate(o.m_right, q);
        right = right + (rightQ - right) * w;
      }
    }
  }
  m_outLeft = left;
  m_outRight = right;
}

void ReferenceSampler::advancePosition() {
  double pos = m_readPosition;
  const float rate = m_playbackRate;
  switch (m_loop) {  // 0, 1 or 2
    case 0:
      // Once finished, an unlooped playhead stays where it is until a restart resets m_wrapState.
      if (m_wrapState != kNotWrapped) return;
      if ((rate > 0.0f && pos >= m_endPoint) || (rate < 0.0f && pos <= m_startPoint)) {
        m_wrapState = kFinished;
        m_syncPending = true;
        return;
      }
      pos = pos + rate;
      break;
    case 1: {
      // The wraps land on the smaller of loop and end point (see the top of
      // ReferenceSampler.h); the tests keep the loop point.
      const double wrapLoop = std::min(m_loopPoint, m_endPoint);
      if (m_loopPoint < pos && pos < m_endPoint) {
        pos = pos + rate;
      } else if (rate >= 0.0f && pos >= m_endPoint) {
        // The overshoot is kept, so the loop's length holds at any speed: with loop 400 and end
        // 1000, position 1003 becomes 403.
        pos = pos - m_endPoint + wrapLoop;
        m_wrapState = kWrapped;
        m_syncPending = true;
      } else if (rate >= 0.0f) {
        pos = pos + rate;
      } else if (pos > m_loopPoint) {
        pos = pos + rate;
      } else if (m_wrapState == kWrapped) {
        // The same in reverse: with loop 400 and end 1000, position 397 becomes 997.
        pos = m_endPoint - (wrapLoop - pos);
        m_syncPending = true;
      } else {
        // Looped playback begins at the start point even in reverse. The rate is negative here, so
        // this moves forward until the loop point is reached, and from the end point on it runs
        // backwards.
        pos = pos - rate;
        if (pos >= m_loopPoint) {
          pos = m_endPoint;
          m_wrapState = kWrapped;
        }
      }
      break;
    }
    case 2: {
      const float step = rate * m_alternateSign;
      bool turn = false;
      if (m_loopPoint < pos && pos < m_endPoint) {
        pos = pos + step;
      } else if (step >= 0.0f) {
        if (pos >= m_endPoint) turn = true;
        else pos = pos + step;
      } else {
        if (pos > m_loopPoint) pos = pos + step;
        else turn = true;
      }
      if (turn) {
        m_alternateSign = -m_alternateSign;
        // Steps back by the move that overshot: at end 1000, position 1002 with step 4 becomes 998
        // and then goes on downwards.
        pos = pos - step;
        m_syncPending = true;
      }
      break;
    }
    default: return;
  }
  m_readPosition = pos;
}

// ---- Play region --------------------------------------------------------

void ReferenceSampler::updatePoints(float start, float end, float loop, float readPos, float crossfade) {
  // The values as they came are what later frames compare with; NaN and
  // infinities only change what they position.
  const double m = static_cast<double>(owner().m_sampleLength) + 1.0;
  // With editing off and a file attached, the points loaded from the file stand and the pins do
  // not move them.
  if (m_edit != 0 || !m_sampleFileAttached) {
    float e = pointPin(end);
    if (e > 1.0f) e = 1.0f;
    m_endPoint = e * m - 1.0;
    m_startPoint = pointPin(start) * m;
    m_loopPoint = pointPin(loop) * m;
    // The order counts: the end is bounded first, then the start by the end, then the loop point
    // between both.
    if (m_startPoint < 0.0) m_startPoint = 0.0;
    if (m_endPoint < 0.0) m_endPoint = 0.0;
    if (m_startPoint > m_endPoint) m_startPoint = m_endPoint;
    if (m_loopPoint < m_startPoint) m_loopPoint = m_startPoint;
    else if (m_loopPoint > m_endPoint) m_loopPoint = m_endPoint;
    const bool snap = m_retriggerPending || (m_findZeroX == 1 && (loop != m_lastLoop || e != m_lastEnd));
    m_lastEnd = e;
    m_lastLoop = loop;
    if (!snap) {
      m_loopPointFrame = toWhole(m_loopPoint);
      m_endPointFrame = toWhole(m_endPoint);
    } else {
      const std::vector<float>& left = owner().m_left;
      // The end moves back to a frame of zero or more that follows a negative one. With -0.2,
      // -0.1, 0.1, 0.3 at frames 5 to 8, an end of 8 becomes 7. The left channel alone decides.
      int64_t s = toWhole(m_startPoint), l = toWhole(m_loopPoint), x = toWhole(m_endPoint);
      while (x > 0 && frameAt(left, x) < 0.0f) --x;
      while (x > 1 && frameAt(left, x - 1) >= 0.0f) --x;
      // Start and loop point move forward to the last frame at or below zero before the signal
      // rises: 5 in the same example becomes 6. Both sides of the jump thus meet on a rising
      // crossing.
      for (int64_t* point : {&s, &l}) {
        int64_t& p = *point;
        if (p < x) {
          while (p < x && frameAt(left, p) > 0.0f) ++p;
          while (p < x && frameAt(left, p + 1) <= 0.0f) ++p;
        }
      }
      m_endPointFrame = static_cast<int32_t>(x);
      m_loopPointFrame = static_cast<int32_t>(l);
      m_endPoint = static_cast<double>(x);
      m_startPoint = static_cast<double>(s);
      m_loopPoint = static_cast<double>(l);
    }
  }
  // During a restart the playhead is left alone, because restart places it after this call.
  if (!m_retriggerPending) {
    // The read position pin moves the playhead only when its value changes; held still, it lets
    // playback run on.
    if (readPos == m_lastReadPos) {
      advancePosition();
    } else {
      m_lastReadPos = readPos;
      m_readPosition = (m_endPoint - m_startPoint) * finitePin(readPos);
    }
  }
  m_crossfadeActive = true;
  const double x = finitePin(crossfade);
  // Handled apart, because the slopes below divide by the length.
  if (x == 0.0) {
    m_forwardFadeStart = m_endPoint;
    m_crossfadeLength = 0.0;
    m_crossfadeSlope = 1.0;
    m_reverseFadeEnd = m_loopPoint;
    m_crossfadeActive = false;
  } else if (m_crossfadeMode != 1) {
    // The pin is a share of the material between start and loop point, which the fade reads from:
    // start 0, loop 400 and 0.25 give 100.25 frames.
    m_crossfadeLength = (m_loopPoint - m_startPoint + 1.0) * x;
    m_crossfadeSlope = 1.0 / m_crossfadeLength;
    m_forwardFadeStart = m_endPoint - m_crossfadeLength;
    m_reverseFadeEnd = m_loopPoint + m_crossfadeLength;
  } else {
    const double n = m_sampleLength;
    // In this mode the pin is a number of frames, held to the sample's length: 5000 on a sample of
    // 3000 gives 3000.
    m_crossfadeLength = x < n ? x : n;
    m_crossfadeSlope = 1.0 / m_crossfadeLength;
    m_forwardFadeStart = m_endPoint - m_crossfadeLength;
    if (m_forwardFadeStart < 0.0) m_forwardFadeStart = 0.0;
    m_reverseFadeEnd = m_loopPoint + m_crossfadeLength;
    if (m_reverseFadeEnd > n) m_reverseFadeEnd = n;
  }
}

// ---- Voice cycle --------------------------------------------------------

bool ReferenceSampler::loud(float left) const {
  // The pin can bring any 16-bit value, and this one indexes the level tables.
  const int32_t s = std::clamp<int32_t>(m_sensitivity, 0, 7);
  return left < -kStartLevel[s] || left > kStartLevel[s];
}

void ReferenceSampler::restart(int32_t i, uint32_t clock, bool ownerRestart) {
  if (ownerRestart) {
    m_samplesOutValue = static_cast<float>(static_cast<float>(m_sampleLength) * 0.0001);
    sendStatus(kSamplesOut, kOneChange, clock + i);
    for (int32_t p : {kLeftOut, kRightOut, kReadPosOut}) sendStatus(p, kStreaming, clock);
  }
  // Remembered now, so that playFrame, which runs next, sees no change and simply advances.
  m_lastCrossfade = in(kCrossfadePin, i);
  m_lastStart = in(kStartPin, i);
  // Must run while m_retriggerPending is still set: that makes it snap the points and leave the
  // playhead alone.
  updatePoints(in(kStartPin, i), in(kEndPin, i), in(kLoopPointPin, i), in(kReadPosPin, i), in(kCrossfadePin, i));
  m_retriggerPending = false;
  // Backwards without a loop starts from the end; otherwise it starts from the start point.
  m_readPosition = (!(in(kPitch, i) < 0.0f) || m_loop != 0) ? m_startPoint : m_endPoint;
  m_wrapState = kNotWrapped;
  m_lastReadPos = in(kReadPosPin, i);
  // No start position is negative, so the first frame is sure to be read.
  m_lastRenderedPosition = -1.0;
  m_releaseLeft = 0;
  m_alternateSign = 1.0f;
  out(kSyncOut, i, 1.0f);
  sendStatus(kSyncOut, kOneChange, clock + i);
  // The second message marks the fall: the pulse lasts one frame, and the frame loop writes zero
  // in the next.
  sendStatus(kSyncOut, kOneChange, clock + i + 1);
}

void ReferenceSampler::playFrame(int32_t i, uint32_t clock) {
  // A playhead that stands still is not read again. The outputs were zeroed for this frame, so a
  // finished sample goes silent and does not hold its last value.
  if (m_readPosition != m_lastRenderedPosition &&
      (m_loopPoint < m_endPoint || (m_readPosition < m_loopPoint && m_wrapState == kNotWrapped))) {
    m_lastRenderedPosition = m_readPosition;
    readFrame();
  }
  const float pitch = in(kPitch, i);
  // Before the advance below, so a new pitch already sets the length of this frame's step.
  if (pitch != m_lastPitch) {
    m_lastPitch = pitch;
    setRateFromPitch(pitch);
  }
  const float start = in(kStartPin, i), end = in(kEndPin, i), loop = in(kLoopPointPin, i);
  const float readPos = in(kReadPosPin, i), crossfade = in(kCrossfadePin, i);
  if (end == m_lastEnd && start == m_lastStart && loop == m_lastLoop && readPos == m_lastReadPos &&
      crossfade == m_lastCrossfade) {
    advancePosition();
  } else {
    m_lastCrossfade = crossfade;
    m_lastStart = start;
    updatePoints(start, end, loop, readPos, crossfade);
  }
  if (m_syncPending) {
    out(kSyncOut, i, 1.0f);
    sendStatus(kSyncOut, kOneChange, clock + i);
    sendStatus(kSyncOut, kOneChange, clock + i + 1);
    m_syncPending = false;
  }
}

void ReferenceSampler::processOwnerFull(int32_t offset, int32_t frames) {
  (void)offset;
  const uint32_t clock = m_clock;
  for (int32_t i = 0; i < frames; ++i) {
    m_outLeft = m_outRight = 0.0;
    out(kLeftOut, i, 0.0f);
    out(kRightOut, i, 0.0f);
    out(kSyncOut, i, 0.0f);
    const float gate = in(kGate, i), record = in(kRecord, i), left = in(kLeftIn, i);
    // The first frame with the gate closed loads the release and later ones count it down: with 3
    // samples the voice plays three more frames, at 3, 2 and 1, and is idle at 0.
    if (m_lastVoiceState == kPlaying && gate == 0.0f)
      m_releaseLeft = m_lastGate != 0.0f ? m_releaseSamples : m_releaseLeft - 1;

    const bool isLoud = loud(left);
    // Auto record starts on a loud frame and then carries on through quiet ones until they outlast
    // the hold. Without it the record pin and free room are enough.
    auto recordDecision = [&]() -> int32_t {
      if (!(record > 0.0f) || m_bufferFull || !hasBuffers()) return kIdle;
      if (isLoud || m_autoRec != 1) return kRecording;
      if (!m_recordingActive) return kIdle;
      if (m_quietRun > m_autoRecHold) return kIdle;
      return kRecording;
    };
    // Recording goes before playback. Auto record that still waits for sound does not, so the old
    // take can play meanwhile.
    if (record != 0.0f && (m_recordingActive || m_autoRec != 1 || isLoud)) {
      m_voiceState = recordDecision();
    } else if ((gate > 0.0f || m_releaseLeft > 0) && m_sampleLength > 2000 && hasBuffers()) {
      m_voiceState = kPlaying;
      if (gate != 0.0f && m_lastGate <= 0.0f) m_retriggerPending = true;
    } else {
      m_voiceState = recordDecision();
    }

    // Closed before the frame is played, since finishTake sets the length and asks for the restart
    // that the branch below serves.
    if (m_lastVoiceState == kRecording && m_voiceState != kRecording) {
      if (m_recordingActive) finishTake();
      else m_bufferFull = false;  // an unfinished take that filled the buffer must not stop every later one
    }

    if (m_voiceState == kRecording) {
      recordFrame(i, clock);
    } else if (m_voiceState == kPlaying) {
      if (m_retriggerPending) restart(i, clock, true);
      playFrame(i, clock);
    }

    m_lastVoiceState = m_voiceState;
    m_lastGate = gate;
    out(kLeftOut, i, static_cast<float>(m_outLeft));
    out(kRightOut, i, static_cast<float>(m_outRight));
    out(kReadPosOut, i, static_cast<float>(static_cast<float>(m_readPosition) * 0.0001));
    out(kSamplesOut, i, m_samplesOutValue);
  }
  // The last frame of the piece decides.
  if (m_voiceState != kIdle) {
    m_idleCounting = false;
  } else {
    idleBookkeeping(frames, clock, false);
  }
}

void ReferenceSampler::processCloneFull(int32_t offset, int32_t frames) {
  (void)offset;
  const uint32_t clock = m_clock;
  if (m_sampleLength != owner().m_sampleLength) {
    m_sampleLength = owner().m_sampleLength;
    // The points depend on the length, so a new length forces them to be worked out again.
    m_lastEnd = -1.0f;
  }
  for (int32_t i = 0; i < frames; ++i) {
    m_outLeft = m_outRight = 0.0;
    out(kLeftOut, i, 0.0f);
    out(kRightOut, i, 0.0f);
    out(kSyncOut, i, 0.0f);
    const float gate = in(kGate, i);
    if (m_lastVoiceState == kPlaying && gate == 0.0f)
      m_releaseLeft = m_lastGate != 0.0f ? m_releaseSamples : m_releaseLeft - 1;
    // A clone is silent while the owner records, because the buffers and the length are then
    // changing.
    if ((gate > 0.0f || m_releaseLeft > 0) && !owner().m_recordingActive && m_sampleLength > 2000 && hasBuffers()) {
      m_voiceState = kPlaying;
    } else {
      m_voiceState = kIdle;
    }
    if (m_voiceState == kPlaying) {
      if (gate != 0.0f && m_lastGate <= 0.0f) {
        // restart clears it again; it is set so that updatePoints snaps the points and does not
        // advance.
        m_retriggerPending = true;
        restart(i, clock, false);
      }
      playFrame(i, clock);
    }
    m_lastVoiceState = m_voiceState;
    m_lastGate = gate;
    out(kLeftOut, i, static_cast<float>(m_outLeft));
    out(kRightOut, i, static_cast<float>(m_outRight));
  }
  if (m_voiceState != kIdle) {
    m_idleCounting = false;
  } else {
    idleBookkeeping(frames, clock, false);
  }
}

// ---- Recording ----------------------------------------------------------

void ReferenceSampler::recordFrame(int32_t i, uint32_t clock) {
  const float left = in(kLeftIn, i), right = in(kRightIn, i);
  const bool first = m_lastVoiceState != kRecording;
  if (m_recMode == 0 || m_sampleLength == 0) {
    if (first) {
      m_recordingActive = true;
      // The zero also keeps a first take in this branch until it ends, even in the adding mode.
      m_sampleLength = 0;
      m_startPoint = m_loopPoint = m_endPoint = 0.0;
      m_loopPointFrame = m_endPointFrame = 0;
      m_writeIndex = 0;
      m_quietRun = 0;
      m_samplesOutValue = 0.0f;
      // Lets finishTake measure this take even if the mode pin changes before it ends.
      m_freshTake = true;
      sendStatus(kSamplesOut, kOneChange, clock + i);
    }
    // The index passes the buffer only when the buffer shrank under the
    // take; then nothing is written and the take ends next frame.
    if (m_writeIndex >= 0 && m_writeIndex < m_bufferFrames) {
      m_left[m_writeIndex] = left;
      m_right[m_writeIndex] = right;
    }
    if (m_writeIndex < std::numeric_limits<int32_t>::max()) m_writeIndex += 1;
    // recordDecision then returns idle on the next frame, which ends the take.
    if (m_writeIndex >= m_bufferFrames) m_bufferFull = true;
    const int32_t s = std::clamp<int32_t>(m_sensitivity, 0, 7);
    // The limit comes before the addition, so a very long silence cannot overflow the count.
    if (left > -kQuietLevel[s] && left < kQuietLevel[s]) m_quietRun = std::min(m_quietRun, std::numeric_limits<int32_t>::max() - 1) + 1;
    else m_quietRun = 0;
  } else {
    if (first) {
      m_recordingActive = true;
      // A playhead before frame 0 or past the end point frame starts the
      // take at the loop point frame.
      if (m_readPosition >= 0.0 && m_readPosition < m_endPointFrame + 1.0) m_writeIndex = toWhole(m_readPosition);
      else m_writeIndex = m_loopPointFrame;
    }
    // Adds the input to what is there and sends the sum to the outputs, so the growing mix is
    // heard while recording.
    if (hasBuffers() && m_writeIndex >= 0 && m_writeIndex < m_bufferFrames + 16) {
      m_left[m_writeIndex] += left;
      m_outLeft = m_left[m_writeIndex];
      m_right[m_writeIndex] += right;
      m_outRight = m_right[m_writeIndex];
    }
    // Runs round from the loop point frame to the end point frame, both included.
    if (m_writeIndex >= m_endPointFrame) m_writeIndex = m_loopPointFrame;
    else m_writeIndex += 1;
  }
}

void ReferenceSampler::finishTake() {
  m_bufferFull = false;
  m_recordingActive = false;
  if (m_recMode == 0 || m_freshTake) {
    m_freshTake = false;
    int32_t length = m_writeIndex;
    // The silence that ended the take is cut off: index 50000 after a quiet run of 401 leaves
    // 49599 frames.
    if (m_autoRec == 1) length -= m_quietRun;
    // The index can lie beyond the buffer if it shrank during the take.
    m_sampleLength = std::clamp(length, 0, std::max(m_bufferFrames, 0));
    m_quietRun = 0;
    m_lastEnd = -1.0f;
    m_retriggerPending = true;
    // With editing off updatePoints may leave the points alone, so they are set here to span the
    // whole take.
    if (m_edit == 0) {
      m_loopPoint = 0.0;
      m_startPoint = 0.0;
      m_endPointFrame = m_sampleLength;
      m_endPoint = m_sampleLength;
    }
  }
}

// ---- Block scheduling ---------------------------------------------------

void ReferenceSampler::idleBookkeeping(int32_t frames, uint32_t clock, bool fromSteady) {
  // The countdown starts with a full block at the first idle piece, and later pieces reduce it.
  // With blocks of 64 the second idle block brings it to 0, so silence has gone out before the
  // voice stops.
  m_releaseLeft = 0;
  if (m_idleCounting) {
    m_idleLeft -= frames;
  } else {
    m_idleLeft = m_blockSize;
    m_idleCounting = true;
  }
  // A queued event keeps the voice awake, as its delivery needs processBlock.
  if (m_idleLeft > 0 || eventsPending()) return;
  m_idleCounting = false;
  // The owner keeps running, in a routine that just watches gate and record; a clone is handed to
  // the host to sleep.
  if (m_isOwner && m_owner == this) {
    for (int32_t p : {kLeftOut, kRightOut, kReadPosOut}) sendStatus(p, kOneChange, clock);
    m_process = kAsleepProcess;
  } else {
    sendStatus(kLeftOut, kOneChange, clock);
    sendStatus(kRightOut, kOneChange, clock);
    // The full clone loop does not write the read position, so its end is announced only after the
    // steady loop.
    if (fromSteady) sendStatus(kReadPosOut, kOneChange, clock);
    m_host.sleep(m_voice);
  }
}

bool ReferenceSampler::steadyControls(int32_t i) const {
  // A NaN on a pin equals nothing, so it sends the piece to the full loop.
  return in(kPitch, i) == m_lastPitch && in(kStartPin, i) == m_lastStart && in(kLoopPointPin, i) == m_lastLoop &&
         in(kEndPin, i) == m_lastEnd && in(kReadPosPin, i) == m_lastReadPos && in(kCrossfadePin, i) == m_lastCrossfade;
}

void ReferenceSampler::processOwner(int32_t offset, int32_t frames) {
  // A rising gate needs a restart and a take under way needs recordFrame, and the steady loop has
  // neither.
  if ((in(kGate, 0) > 0.0f && m_lastGate == 0.0f) || m_lastVoiceState == kRecording) {
    processOwnerFull(offset, frames);
    return;
  }
  const int32_t s = std::clamp<int32_t>(m_sensitivity, 0, 7);
  // Goes backwards, so a change that lasts to the end of the piece is found at the first look.
  for (int32_t i = frames - 1; i >= 0; --i) {
    const float record = in(kRecord, i), left = in(kLeftIn, i);
    const bool within = left >= -kStartLevel[s] && left <= kStartLevel[s];  // NaN lies within nothing
    const bool recordQuiet = record == 0.0f || (m_autoRec == 1 && within);
    if (!(recordQuiet && steadyControls(i))) {
      processOwnerFull(offset, frames);
      return;
    }
    out(kSamplesOut, i, m_samplesOutValue);
  }
  // An empty region has nothing to play, so the outputs are simply cleared.
  if (m_loopPoint < m_endPoint) {
    processSteady(offset, frames);
  } else {
    for (int32_t i = 0; i < frames; ++i) {
      out(kLeftOut, i, 0.0f);
      out(kRightOut, i, 0.0f);
    }
  }
}

void ReferenceSampler::processClone(int32_t offset, int32_t frames) {
  // A changed length has to be copied from the owner, which the full loop does.
  if (m_sampleLength != owner().m_sampleLength || (in(kGate, 0) > 0.0f && m_lastGate == 0.0f)) {
    processCloneFull(offset, frames);
    return;
  }
  for (int32_t i = frames - 1; i >= 0; --i) {
    if (!steadyControls(i)) {
      processCloneFull(offset, frames);
      return;
    }
  }
  if (m_loopPoint < m_endPoint) {
    processSteady(offset, frames);
  } else {
    for (int32_t i = 0; i < frames; ++i) {
      out(kLeftOut, i, 0.0f);
      out(kRightOut, i, 0.0f);
    }
  }
}

// Does not compare the pins again: its callers have checked them for the whole piece, so the
// playhead just advances.
void ReferenceSampler::processSteady(int32_t offset, int32_t frames) {
  (void)offset;
  const uint32_t clock = m_clock;
  for (int32_t i = 0; i < frames; ++i) {
    m_outLeft = m_outRight = 0.0;
    out(kLeftOut, i, 0.0f);
    out(kRightOut, i, 0.0f);
    out(kSyncOut, i, 0.0f);
    const float gate = in(kGate, i);
    if (m_lastVoiceState == kPlaying && gate == 0.0f)
      m_releaseLeft = m_lastGate != 0.0f ? m_releaseSamples : m_releaseLeft - 1;
    if ((gate > 0.0f || m_releaseLeft > 0) && owner().m_sampleLength > 2000 && hasBuffers()) {
      m_voiceState = kPlaying;
      if (m_readPosition != m_lastRenderedPosition) {
        m_lastRenderedPosition = m_readPosition;
        readFrame();
      }
      advancePosition();
      if (m_syncPending) {
        out(kSyncOut, i, 1.0f);
        sendStatus(kSyncOut, kOneChange, clock + i);
        sendStatus(kSyncOut, kOneChange, clock + i + 1);
        m_syncPending = false;
      }
    } else {
      m_voiceState = kIdle;
    }
    m_lastGate = gate;
    out(kLeftOut, i, static_cast<float>(m_outLeft));
    out(kRightOut, i, static_cast<float>(m_outRight));
    out(kReadPosOut, i, static_cast<float>(static_cast<float>(m_readPosition) * 0.0001));
  }
  if (m_voiceState != kIdle) {
    m_idleCounting = false;
  } else {
    idleBookkeeping(frames, clock, true);
  }
}

void ReferenceSampler::processAsleep(int32_t offset, int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) {
    const float gate = in(kGate, i), record = in(kRecord, i);
    // The gate must rise from zero; one held open since before the sleep does not wake the voice.
    const bool gateWakes = gate > 0.0f && m_lastGate == 0.0f && m_sampleLength > 2000 && hasBuffers();
    const bool recordWakes = record > 0.0f && (loud(in(kLeftIn, i)) || m_autoRec != 1) && hasBuffers();
    if (gateWakes || recordWakes) {
      m_process = kOwnerProcess;
      // The piece runs again from its first frame, not from i, and zero here lets a gate open at
      // that frame count as rising.
      m_lastGate = 0.0f;
      processOwner(offset, frames);
      for (int32_t p : {kLeftOut, kRightOut, kReadPosOut}) sendStatus(p, kStreaming, m_clock);
      return;
    }
    m_lastGate = gate;
  }
}

// ---- Files --------------------------------------------------------------

void ReferenceSampler::loadSampleFile(const std::string& path) {
  // Cleared first, so that after a failed load the pins set the points again.
  m_sampleFileAttached = false;
  WavContents file;
  if (path.empty() || !readWavFile(path, &file)) return;
  m_sampleFileAttached = true;
  // A file longer than the buffer is cut, and the points below are held to what was kept.
  const int32_t n = std::min<int64_t>(static_cast<int64_t>(file.left.size()), m_bufferFrames);
  std::copy(file.left.begin(), file.left.begin() + n, m_left.begin());
  std::copy(file.right.begin(), file.right.begin() + n, m_right.begin());
  m_sampleLength = n;
  m_samplesOutValue = static_cast<float>(n * 0.0001);
  sendStatus(kSamplesOut, kOneChange, m_clock);
  auto within = [n](double point) { return std::clamp(point, 0.0, static_cast<double>(n)); };
  m_startPoint = within(file.startFrame);
  m_loopPoint = within(file.loopStartFrame);
  // A loop end of 0 stands for the end of the sample.
  m_endPoint = file.loopEndFrame == 0 ? n : within(file.loopEndFrame);
  m_loopPointFrame = toWhole(m_loopPoint);
  m_endPointFrame = toWhole(m_endPoint);
  m_readMono = file.channels == 1;
  // Drops a take under way, so that its end does not reach finishTake and replace the file's
  // length.
  m_recordingActive = false;
  m_bufferFull = false;
  m_freshTake = false;
  m_quietRun = 0;
  // Forces updatePoints on the next full frame, which works out the fades from the new points.
  m_lastEnd = -1.0f;
}

}  // namespace reference
