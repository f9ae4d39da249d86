// The render report's parts on their own: figures of known signals, null
// comparisons, tolerances, MIDI kinds, the warnings the figures call for and
// watch mode's file polling.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "report/AudioFigures.h"
#include "report/Comparison.h"
#include "report/FileWatch.h"
#include "report/RenderReport.h"

using namespace plughost;

namespace {

// Two channels of 1000 frames: channel 0 silent but for a 0.5 plateau from
// frame 100 to 299 with a peak of -1.5 at frame 150 and 1.25 at 151; channel
// 1 a NaN at 10, +inf at 20, -inf at 30, else 0.25 from 500 on.
AudioData knownSignal() {
  // Samples are interleaved: frame f of channel c sits at f * 2 + c, so the 2000 values below make
  // 1000 frames.
  AudioData a;
  a.channels = 2;
  a.sampleRate = 1000;
  a.samples.assign(2000, 0.0f);
  for (int f = 100; f < 300; ++f) a.samples[f * 2] = 0.5f;
  // These two come after the plateau loop because they overwrite two of its 200 frames, which
  // leaves 198 frames at 0.5 for the RMS.
  a.samples[150 * 2] = -1.5f;
  a.samples[151 * 2] = 1.25f;
  a.samples[10 * 2 + 1] = std::numeric_limits<float>::quiet_NaN();
  a.samples[20 * 2 + 1] = std::numeric_limits<float>::infinity();
  a.samples[30 * 2 + 1] = -std::numeric_limits<float>::infinity();
  for (int f = 500; f < 1000; ++f) a.samples[f * 2 + 1] = 0.25f;
  return a;
}

}  // namespace

TEST(ReportFigures, PeakRmsClippingAndSoundOfAKnownSignal) {
  const std::vector<ChannelFigures> f = measureAudio(knownSignal());
  ASSERT_EQ(f.size(), 2u);
  EXPECT_DOUBLE_EQ(f[0].peak, 1.5);
  // The frames counted are -1.5 and 1.25, whose magnitude passes 1.0; the plateau does not count.
  EXPECT_EQ(f[0].beyondFullScale, 2);
  EXPECT_EQ(f[0].firstSound, 100);
  EXPECT_EQ(f[0].lastSound, 299);
  // 198 frames give 0.5 squared, 0.25; the two peaks give 2.25 and 1.5625. The sum is divided by
  // all 1000 frames, silent ones included.
  EXPECT_NEAR(f[0].rms, std::sqrt((198 * 0.25 + 2.25 + 1.5625) / 1000.0), 1e-12);
  EXPECT_EQ(f[0].nans + f[0].infinities, 0);
  // Non-finite samples are counted, and kept out of the peak and RMS.
  EXPECT_EQ(f[1].nans, 1);
  EXPECT_EQ(f[1].infinities, 2);
  EXPECT_DOUBLE_EQ(f[1].peak, 0.25);
  // The divisor is 997, not 1000: the three non-finite frames leave the count as well as the sum.
  EXPECT_NEAR(f[1].rms, std::sqrt(500 * 0.0625 / 997.0), 1e-12);
  // The NaN and the infinities at frames 10, 20 and 30 do not count as sound either, or this would
  // be 10.
  EXPECT_EQ(f[1].firstSound, 500);
  EXPECT_EQ(f[1].lastSound, 999);

  // 20 * log10(1.5) is 3.52. Levels above full scale carry an explicit plus sign, and zero has its
  // own text instead of a number.
  EXPECT_EQ(decibelText(1.5), "+3.5 dBFS");
  EXPECT_EQ(decibelText(0.5), "-6.0 dBFS");
  EXPECT_EQ(decibelText(0.0), "-inf dBFS");
  // Below -100 dBFS is no sound; one 16-bit step is.
  AudioData quiet;
  quiet.channels = 1;
  // 1e-6 is -120 dBFS and 1/32767 about -90.3 dBFS, so the middle frame alone is over the limit
  // and is both first and last.
  quiet.samples = {1e-6f, 1.0f / 32767, 1e-6f};
  EXPECT_EQ(measureAudio(quiet)[0].firstSound, 1);
  EXPECT_EQ(measureAudio(quiet)[0].lastSound, 1);
}

TEST(ReportFigures, MidiMessagesByKind) {
  // A message is packed with its status in the lowest byte: 0x643C90 is status 0x90, note 0x3C,
  // velocity 0x64. 0x003C90 is a note on with velocity 0, which counts as a note off beside
  // 0x003C80.
  const std::vector<uint32_t> messages = {0x643C90, 0x003C90, 0x003C80, 0x7F07B0, 0x05C1, 0x2000E0, 0xF8, 0x40A0, 0x30D0};
  const auto kinds = countMidiKinds(messages);
  // The order is part of the check: kinds come in this fixed order, not in the order the messages
  // arrived, where pitch bend precedes poly pressure.
  const std::vector<std::pair<std::string, int64_t>> expected = {
      {"note on", 1},        {"note off", 2},         {"poly pressure", 1}, {"control change", 1},
      {"program change", 1}, {"channel pressure", 1}, {"pitch bend", 1},    {"system", 1}};
  EXPECT_EQ(kinds, expected);
}

