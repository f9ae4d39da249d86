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
  for (const auto& entry : fs::directory_iterator(scratch.path()))
    EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
}

TEST(PlughostErrors, MissingSessionFile) {
  Scratch scratch;
  const std::string missing = scratch.file("absent.session");
  const Result r = runSession(scratch, missing);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, missing + ": cannot open the session file\n");
}
