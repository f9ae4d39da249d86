/*
 * Draws an audio or MIDI file as a picture with lanes on a common time scale. The command setup
 * binds the options to a PlotSettings, and runPlot then checks the output name, reads the input by
 * its extension, fills the lanes and draws. The picture goes to a temporary file first and is
 * renamed at the end, and the failure paths after drawing starts remove that file.
 */
#include "cli/PlotCommand.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include <CLI/CLI.hpp>

#include "cli/Output.h"
#include "files/AudioFile.h"
#include "files/MidiFile.h"
#include "report/Plot.h"

#include "files/ProcessId.h"

namespace plughost {

namespace fs = std::filesystem;

namespace {

// MIDI files carry no rate; frames are only the picture's time steps here.
constexpr int32_t MIDI_PLOT_RATE = 48000;

int failPlot(const std::string& message) { return fail("plughost: " + message); }

bool isMidiName(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  // tolower is undefined for negative values, so the character is made unsigned first.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".mid" || ext == ".midi";
}

}  // namespace

// The options keep references to the settings, so that object must live until the command line has
// been parsed.
CLI::App* addPlotCommand(CLI::App& app, PlotSettings& s) {
  CLI::App* plot = app.add_subcommand("plot", "Draw an audio or MIDI file as a picture (.svg or .png)");
  plot->add_option("FILE", s.input, "Audio file (one lane per channel) or Standard MIDI File")->required();
  plot->add_option("-o,--output", s.output, "The picture to write: PICTURE.svg or PICTURE.png")->required();
  plot->footer("Example: plughost plot out/loop.wav -o loop.png");
  return plot;
}

int runPlot(const PlotSettings& s) {
  std::string error;
  // Checked first, so an output that cannot be drawn is reported before the input is read.
  if (!canDrawPlot(s.output, error)) return failPlot(error);
  std::error_code ec;
  if (!fs::exists(s.input, ec)) return failPlot(s.input + ": no such file");
  PlotPicture picture;
  picture.title = fs::path(s.input).filename().string();
  if (isMidiName(s.input)) {
    std::vector<TimedMidi> messages;
    if (!readMidiFile(s.input, MIDI_PLOT_RATE, messages, error)) return failPlot(s.input + ": " + error);
    const int64_t last = messages.empty() ? 0 : messages.back().frame;
    picture.sampleRate = MIDI_PLOT_RATE;
    // Leaves half a second after the last message and shows at least one second. A last message at
    // frame 96000 gives 120000 frames, or 2.5 s; a file without messages gives 48000.
    picture.frames = std::max<int64_t>(last + MIDI_PLOT_RATE / 2, MIDI_PLOT_RATE);
    PlotLane lane = PlotLane::midi("MIDI", picture.frames);
    for (const TimedMidi& m : messages) lane.addMidi(m.frame, m.message);
    picture.lanes.push_back(std::move(lane));
  } else {
    AudioData audio;
    if (!readAudioFile(s.input, audio, error)) return failPlot(s.input + ": " + error);
    picture.sampleRate = audio.sampleRate;
    picture.frames = audio.frames();
    for (int32_t c = 0; c < audio.channels; ++c) {
      PlotLane lane = PlotLane::signal("channel " + std::to_string(c), audio.frames(), 1.0, "", true);
      // Samples are interleaved, so a channel starts at its own index and steps by the channel
      // count: channel 1 of a stereo file takes samples 1, 3, 5 and so on.
      if (audio.frames() > 0) lane.addSamples(audio.samples.data() + c, audio.frames(), 0, audio.channels);
      picture.lanes.push_back(std::move(lane));
    }
  }
  // Drawn beside the picture's final name and renamed, so an earlier
  // picture is replaced only by a whole one.
  const fs::path final(s.output);
  // The same folder keeps the rename within one file system, and the process id keeps two runs
  // apart. The extension goes on last, so the temporary name still ends in .svg or .png for
  // drawPlot.
  fs::path temp = final.parent_path() / ("." + final.stem().string() + ".partial-" + processIdText());
  temp += final.extension();
  if (!drawPlot(picture, temp.string(), error)) {
    fs::remove(temp, ec);
    return failPlot(error);
  }
  fs::rename(temp, final, ec);
  if (ec) {
    // Taken before the removal below, which overwrites ec.
    const std::string why = ec.message();
    fs::remove(temp, ec);
    return failPlot("cannot write " + s.output + ": " + why);
  }
  std::printf("drew %s (%zu lane%s, %.3f s)\n", s.output.c_str(), picture.lanes.size(), picture.lanes.size() == 1 ? "" : "s",
              picture.sampleRate > 0 ? static_cast<double>(picture.frames) / picture.sampleRate : 0.0);
  return 0;
}

}  // namespace plughost
