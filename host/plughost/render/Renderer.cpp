#include "render/Renderer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "ListText.h"
#include "cli/Output.h"
#include "files/AudioFile.h"
#include "files/MidiFile.h"
#include "files/WholeFile.h"
#include "render/CrashReport.h"
#include "render/ProgressBar.h"
#include "session/SessionParser.h"
#include "render/ThreadWatch.h"
#include "render/TraceLines.h"
#include "report/AudioFigures.h"
#include "report/FileAccessLog.h"
#include "report/PlotRecorder.h"
#include "report/SessionWarnings.h"

#include "files/ProcessId.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace plughost {

namespace fs = std::filesystem;

namespace {

// Output buffers are filled with this before each block. A frame the
// plug-in left alone (a voice asleep, or a module that only announced its
// output as static) then still holds it, and takes the output's last value,
// which is what a static output means. A signalling NaN with this payload is
// never the result of arithmetic.
constexpr uint32_t UNWRITTEN_BITS = 0x7FA5A5A5u;

float unwrittenValue() {
  float f;
  std::memcpy(&f, &UNWRITTEN_BITS, sizeof f);
  return f;
}

bool isUnwritten(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits == UNWRITTEN_BITS;
}

// How long a render waits for a plug-in's own thread after a block.
constexpr std::chrono::milliseconds THREAD_WAIT{10000};


// Why a file cannot be made at `path`, or "" when it can as far as can be
// told before writing: it must not be a folder, and every folder above it
// that exists must be a folder.
std::string targetProblem(const std::string& path) {
  std::error_code ec;
  const fs::path p(path);
  if (fs::is_directory(p, ec)) return path + " is a folder";
  for (fs::path up = p.parent_path(); !up.empty() && up != up.parent_path(); up = up.parent_path()) {
    const fs::file_status st = fs::status(up, ec);
    if (!fs::exists(st)) continue;
    if (!fs::is_directory(st)) return "cannot make the folder for " + path + ": " + up.string() + " is a file";
    break;
  }
  return "";
}

// Files written under temporary names and renamed together at the end, so a
// run leaves either every output or none; any left uncommitted are removed.
class StagedFiles {
 public:
  ~StagedFiles() {
    std::error_code ec;
    for (const Entry& e : m_entries) {
      fs::remove(e.temp, ec);
      forgetOnCrash(e.temp);
    }
  }

  // The temporary name for finalPath, beside it (a rename within one folder
  // cannot fail half way). Short, so any name that fits the folder also
  // leaves room for it; the extension stays last, since it tells the audio
  // writer the format.
  std::string stage(const std::string& finalPath, const Location& at) {
    const std::string problem = targetProblem(finalPath);
    if (!problem.empty()) throw SessionError{at, problem};
    std::error_code ec;
    const fs::path parent = fs::path(finalPath).parent_path();
    if (!parent.empty()) {
      fs::create_directories(parent, ec);
      if (ec) throw SessionError{at, "cannot create the folder " + parent.string() + ": " + ec.message()};
    }
    std::string ext = fs::path(finalPath).extension().string();
    if (ext.size() > 8) ext.clear();
    const std::string temp =
        (parent / (".ph" + processIdText() + "-" + std::to_string(m_entries.size()) + ext)).string();
    m_entries.push_back({temp, finalPath, at});
    removeOnCrash(temp);
    return temp;
  }

  // A writer's message names the file it wrote, the temporary one; the user
  // knows the final name.
  std::string realName(std::string message) const {
    for (const Entry& e : m_entries) {
      for (size_t at = message.find(e.temp); at != std::string::npos; at = message.find(e.temp, at + e.final.size()))
        message.replace(at, e.temp.size(), e.final);
    }
    return message;
  }

