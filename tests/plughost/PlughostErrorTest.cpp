// The mistakes a user makes: one line naming the file and line, exit
// status 2, and no output file.
#include <gtest/gtest.h>

#include <filesystem>

#include "PluginLibrary.h"
#include "PlughostRunner.h"

namespace fs = std::filesystem;
using namespace plughost_test;

namespace {

struct Case {
  const char* name;
  std::string plugin;  // the plugin line's argument
  std::string bad;     // the faulty line; empty when the plugin line is at fault
  std::string message;  // what the error line must contain after "FILE:LINE: "
};

std::vector<Case> cases() {
  const std::string fake = tamsorel::pluginPath("", "fake");  // a text file with a library's name
  return {
      {"UnknownKeyword", "TamsorelII", "lenght 2s", "unknown keyword \"lenght\" (did you mean \"length\"?)"},
      {"UnknownPin", "TamsorelII", "at 0 set Gait 10V", "unknown pin \"Gait\" (did you mean \"Gate\"?)"},
      {"ListItem", "TamsorelII", "at 0 set Loop Sideways", "\"Sideways\" does not fit \"Loop\" (items: Off, On, Alternating)"},
      {"RangeValue", "TamsorelII", "at 0 set \"AutoRec Sensitivity\" 9", "does not fit \"AutoRec Sensitivity\" (a number from 0 to 7)"},
      {"Voltage", "TamsorelII", "at 0 set Gate loud", "\"loud\" is not a voltage"},
      {"FloatValue", "TamsorelII", "at 0 set \"Release ms\" fast", "\"fast\" is not a number"},
      {"OutputSet", "TamsorelII", "at 0 set Sync 1V", "\"Sync\" is an output; only inputs can be set"},
      {"TimeWithoutUnit", "TamsorelII", "at 1.5 set Gate 10V", "time \"1.5\" needs a unit"},
      {"MissingInputFile", "TamsorelII", "input \"L Input (mono)\" file nowhere.wav", "input file \"nowhere.wav\" not found"},
      {"UnreadableInputFile", "TamsorelII", "input \"L Input (mono)\" file junk.wav", "cannot read input file \"junk.wav\""},
      {"MissingMidiFile", "Module", "midifile 0 nowhere.mid", "MIDI file \"nowhere.mid\" not found"},
      {"MidiByteCount", "Module", "at 0 midi 0 90 3C", "a message with status 90 has 3 bytes, not 2"},
      {"NotAMidiInput", "TamsorelII", "at 0 midi Gate 90 3C 64", "\"Gate\" is not a MIDI input"},
      {"VoiceOutOfRange", "TamsorelII", "at 0 set Gate 10V voice 2", "voice 2 is out of range: the session has 2 voices (0 to 1)"},
      {"HeaderTwice", "TamsorelII", "voices 2 open 1,0", "\"voices\" given twice (first on line 3)"},
      {"UnknownPlugin", "Nonesuch", "", "cannot find plug-in \"Nonesuch\""},
      {"PluginDoesNotLoad", fake, "", "it is not a plug-in"},
      {"PinNumberBeyondThePins", "TamsorelII", "at 0 set #99999 1V", "there is no pin #99999 (the plug-in has 28 pins)"},
      {"QuotedKeyword", "TamsorelII", "\"remove\" x.wav", "the keyword \"remove\" is written without quotes"},
      // Control bytes in the line are shown, not passed to the terminal.
      {"ControlBytes", "TamsorelII", std::string("at 0 set \"Ga\0te\x1B[2J\" 10V", 24),
       "unknown pin \"Ga\\x00te\\x1B[2J\""},
      {"PluginLacksExports", hostPath(PLUGHOST_NOEXPORTS), "", "exports neither main nor getModuleProperties/makeModule"},
  };
}

}  // namespace

class PlughostError : public ::testing::TestWithParam<Case> {};

TEST_P(PlughostError, OneLineWithFileAndLineAndNothingWritten) {
  const Case& c = GetParam();
  Scratch scratch;
  scratch.write("junk.wav", "this is not audio\n");
  scratch.write(tamsorel::pluginPath("", "fake"), "this is not a library\n");
  const bool chooser = c.plugin == "Module";
  std::string text = "plugin " + (c.plugin.find(' ') != std::string::npos ? "\"" + c.plugin + "\"" : c.plugin) + "\n";
  text += "length 1s\nvoices 2\n";
  text += c.bad + "\n";
  text += chooser ? "midiout to out/result.mid\n" : "output \"L Output (mono)\" to out/result.wav\n";
  const std::string session = scratch.write("case.session", text);

  const Result r = runSession(scratch, session);
  EXPECT_EQ(r.status, 2);
  const int line = c.bad.empty() ? 1 : 4;
  const std::string prefix = session + ":" + std::to_string(line) + ": ";
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_FALSE(fs::exists(scratch.file("out"))) << "an output was written";
}

