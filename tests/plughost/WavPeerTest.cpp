// The audio files plughost writes open in sox and libsndfile without a word
// of complaint, in every sample format.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "files/AudioFile.h"

using namespace plughost;

namespace {

// Runs the command through the shell and returns what it prints. If it cannot start, the result is
// a message and not empty text, so a test that expects silence fails.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot run " + command;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

}  // namespace

TEST(WavPeers, SoxAndLibsndfileReadEveryFormatWithoutWarnings) {
  AudioData audio;
  audio.channels = 2;
  audio.sampleRate = 48000;
  // A ramp from -1.0 to 0.99, within full scale so that the integer formats have nothing to clip.
  // 1000 samples in two channels are the 500 frames checked below.
  for (int i = 0; i < 1000; ++i) audio.samples.push_back(static_cast<float>(i % 200) / 100.0f - 1.0f);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("plughost-peer-" + std::to_string(getpid()) + ".wav")).string();
  for (SampleFormat format : {SampleFormat::Float32, SampleFormat::Pcm16, SampleFormat::Pcm24}) {
    SCOPED_TRACE(sampleFormatName(format));
    std::string error;
    ASSERT_TRUE(writeAudioFile(path, audio, format, error)) << error;

    // sox prints its warnings on standard error; "-n" reads the whole file.
    EXPECT_EQ(commandOutput(std::string(PLUGHOST_SOX) + " '" + path + "' -n 2>&1"), "");

    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // Without a handle, sf_strerror explains the open that just failed.
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    char log[4096] = {0};
    sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
    const std::string text = log;
    // Leaving out the first letter matches both "Warning" and "warning".
    EXPECT_EQ(text.find("arning"), std::string::npos) << text;
    EXPECT_EQ(text.find("***"), std::string::npos) << text;
    EXPECT_EQ(text.find("Should"), std::string::npos) << text;
    EXPECT_EQ(info.frames, 500);
    EXPECT_EQ(info.channels, 2);
    sf_close(f);
  }
  std::filesystem::remove(path);
}
