/*
 * Replays scheduled pin changes and per-frame signals into a hosted plug-in and records the frames
 * that come back. The timeline calls only store data; run() later turns it into queued events and
 * input buffers, calls the host, and appends the outputs to two histories, one raw and one with
 * unwritten frames held. Both are indexed by frame, so a frame can be queried only once run() has
 * passed it. The ramp helpers compute the same floats for recording and for checking, which lets
 * playback be compared exactly.
 */
#include "SamplerRig.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace se1 = tamsorel::se1;

namespace sampler_test {

namespace {

// Events carry one 32-bit integer, so a float travels as its bit pattern: 1.0f becomes 0x3F800000,
// not 1. Copying the bytes avoids the undefined behaviour of a pointer cast.
int32_t floatBits(float value) {
  int32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// No sample file lives here, so the "File Name" default the host delivers at
// open finds nothing and the voices start without a file attached.
const char* const kNoSuchFolder = "/nonexistent-tamsorel-folder";

}  // namespace

// Every failure returns early with m_error set and m_inputs still empty, so a caller must check
// error() before scheduling anything.
SamplerRig::SamplerRig(const RigOptions& options) : m_options(options) {
  const std::string path = tamsorel::pluginPath(TAMSOREL_PLUGIN_DIR, "TamsorelII");
  if (!m_library.load(path)) {
    m_error = m_library.error();
    return;
  }
  m_host = std::make_unique<tamsorel::Se1Host>(m_library);
  m_host->setSampleRate(options.sampleRate);
  m_host->setBlockSize(options.blockSize);
  // run() uses frames offset to offset + n - 1 of each buffer; the defaults need 272 frames, of
  // which 16 to 271 carry the block.
  m_host->setBufferFrames(options.blockSize + options.bufferOffset);
  m_host->setTempo(options.tempo);
  m_host->setTimeInfoAvailable(options.timeInfo);
  m_host->setBaseFolder(kNoSuchFolder);
  m_host->setCallSleepingVoices(options.callSleepingVoices);
  if (!m_host->create(options.voices)) {
    m_error = "create: " + m_host->error();
    return;
  }
  // The Pin enum numbers pins 0 to 27 and the tables below are indexed by it, so another count
  // would make those indices wrong.
  if (m_host->pins().size() != 28) {
    m_error = "the plug-in does not describe 28 pins";
    return;
  }
  m_host->setFirstClone(0);
  m_host->setClock(kAll, kStartClock);
  if (!m_host->openAll()) {
    m_error = "a voice did not open";
    return;
  }
  m_defaults.assign(28, 0.0f);
  for (const auto& pin : m_host->pins()) m_defaults[pin.index] = pin.defaultSample;
  m_inputs.assign(options.voices, std::vector<PinInput>(28));
  m_out.assign(options.voices, std::vector<std::vector<float>>(5));
  m_held = m_out;
}

SamplerRig::~SamplerRig() {
  // The voices go before the library that holds their code.
  if (m_host) m_host->closeAll();
  m_host.reset();
}

std::vector<int32_t> SamplerRig::voicesOf(int32_t voice) const {
  std::vector<int32_t> voices;
  if (voice == kAll) {
    for (int32_t v = 0; v < m_options.voices; ++v) voices.push_back(v);
  } else {
    voices.push_back(voice);
  }
  return voices;
}

void SamplerRig::addChange(int32_t voice, int32_t pin, int32_t status, int32_t value, int64_t t) {
  for (int32_t v : voicesOf(voice)) m_changes.push_back({t, m_changeOrder++, v, pin, status, value});
}

// The value is kept twice: the map fills the pin's buffer, the event announces the jump. A second
// step at the same frame replaces the map entry, but both events are still queued.
void SamplerRig::step(int32_t voice, int32_t pin, float value, int64_t t) {
  for (int32_t v : voicesOf(voice)) m_inputs[v][pin].steps[t] = value;
  addChange(voice, pin, se1::ST_ONE_CHANGE, floatBits(value), t);
}

// The signal is stored and first called from run(), so whatever it captures by reference must live
// until then.
void SamplerRig::segment(int32_t voice, int32_t pin, int64_t from, int64_t to, Signal signal) {
  for (int32_t v : voicesOf(voice)) m_inputs[v][pin].segments.push_back({from, to, signal});
}

// The item goes out as a plain integer, unlike param(), which sends float bits. Neither touches
// the map that inputAt() reads.
void SamplerRig::list(int32_t voice, int32_t pin, int32_t item, int64_t t) {
  addChange(voice, pin, se1::ST_ONE_CHANGE, item, t);
}

void SamplerRig::param(int32_t voice, int32_t pin, float value, int64_t t) {
  addChange(voice, pin, se1::ST_ONE_CHANGE, floatBits(value), t);
}

float SamplerRig::inputAt(int32_t voice, int32_t pin, int64_t t) const {
  const PinInput& input = m_inputs[voice][pin];
  for (auto it = input.segments.rbegin(); it != input.segments.rend(); ++it) {
    if (t >= it->from && t < it->to) return it->signal(t - it->from);
  }
  // upper_bound finds the first step after t, so the one before it is in force. With steps at 10
  // and 20, frame 20 reads the second, 19 the first and 5 the pin's default.
  auto next = input.steps.upper_bound(t);
  if (next == input.steps.begin()) return m_defaults[pin];
  return std::prev(next)->second;
}

// A call's last block may be short, and the next call starts a new one: 600 frames run as 256, 256
// and 88. Zero or negative counts do nothing.
void SamplerRig::run(int64_t frames) {
  if (!m_host) return;
  const int32_t offset = m_options.bufferOffset;
  // Changes may be scheduled in any order. The sort must be stable so that changes at the same
  // frame reach the host in call order.
  std::stable_sort(m_changes.begin(), m_changes.end(),
                   [](const Change& a, const Change& b) { return a.t < b.t; });
  while (frames > 0) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(frames, m_options.blockSize));
    const int64_t end = m_now + n;