INSTANTIATE_TEST_SUITE_P(Mistakes, PlughostError, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlughostErrors, AFailedWriteLeavesNoOutputAtAll) {
  Scratch scratch;
  scratch.write("blocker", "a file where a folder is wanted\n");
  const std::string session = scratch.write("write.session", R"S(plugin TamsorelII
length 1000
output "L Output (mono)" to good.wav
output "R Output" to blocker/bad.wav
)S");
  const Result r = runSession(scratch, session);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind(session + ":4: ", 0), 0u) << r.err;
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_FALSE(fs::exists(scratch.file("good.wav")));
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "write.session" || name == "blocker") << "left behind: " << name;
  }
}

// Every target is checked before anything is written, none is a folder, and
// no folder is ever removed to make room.
TEST(PlughostErrors, AFolderInTheWayStopsTheRunAndStays) {
  const struct {
    const char* name;
    const char* folder;  // made in the scratch folder, named like a file the run makes
    bool empty;
    const char* line;    // line 4 of the session, which names it
  } cases[] = {
      {"NonEmptyFolderAsSecondOutput", "taken.wav", false, "output \"R Output\" to taken.wav"},
      {"EmptyFolderAsOutput", "taken.wav", true, "output \"R Output\" to taken.wav"},
      {"FolderAsGeneratedFile", "tone.wav", true, "generate tone.wav 10 silence"},
      {"FolderToRemove", "saved.wav", true, "remove saved.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    fs::create_directories(scratch.file(c.folder));
    if (!c.empty) scratch.write(std::string(c.folder) + "/keep.txt", "mine\n");
    const std::string session = scratch.write(
        "folder.session", "plugin TamsorelII\nlength 1000\noutput \"L Output (mono)\" to good.wav\n" + std::string(c.line) + "\n");
    const Result r = runSession(scratch, session);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind(session + ":4: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(scratch.file(c.folder) + " is a folder"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(scratch.file("good.wav")));
    EXPECT_TRUE(fs::is_directory(scratch.file(c.folder)));
    EXPECT_EQ(fs::exists(scratch.file(std::string(c.folder) + "/keep.txt")), !c.empty);
  }
}

// Outputs that cannot fit in memory are refused at once, in one line.
TEST(PlughostErrors, OutputsBeyondMemoryAreRefusedBeforeRendering) {
  Scratch scratch;
  const std::string session = scratch.write("huge.session", R"S(plugin TamsorelII
rate 768000
length 2147483647
voices 256
output "L Output (mono)" "R Output" to huge.wav per-voice
)S");
  const Result r = runSession(scratch, session);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind(session + ":5: the outputs need ", 0), 0u) << r.err;
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
}

#ifndef _WIN32
// A name as long as the folder allows still leaves room for the temporary
// name the output is written under first.
TEST(PlughostErrors, LongestOutputNameIsWritten) {
  Scratch scratch;
  const std::string name = std::string(251, 'n') + ".wav";
  const std::string session =
      scratch.write("long.session", "plugin TamsorelII\nlength 100\noutput \"L Output (mono)\" to " + name + "\n");
  const Result r = runSession(scratch, session);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(scratch.file(name)));
}

// Not a session: read up to a limit, then refused in words.
TEST(PlughostErrors, EndlessSessionFile) {
  Scratch scratch;
  const Result r = runSession(scratch, "/dev/zero");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "/dev/zero: larger than 16.0 MiB, so not a session file\n");
}

// Past a file-size limit the write fails with a message naming the output,
// and nothing is left: no torn file, no temporary one.
TEST(PlughostErrors, FileSizeLimitIsAnErrorNotASignal) {
  Scratch scratch;
  const std::string session = scratch.write("limit.session", R"S(plugin TamsorelII
length 1s
output "L Output (mono)" to small.wav
output "L Output (mono)" "R Output" to big.wav
)S");
  // 400 blocks of 512 bytes (200 KiB): room for the mono file (172 KiB), not
  // for the stereo one.
  const Result r = runPlughost({"run", "--no-progress", "--out", scratch.path(), "--plugins", pluginDir(), session},
                               "ulimit -f 400; ");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err.rfind(session + ":4: cannot write " + scratch.file("big.wav"), 0), 0u) << r.err;
  for (const auto& entry : fs::directory_iterator(scratch.path()))
    EXPECT_EQ(entry.path().filename().string(), "limit.session") << "left behind";
}
#endif
