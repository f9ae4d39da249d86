// One rule for relative names: everything a session names, and every name
// the plug-in asks the host to resolve, is taken against one base folder
// (the session file's folder, or --out), which the summary shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "PlughostRunner.h"

namespace fs = std::filesystem;
using namespace plughost_test;

namespace {

// A tone the sampler loads by its File Name and plays from 100 frames on.
const char* kLoadAndPlay = R"S(plugin TamsorelII
length 6000
generate tone.wav 5000 const 5V
at 0 set "File Name" tone.wav
at 0 set Loop Off
at 100 set Gate 10V
output "L Output (mono)" to played.wav
)S";

float peak(const plughost::AudioData& a) {
  float p = 0.0f;
  for (float x : a.samples) p = std::max(p, std::abs(x));
  return p;
}

}  // namespace

TEST(PlughostPaths, OneBaseForInputsPluginFileNamesAndOutputs) {
  const struct {
    const char* name;
    bool out;  // run with --out BASE, the session elsewhere
  } cases[] = {{"SessionFolder", false}, {"OutFolder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const std::string session = scratch.write("sessions/load.session", kLoadAndPlay);
    const std::string base = c.out ? scratch.file("render") : scratch.file("sessions");
    std::vector<std::string> args = {"run", "--no-progress", "--plugins", pluginDir()};
    if (c.out) args.insert(args.end(), {"--out", base});
    args.push_back(session);
    const Result r = runPlughost(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("base folder: " + base + " "), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(fs::path(base) / "tone.wav"));
    // The plug-in found the generated file under the same base.
    EXPECT_NEAR(peak(readAudio((fs::path(base) / "played.wav").string())), 0.5f, 1e-3f);
    EXPECT_EQ(fs::exists(scratch.file("sessions/played.wav")), !c.out);
    EXPECT_FALSE(fs::exists("played.wav")) << "nothing lands in the current folder";
  }
}

// The sampler's File Name keeps its default "Sample.wav" unless the session
// sets it. A file of that name in the output folder changes nothing; in the
// base folder it is loaded, and the run says so.
TEST(PlughostPaths, DefaultFileNameFindsOnlyTheBaseFolderAndSaysSo) {
  const struct {
    const char* name;
    const char* where;  // of Sample.wav, in the base folder
    bool loaded;
  } cases[] = {{"InTheOutputFolder", "out/Sample.wav", false}, {"InTheBaseFolder", "Sample.wav", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    plughost::AudioData stray;
    stray.channels = 1;
    stray.sampleRate = 44100;
    stray.samples.assign(5000, 0.25f);
    std::string error;
    fs::create_directories(scratch.file("out"));
    ASSERT_TRUE(plughost::writeWav(scratch.file(c.where), stray, plughost::SampleFormat::Pcm16, error)) << error;
    const Result r = runSession(scratch, scratch.write("stray.session", R"S(plugin TamsorelII
length 6000
at 0 set Loop Off
at 100 set Gate 10V
output "L Output (mono)" to out/played.wav
)S"));
    ASSERT_EQ(r.status, 0) << r.err;
    const float p = peak(readAudio(scratch.file("out/played.wav")));
    if (c.loaded) {
      EXPECT_NEAR(p, 0.25f, 1e-3f);
      EXPECT_NE(r.out.find("\nwarning: pin \"File Name\" kept its default \"Sample.wav\", which found the file " +
                           scratch.file("Sample.wav") + "; set the pin in the session to choose the file\n"),
                std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(p, 0.0f);
      EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
    }
  }
}

// A resolved path longer than the plug-in's buffer reaches it as an empty
// name: the run goes on, and says why a Save wrote nothing.
TEST(PlughostPaths, PathTooLongForThePluginIsAWarning) {
  Scratch scratch;
  const std::string name = std::string(300, 'x') + ".wav";
  const Result r = runSession(scratch, scratch.write("long.session", "plugin TamsorelII\nlength 1000\n"
                                                                     "at 0 set \"File Name\" \"" + name + "\"\n"
                                                                     "at 500 set Save On\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nwarning: pin \"File Name\" \"" + name + "\" resolves to "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("does not fit the plug-in's 300-byte buffer: it got an empty name"), std::string::npos);
}
