// Every example session runs as it is, and renders what its comment says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/MidiFile.h"
#include "PlughostRunner.h"

namespace fs = std::filesystem;
using namespace plughost_test;

namespace {

// The tests that use this path run the session where it lies in the examples folder. Only tests
// that need extra output lines work on a copy, through exampleWith.
std::string example(const std::string& name) { return (fs::path(examplesDir()) / (name + ".session")).string(); }

// Binary mode keeps each byte as it is on disk, which the callers need when they index a WAV
// header by offset or compare two renders. A file that cannot be opened gives an empty string, not
// an error.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The example as it is, plus extra lines (taps of what was fed), written
// into the scratch folder.
std::string exampleWith(const Scratch& scratch, const std::string& name, const std::string& extra) {
  // The added line break keeps the extra text on a line of its own even if the example does not
  // end with one.
  return scratch.write(name + ".session", readText(example(name)) + "\n" + extra + "\n");
}

// One channel of a file.
std::vector<float> channel(const plughost::AudioData& a, int c) {
  // Samples are interleaved, so channel 1 of a stereo file has its frame 3 at index 3 * 2 + 1 = 7.
  // The index c must be below a.channels; nothing here checks it.
  std::vector<float> out;
  for (int64_t i = 0; i < a.frames(); ++i) out.push_back(a.samples[static_cast<size_t>(i * a.channels + c)]);
  return out;
}

// Takes channel 0 whatever the channel count is, so a stereo file passes through here without
// complaint.
std::vector<float> mono(const std::string& path) { return channel(readAudio(path), 0); }

// Tests for exact zeros, with no threshold, over the half-open range from..to. A range that
// reaches past the end is cut there, and an empty one counts as silent, so a file that is too
// short passes; check the length separately where it matters.
bool silent(const std::vector<float>& x, size_t from, size_t to) {
  for (size_t i = from; i < to && i < x.size(); ++i)
    if (x[i] != 0.0f) return false;
  return true;
}

// A sample of exactly zero counts as the low side, so a sine that touches zero on its way up is
// counted once. Unlike silent, this does not cut the range: to must not exceed x.size().
int risingCrossings(const std::vector<float>& x, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from + 1; i < to; ++i) n += x[i - 1] <= 0.0f && x[i] > 0.0f;
  return n;
}

// Turns seconds into frames in these tests. Being an int, it gives whole products such as 6 * RATE
// = 264600, while a fraction like 1.5 needs the cast to size_t.
constexpr int RATE = 44100;

}  // namespace

// The parameter is the session's bare name, without folder or extension; example() adds both.
class PlughostExample : public ::testing::TestWithParam<const char*> {};

