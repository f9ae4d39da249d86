/*
 * Reads and writes whole audio files through one set of functions with two bodies, chosen when
 * compiling by PLUGHOST_HAVE_SNDFILE. With libsndfile, the extension picks the container,
 * canWriteAudioFile tests the combination with the sample format, and samples are converted to
 * integers here before they are handed over. Without it, the functions check the extension and
 * pass the work to the WAV codec. In both builds writeAudioFile starts with canWriteAudioFile, so
 * a name refused early is refused with the same message when writing.
 */
#include "files/AudioFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>
#include <vector>

#ifdef PLUGHOST_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace plughost {

namespace {

// "Takes/Loop.WAV" gives "wav". In "take.1/loop" the last dot comes before the last slash and
// belongs to the folder, so the answer is empty, as it is for a name without a dot. The cast to
// unsigned char matters because tolower is undefined for negative values.
std::string lowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

#ifdef PLUGHOST_HAVE_SNDFILE

// Answers 0 for an unknown extension, which canWriteAudioFile turns into an error before the value
// can reach sf_open.
int containerFor(const std::string& ext) {
  if (ext == "wav") return SF_FORMAT_WAV;
  if (ext == "aif" || ext == "aiff") return SF_FORMAT_AIFF;
  if (ext == "flac") return SF_FORMAT_FLAC;
  if (ext == "au" || ext == "snd") return SF_FORMAT_AU;
  if (ext == "caf") return SF_FORMAT_CAF;
  if (ext == "w64") return SF_FORMAT_W64;
  return 0;
}

int subtypeFor(SampleFormat format) {
  switch (format) {
    case SampleFormat::Float32: return SF_FORMAT_FLOAT;
    case SampleFormat::Pcm16: return SF_FORMAT_PCM_16;
    case SampleFormat::Pcm24: return SF_FORMAT_PCM_24;
  }
  return 0;
}

// The same rounding as the built-in WAV writer, so both builds write the same
// integers for the same floats (libsndfile's own conversion scales 24-bit
// differently and only saturates on request).
int32_t toInteger(float x, double scale, int32_t lo, int32_t hi) {
  // With scale 32767, 1.0 gives 32767, 0.5 gives 16384 (16383.5 rounded to even) and 1.5 is held
  // at 32767. NaN is caught first and the limits are applied while the value is still a double,
  // because converting either NaN or an out-of-range number to an integer is undefined.
  if (std::isnan(x)) return 0;
  const double v = std::nearbyint(static_cast<double>(x) * scale);
  return v < lo ? lo : v > hi ? hi : static_cast<int32_t>(v);
}

#endif

}  // namespace

#ifdef PLUGHOST_HAVE_SNDFILE

// Sizes the buffer from the header's frame count, reads until that count or the end of the data,
// then cuts the buffer to what arrived. A file shorter than its header says is therefore read
// successfully with fewer frames.
bool readAudioFile(const std::string& path, AudioData& out, std::string& error) {
  // Zeroed because libsndfile expects format to be 0 when it is to detect the format of a file
  // opened for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    error = sf_strerror(nullptr);
    return false;
  }
  out.channels = info.channels;
  out.sampleRate = info.samplerate;
  try {
    // The frame count comes from the file and may be absurd, so the product is checked as a
    // double, where it cannot overflow. Throwing bad_alloc sends it down the same path as a failed
    // allocation; assign itself would throw length_error for such a size, which the handler does
    // not catch.
    const double count = static_cast<double>(info.frames) * info.channels;
    if (info.frames < 0 || count > static_cast<double>(out.samples.max_size())) throw std::bad_alloc();
    out.samples.assign(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels), 0.0f);
  } catch (const std::bad_alloc&) {
    sf_close(file);
    out.samples = std::vector<float>();
    error = "not enough memory for its " + std::to_string(static_cast<long long>(info.frames)) + " frames";
    return false;
  }
  sf_count_t got = 0;
  // sf_readf_float may stop short; loop until the file is exhausted.
  while (got < info.frames) {
    // The library counts frames here while the buffer counts single floats: after 1000 stereo
    // frames the next one goes to offset 2000.
    const sf_count_t n = sf_readf_float(file, out.samples.data() + got * info.channels, info.frames - got);
    if (n <= 0) break;
    got += n;
  }
  out.samples.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
  sf_close(file);
  return true;
}