    // This block's events, and nothing later: a host queues what is due.
    size_t due = 0;
    while (due < m_changes.size() && m_changes[due].t < end) ++due;
    for (size_t i = 0; i < due; ++i) {
      const Change& c = m_changes[i];
      // A change scheduled for a frame already processed takes effect at the start of this block:
      // at now 512, one for frame 500 is stamped 512.
      const int64_t t = std::max(c.t, m_now);
      m_host->queueStatus(c.voice, c.pin, c.status, c.value,
                          kStartClock + static_cast<uint32_t>(t));
    }
    m_changes.erase(m_changes.begin(), m_changes.begin() + static_cast<std::ptrdiff_t>(due));

    for (int32_t v = 0; v < m_options.voices; ++v) {
      // Only these pins get per-frame buffers; the inputs after them are driven by events alone.
      for (int32_t pin = kLeftIn; pin <= kCrossfade; ++pin) {
        float* buffer = m_host->pinBuffer(v, pin);
        for (int32_t i = 0; i < n; ++i) buffer[offset + i] = inputAt(v, pin, m_now + i);
      }
      for (int32_t pin = kLeftOut; pin <= kSamplesOut; ++pin) m_host->fillPin(v, pin, kUnwritten);
    }
    m_host->process(n, offset);
    for (int32_t v = 0; v < m_options.voices; ++v) {
      for (int32_t pin = kLeftOut; pin <= kSamplesOut; ++pin) {
        const float* buffer = m_host->pinBuffer(v, pin);
        auto& history = m_out[v][pin - kLeftOut];
        history.insert(history.end(), buffer + offset, buffer + offset + n);
        auto& held = m_held[v][pin - kLeftOut];
        for (int32_t i = 0; i < n; ++i) {
          const float value = buffer[offset + i];
          // NaN differs from the marker, so a NaN the plug-in wrote is kept and still shows up in
          // checks.
          held.push_back(value != kUnwritten ? value : held.empty() ? 0.0f : held.back());
        }
      }
    }
    m_now = end;
    frames -= n;
  }
}

float SamplerRig::out(int32_t voice, int32_t pin, int64_t t) const {
  // NaN for a bad pin, voice or frame compares unequal to everything, so a check on a frame not
  // yet run fails instead of passing.
  if (voice < 0 || voice >= m_options.voices || pin < kLeftOut || pin > kSamplesOut || t < 0 ||
      t >= m_now)
    return std::numeric_limits<float>::quiet_NaN();
  return m_out[voice][pin - kLeftOut][static_cast<size_t>(t)];
}

float SamplerRig::held(int32_t voice, int32_t pin, int64_t t) const {
  if (voice < 0 || voice >= m_options.voices || pin < kLeftOut || pin > kSamplesOut || t < 0 ||
      t >= m_now)
    return std::numeric_limits<float>::quiet_NaN();
  return m_held[voice][pin - kLeftOut][static_cast<size_t>(t)];
}

std::vector<Report> SamplerRig::reports(int32_t voice, int32_t pin) const {
  std::vector<Report> found;
  if (!m_host) return found;
  // A report stamped before kStartClock gets a negative t: clock 990 becomes -10.
  for (const auto& report : m_host->statusReports()) {
    if (report.voice != voice || report.pin != pin) continue;
    // Clocks wrap like the host's; the difference as a signed count is the frame.
    const int32_t t = static_cast<int32_t>(report.clock - kStartClock);
    found.push_back({t, report.status});
  }
  return found;
}