TEST(ReportComparison, SameChangedAndIncomparableAudio) {
  const AudioData a = knownSignal();
  AudioData nudged = a;
  // Channel 1 is still zero at frame 437, so the difference is 0.001 itself, free of rounding
  // against a larger value.
  nudged.samples[437 * 2 + 1] += 0.001f;  // about -60 dBFS
  AudioData nan = a;
  nan.samples[600 * 2] = std::numeric_limits<float>::quiet_NaN();
  AudioData shorter = a;
  // 1600 interleaved samples are 800 frames, so frame 800 is the first without a counterpart.
  shorter.samples.resize(1600);
  AudioData mono;
  mono.channels = 1;
  mono.sampleRate = 1000;
  mono.samples.assign(1000, 0.0f);
  AudioData otherRate = a;
  otherRate.sampleRate = 2000;

  const struct {
    const char* what;
    // A reference, so the signals above must outlive the table.
    const AudioData& other;
    double tolerance;
    bool passed;
    // A frame index, or -1 when no frame differs.
    int64_t first;
    // Layout mismatches set a problem text, apart from the samples. The other rate fails by that
    // alone, with -1 as first frame. The mono case reports 100, where channel 0 leaves zero, not
    // 10, where the NaN sits in a channel mono lacks.
    bool problem;
  } cases[] = {
      {"identical, NaN and infinities included", a, 0.0, true, -1, false},
      {"a small change, bit-exact", nudged, 0.0, false, 437, false},
      {"a small change within -50 dB", nudged, std::pow(10.0, -50.0 / 20), true, -1, false},
      {"a small change beyond -70 dB", nudged, std::pow(10.0, -70.0 / 20), false, 437, false},
      {"a NaN where a number was", nan, 1.0, false, 600, false},
      {"shorter", shorter, 0.0, false, 800, true},
      {"another channel count", mono, 0.0, false, 100, true},
      {"another rate", otherRate, 0.0, false, -1, true},
  };
  for (const auto& c : cases) {
    // The reference goes second, and the tolerance is a linear amplitude: -50 dB is 0.00316, above
    // the 0.001 change, and -70 dB is 0.000316, below it.
    const Comparison r = compareAudio(c.other, a, c.tolerance);
    EXPECT_EQ(r.passed, c.passed) << c.what;
    EXPECT_EQ(r.firstDifference, c.first) << c.what;
    EXPECT_EQ(!r.problem.empty(), c.problem) << c.what << ": " << r.problem;
  }
  EXPECT_NEAR(decibels(compareAudio(nudged, a, 0.0).largestDifference), -60.0, 0.1);
  // A NaN against a number counts as an infinite difference, which is why even a tolerance of 1.0
  // fails it.
  EXPECT_TRUE(std::isinf(compareAudio(nan, a, 0.0).largestDifference));
}

TEST(ReportComparison, MidiFirstDifferingMessage) {
  const std::vector<TimedMidi> a = {{0, 0x643C90}, {100, 0x3C80}, {250, 0x7F07B0}};
  std::vector<TimedMidi> moved = a;
  moved[1].frame = 101;
  std::vector<TimedMidi> longer = a;
  longer.push_back({300, 0xF8});
  EXPECT_TRUE(compareMidi(a, a).passed);
  // The message sits at 100 in the reference and 101 in the other list; the reference's frame,
  // also the earlier one, is reported.
  EXPECT_EQ(compareMidi(moved, a).firstDifference, 100);
  const Comparison l = compareMidi(longer, a);
  EXPECT_FALSE(l.passed);
  // A message with no counterpart is reported at its own frame.
  EXPECT_EQ(l.firstDifference, 300);
}

TEST(ReportComparison, Tolerances) {
  const struct {
    const char* text;
    double db;  // NAN: refused
  } cases[] = {{"-96dB", -96}, {"-96 dB", -96}, {"-120", -120}, {"0dB", 0}, {"-6.5db", -6.5},
               {"6dB", NAN},   {"loud", NAN},   {"", NAN},      {"-96dBFS", NAN}, {"nan", NAN}};
  for (const auto& c : cases) {
    double linear = -1.0;
    // Refused are levels above 0 dB, words, empty text, letters left after the unit, and "nan",
    // which a plain number parser could accept.
    const bool ok = parseTolerance(c.text, linear);
    EXPECT_EQ(ok, !std::isnan(c.db)) << c.text;
    if (ok) {
      // Compared in decibels, so that -120 and 0 are held to the same relative precision.
      EXPECT_NEAR(decibels(linear), c.db, 1e-9) << c.text;
    }
  }
}