  void commit() {
    // Every target is checked again before the first rename: something may
    // have taken a name while the run went on.
    for (const Entry& e : m_entries) {
      const std::string problem = targetProblem(e.final);
      if (!problem.empty()) throw SessionError{e.at, problem};
    }
    for (const Entry& e : m_entries) {
      std::error_code ec;
      fs::rename(e.temp, e.final, ec);
      if (ec && fs::is_regular_file(e.final)) {  // some platforms refuse to rename over an existing file
        fs::remove(e.final, ec);
        fs::rename(e.temp, e.final, ec);
      }
      if (ec) throw SessionError{e.at, "cannot write " + e.final + ": " + ec.message()};
      forgetOnCrash(e.temp);
    }
    m_entries.clear();
  }

 private:
  struct Entry {
    std::string temp, final;
    Location at;
  };
  std::vector<Entry> m_entries;
};

// How much memory the outputs may take: the machine's memory, and in a
// 32-bit build the address space left. 0 when it cannot be told.
double memoryLimit() {
#ifdef _WIN32
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0.0;
  return static_cast<double>(std::min(status.ullTotalPhys, status.ullAvailVirtual));
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0.0;
#endif
}

// Room for `count` samples, or a SessionError at `at` saying how much memory
// the output needed; checked before asking, so a 32-bit build refuses a
// render too long for its address space in words.
void reserveSamples(std::vector<float>& samples, uint64_t count, const Location& at, const std::string& what) {
  const double bytes = static_cast<double>(count) * sizeof(float);
  try {
    if (count > samples.max_size()) throw std::bad_alloc();
    samples.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    throw SessionError{at, "not enough memory for " + what + " (" + mebibytes(bytes) + ")"};
  }
}

// One signal input of one voice and the timeline that feeds it.
struct Feed {
  int32_t voice = 0;
  int32_t pin = 0;
  const std::vector<SignalSegment>* segments = nullptr;
  float defaultValue = 0.0f;
  size_t next = 0;  // first segment not yet begun
};

float defaultSample(const PinDescription& pin) {
  double volts = 0.0;
  if (!pin.hasDefault) return 0.0f;
  char* end = nullptr;
  volts = std::strtod(pin.defaultText.c_str(), &end);
  if (end == pin.defaultText.c_str() || !(volts == volts)) return 0.0f;
  return static_cast<float>(volts / 10.0);
}

std::string describeAudio(const AudioData& a, SampleFormat format) {
  return std::to_string(a.channels) + (a.channels == 1 ? " channel, " : " channels, ") + std::to_string(a.frames()) +
         " frames, " + sampleFormatName(format);
}

// A value change as the trace shows it: a text quoted, a float in its
// shortest form, a list item as its number and name.
std::string changeText(const PinDescription& pin, const ValueChange& c) {
  switch (c.datatype) {
    case PIN_TEXT: return "\"" + escapeControlBytes(c.text) + "\"";
    case PIN_FLOAT: return floatText(c.number);
    case PIN_BOOL: return c.item != 0 ? "on" : "off";
    case PIN_LIST: {
      const tamsorel::ListText list = tamsorel::parseListText(pin.listText);
      for (const auto& item : list.items)
        if (item.value == c.item) return std::to_string(c.item) + " \"" + item.name + "\"";
      return std::to_string(c.item);
    }
  }
  return std::to_string(c.item);
}

std::string secondsText(int64_t frame, int32_t rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6fs", static_cast<double>(frame) / rate);
  return buf;
}

// A file's state, to tell afterwards whether the run changed it.
struct FileState {
  bool exists = false;
  uintmax_t size = 0;
  fs::file_time_type time{};
  bool operator!=(const FileState& o) const { return exists != o.exists || size != o.size || time != o.time; }
};

FileState fileState(const std::string& path) {
  FileState st;
  std::error_code ec;
  st.time = fs::last_write_time(path, ec);
  if (ec) return st;
  st.size = fs::file_size(path, ec);
  st.exists = !ec;
  return st;
}

// The names the plug-in had resolved during a run, each once, with the
// file's state at the first time. [any thread the plug-in calls from]
class ResolvedFiles {
 public:
  void add(const ResolvedName& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& e : m_entries)
      if (e.name.path == name.path) return;
    m_entries.push_back({name, fileState(name.path)});
    m_access.follow(name.path);
  }