bool canWriteAudioFile(const std::string& path, SampleFormat format, std::string& error) {
  const int container = containerFor(lowerExtension(path));
  if (container == 0) {
    error = "cannot tell the audio format of \"" + path + "\" from its extension (use .wav, .aiff, .flac, .au, .caf or .w64)";
    return false;
  }
  // The check needs a complete description, but the real channel count and rate are not known
  // here, so ordinary stereo values stand in. It refuses, for instance, Float32 in a .flac file.
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = 44100;
  info.format = container | subtypeFor(format);
  if (!sf_format_check(&info)) {
    error = std::string("sample format ") + sampleFormatName(format) + " is not available for ." +
            lowerExtension(path) + " files";
    return false;
  }
  return true;
}

bool writeAudioFile(const std::string& path, const AudioData& audio, SampleFormat format, std::string& error) {
  if (!canWriteAudioFile(path, format, error)) return false;
  // WAV files come from plughost's own writer on both builds, so a session
  // renders the same bytes on each, and float files carry the format
  // chunk's extension size and the fact chunk that readers of non-PCM WAV
  // files look for.
  if (lowerExtension(path) == "wav") return writeWav(path, audio, format, error);
  SF_INFO info{};
  info.channels = audio.channels;
  info.samplerate = audio.sampleRate;
  info.format = containerFor(lowerExtension(path)) | subtypeFor(format);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    error = "cannot create " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  // The peak chunk carries the time of writing, which would make two renders
  // of one session differ.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // Counts single samples, not frames, as the sf_write_ functions used below do; 1000 stereo
  // frames are 2000.
  const sf_count_t count = static_cast<sf_count_t>(audio.samples.size());
  sf_count_t written = 0;
  switch (format) {
    case SampleFormat::Float32: written = sf_write_float(file, audio.samples.data(), count); break;
    case SampleFormat::Pcm16: {
      std::vector<short> v(audio.samples.size());
      for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<short>(toInteger(audio.samples[i], 32767.0, -32768, 32767));
      written = sf_write_short(file, v.data(), count);
      break;
    }
    case SampleFormat::Pcm24: {
      // Shifting as unsigned keeps negative samples well defined: -1 is 0xFFFFFFFF, becomes
      // 0xFFFFFF00, and its top 24 bits are -1 again.
      std::vector<int> v(audio.samples.size());
      // libsndfile keeps the top 24 bits of an int for 24-bit files.
      for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int>(static_cast<uint32_t>(toInteger(audio.samples[i], 8388607.0, -8388608, 8388607)) << 8);
      written = sf_write_int(file, v.data(), count);
      break;
    }
  }
  // Closing can still write buffered data and the final header, so its result counts as much as
  // the number of samples written.
  const bool closed = sf_close(file) == 0;
  if (written != count || !closed) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

std::string audioBackendName() { return sf_version_string(); }

#else

// Accepts .wave besides .wav for reading, while writing takes .wav alone.
bool readAudioFile(const std::string& path, AudioData& out, std::string& error) {
  const std::string ext = lowerExtension(path);
  if (ext != "wav" && ext != "wave") {
    error = "only WAV files can be read in this build (no libsndfile on Windows)";
    return false;
  }
  return readWav(path, out, error);
}

// The sample format plays no part in the answer here; the extension alone decides.
bool canWriteAudioFile(const std::string& path, SampleFormat, std::string& error) {
  if (lowerExtension(path) != "wav") {
    error = "only WAV files can be written in this build (no libsndfile on Windows): \"" + path + "\"";
    return false;
  }
  return true;
}

bool writeAudioFile(const std::string& path, const AudioData& audio, SampleFormat format, std::string& error) {
  if (!canWriteAudioFile(path, format, error)) return false;
  return writeWav(path, audio, format, error);
}

std::string audioBackendName() { return "built-in WAV reader and writer"; }

#endif

}  // namespace plughost