TEST(ReportWarnings, WhatTheFiguresCallFor) {
  // Builds a report of one file with two channels, the faults in the first one, so a kind must be
  // found without every channel having it.
  auto audioReport = [](const char* format, int64_t beyond, int64_t nans, int64_t infinities) {
    RenderReport r;
    AudioOutputReport a;
    a.path = "out/mix.wav";
    a.format = format;
    a.integerFormat = std::string(format) != "float";
    ChannelFigures f;
    f.peak = beyond > 0 ? 1.98 : 0.5;
    f.beyondFullScale = beyond;
    f.nans = nans;
    f.infinities = infinities;
    a.channels = {f, ChannelFigures{}};
    r.audio.push_back(a);
    return r;
  };
  auto resolvedReport = [](bool existed, bool written, bool fromDefault) {
    RenderReport r;
    ResolvedFileReport f;
    f.asked = "take.wav";
    f.path = "out/take.wav";
    f.pinName = "File Name";
    f.existed = existed;
    // A file exists afterwards if it was there before or the plug-in wrote it.
    f.exists = existed || written;
    f.written = written;
    f.fromDefault = fromDefault;
    r.resolved.push_back(f);
    return r;
  };
  const struct {
    const char* what;
    RenderReport report;
    // The same 3832 samples give "clipping" in pcm16 and "beyond-full-scale" in float, since
    // integer formats cannot hold values past full scale and float can.
    std::vector<std::string> kinds;
  } cases[] = {
      {"a clean float file", audioReport("float", 0, 0, 0), {}},
      {"clipped in pcm16", audioReport("pcm16", 3832, 0, 0), {"clipping"}},
      {"beyond full scale in float", audioReport("float", 3832, 0, 0), {"beyond-full-scale"}},
      {"NaN and infinite", audioReport("float", 0, 2, 1), {"nan", "infinite"}},
      {"a named file that never was", resolvedReport(false, false, false), {"missing-file"}},
      {"a file the plug-in wrote", resolvedReport(false, true, false), {}},
      {"a named file that was there", resolvedReport(true, false, false), {}},
      {"a default that found a file", resolvedReport(true, false, true), {"default-file-name"}},
      {"a default that found none", resolvedReport(false, false, true), {}},
  };
  for (const auto& c : cases) {
    RenderWarnings warnings;
    addFigureWarnings(c.report, warnings);
    addFigureWarnings(c.report, warnings);  // the same warning twice is kept once
    std::vector<std::string> kinds;
    for (const ReportWarning& w : warnings.list()) kinds.push_back(w.kind);
    EXPECT_EQ(kinds, c.kinds) << c.what;
    RenderReport judged = c.report;
    judged.warnings = warnings.list();
    // Without the strict flag warnings do not fail a report; with it a single one does.
    EXPECT_TRUE(reportPasses(judged, false)) << c.what;
    EXPECT_EQ(reportPasses(judged, true), c.kinds.empty()) << c.what;
  }
}

TEST(ReportFileWatch, ChangesSeenAcrossUpdatesAndAppearingFiles) {
  // The clock count in the name keeps runs from sharing a folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("plughost-filewatch-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  const std::string a = (folder / "a.session").string(), b = (folder / "b.wav").string();
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // watch looks.
  std::ofstream(a) << "one";
  auto touch = [](const std::string& path, int seconds) {
    // An explicit time some seconds ahead shows as a change however coarse the file system's time
    // stamps are.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(seconds));
  };

  FileWatch watch;
  // b does not exist yet; a missing file may be watched and is no change by itself.
  watch.watch({a, b});
  EXPECT_TRUE(watch.changed().empty());
  // A change made before the list is updated (while a render ran) still counts.
  touch(a, 5);
  // Updating with the same list must keep the state recorded for a; recording it afresh here would
  // swallow the touch.
  watch.update({a, b});
  EXPECT_EQ(watch.changed(), std::vector<std::string>{a});
  EXPECT_TRUE(watch.changed().empty()) << "seen once";
  // A file that appears counts, and so does one that goes.
  std::ofstream(b) << "material";
  EXPECT_EQ(watch.changed(), std::vector<std::string>{b});
  std::filesystem::remove(a);
  EXPECT_EQ(watch.changed(), std::vector<std::string>{a});
  // A file dropped from the list is no longer watched.
  watch.update({a});
  touch(b, 10);
  EXPECT_TRUE(watch.changed().empty());
  std::filesystem::remove_all(folder);
}