  // The report's view, once the run is over. [render thread]
  std::vector<ResolvedFileReport> report(const Session& session, const PinTable& pins) {
    m_access.collect();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ResolvedFileReport> out;
    for (const Entry& e : m_entries) {
      ResolvedFileReport r;
      r.asked = e.name.asked;
      r.path = e.name.path;
      r.pin = e.name.pin;
      PinDescription pin;
      if (pins.at(e.name.pin, pin)) r.pinName = pin.name;
      r.existed = e.before.exists;
      const FileState after = fileState(e.name.path);
      r.exists = after.exists;
      const FileAccessLog::Access access = m_access.accessOf(e.name.path);
      r.written = access.written || after != e.before;
      r.read = m_access.tellsReads() ? (access.read ? 1 : 0) : -1;
      // The name came from the pin's default when it is the default text and
      // the session never gave the pin that text itself.
      r.fromDefault = pin.hasDefault && e.name.asked == pin.defaultText;
      for (const ValueChange& c : session.changes)
        if (c.pin == e.name.pin && (c.voice < 0 || c.voice == e.name.voice) && c.text == e.name.asked)
          r.fromDefault = false;
      out.push_back(r);
    }
    return out;
  }

 private:
  struct Entry {
    ResolvedName name;
    FileState before;
  };
  std::mutex m_mutex;
  std::vector<Entry> m_entries;
  FileAccessLog m_access;
};

// Stops the rig telling a run's resolved names once the run is over.
struct ResolveObserverGuard {
  PluginRig& rig;
  ~ResolveObserverGuard() { rig.setResolveObserver(nullptr); }
};

}  // namespace

