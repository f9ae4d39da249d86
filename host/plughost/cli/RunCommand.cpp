/*
 * Declares the options of the run subcommand, renders a session through a plug-in and turns the
 * result into a text or JSON report and an exit status. runCommand first refuses option
 * combinations that cannot work, then loops: renderOnce yields an Outcome, comparisons and changes
 * are added to its report, and the report is printed. Without --watch the loop ends after one
 * pass. With it, the dependencies renderOnce collected, less the files the render made, decide
 * what to wait for, and the last good Outcome is kept to compare the next one with.
 */
#include "cli/RunCommand.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <CLI/CLI.hpp>

#include "PluginLibrary.h"
#include "cli/Output.h"
#include "cli/PluginLookup.h"
#include "render/CrashReport.h"
#include "render/PluginRig.h"
#include "render/ProgressBar.h"
#include "report/FileWatch.h"
#include "report/Plot.h"
#include "session/SessionParser.h"

namespace plughost {

namespace fs = std::filesystem;

namespace {

// A comparison that failed, or warnings with --strict.
constexpr int EXIT_FAILED = EXIT_CHECK_FAILED;
constexpr std::chrono::milliseconds WATCH_INTERVAL{200};

// Flushes after each line, so that a reader on a pipe gets it at once, even while watch mode sits
// waiting or a long render is still running.
void printTo(FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// One render and what the report and watch mode need from it.
struct Outcome {
  // Stays false until renderOnce has filled the whole report. runCommand also sets it back to
  // false for a render it cannot compare, which keeps that render out of the output and from
  // becoming the next one's predecessor.
  bool ok = false;
  std::string error;
  RenderReport report;
  std::vector<AudioData> audio;           // the audio outputs, for watch mode
  std::vector<std::string> dependencies;  // files a change of which calls for a new render
  RenderWarnings warnings;
};

HostCallFigures callFigures(const CallCounts& c, int64_t midiReceived) {
  HostCallFigures f;
  f.total = c.total;
  for (int k = 0; k < 3; ++k) f.statuses[k] = c.statuses[k];
  f.sleeps = c.sleeps;
  f.midiSent = c.midiSent;
  f.midiReceived = midiReceived;
  return f;
}

// Parses in two steps, because the body of a session refers to the pins of a plug-in that the
// header names: header, find, load, make the rig, then body. A SessionError from any step becomes
// out.error with ok false; the dependencies found so far are returned either way, so watch mode
// can wait for a correction.
Outcome renderOnce(const RunSettings& settings, const std::vector<std::string>& dirs, FILE* printStream) {
  Outcome out;
  out.dependencies.push_back(settings.sessionFile);
  Session session;
  // Declared before the rig: locals are destroyed in reverse order, so an exception that is not
  // caught below also takes the rig down while the library is still there.
  tamsorel::PluginLibrary library;
  std::unique_ptr<PluginRig> rig;
  RunResult result;
  try {
    SessionParser parser(settings.sessionFile);
    session.base = settings.options.outFolder;
    parser.parseHeader(session);
    std::string path, error;
    if (!findPlugin(session.plugin, session.base, dirs, path, error)) throw SessionError{session.pluginAt, error};
    installCrashReport(path, CrashStyle::Line);
    // Listed before loading, so a plug-in that fails to load is still watched and rebuilding it
    // starts a new render.
    out.dependencies.push_back(path);
    if (!library.load(path)) throw SessionError{session.pluginAt, library.error()};
    rig = PluginRig::make(library, error);
    if (!rig) throw SessionError{session.pluginAt, "plug-in " + path + ": " + error};
    parser.parseBody(session, rig->description().pins);
    for (const InputFile& f : session.inputFiles) out.dependencies.push_back(f.path);
    result = render(session, *rig, settings.options, [printStream](const std::string& line) { printTo(printStream, line); });
  } catch (const SessionError& e) {
    rig.reset();  // voices close before the library goes
    // Input files named before the error are watched too, since the error may lie in one of them.
    for (const InputFile& f : session.inputFiles) out.dependencies.push_back(f.path);
    out.error = e.text();
    return out;
  }
  rig.reset();

  RenderReport& r = out.report;
  r.session = settings.sessionFile;
  // An empty base means the current folder. The report shows it as ".", and referenceIn treats
  // that spelling as no base at all.
  r.baseFolder = session.base.empty() ? "." : session.base;
  r.sampleRate = session.sampleRate;
  r.frames = result.frames;
  r.wallSeconds = result.wallSeconds;
  r.audio = std::move(result.audio);
  r.midi = std::move(result.midi);
  r.otherFiles = std::move(result.otherFiles);
  r.resolved = std::move(result.resolved);
  r.calls = callFigures(result.counts, result.midiReceived);
  r.plotPath = result.plotPath;
  out.audio = std::move(result.audioData);
  out.warnings = result.warnings;
  // Needs the figures moved into the report above, so it comes after them; it adds to the warnings
  // the render itself gave.
  addFigureWarnings(r, out.warnings);
  out.ok = true;
  return out;
}

// The output files in session order, audio first, then MIDI.
std::vector<std::string> outputFiles(const RenderReport& r) {
  // This order is what --compare-to relies on: its n-th file is matched with the n-th entry here.
  // A MIDI output without a path made no file and takes no place in the count.
  std::vector<std::string> files;
  for (const AudioOutputReport& a : r.audio) files.push_back(a.path);
  for (const MidiOutputReport& m : r.midi)
    if (!m.path.empty()) files.push_back(m.path);
  return files;
}

// Where --compare DIR keeps the reference of an output: under the same name
// relative to the base folder, or the same file name for an output named by
// an absolute path.
std::string referenceIn(const std::string& folder, const std::string& output, const std::string& base) {
  // With folder "ref" and base "/tmp/r", "/tmp/r/sub/a.wav" becomes "ref/sub/a.wav". "/data/b.wav"
  // lies outside the base, so its relative form starts with ".." and only the file name is kept:
  // "ref/b.wav". An empty result, as when just one of the two paths is absolute, falls back to the
  // file name as well.
  fs::path relative = fs::path(output);
  if (!base.empty() && base != ".") relative = fs::path(output).lexically_relative(base);
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") relative = fs::path(output).filename();
  return (fs::path(folder) / relative).string();
}

// The files a render depends on, less those it made itself (an input
// that the session also generates or the plug-in writes would otherwise
// call for a new render after every render).
std::vector<std::string> withoutMadeFiles(const std::vector<std::string>& files, const RenderReport& r) {
  std::vector<std::string> made;
  for (const std::string& f : outputFiles(r)) made.push_back(f);
  for (const OtherFileReport& f : r.otherFiles) made.push_back(f.path);
  for (const ResolvedFileReport& f : r.resolved)
    if (f.written) made.push_back(f.path);
  // Compares resolved paths, so that "out/../a.wav" and "a.wav" count as one file. The weak form
  // also accepts a path whose last parts do not exist, and the error code keeps a file system
  // error from throwing.
  auto same = [](const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
  };
  std::vector<std::string> out;
  for (const std::string& f : files) {
    bool isMade = false;
    for (const std::string& m : made) isMade = isMade || same(f, m);
    if (!isMade) out.push_back(f);
  }
  return out;
}

// 96000 frames at 48000 Hz rendered in 0.5 s give 2.000 s of sound and 4.0x real time. The wall
// time has a floor of a microsecond for the division alone; the printed time is the measured one.
std::string renderedLine(const RenderReport& r) {
  const double seconds = r.sampleRate > 0 ? static_cast<double>(r.frames) / r.sampleRate : 0.0;
  const double wall = r.wallSeconds > 1e-6 ? r.wallSeconds : 1e-6;
  char line[256];
  std::snprintf(line, sizeof line, "rendered %lld frames (%.3f s at %d Hz) in %.3f s: %.1fx real time",
                static_cast<long long>(r.frames), seconds, r.sampleRate, r.wallSeconds, seconds / wall);
  return line;
}

// Joins the reasons with "; ", for example "a.wav differs from ref/a.wav; 2 warnings with
// --strict". Empty when no comparison failed and there are no warnings that count.
std::string failureText(const RenderReport& r, bool strict) {
  std::string why;
  for (const Comparison& c : r.comparisons)
    if (!c.passed) why += (why.empty() ? "" : "; ") + c.output + " differs from " + c.reference;
  if (strict && !r.warnings.empty())
    why += (why.empty() ? "" : "; ") + std::to_string(r.warnings.size()) +
           (r.warnings.size() == 1 ? " warning" : " warnings") + " with --strict";
  return why;
}

}  // namespace

// CLI11 keeps references to the fields of s and to pluginDirs and fills them while parsing, so
// both must outlive the parse. An option that is not given leaves the field's default in place.
CLI::App* addRunCommand(CLI::App& app, RunSettings& s, std::vector<std::string>& pluginDirs) {
  CLI::App* run = app.add_subcommand("run", "Render a session file, write its outputs and report on them");
  run->add_option("SESSION", s.sessionFile, "Session file (see docs/sessions.md)")->required();
  run->add_flag("--trace", s.options.trace, "Print every host call and every event with its sample clock");
  run->add_option("--out", s.options.outFolder,
                  "The base folder: every relative name in the session (inputs, outputs, the plug-in's file names) "
                  "is taken against it (default: the session file's folder)");
  run->add_option("--plugins", pluginDirs, "Folder to look for plug-ins by name (repeatable)");
  run->add_flag("--no-progress", s.noProgress, "No progress bar, even on a terminal");
  run->add_flag("--json", s.json, "Print the report as JSON (trace and MIDI print lines go to standard error)");
  run->add_flag("--strict", s.strict, "Fail (exit status 1) when the report has warnings");
  run->add_option("--plot", s.options.plotPath, "Draw the outputs and the --plot-pins as a picture (.svg or .png)");
  run->add_option("--plot-pins", s.options.plotPins,
                  "Pins to draw besides the outputs: names or #N, each optionally @VOICE, separated by commas "
                  "(repeatable)");
  run->add_option("--compare", s.compareFolder,
                  "Compare each output with the file of the same name in this folder; a difference fails (exit 1)");
  run->add_option("--compare-to", s.compareFiles,
                  "Compare the outputs with these files, one for each output file in session order (repeatable)");
  run->add_option("--tolerance", s.tolerance,
                  "Largest difference a comparison accepts, in dB below full scale (-96dB); default: none at all");
  run->add_flag("--watch", s.watch, "Render again whenever the session, an input file or the plug-in changes");
  // Positive numbers only, which leaves 0 free to mean that the option was not given.
  run->add_option("--watch-count", s.watchCount, "With --watch: stop after this many renders")->check(CLI::PositiveNumber);
  run->footer("Examples:\n"
              "  plughost run --out /tmp/render examples/record-and-loop.session\n"
              "  plughost run --plot loop.png --plot-pins Gate,Record examples/record-and-loop.session\n"
              "  plughost run --compare reference/ --tolerance -120dB examples/record-and-loop.session");
  return run;
}

// Takes the settings by value because it derives progress and keepAudio in its own copy.
// Everything the command line alone can get wrong is refused before the first render, so no output
// is written for it. The status returned is that of the last render.
int runCommand(RunSettings settings, const std::vector<std::string>& dirs) {
  double tolerance = 0.0;
  if (!settings.tolerance.empty() && !parseTolerance(settings.tolerance, tolerance))
    return fail("plughost: --tolerance takes decibels at or below full scale, such as -96dB (not \"" +
                settings.tolerance + "\")");
  std::string error;
  if (!settings.options.plotPath.empty() && !canDrawPlot(settings.options.plotPath, error))
    return fail("plughost: --plot: " + error);
  if (settings.options.plotPath.empty() && !settings.options.plotPins.empty())
    return fail("plughost: --plot-pins needs --plot FILE");
  if (!settings.compareFolder.empty() && !settings.compareFiles.empty())
    return fail("plughost: --compare and --compare-to cannot be given together");
  if (settings.watchCount > 0 && !settings.watch) return fail("plughost: --watch-count needs --watch");
  // Trace lines and a progress bar would break each other up on a terminal, so --trace turns the
  // bar off.
  settings.options.progress = !settings.noProgress && !settings.options.trace && stderrIsTerminal();
  // The samples are needed after a render only to compare them with those of the next one.
  settings.options.keepAudio = settings.watch;
  // With --json standard output carries the report alone, so that it can be parsed; the lines the
  // render prints go to standard error.
  FILE* printStream = settings.json ? stderr : stdout;

  FileWatch watch;
  std::vector<std::string> changedFiles;
  // Before the first render nothing but the session file is known; each pass replaces the list
  // with what its render used.
  std::vector<std::string> dependencies = {settings.sessionFile};
  Outcome previous;
  int status = 0;
  for (int renderNumber = 1;; ++renderNumber) {
    // Seen before the render, so that a change made while it runs calls for
    // the next one.
    if (settings.watch) watch.watch(dependencies);
    Outcome now = renderOnce(settings, dirs, printStream);
    if (!now.ok) {
      status = fail(now.error);
    } else {
      RenderReport& r = now.report;
      const std::vector<std::string> outputs = outputFiles(r);
      // Two --compare-to files for three outputs cannot be paired, so nothing is compared. A
      // single run ends here, while watch mode goes on, because an edited session may bring the
      // count right.
      if (!settings.compareFiles.empty() && settings.compareFiles.size() != outputs.size()) {
        status = fail("plughost: " + std::to_string(settings.compareFiles.size()) + " --compare-to file(s) for " +
                      std::to_string(outputs.size()) + " output file(s); give one for each, in session order");
        if (!settings.watch) return status;
        now.ok = false;  // no report for a render that cannot be judged
      } else if (!settings.compareFolder.empty() || !settings.compareFiles.empty()) {
        for (size_t i = 0; i < outputs.size(); ++i) {
          const std::string reference = settings.compareFiles.empty()
                                            ? referenceIn(settings.compareFolder, outputs[i], r.baseFolder)
                                            : settings.compareFiles[i];
          r.comparisons.push_back(compareFiles(outputs[i], reference, r.sampleRate, tolerance));
        }
      }
      if (!now.ok) {
        // reported above
      } else if (settings.watch) {
        r.watching = true;
        r.renderNumber = renderNumber;
        r.changedFiles = changedFiles;
        // On the first good render previous.ok is still false and there is nothing to compare
        // with. After failed ones, the comparison is with the last render that succeeded.
        if (previous.ok) r.changes = compareRenders(previous.report.audio, previous.audio, r.audio, now.audio);
      }
      r.warnings = now.warnings.list();
      if (!now.ok) {
        // reported above
      } else if (settings.json) {
        const auto j = reportJson(r);
        // Watch mode prints each report on one line, so a reader can split the stream at line
        // ends; a single run is indented. The replace handler puts a substitute for bytes that are
        // not valid UTF-8, such as in a file name, where the default would throw.
        printTo(stdout, settings.watch ? j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                                       : j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
      } else {
        printTo(stdout, renderedLine(r));
        for (const std::string& line : reportLines(r)) printTo(stdout, line);
      }
      if (now.ok) status = reportPasses(r, settings.strict) ? 0 : EXIT_FAILED;
      if (now.ok && status != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "plughost: the run did not pass: %s\n", failureText(r, settings.strict).c_str());
      }
    }
    // Failed renders count as well: with --watch-count 3 the loop ends after the third pass,
    // whatever came of each.
    if (!settings.watch || (settings.watchCount > 0 && renderNumber >= settings.watchCount)) return status;
    // Must come before now is moved into previous, since it reads both the dependencies and the
    // report from it.
    dependencies = withoutMadeFiles(now.dependencies, now.report);
    watch.update(dependencies);
    if (now.ok) previous = std::move(now);
    if (!settings.json)
      printTo(stdout, "watching " + std::to_string(watch.paths().size()) + " files for changes (Ctrl-C stops)");
    // Blocks until something changes; the names it returns appear in the next report as the cause
    // of that render.
    changedFiles = watch.waitForChange(WATCH_INTERVAL);
  }
}

}  // namespace plughost