// Checks what holds for every example: a clean exit, nothing on standard error, the summary lines,
// and a file on disk for each one the summary lists. What the sound should be is left to the tests
// below.
TEST_P(PlughostExample, RunsAsItIsAndWritesWhatItLists) {
  Scratch scratch;
  const Result r = runSession(scratch, example(GetParam()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto out = lines(r.out);
  bool rendered = false, calls = false;
  int written = 0;
  for (const std::string& line : out) {
    // rfind with position 0 can only match at the start of the line, so this is a starts-with test
    // that does not search the rest.
    rendered |= line.rfind("rendered ", 0) == 0 && line.find("real time") != std::string::npos;
    calls |= line.rfind("host calls: ", 0) == 0 && line.find("sleep requests: ") != std::string::npos &&
             line.find("MIDI sent: ") != std::string::npos;
    if (line.rfind("wrote ", 0) == 0) {
      // The path lies between "wrote " (6 characters) and the first " (". For "wrote out/a.wav ("
      // the bracket is found at 15, so 15 - 6 = 9 characters are taken. A path that itself
      // contains " (" would be cut short.
      const std::string path = line.substr(6, line.find(" (") - 6);
      EXPECT_TRUE(fs::exists(path)) << path;
      ++written;
    }
  }
  EXPECT_TRUE(rendered && calls) << r.out;
  EXPECT_GT(written, 0);
  // Nothing but the outputs: no temporary files left behind.
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
    EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(All, PlughostExample,
                         ::testing::Values("record-and-loop", "three-pitches", "alternating-crossfade", "autorec",
                                           "save-and-reload", "chooser-switch"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in parameter
                           // names, so "three-pitches" is listed as three_pitches.
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

TEST(PlughostExamples, RecordAndLoopPlaysTheTakeFrameForFrameAndLoopsIt) {
  Scratch scratch;
  // The tap records the signal fed to the left input in the same run, so the take is compared with
  // the very samples the sampler received and not with a second calculation of the tone.
  const std::string session = exampleWith(scratch, "record-and-loop", "output \"L Input (mono)\" to out/fed.wav voice 0");
  const Result r = runSession(scratch, session);
  ASSERT_EQ(r.status, 0) << r.err;
  const plughost::AudioData out = readAudio(scratch.file("out/record-and-loop.wav"));
  ASSERT_EQ(out.channels, 2);
  ASSERT_EQ(out.frames(), 6 * RATE);
  const std::vector<float> left = channel(out, 0), right = channel(out, 1);
  const std::vector<float> fed = mono(scratch.file("out/fed.wav"));

  // Playback starts at 1.5 s, frame 66150.
  const size_t gate = static_cast<size_t>(1.5 * RATE);
  EXPECT_TRUE(silent(left, 0, gate)) << "a replace take is not heard";
  EXPECT_TRUE(silent(right, 0, right.size())) << "nothing was fed to the right input";
  // Rate 1.0 at 5 V reads whole frames: the take comes back exactly.
  for (size_t k = 0; k < 44000; ++k) ASSERT_EQ(left[gate + k], fed[k]) << "take frame " << k;
  // Every pass repeats the first one exactly.
  size_t period = 0;
  // Looks for the smallest distance p at which the output repeats itself exactly for 39999 frames,
  // skipping the first frame of the pass. The highest index read is 66150 + 44200 + 39999 =
  // 150349, well inside the 264600 frames asserted above. If no distance fits, period stays 0.
  for (size_t p = 43800; p <= 44200 && period == 0; ++p) {
    bool same = true;
    for (size_t j = 1; j < 40000 && same; ++j) same = left[gate + p + j] == left[gate + j];
    if (same) period = p;
  }
  EXPECT_NE(period, 0u) << "no exact repetition of the phrase";
}

TEST(PlughostExamples, ThreePitchesPlaysTheFileAtItsSpeedAndAnOctaveEachWay) {
  Scratch scratch;
  const Result r = runSession(scratch, example("three-pitches"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> tone = mono(scratch.file("out/tone.wav"));
  ASSERT_EQ(tone.size(), static_cast<size_t>(RATE));
  std::vector<std::vector<float>> voice;
  for (int v = 0; v < 3; ++v) voice.push_back(mono(scratch.file("out/three-pitches-v" + std::to_string(v) + ".wav")));
  const std::vector<float> mix = mono(scratch.file("out/three-pitches-mix.wav"));

  const size_t gate = RATE / 10;
  for (int v = 0; v < 3; ++v) EXPECT_TRUE(silent(voice[v], 0, gate)) << "voice " << v;
  // The owner plays the loaded 16-bit frames exactly (value / 32768).
  for (size_t k = 0; k < 43000; ++k) ASSERT_EQ(voice[0][gate + k], tone[k]) << "file frame " << k;
  // A quarter second is 11025 frames.
  const size_t quarter = RATE / 4;
  // 55 crossings in a quarter second make 220 Hz. An octave up gives 110 and an octave down 27.5,
  // hence 27 with a margin of 2.
  EXPECT_NEAR(risingCrossings(voice[0], gate, gate + quarter), 55, 1);
  EXPECT_NEAR(risingCrossings(voice[1], gate, gate + quarter), 110, 3);
  EXPECT_NEAR(risingCrossings(voice[2], gate, gate + quarter), 27, 2);
  // At double speed the 44100 frames of the tone are used up after 22050, so nothing may sound
  // from 23000 frames after the gate.
  EXPECT_TRUE(silent(voice[1], gate + 23000, voice[1].size())) << "voice 1 ends after about half a second";
  // At half speed the same tone needs 88200 frames, so this voice has to be sounding in the last
  // 1000 frames of the file.
  EXPECT_FALSE(silent(voice[2], voice[2].size() - 1000, voice[2].size())) << "voice 2 is still playing";
  // The comparison is exact, and float addition can round differently in another order, so the
  // order of the voices here matters.
  for (size_t i = 0; i < mix.size(); ++i) ASSERT_EQ(mix[i], voice[0][i] + voice[1][i] + voice[2][i]) << i;
}

TEST(PlughostExamples, AlternatingLoopTurnsAndWrapsOnSnappedZeroCrossings) {
  Scratch scratch;
  const Result r = runSession(scratch, example("alternating-crossfade"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> out = mono(scratch.file("out/alternating.wav"));
  const std::vector<float> sync = mono(scratch.file("out/alternating-sync.wav"));
  // The gate opens at 1.2 s, frame 52920.
  const size_t gate = static_cast<size_t>(1.2 * RATE);
  EXPECT_TRUE(silent(out, 0, gate));

  // Each non-zero sync sample becomes one entry. A pulse two frames wide would therefore give two
  // entries one frame apart and fail the distance checks below.
  std::vector<size_t> pulses;
  for (size_t i = 0; i < sync.size(); ++i)
    if (sync[i] != 0.0f) {
      EXPECT_EQ(sync[i], 1.0f) << i;
      pulses.push_back(i);
    }
  // Fatal on failure, because the next checks index the list directly.
  ASSERT_GE(pulses.size(), 5u);
  EXPECT_EQ(pulses[0], gate) << "restart pulse";
  // Start to the end point snapped down to frame 39249 (asked: 39689), then
  // turns 29988 frames apart: the loop point snapped up to 9261 (asked: 8908).
  EXPECT_EQ(pulses[1] - pulses[0], 39249u);
  // The distance between the two turning points is 39249 - 9261 = 29988 frames.
  EXPECT_EQ(pulses[2] - pulses[1], 29988u);
  for (size_t i = 3; i < pulses.size(); ++i) {
    const size_t gap = pulses[i] - pulses[i - 1];
    EXPECT_TRUE(gap == 29988u || gap == 29989u) << "gap " << gap << " before pulse " << i;
  }
  // One step of the 100 Hz, 5 V sine: 0.5 * 2 pi * 100 / 44100.
  const float step = 0.5f * 2.0f * 3.14159265f * 100.0f / RATE;
  // Restart, turns and wraps must all fall within one step of zero. The first pulse also covers
  // the onset at the gate, which the loop below does not compare with the silence before it.
  for (size_t p : pulses) EXPECT_LE(std::fabs(out[p]), step) << "pulse at " << p;
  // The extra 0.1 % leaves room for float rounding; any larger difference between neighbours would
  // be an audible jump.
  for (size_t i = gate + 1; i < out.size(); ++i) ASSERT_LE(std::fabs(out[i] - out[i - 1]), step * 1.001f) << "jump at " << i;
}

TEST(PlughostExamples, AutoRecTakesTheBurstAndCutsTheQuietTail) {
  Scratch scratch;
  const std::string session = exampleWith(scratch, "autorec", "output \"L Input (mono)\" to out/fed.wav");
  const Result r = runSession(scratch, session);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> out = mono(scratch.file("out/autorec.wav"));
  const std::vector<float> length = mono(scratch.file("out/autorec-length.wav"));
  const std::vector<float> fed = mono(scratch.file("out/fed.wav"));
  const size_t gate = 2 * RATE;
  EXPECT_TRUE(silent(out, 0, gate));
  EXPECT_TRUE(silent(length, 0, gate));
  // The length output carries 0.0001 per frame, so 22049 frames read as 2.2049. Rounding takes out
  // the float error before the exact comparison.
  EXPECT_EQ(std::lround(length[gate] / 0.0001), 22049);
  // The reading must be the same at the end of the render as when playback starts.
  EXPECT_EQ(length.back(), length[gate]);
  // The take starts at the burst's first loud frame (0.5 s + 1); playback
  // starts at the take's first rising zero crossing and is exact from there.
  const size_t takeStart = RATE / 2 + 1;
  // Tries start offsets 0 to 399 into the take until 20000 frames match exactly. The loop still
  // increments start after a hit, so afterwards it stands one past the match; only found may be
  // used then.
  size_t start = 0;
  bool found = false;
  for (; start < 400 && !found; ++start) {
    bool same = true;
    for (size_t k = 0; k < 20000 && same; ++k) same = out[gate + k] == fed[takeStart + start + k];
    found = same;
  }
  EXPECT_TRUE(found) << "playback is not the burst";
  // Playback begins at or after the take's first frame and runs once, so 22049 frames after the
  // gate it must be over.
  EXPECT_TRUE(silent(out, gate + 22049, out.size())) << "Loop Off: one pass of the take";
}

TEST(PlughostExamples, SaveAndReloadKeepsTakeAndPoints) {
  Scratch scratch;
  const Result r = runSession(scratch, example("save-and-reload"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("written by the plug-in"), std::string::npos) << r.out;

  const std::string saved = readText(scratch.file("out/saved-take.wav"));
  // 44100 frames of two 16-bit channels take 4 * RATE bytes, and 116 bytes come before them:
  // 176516 in all. The fixed offsets below rely on this layout, and the fatal check keeps them
  // inside the string.
  ASSERT_EQ(saved.size(), 116u + 4u * RATE);
  // Copies four bytes out, since the offset into the string need not be aligned for an int32_t.
  // WAV numbers are little-endian, so the result is right only on a little-endian machine.
  auto word = [&](size_t offset) {
    int32_t v;
    std::memcpy(&v, saved.data() + offset, 4);
    return v;
  };
  // The chunk's id is at 36 and its data starts at 44. The loop record follows 36 bytes later at
  // 80, which puts its type, start and end at 84, 88 and 92. The word at 104 comes right after
  // that 24-byte record and holds the start point.
  ASSERT_EQ(saved.compare(36, 4, "smpl"), 0);
  EXPECT_EQ(word(84), 0) << "loop type: forward";
  const int32_t loopStart = word(88), loopEnd = word(92), start = word(104);
  // Edit On: the pins' points (1 V, 3 V, 8 V of the take), each moved to a
  // rising zero crossing of the 150 Hz left channel.
  EXPECT_NEAR(start, 4410, 300);
  // 10 V spans the take of 44100 frames, so 1 V, 3 V and 8 V ask for frames 4410, 13230 and 35280.
  // A period of 150 Hz is 294 frames, so moving to a crossing stays within the margin of 300.
  EXPECT_NEAR(loopStart, 13230, 300);
  EXPECT_NEAR(loopEnd, 35280, 300);
  ASSERT_LT(start, loopStart);
  ASSERT_LT(loopStart, loopEnd);

  const plughost::AudioData file = readAudio(scratch.file("out/saved-take.wav"));
  ASSERT_EQ(file.channels, 2);
  const plughost::AudioData out = readAudio(scratch.file("out/save-and-reload.wav"));
  const std::vector<float> pos = mono(scratch.file("out/save-and-reload-pos.wav"));
  // The two restarts are at frame 52920 and frame 132300; the reload lies between them.
  const size_t first = static_cast<size_t>(1.2 * RATE), second = 3 * RATE;
  // "Read Pos (1000s)" shows where the playhead stands at the end of a frame:
  // one frame past the start point at each restart.
  EXPECT_EQ(std::lround(pos[first] / 0.0001), start + 1) << "first restart";
  // The position output has 0.0001 per frame: a start of 4410 would read 0.4411 here. The same
  // value at both restarts shows that the start point came back with the file.
  EXPECT_EQ(std::lround(pos[second] / 0.0001), start + 1) << "the reload brought the saved start back";
  EXPECT_TRUE(silent(channel(out, 0), 2 * RATE + 1, second));
  // After the reload the take is the file's 16-bit frames, both channels.
  for (size_t k = 0; k + 1 < static_cast<size_t>(loopEnd - start); ++k)
    for (int c = 0; c < 2; ++c)
      ASSERT_EQ(out.samples[(second + k) * 2 + c], file.samples[(static_cast<size_t>(start) + k) * 2 + c])
          << "frame " << k << " channel " << c;
}

TEST(PlughostExamples, ChooserSwitchPassesTheChosenInputWithAllNotesOff) {
  Scratch scratch;
  const Result r = runSession(scratch, example("chooser-switch"));
  ASSERT_EQ(r.status, 0) << r.err;

  // Each entry is a frame and the message as hexadecimal text, in the order in which it has to
  // come out.
  std::vector<std::pair<int64_t, std::string>> expected = {{22050, "90 3C 64"}};
  // Appends controller 7B (All Notes Off) for each of the 16 channels, "B0 7B 00" to "BF 7B 00",
  // all at the one frame.
  auto allNotesOff = [&](int64_t frame) {
    const char* digits = "0123456789ABCDEF";
    for (int ch = 0; ch < 16; ++ch) expected.push_back({frame, std::string("B") + digits[ch] + " 7B 00"});
  };
  // The switches fall at 1, 2 and 3 s, and the notes half a second after each, so a whole block of
  // 16 messages stands before the next note.
  allNotesOff(44100);
  expected.push_back({66150, "91 41 64"});
  allNotesOff(88200);
  expected.push_back({110250, "92 47 64"});
  allNotesOff(132300);
  expected.push_back({154350, "92 48 64"});
  expected.push_back({154350, "F8"});

  std::vector<std::pair<int64_t, std::string>> printed;
  for (const std::string& line : lines(r.out)) {
    // Other lines of the summary have no frame column and are passed over. The marker is 8
    // characters long and the quoted pin name with its two spaces 12, which gives the offsets used
    // below; stoll stops at the first character after the number.
    const size_t frame = line.find("  frame ");
    if (frame == std::string::npos) continue;
    const size_t pin = line.find("\"Midi Out\"  ");
    ASSERT_NE(pin, std::string::npos) << line;
    printed.push_back({std::stoll(line.substr(frame + 8)), line.substr(pin + 12)});
  }
  // Compares the whole lists, so a missing, doubled or reordered message fails too.
  EXPECT_EQ(printed, expected);

  std::vector<plughost::TimedMidi> file;
  std::string error;
  ASSERT_TRUE(plughost::readMidiFile(scratch.file("out/chooser-switch.mid"), RATE, file, error)) << error;
  ASSERT_EQ(file.size(), expected.size());
  for (size_t i = 0; i < file.size(); ++i) {
    EXPECT_EQ(plughost::midiBytesText(file[i].message), expected[i].second) << i;
    // 960 ticks per quarter at 120 beats per minute: 1920 ticks a second.
    EXPECT_NEAR(static_cast<double>(file[i].frame), static_cast<double>(expected[i].first), RATE / 1920.0) << i;
  }
}

// Renders each session into two separate folders and compares the files byte by byte under the
// same relative path.
TEST(PlughostExamples, TheSameSessionRendersTheSameFiles) {
  for (const char* name : {"record-and-loop", "save-and-reload"}) {
    Scratch a, b;
    ASSERT_EQ(runSession(a, example(name)).status, 0) << name;
    ASSERT_EQ(runSession(b, example(name)).status, 0) << name;
    for (const auto& entry : fs::recursive_directory_iterator(a.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = fs::relative(entry.path(), a.path()).string();
      // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps two whole binary files out of the
      // failure message.
      EXPECT_TRUE(readText(entry.path().string()) == readText(b.file(relative))) << name << ": " << relative << " differs";
    }
  }
}
