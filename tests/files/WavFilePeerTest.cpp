// Files exchanged with other programs: what this class writes must read
// back the same through libsndfile, and what libsndfile and sox write must
// open here with the same frames and loop points.
//
// libsndfile counts a loop end one past the last looped frame, while the
// file's sampler chunk holds the last frame itself, so its ends are one more
// than the raw word this class reads and writes.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "WavTestSupport.h"
#include "files/WavFile.h"

using namespace wavtest;

namespace {

// Checks WAV exchange with other programs by reading each file twice, once through libsndfile and
// once through WavFile, and comparing the two results. readWithLibsndfile fills a PeerFrames with
// interleaved shorts, readWithWavFile an OurFrames with separate float channels, and
// expectSameFrames brings the two layouts together. The files come from WavFile itself, from
// libsndfile, or from the sox program started through the shell. The last test only checks the
// result code for sample formats that WavFile refuses.
struct PeerFrames {
  int rate = 0, channels = 0;
  std::vector<short> values;  // interleaved
  bool hasInstrument = false;
  SF_INSTRUMENT instrument{};
};

// A function that returns a value cannot hold a fatal ASSERT, so a failed open is reported with
// EXPECT and an empty result, rate and channels 0, goes back to the caller.
PeerFrames readWithLibsndfile(const std::string& path) {
  PeerFrames out;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  if (!f) return out;
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  out.rate = info.samplerate;
  out.channels = info.channels;
  // libsndfile counts frames, not single samples, so 300 stereo frames need room for 600 shorts.
  out.values.resize(static_cast<size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_short(f, out.values.data(), info.frames), info.frames);
  out.hasInstrument =
      sf_command(f, SFC_GET_INSTRUMENT, &out.instrument, sizeof out.instrument) == SF_TRUE;
  sf_close(f);
  return out;
}

struct OurFrames {
  int channels = 0;
  std::vector<float> left, right;
  int32_t start = 0, loopStart = 0, loopEnd = 0;
};

// The vectors are cut to the count that readFrames returned, so their size is the number of frames
// read. The capacity must be larger than the expected count, or surplus frames would go unseen.
OurFrames readWithWavFile(const std::string& path, int capacity) {
  OurFrames out;
  WavFile wav;
  EXPECT_EQ(wav.openForReading(path.c_str()), WavOk);
  out.channels = wav.channelCount();
  out.left.resize(capacity);
  out.right.resize(capacity);
  const int n = wav.readFrames(out.left.data(), out.right.data(), capacity);
  out.left.resize(n);
  out.right.resize(n);
  out.start = wav.startFrame();
  out.loopStart = wav.loopStartFrame();
  out.loopEnd = wav.loopEndFrame();
  return out;
}

// Both readers must agree value for value; ours scales by 1/32768 exactly.
void expectSameFrames(const PeerFrames& peer, const OurFrames& ours) {
  // A failed ASSERT leaves only this function; the calling test goes on with its next check.
  ASSERT_EQ(ours.channels, peer.channels);
  // Has to hold before the loop, which takes its indexes into peer.values from the size of
  // ours.left.
  ASSERT_EQ(ours.left.size() * peer.channels, peer.values.size());
  for (size_t k = 0; k < ours.left.size(); ++k) {
    const size_t at = k * peer.channels;
    ASSERT_EQ(ours.left[k] * 32768.0f, peer.values[at]) << "frame " << k;
    // For stereo this is the second sample of the frame. For mono it is the same sample as the
    // left one, because WavFile fills both arrays from a single channel.
    ASSERT_EQ(ours.right[k] * 32768.0f, peer.values[at + peer.channels - 1]) << "frame " << k;
  }
}

TEST(WavFilePeer, LibsndfileReadsWhatWeWrite) {
  struct Case {
    uint32_t rate;
    int frames;
    uint32_t loopType;
    int sndfileMode;
    int32_t start, loopStart, loopEnd;
  };
  // The loop type words 0, 1 and 2 come back from libsndfile as forward, alternating and backward,
  // and 99, which it does not know, as SF_LOOP_NONE. The last case also has no frames, so a header
  // alone must open.
  const Case cases[] = {
      {44100, 1000, 0, SF_LOOP_FORWARD, 10, 100, 900},
      {48000, 257, 1, SF_LOOP_ALTERNATING, 0, 0, 256},
      {96000, 64, 2, SF_LOOP_BACKWARD, 5, 6, 7},
      {22050, 0, 99, SF_LOOP_NONE, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.frames << " frames");
    ScratchFile file("ours.wav");
    std::vector<float> left(c.frames), right(c.frames);
    for (int k = 0; k < c.frames; ++k) {
      left[k] = std::sin(k * 0.1f);
      right[k] = k % 2 ? 1.5f : -1.0f;  // saturates on the positive side
    }
    {
      WavFile wav(c.rate, file.c_str());
      wav.setStartFrame(c.start);
      wav.setLoopStartFrame(c.loopStart);
      wav.setLoopEndFrame(c.loopEnd);
      wav.setLoopType(c.loopType);
      // Called for 0 frames too, since the first write is what makes the file.
      ASSERT_EQ(wav.writeFrames(left.data(), right.data(), c.frames), c.frames);
      ASSERT_TRUE(wav.finishWriting());
    }
    const PeerFrames peer = readWithLibsndfile(file.path);
    EXPECT_EQ(peer.rate, static_cast<int>(c.rate));
    ASSERT_EQ(peer.channels, 2);
    ASSERT_EQ(peer.values.size(), 2u * c.frames);
    for (int k = 0; k < c.frames; ++k) {
      // The writer scales by 32767 and rounds to nearest: sin(0.1) is 0.09983, which gives 3271.24
      // and is stored as 3271.
      ASSERT_EQ(peer.values[2 * k], std::nearbyint(left[k] * 32767.0f)) << k;
      // 1.5 saturates to 32767, while -1.0 gives -32767 and not -32768, because the scale is 32767
      // on both sides.
      ASSERT_EQ(peer.values[2 * k + 1], k % 2 ? 32767 : -32767) << k;
    }
    ASSERT_TRUE(peer.hasInstrument);
    // The header holds one loop whatever the loop type, even for the case without frames.
    EXPECT_EQ(peer.instrument.loop_count, 1);
    EXPECT_EQ(peer.instrument.loops[0].mode, c.sndfileMode);
    EXPECT_EQ(peer.instrument.loops[0].start, static_cast<unsigned>(c.loopStart));
    EXPECT_EQ(peer.instrument.loops[0].end, static_cast<unsigned>(c.loopEnd) + 1);

    // One frame of extra room shows any surplus frame, and keeps the arrays from being empty in
    // the case with 0 frames.
    const OurFrames ours = readWithWavFile(file.path, c.frames + 1);
    expectSameFrames(peer, ours);
    EXPECT_EQ(ours.start, c.start);
  }
}

TEST(WavFilePeer, WeReadWhatLibsndfileWrites) {
  struct Case {
    int channels;
    bool loop;
  };
  for (const Case c : {Case{1, false}, Case{2, false}, Case{1, true}, Case{2, true}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, loop " << c.loop);
    ScratchFile file("sndfile.wav");
    const int frames = 300;
    std::vector<short> values(frames * c.channels);
    // Values run from -30000 to 29999 and so fit a short. The inner cast to int comes before the
    // subtraction, which in size_t would wrap for small remainders.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<short>(static_cast<int>(i * 211 % 60000) - 30000);
    {
      SF_INFO info{};
      info.samplerate = 32000;
      info.channels = c.channels;
      info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
      SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
      ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
      if (c.loop) {
        SF_INSTRUMENT instrument{};
        instrument.basenote = 60;
        instrument.key_hi = instrument.velocity_hi = 127;
        instrument.loop_count = 1;
        instrument.loops[0].mode = SF_LOOP_FORWARD;
        instrument.loops[0].start = 40;
        // One past the last looped frame, so the file holds 249, the value expected from
        // loopEndFrame below.
        instrument.loops[0].end = 250;
        ASSERT_EQ(sf_command(f, SFC_SET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
      }
      ASSERT_EQ(sf_writef_short(f, values.data(), frames), frames);
      // Closing completes the header and flushes the samples, so it must come before either reader
      // opens the file.
      sf_close(f);
    }
    const OurFrames ours = readWithWavFile(file.path, frames + 10);
    ASSERT_EQ(ours.left.size(), static_cast<size_t>(frames));
    expectSameFrames(readWithLibsndfile(file.path), ours);
    // Ties the result to what was written, -30000 here, so two readers agreeing on wrong data
    // would not pass.
    EXPECT_EQ(ours.left[0] * 32768.0f, values[0]);
    // Its sampler chunk stops after the loop: no start word, start stays 0.
    EXPECT_EQ(ours.start, 0);
    EXPECT_EQ(ours.loopStart, c.loop ? 40 : 0);
    EXPECT_EQ(ours.loopEnd, c.loop ? 249 : 0);
  }
}

// With -n sox has no input file, and the sound comes from the synth effect at the end of the
// arguments. Only an exit status of 0 counts as success.
bool runSox(const std::string& arguments) {
  const std::string command = std::string("\"") + TAMSOREL_SOX + "\" -q -n " + arguments;
  return std::system(command.c_str()) == 0;
}

TEST(WavFilePeer, WeReadWhatSoxWrites) {
  struct Case {
    const char* format;
    int channels;
  };
  for (const Case c : {Case{"-r 44100 -c 2 -b 16", 2}, Case{"-r 22050 -c 1 -b 16", 1}}) {
    SCOPED_TRACE(c.format);
    ScratchFile file("sox.wav");
    // In the stereo case the channels get different tones, 440 and 660 Hz, so swapped channels
    // would show.
    ASSERT_TRUE(runSox(std::string(c.format) + " \"" + file.path + "\" synth 0.05 sine 440 sine 660"));
    const PeerFrames peer = readWithLibsndfile(file.path);
    const OurFrames ours = readWithWavFile(file.path, 100000);
    // 0.05 s is 2205 frames at 44100 Hz and about 1102 at 22050 Hz, so an empty or badly cut file
    // fails here.
    ASSERT_GT(ours.left.size(), 1000u);
    EXPECT_EQ(ours.channels, c.channels);
    expectSameFrames(peer, ours);
  }
}

TEST(WavFilePeer, SoxDeepAndFloatFilesAreUnsupported) {
  // These differ from 16-bit integer samples in depth, in encoding or in both. The open has to
  // name the format as the cause, not the structure of the file.
  for (const char* format : {"-b 24", "-e floating-point -b 32", "-b 8"}) {
    SCOPED_TRACE(format);
    ScratchFile file("sox-other.wav");
    ASSERT_TRUE(runSox(std::string("-r 44100 -c 2 ") + format + " \"" + file.path + "\" synth 0.01 sine 440"));
    WavFile wav;
    EXPECT_EQ(wav.openForReading(file.c_str()), WavUnsupportedFormat);
  }
}

}  // namespace