RunResult render(const Session& session, PluginRig& rig, const RunOptions& options,
                 const std::function<void(const std::string&)>& print) {
  const auto started = std::chrono::steady_clock::now();
  RunResult result;
  const PinTable& pins = rig.description().pins;
  const int32_t rate = session.sampleRate;
  const int32_t voices = session.voices;
  addSessionWarnings(session, !options.plotPath.empty(), result.warnings);

  auto pinAt = [&](int32_t index) {
    PinDescription p;
    pins.at(index, p);
    return p;
  };

  // Every file the run will make must have room before anything is
  // written or rendered.
  auto check = [&](const std::string& name, const Location& at) {
    const std::string problem = targetProblem(resolveAgainst(session.base, name));
    if (!problem.empty()) throw SessionError{at, problem};
  };
  for (const AudioOutput& o : session.outputs) {
    if (o.mix != VoiceMix::PerVoice) check(o.path, o.at);
    else
      for (int32_t v = 0; v < voices; ++v) check(perVoiceOutputPath(o.path, v), o.at);
  }
  for (const MidiOutput& m : session.midiOutputs)
    if (!m.print) check(m.path, m.at);
  for (const GeneratedFile& g : session.generated) check(g.path, g.at);
  for (const RemovedFile& r : session.removed) check(r.path, r.at);
  if (!options.plotPath.empty()) {
    const std::string problem = targetProblem(options.plotPath);
    if (!problem.empty()) throw SessionError{Location{"--plot", 0}, problem};
  }

  // The outputs are gathered in memory until the run is over: a render
  // whose outputs cannot fit is refused now, not after minutes of work or
  // by the system's out-of-memory killer.
  double needed = 0.0;
  for (const AudioOutput& o : session.outputs) {
    const double files = o.mix == VoiceMix::PerVoice ? voices : 1;
    needed += files * static_cast<double>(session.length) * static_cast<double>(o.pins.size()) * sizeof(float);
    const double limit = memoryLimit();
    if (limit > 0 && needed > limit)
      throw SessionError{o.at, "the outputs need " + mebibytes(needed) + " of memory to render " +
                                   std::to_string(session.length) + " frames, more than this machine gives plughost (" +
                                   mebibytes(limit) + ")"};
  }

  // Files the plug-in itself will write go first, so that it never finds
  // one from an earlier run.
  // Its folder is made too: the plug-in creates the file, not the folder.
  for (const RemovedFile& r : session.removed) {
    std::error_code ec;
    const std::string path = resolveAgainst(session.base, r.path);
    fs::remove(path, ec);  // a file only: targetProblem refused a folder
    if (ec) throw SessionError{r.at, "cannot remove " + path + ": " + ec.message()};
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) throw SessionError{r.at, "cannot create the folder " + parent.string() + ": " + ec.message()};
  }

  // Input material next: the plug-in may load it as soon as it opens.
  std::vector<std::string> madeEarly;
  for (const GeneratedFile& g : session.generated) {
    AudioData audio;
    audio.channels = 1;
    audio.sampleRate = rate;
    reserveSamples(audio.samples, static_cast<uint64_t>(g.frames), g.at, "the generated file");
    audio.samples.resize(static_cast<size_t>(g.frames));
    g.source->render(audio.samples.data(), static_cast<int32_t>(g.frames), 0);
    const std::string path = resolveAgainst(session.base, g.path);
    StagedFiles staged;
    const std::string temp = staged.stage(path, g.at);
    std::string error;
    if (!writeAudioFile(temp, audio, g.format, error)) throw SessionError{g.at, staged.realName(error)};
    staged.commit();
    madeEarly.push_back(path);
    removeOnCrash(path);
    result.files.push_back({path, describeAudio(audio, g.format) + ", generated"});
    result.otherFiles.push_back({path, describeAudio(audio, g.format) + ", generated"});
  }

  try {
    RigSettings settings;
    settings.sampleRate = rate;
    settings.blockSize = session.blockSize;
    settings.timeInfo = session.timeInfo;
    settings.tempo = session.tempo;
    settings.voices = voices;
    settings.firstClone = session.firstClone;
    settings.openOrder = session.openOrder;
    settings.pinCount = session.pinCount;
    // With its separator, in the platform's own form: the host only appends
    // the name, and a Windows plug-in gets a Windows path.
    settings.baseFolder = fs::path(session.base.empty() ? "." : session.base).make_preferred().string();
    const char last = settings.baseFolder.back();
    if (last != '/' && last != '\\') settings.baseFolder += static_cast<char>(fs::path::preferred_separator);
    if (options.trace) rig.setTrace(print);
    auto resolved = std::make_shared<ResolvedFiles>();
    RenderWarnings* warnings = &result.warnings;
    rig.setResolveObserver([resolved, warnings, &pins](const ResolvedName& name) {
      if (name.fitted) {
        resolved->add(name);
        return;
      }
      // A cut-off path would name another file, so the plug-in got none;
      // without a word it would load and save nothing.
      PinDescription pin;
      pins.at(name.pin, pin);
      warnings->add("path-too-long", "pin \"" + pin.name + "\" \"" + name.asked + "\" resolves to " + name.path + ", " +
                                         std::to_string(name.path.size()) + " bytes, which does not fit the plug-in's " +
                                         std::to_string(name.capacity) + "-byte buffer: it got an empty name, so it " +
                                         "loads and saves nothing (use a shorter name or base folder)");
    });
    ResolveObserverGuard resolveGuard{rig};
    std::unique_ptr<PlotRecorder> plot;
    if (!options.plotPath.empty()) plot = std::make_unique<PlotRecorder>(session, pins, options.plotPins);
    std::string error;
    if (!rig.start(settings, error)) throw SessionError{session.pluginAt, "the plug-in did not start: " + error};

    // Signal inputs.
    std::vector<Feed> feeds;
    for (const auto& entry : session.signals) {
      Feed f;
      f.voice = entry.first.first;
      f.pin = entry.first.second;
      f.segments = &entry.second;
      f.defaultValue = defaultSample(pinAt(f.pin));
      feeds.push_back(f);
    }

    // Events in time order; for equal times the session's order stands.
    std::vector<ValueChange> changes = session.changes;
    std::stable_sort(changes.begin(), changes.end(),
                     [](const ValueChange& a, const ValueChange& b) { return a.frame < b.frame; });
    std::vector<MidiIn> midi = session.midi;
    std::stable_sort(midi.begin(), midi.end(), [](const MidiIn& a, const MidiIn& b) { return a.frame < b.frame; });
    std::map<int32_t, int32_t> midiInputOf;  // pin index -> MIDI input number
    for (int32_t k = 0;; ++k) {
      const int32_t pin = pins.midiInput(k);
      if (pin < 0 || pin >= session.pinCount) break;
      midiInputOf[pin] = k;
    }

    // Outputs: the plug-in's signal outputs, with the value each one holds.
    std::vector<int32_t> outPins;
    for (int32_t i = 0; i < session.pinCount; ++i) {
      const PinDescription p = pinAt(i);
      if (p.datatype == PIN_SAMPLE && p.direction == PinDirection::Out) outPins.push_back(i);
    }
    std::vector<std::vector<float>> held(static_cast<size_t>(voices), std::vector<float>(outPins.size(), 0.0f));

    struct Gathered {
      const AudioOutput* output;
      std::vector<AudioData> files;  // one, or one per voice
    };
    std::vector<Gathered> gathered;
    for (const AudioOutput& o : session.outputs) {
      Gathered g{&o, {}};
      const size_t count = o.mix == VoiceMix::PerVoice ? static_cast<size_t>(voices) : 1;
      for (size_t i = 0; i < count; ++i) {
        AudioData a;
        a.channels = static_cast<int32_t>(o.pins.size());
        a.sampleRate = rate;
        reserveSamples(a.samples, static_cast<uint64_t>(session.length) * o.pins.size(), o.at,
                       "this output's " + std::to_string(session.length) + " frames");
        g.files.push_back(std::move(a));
      }
      gathered.push_back(std::move(g));
    }

    bool printMidi = false;
    for (const MidiOutput& m : session.midiOutputs) printMidi |= m.print;
    std::vector<SentMidi> allSent, sent;

    ProgressBar progress(session.length, options.progress);
    ThreadWatch threads;
    bool warnedThreads = false;
    const float unwritten = unwrittenValue();
    size_t nextChange = 0, nextMidi = 0;

    auto trace = [&](int64_t frame, int32_t voice, const std::string& what) {
      if (options.trace)
        print("clock " + std::to_string(frame) + " voice " + std::to_string(voice) + " <- " + what);
    };
    auto forVoices = [&](int32_t voice, const auto& action) {
      if (voice >= 0) {
        action(voice);
      } else {
        for (int32_t v = 0; v < voices; ++v) action(v);
      }
    };

    for (int64_t pos = 0; pos < session.length;) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(session.blockSize, session.length - pos));
      const int64_t end = pos + n;
      bool events = false;

      for (Feed& f : feeds) {
        float* buffer = rig.pinBuffer(f.voice, f.pin);
        const auto& segs = *f.segments;
        bool changing = false;
        for (int64_t t = pos; t < end;) {
          while (f.next < segs.size() && segs[f.next].start <= t) {
            const SignalSegment& s = segs[f.next];
            const int32_t status = s.source->changing() ? 2 : 1;
            rig.queueSignalStatus(f.voice, f.pin, status, static_cast<uint32_t>(s.start));
            trace(s.start, f.voice, pinText(pins, f.pin) + " " + statusName(status));
            events = true;
            ++f.next;
          }
          const int64_t stop = f.next < segs.size() ? std::min(end, segs[f.next].start) : end;
          const int32_t count = static_cast<int32_t>(stop - t);
          if (f.next == 0) {
            std::fill(buffer + (t - pos), buffer + (stop - pos), f.defaultValue);
          } else {
            const SignalSegment& s = segs[f.next - 1];
            s.source->render(buffer + (t - pos), count, t - s.start);
            changing |= s.source->changing();
          }
          t = stop;
        }
        // A voice asleep has nothing to do only while its inputs hold still.
        if (changing && rig.isAsleep(f.voice)) rig.wake(f.voice);
      }

      for (; nextChange < changes.size() && changes[nextChange].frame < end; ++nextChange) {
        const ValueChange& c = changes[nextChange];
        forVoices(c.voice, [&](int32_t v) {
          rig.queueChange(v, c, static_cast<uint32_t>(c.frame));
          if (options.trace) {
            trace(c.frame, v, pinText(pins, c.pin) + " = " + changeText(pinAt(c.pin), c));
          }
        });
        events = true;
      }
      for (; nextMidi < midi.size() && midi[nextMidi].frame < end; ++nextMidi) {
        const MidiIn& m = midi[nextMidi];
        forVoices(m.voice, [&](int32_t v) {
          rig.queueMidi(v, m.pin, midiInputOf[m.pin], m.message, static_cast<uint32_t>(m.frame));
          ++result.midiReceived;
          trace(m.frame, v, "MIDI input " + std::to_string(midiInputOf[m.pin]) + ": " + midiBytesText(m.message));
        });
        events = true;
      }

      for (int32_t v = 0; v < voices; ++v)
        for (int32_t pin : outPins) std::fill_n(rig.pinBuffer(v, pin), n, unwritten);

      if (events) threads.mark();
      if (!rig.process(n)) throw SessionError{session.pluginAt, "the host refused a block of " + std::to_string(n) + " frames"};
      if ((events || threads.watching()) && !threads.settle(THREAD_WAIT) && !warnedThreads) {
        std::fprintf(stderr, "plughost: a thread of the plug-in is still running after %lld s; rendering goes on\n",
                     static_cast<long long>(THREAD_WAIT.count() / 1000));
        warnedThreads = true;
      }

      for (int32_t v = 0; v < voices; ++v) {
        for (size_t k = 0; k < outPins.size(); ++k) {
          float* buffer = rig.pinBuffer(v, outPins[k]);
          float& last = held[static_cast<size_t>(v)][k];
          for (int32_t i = 0; i < n; ++i) {
            if (isUnwritten(buffer[i])) buffer[i] = last;
            else last = buffer[i];
          }
        }
      }

      for (Gathered& g : gathered) {
        const AudioOutput& o = *g.output;
        for (size_t file = 0; file < g.files.size(); ++file) {
          AudioData& a = g.files[file];
          // sources[c] lists the buffers summed into channel c: every voice
          // when mixing, else the one voice this file is for.
          std::vector<std::vector<const float*>> sources(o.pins.size());
          for (size_t c = 0; c < o.pins.size(); ++c) {
            if (o.mix == VoiceMix::Mix) {
              for (int32_t v = 0; v < voices; ++v) sources[c].push_back(rig.pinBuffer(v, o.pins[c]));
            } else {
              const int32_t v = o.mix == VoiceMix::OneVoice ? o.voice : static_cast<int32_t>(file);
              sources[c].push_back(rig.pinBuffer(v, o.pins[c]));
            }
          }
          for (int32_t i = 0; i < n; ++i) {
            for (const auto& buffers : sources) {
              // Starting from the first voice keeps a lone voice's value bit
              // for bit (0.0f + -0.0f would turn it into +0.0f).
              float sum = buffers[0][i];
              for (size_t v = 1; v < buffers.size(); ++v) sum += buffers[v][i];
              a.samples.push_back(sum);
            }
          }
        }
      }

      if (plot) plot->addBlock([&](int32_t v, int32_t pin) -> const float* { return rig.pinBuffer(v, pin); }, pos, n);

      sent.clear();
      rig.takeSentMidi(sent);
      for (const SentMidi& m : sent) {
        if (printMidi) {
          for (const MidiOutput& out : session.midiOutputs) {
            if (!out.print || (out.voice >= 0 && out.voice != m.voice)) continue;
            print(secondsText(m.frame, rate) + "  frame " + std::to_string(m.frame) + "  voice " + std::to_string(m.voice) +
                  "  \"" + pinAt(m.pin).name + "\"  " + midiBytesText(m.message));
          }
        }
        allSent.push_back(m);
      }

      pos = end;
      result.frames = pos;
      progress.update(pos);
    }
    progress.finish();
    rig.finish();
    // A save still waiting for its copy when the instances closed finishes
    // now; the report and plughost's exit come after it.
    if (!threads.waitForWatched(THREAD_WAIT))
      std::fprintf(stderr, "plughost: a thread of the plug-in is still running %lld s after the close; its files may be unfinished\n",
                   static_cast<long long>(THREAD_WAIT.count() / 1000));
    result.counts = rig.counts();
    rig.setResolveObserver(nullptr);
    result.resolved = resolved->report(session, pins);

    StagedFiles staged;
    std::vector<WrittenFile> written;
    for (const Gathered& g : gathered) {
      const AudioOutput& o = *g.output;
      for (size_t file = 0; file < g.files.size(); ++file) {
        const std::string name = o.mix == VoiceMix::PerVoice ? perVoiceOutputPath(o.path, static_cast<int32_t>(file)) : o.path;
        const std::string path = resolveAgainst(session.base, name);
        const std::string temp = staged.stage(path, o.at);
        if (!writeAudioFile(temp, g.files[file], o.format, error)) throw SessionError{o.at, staged.realName(error)};
        written.push_back({path, describeAudio(g.files[file], o.format)});
        AudioOutputReport figures;
        figures.path = path;
        figures.format = sampleFormatName(o.format);
        figures.integerFormat = o.format != SampleFormat::Float32;
        figures.controlSignal = o.controlSignal;
        figures.sampleRate = rate;
        figures.frames = g.files[file].frames();
        for (int32_t pin : o.pins) figures.channelNames.push_back(pinAt(pin).name);
        figures.channels = measureAudio(g.files[file]);
        if (plot) plot->addOutputFile(path, g.files[file], figures.channelNames);
        result.audio.push_back(std::move(figures));
      }
    }
    for (const MidiOutput& m : session.midiOutputs) {
      MidiOutputReport report;
      std::vector<uint32_t> packed;
      for (const SentMidi& s : allSent)
        if (m.voice < 0 || m.voice == s.voice) packed.push_back(s.message);
      report.path = m.print ? std::string() : resolveAgainst(session.base, m.path);
      report.messages = static_cast<int64_t>(packed.size());
      report.kinds = countMidiKinds(packed);
      result.midi.push_back(report);
      if (m.print) continue;
      std::vector<TimedMidi> messages;
      for (const SentMidi& s : allSent)
        if (m.voice < 0 || m.voice == s.voice) messages.push_back({s.frame, s.message});
      const std::string path = resolveAgainst(session.base, m.path);
      const std::string temp = staged.stage(path, m.at);
      if (!writeMidiFile(temp, messages, rate, session.tempo, error)) throw SessionError{m.at, staged.realName(error)};
      written.push_back({path, std::to_string(messages.size()) + " MIDI message" + (messages.size() == 1 ? "" : "s")});
    }
    if (plot) {
      std::vector<PlotRecorder::SentMessage> sentForPlot;
      for (const SentMidi& m : allSent) sentForPlot.push_back({m.frame, m.voice, m.pin, m.message});
      const PlotPicture picture = plot->finish(fs::path(session.file).filename().string(), sentForPlot);
      const std::string& path = options.plotPath;  // a command-line name: relative to the current folder
      const std::string temp = staged.stage(path, Location{"--plot", 0});
      if (!drawPlot(picture, temp, error)) throw SessionError{Location{"--plot", 0}, staged.realName(error)};
      result.plotPath = path;
    }
    staged.commit();
    if (options.keepAudio)
      for (Gathered& g : gathered)
        for (AudioData& a : g.files) result.audioData.push_back(std::move(a));
    result.files.insert(result.files.end(), written.begin(), written.end());
    for (const RemovedFile& r : session.removed) {
      std::error_code ec;
      const std::string path = resolveAgainst(session.base, r.path);
      const auto size = fs::file_size(path, ec);
      if (!ec) result.files.push_back({path, std::to_string(size) + " bytes, written by the plug-in"});
      if (!ec) result.otherFiles.push_back({path, std::to_string(size) + " bytes, written by the plug-in"});
    }
  } catch (...) {
    std::error_code ec;
    for (const std::string& path : madeEarly) fs::remove(path, ec);
    throw;
  }

  result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

}  // namespace plughost