std::vector<int64_t> SamplerRig::syncFrames(int32_t voice, int64_t from, int64_t to) const {
  std::vector<int64_t> frames;
  for (int64_t t = from; t < to && t < m_now; ++t) {
    // Reads the raw output, so a 1.0 merely held over unwritten frames is not counted again.
    if (out(voice, kSync, t) == 1.0f) frames.push_back(t);
  }
  return frames;
}

float Ramp::left(int64_t k) const {
  // Zeros win over negatives. Counting from k + 1 keeps frame 0 distinct from silence when offset
  // is 0.
  if (std::find(zeros.begin(), zeros.end(), k) != zeros.end()) return 0.0f;
  const bool negative = std::find(negatives.begin(), negatives.end(), k) != negatives.end();
  const float magnitude = offset + static_cast<float>(k + 1) * scale;
  return negative ? -magnitude : magnitude;
}

double Ramp::leftAt(double position) const {
  // Floor, not truncation, keeps the fraction positive before the take: position -0.25 gives frame
  // -1 and 0.75, so three quarters of frame 0.
  const double whole = std::floor(position);
  const int64_t n = static_cast<int64_t>(whole);
  const double a = leftFrame(n);
  const double b = leftFrame(n + 1);
  return a + (b - a) * (position - whole);
}

// Only schedules the take; the caller still has to run the rig. For 6000 frames from 10, Record is
// high over 10 to 6009, drops at 6010, and 6011 is returned.
int64_t recordTake(SamplerRig& rig, const Ramp& ramp, int64_t from) {
  const int64_t to = from + ramp.length;
  rig.list(0, kAutoRec, 0, from);
  // The ramp is captured by value because the signal runs after this function has returned.
  rig.segment(0, kLeftIn, from, to, [ramp](int64_t k) { return ramp.left(k); });
  rig.segment(0, kRightIn, from, to, [ramp](int64_t k) { return ramp.right(k); });
  rig.step(0, kRecord, 1.0f, from);
  rig.step(0, kRecord, 0.0f, to);
  // Frame `to` is the first without Record; it finishes the take.
  return to + 1;
}

::testing::AssertionResult playsFrame(const SamplerRig& rig, int32_t voice, int64_t t,
                                      const Ramp& ramp, int64_t position) {
  // Uses out(), not held(), so a frame the plug-in left unwritten fails.
  const float left = rig.out(voice, kLeftOut, t);
  const float right = rig.out(voice, kRightOut, t);
  if (left == ramp.leftFrame(position) && right == ramp.rightFrame(position))
    return ::testing::AssertionSuccess();
  // The ramp's magnitude names the frame that did play.
  const double heard = (std::fabs(left) - ramp.offset) / ramp.scale - 1.0;
  // A fractional frame number here suggests interpolated or mixed output; silence shows as -1 when
  // the ramp has no offset.
  return ::testing::AssertionFailure()
         << "voice " << voice << " frame " << t << ": expected take frame " << position << " ("
         << ramp.leftFrame(position) << ", " << ramp.rightFrame(position) << "), got (" << left
         << ", " << right << "), which looks like take frame " << heard;
}

::testing::AssertionResult silent(const SamplerRig& rig, int32_t voice, int64_t from, int64_t to) {
  for (int64_t t = from; t < to; ++t) {
    const float left = rig.held(voice, kLeftOut, t);
    const float right = rig.held(voice, kRightOut, t);
    if (left != 0.0f || right != 0.0f)
      return ::testing::AssertionFailure() << "voice " << voice << " frame " << t << " is not silent: ("
                                           << left << ", " << right << ")";
  }
  return ::testing::AssertionSuccess();
}

float pointValue(int32_t frame, int32_t length) {
  // Frame 100 of 6000 gives 100.3 / 6001; scaled by 6001 it is 100.3 again, which truncates to
  // 100.
  return static_cast<float>((frame + 0.3) / (length + 1.0));
}

float endValue(int32_t frame, int32_t length) {
  // The whole take is 10 V exactly: a value above it would be lowered for the
  // region but would never equal the End Point value last acted on.
  if (frame >= length) return 1.0f;
  // The extra 1 cancels the one subtracted in scaling: frame 100 of 6000 gives 101.3 / 6001, then
  // 101.3 - 1 = 100.3, and so 100.
  return static_cast<float>((frame + 1.3) / (length + 1.0));
}

float releaseMsFor(int32_t frames, float sampleRate) {
  // The half frame keeps rounding away from a whole count: 10 frames at 44100 Hz give about 0.2381
  // ms, which converts back to 10.5 and truncates to 10.
  return static_cast<float>((frames + 0.5) * 1000.0 / sampleRate);
}

}  // namespace sampler_test
