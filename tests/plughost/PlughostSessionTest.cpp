// Session features beyond the examples: sources, voices and the first clone,
// MIDI files in, output formats, the trace and sleeping voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "PlughostRunner.h"
#include "files/WavCodec.h"

using namespace plughost_test;

namespace {

std::vector<float> mono(const std::string& path) {
  const plughost::AudioData a = readAudio(path);
  std::vector<float> out;
  for (int64_t i = 0; i < a.frames(); ++i) out.push_back(a.samples[static_cast<size_t>(i * a.channels)]);
  return out;
}

bool silent(const std::vector<float>& x) {
  for (float v : x)
    if (v != 0.0f) return false;
  return true;
}

}  // namespace

TEST(PlughostSession, SourcesFeedTheirValuesFrameByFrame) {
  Scratch scratch;
  // A stereo input file of the test's own, read one channel at a time.
  plughost::AudioData material;
  material.channels = 2;
  material.sampleRate = 44100;
  for (int i = 0; i < 10; ++i) {
    material.samples.push_back(0.01f * i);
    material.samples.push_back(-0.02f * i);
  }
  std::string error;
  ASSERT_TRUE(plughost::writeWav(scratch.file("material.wav"), material, plughost::SampleFormat::Float32, error));

  const std::string session = scratch.write("sources.session", R"S(
plugin TamsorelII
length 1000
block 64
input Gate steps 0V 10V@100 -5V@200
at 300..400 set Gate 0V..10V
at 500 input Gate ramp 0V 10V 10
at 600 input Gate file material.wav channel 1
at 700 input Gate const 2.5V
at 0 input "Pitch/Speed" noise 1V seed 7
output Gate to out/gate.wav voice 0
output "Pitch/Speed" to out/pitch-a.wav voice 0
)S");
  const Result r = runSession(scratch, session);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> gate = mono(scratch.file("out/gate.wav"));
  ASSERT_EQ(gate.size(), 1000u);
  const struct {
    size_t frame;
    float value;
  } cases[] = {
      {0, 0.0f},   {99, 0.0f},  {100, 1.0f},  {199, 1.0f},  {200, -0.5f}, {299, -0.5f},
      {300, 0.0f}, {350, 0.5f}, {399, 0.99f}, {400, 1.0f},  {499, 1.0f},  {500, 0.0f},
      {505, 0.5f}, {510, 0.0f}, {600, 0.0f},  {603, -0.06f}, {610, 0.0f}, {700, 0.25f}, {999, 0.25f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(gate[c.frame], c.value) << "frame " << c.frame;

  // The same seed gives the same noise whatever the block size; another seed
  // gives other noise.
  const std::string again = scratch.write("noise.session", R"S(
plugin TamsorelII
length 1000
block 37
at 0 input "Pitch/Speed" noise 1V seed 7
at 0 input Gate noise 1V seed 8
output "Pitch/Speed" to out/pitch-b.wav voice 0
output Gate to out/other.wav voice 0
)S");
  ASSERT_EQ(runSession(scratch, again).status, 0);
  const std::vector<float> a = mono(scratch.file("out/pitch-a.wav")), b = mono(scratch.file("out/pitch-b.wav"));
  const std::vector<float> other = mono(scratch.file("out/other.wav"));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  for (float v : a) ASSERT_LE(std::fabs(v), 0.1f);
}

TEST(PlughostSession, OnlyTheFirstCloneRecordsAndEveryVoicePlaysItsTake) {
  // Voice 1 is the first clone and opens last. A take requested on voice 0
  // (a plain clone) records nothing; one on voice 1 is what voice 0 plays.
  const char* base = R"S(
plugin TamsorelII
length 1s
voices 2 first 1 open 0,1
at 0 set AutoRec Off
at 0 set "Loop Point" 0V
input "L Input (mono)" sine 100Hz 5V
at 0 set Record 10V voice %d
at 0.5s set Record 0V
at 0.6s set Gate 10V voice 0
output "L Output (mono)" to out/voices.wav per-voice
)S";
  for (int recorder : {0, 1}) {
    Scratch scratch;
    char text[1024];
    std::snprintf(text, sizeof text, base, recorder);
    const Result r = runSession(scratch, scratch.write("clones.session", text));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<float> v0 = mono(scratch.file("out/voices-v0.wav"));
    const std::vector<float> v1 = mono(scratch.file("out/voices-v1.wav"));
    EXPECT_TRUE(silent(v1)) << "voice 1 has no gate";
    if (recorder == 0) {
      EXPECT_TRUE(silent(v0)) << "a clone does not record";
    } else {
      EXPECT_TRUE(std::all_of(v0.begin(), v0.begin() + 26460, [](float x) { return x == 0.0f; }));
      EXPECT_FALSE(silent(v0)) << "voice 0 plays the first clone's take";
    }
  }
}

TEST(PlughostSession, IdleClonesSleepAndHoldTheirOutputs) {
  Scratch scratch;
  const Result r = runSession(scratch, scratch.write("idle.session", R"S(
plugin TamsorelII
length 1s
voices 3
output "L Output (mono)" to out/idle.wav per-voice
)S"));
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t at = r.out.find("sleep requests: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_GE(std::stoi(r.out.substr(at + 16)), 2) << "both clones ask to sleep";
  for (int v = 0; v < 3; ++v) {
    const std::vector<float> out = mono(scratch.file("out/idle-v" + std::to_string(v) + ".wav"));
    EXPECT_EQ(out.size(), 44100u);
    EXPECT_TRUE(silent(out)) << "voice " << v;
  }
}

TEST(PlughostSession, MidiFileFeedsAnInputAtItsTimes) {
  Scratch scratch;
  // Format 1, 960 ticks per quarter. Track 0: tempo 60 (one quarter per
  // second) from tick 0, 120 from tick 960. Track 1: a note on at tick 480
  // (0.5 s), running status for the note off at tick 960 (1 s), and a note
  // at tick 1440 (1 s + 480 ticks at 120: 1.25 s).
  const std::vector<uint8_t> smf = {
      'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x03, 0xC0,
      'M', 'T', 'r', 'k', 0, 0, 0, 15,
      0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,        // tempo 1 000 000 us per quarter
      0x87, 0x40, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // at 960: 500 000 us
      'M', 'T', 'r', 'k', 0, 0, 0, 18,
      0x83, 0x60, 0x90, 0x3C, 0x64,                    // 480: note on
      0x83, 0x60, 0x3C, 0x00,                          // 960: running status
      0x83, 0x60, 0x91, 0x40, 0x50,                    // 1440: note on, channel 2
      0x00, 0xFF, 0x2F, 0x00};
  scratch.write("song.mid", std::string(smf.begin(), smf.end()));
  const Result r = runSession(scratch, scratch.write("file.session", R"S(
plugin Module
length 2s
midifile 1 song.mid
at 0 set Choice 1
midiout print
)S"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> printed;
  for (const std::string& line : lines(r.out))
    if (line.find("  frame ") != std::string::npos) printed.push_back(line);
  ASSERT_EQ(printed.size(), 3u) << r.out;
  EXPECT_NE(printed[0].find("frame 22050 "), std::string::npos) << printed[0];
  EXPECT_NE(printed[0].find("90 3C 64"), std::string::npos);
  EXPECT_NE(printed[1].find("frame 44100 "), std::string::npos) << printed[1];
  EXPECT_NE(printed[1].find("90 3C 00"), std::string::npos);
  EXPECT_NE(printed[2].find("frame 55125 "), std::string::npos) << printed[2];
  EXPECT_NE(printed[2].find("91 40 50"), std::string::npos);
}

TEST(PlughostSession, TraceShowsEveryHostCallAndEventWithItsClock) {
  Scratch scratch;
  const Result r = runSession(scratch, scratch.write("trace.session", R"S(
plugin Module
length 1000
block 100
at 250 midi 0 90 3C 64
)S"), {"--trace"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("clock 250 voice 0 <- MIDI input 0: 90 3C 64"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("clock 250 voice 0 -> HC_SEND_MIDI pin 3 \"Midi Out\" 90 3C 64 at clock 250\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("clock 0 voice 0 -> HC_PIN_COUNT = 5\n"), std::string::npos);
  EXPECT_NE(r.out.find("voice 0 -> HC_SLEEP\n"), std::string::npos);
  EXPECT_NE(r.out.find("MIDI sent: 1 (received 1)"), std::string::npos) << r.out;
}

// Two runs print the same trace: no addresses, so traces diff cleanly.
TEST(PlughostSession, TraceIsTheSameOnEveryRun) {
  Scratch scratch;
  const std::string session = scratch.write("stable.session", R"S(
plugin TamsorelII
length 2000
block 500
voices 2
at 0 set Loop Alternating
at 0 set "Release ms" 12.5
at 100 set Gate 10V
at 600 set "File Name" "nothing-here.wav"
)S");
  const Result first = runSession(scratch, session, {"--trace"});
  const Result second = runSession(scratch, session, {"--trace"});
  ASSERT_EQ(first.status, 0) << first.err;
  auto traceOf = [](const std::string& out) {
    std::string trace;
    for (const std::string& line : lines(out))
      if (line.rfind("clock ", 0) == 0) trace += line + "\n";
    return trace;
  };
  EXPECT_EQ(traceOf(first.out), traceOf(second.out));
  for (const char* expected : {
           "clock 0 voice 1 -> HC_FIRST_CLONE = voice 0\n",
           "clock 0 voice 0 -> HC_TIME_INFO = time info\n",
           "clock 0 voice 0 <- pin 5 \"Loop\" = 2 \"Alternating\"\n",
           "clock 0 voice 0 <- pin 26 \"Release ms\" = 12.5\n",
           "clock 100 voice 1 <- pin 3 \"Gate\" ST_ONE_CHANGE\n",
           "clock 0 voice 0 -> HC_SEND_PIN_STATUS pin 23 \"Read Pos (1000s)\" ST_ONE_CHANGE from clock 0\n",
           "clock 500 voice 1 -> HC_FETCH_PIN_TEXT pin 12 \"File Name\" = \"nothing-here.wav\"\n",
       })
    EXPECT_NE(first.out.find(expected), std::string::npos) << expected << "\n" << first.out;
  // The trace lines only: the summary's "20.0x real time" is no hex number.
  EXPECT_EQ(traceOf(first.out).find("0x"), std::string::npos) << "one number style: decimal";
  EXPECT_EQ(traceOf(first.out).find("ptr"), std::string::npos);
}

TEST(PlughostSession, OutputFormatsAndVoiceSelection) {
  Scratch scratch;
  const Result r = runSession(scratch, scratch.write("formats.session", R"S(
plugin TamsorelII
length 100
voices 2
input Gate const 3V voice 0
input Gate const -7V voice 1
input "Start Point" const 1V
output Gate "Start Point" to out/pair.wav voice 1
output Gate to out/sixteen.wav format pcm16
output Gate to out/twentyfour.wav format pcm24 voice 0
)S"));
  ASSERT_EQ(r.status, 0) << r.err;
  const plughost::AudioData pair = readAudio(scratch.file("out/pair.wav"));
  ASSERT_EQ(pair.channels, 2);
  EXPECT_FLOAT_EQ(pair.samples[0], -0.7f);
  EXPECT_FLOAT_EQ(pair.samples[1], 0.1f);
  const plughost::AudioData sixteen = readAudio(scratch.file("out/sixteen.wav"));
  // Mixed: 0.3 + -0.7, stored as round(sum * 32767) and read as / 32768.
  const float mixed = 0.3f + -0.7f;
  EXPECT_EQ(sixteen.samples[50], static_cast<float>(std::nearbyint(static_cast<double>(mixed) * 32767) / 32768.0));
  const plughost::AudioData deep = readAudio(scratch.file("out/twentyfour.wav"));
  EXPECT_EQ(deep.samples[50], static_cast<float>(std::nearbyint(static_cast<double>(0.3f) * 8388607) / 8388608.0));
}

// "#N" names pin N, also after a value, where a comment needs "# ".
TEST(PlughostSession, PinsByNumber) {
  Scratch scratch;
  const Result r = runSession(scratch, scratch.write("numbers.session", R"S(plugin TamsorelII
length 100
input #0 const 5V # "L Input (mono)"
at 50 set #0 -2V
output #0 to fed.wav
)S"));
  ASSERT_EQ(r.status, 0) << r.err;
  const plughost::AudioData fed = readAudio(scratch.file("fed.wav"));
  ASSERT_EQ(fed.frames(), 100);
  EXPECT_FLOAT_EQ(fed.samples[49], 0.5f);
  EXPECT_FLOAT_EQ(fed.samples[50], -0.2f);
}

TEST(PlughostSession, LongSavesNeitherStallTheRenderNorGetCutOffAtTheEnd) {
  // A save of a 4 s take has the audio thread copy it over many blocks while
  // the save thread waits for the copy; the render goes on meanwhile, a
  // reload queued behind the save lands at the same block on every run, and
  // a save asked for in the last block is still written whole.
  const char* base = R"S(
plugin TamsorelII
length %s
remove out/long-take.wav
at 0 set AutoRec Off
at 0 set "Release ms" 0
at 0 input "L Input (mono)" sine 150Hz 5V
at 0 input "R Input" sine 300Hz 2V
at 0 set Record 10V
at 4s set Record 0V
at 4s input "L Input (mono)" silence
at 4s input "R Input" silence
at 4.1s set "File Name" "out/long-take.wav"
at 4.1s set Save On
at 4.11s set Reload On
at 4.11s set Gate 10V
output "L Output (mono)" "R Output" to out/long.wav
)S";
  std::vector<float> firstRender;
  for (const char* length : {"5s", "5s", "4.105s"}) {
    Scratch scratch;
    char text[1024];
    std::snprintf(text, sizeof text, base, length);
    const Result r = runSession(scratch, scratch.write("long.session", text));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("still running"), std::string::npos) << r.err;
    EXPECT_EQ(readAudio(scratch.file("out/long-take.wav")).frames(), 4 * 44100) << "length " << length;
    if (std::string(length) != "5s") continue;
    const plughost::AudioData render = readAudio(scratch.file("out/long.wav"));
    if (firstRender.empty()) {
      firstRender = render.samples;
    } else {
      EXPECT_TRUE(render.samples == firstRender) << "two runs of one session differ";
    }
  }
}
