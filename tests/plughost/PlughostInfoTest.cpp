// plughost info on both plug-ins, as a table and as JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PluginLibrary.h"
#include "PlughostRunner.h"

using namespace plughost_test;

namespace {

// Finds the plug-in by name in the plug-in folder. The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value. Output that is not JSON makes parse throw, which ends
// the calling test as a failure.
nlohmann::json infoJson(const std::string& plugin) {
  const Result r = runPlughost({"info", "--json", "--plugins", pluginDir(), plugin});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return nlohmann::json::parse(r.out);
}

}  // namespace

// Reads the table as a person would see it: exact text for the heading lines, and for the pin rows
// only that the right pieces stand together.
TEST(PlughostInfo, SamplerTableShowsGenerationIdentityAndEveryPin) {
  const Result r = runPlughost({"info", "--plugins", pluginDir(), "TamsorelII"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("interface:  first generation (exports main)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("name:       Tamsorel II\n"), std::string::npos);
  EXPECT_NE(r.out.find("id:         mervask Tamsorel II module!\n"), std::string::npos);
  EXPECT_NE(r.out.find("about:      Tamsorel II v0.6.2 beta\n"), std::string::npos);
  EXPECT_NE(r.out.find("pins (28):"), std::string::npos);
  // Rows carry every column: index, name, direction, type, default, list, flags.
  bool fileName = false, loop = false, crossfadeMode = false;
  for (const std::string& line : lines(r.out)) {
    // All pieces must be found on one line, so a value that has slipped into another pin's row
    // does not count. The flag is then kept over the remaining lines.
    fileName |= line.find("12  \"File Name\"") != std::string::npos && line.find("in ") != std::string::npos &&
                line.find("text") != std::string::npos && line.find("\"Sample.wav\"") != std::string::npos &&
                line.find(".wav files") != std::string::npos && line.find("0x10 filename") != std::string::npos;
    // A list's default and items decoded: numbers with their names.
    loop |= line.find("5  \"Loop\"") != std::string::npos && line.find(" 1 \"On\" ") != std::string::npos &&
            line.find("0 Off, 1 On, 2 Alternating") != std::string::npos;
    // Index 27 is the last of the 28 pins, so this row also shows that the table runs to its end.
    crossfadeMode |= line.find("27  \"Crossfade Mode\"") != std::string::npos && line.find("parameter") != std::string::npos;
  }
  EXPECT_TRUE(fileName && loop && crossfadeMode) << r.out;
}

TEST(PlughostInfo, SamplerJsonByPath) {
  // Gives the full path and no --plugins folder, the other way to name a plug-in.
  const std::string path = tamsorel::pluginPath(pluginDir(), "TamsorelII");
  const Result r = runPlughost({"info", "--json", path});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["generation"], "first");
  EXPECT_EQ(j["exports"], nlohmann::json::array({"main"}));
  EXPECT_EQ(j["name"], "Tamsorel II");
  EXPECT_EQ(j["flags"], 0x200);
  // Only the beginning is compared; the text goes on after the first line.
  EXPECT_EQ(j["about"].get<std::string>().rfind("Tamsorel II v0.6.2 beta\n", 0), 0u);
  EXPECT_FALSE(j["last_pin_repeats"].get<bool>());
  const auto& pins = j["pins"];
  ASSERT_EQ(pins.size(), 28u);
  // The index field must agree with the position in the array, 0 to 27, because the checks below
  // address pins by position.
  for (size_t i = 0; i < pins.size(); ++i) EXPECT_EQ(pins[i]["index"], i);
  EXPECT_EQ(pins[0]["name"], "L Input (mono)");
  EXPECT_EQ(pins[0]["datatype"], "signal");
  EXPECT_EQ(pins[0]["flags"], 0x200);
  EXPECT_EQ(pins[2]["default"], "5");
  EXPECT_EQ(pins[2]["list_text"], "10,-10,10,-10");
  EXPECT_FALSE(pins[2].contains("list")) << "a signal pin's text is no list";
  EXPECT_EQ(pins[5]["list"], nlohmann::json::parse(R"([{"name": "Off", "value": 0}, {"name": "On", "value": 1},
                                                        {"name": "Alternating", "value": 2}])"));
  // The default is given both as a number and as the name of the item that has this number.
  EXPECT_EQ(pins[5]["default_value"], 1);
  EXPECT_EQ(pins[5]["default_item"], "On");
  // The item named "1" is at position 3 and has the value 4. Name, position and value are three
  // different things, and a pin takes the value.
  EXPECT_EQ(pins[19]["list"][3], nlohmann::json::parse(R"({"name": "1", "value": 4})"));
  EXPECT_EQ(pins[19]["default_item"], "1/4");
  EXPECT_EQ(pins[12]["datatype"], "text");
  EXPECT_EQ(pins[12]["flag_names"], nlohmann::json::array({"filename"}));
  EXPECT_EQ(pins[18]["list_text"], "range:0,7");
  // A "range:" text becomes numeric limits, not a list of items.
  EXPECT_EQ(pins[18]["range"], nlohmann::json::parse(R"({"min": 0, "max": 7})"));
  EXPECT_EQ(pins[20]["direction"], "out");
  // An output has no default, and the report says so with null, not with an empty text.
  EXPECT_TRUE(pins[20]["default"].is_null());
  EXPECT_EQ(pins[25]["direction"], "parameter");
  EXPECT_EQ(pins[25]["datatype"], "float");
  // Defaults stay text in the report, even for a float pin.
  EXPECT_EQ(pins[25]["default"], "15000");
}

TEST(PlughostInfo, ChooserJson) {
  const nlohmann::json j = infoJson("Module");
  EXPECT_EQ(j["generation"], "second");
  EXPECT_EQ(j["exports"], nlohmann::json::array({"getModuleProperties", "makeModule"}));
  EXPECT_EQ(j["name"], "QZ_Midi_Vannuk");
  EXPECT_EQ(j["id"], "Midi_Vannuk_QZ2005");
  // 2240 is 0x8C0, that is 0x800 + 0x80 + 0x40; the table test below expects the same sum spelled
  // out.
  EXPECT_EQ(j["flags"], 2240);
  EXPECT_EQ(j["about"].get<std::string>().rfind("Midi Multi-Vannuk Output\nVer:2.90", 0), 0u);
  EXPECT_TRUE(j["last_pin_repeats"].get<bool>());
  const auto& pins = j["pins"];
  ASSERT_EQ(pins.size(), 5u);
  EXPECT_EQ(pins[0]["name"], "Choice");
  EXPECT_EQ(pins[0]["list_text"], "{AUTO}");
  // With {AUTO} the items come from the host, so there is nothing to decode: the list is present
  // but empty, and list_from_host tells it apart from a pin that has no items.
  EXPECT_EQ(pins[0]["list"], nlohmann::json::array());
  EXPECT_TRUE(pins[0]["list_from_host"].get<bool>());
  EXPECT_EQ(pins[0]["flags"], 4);
  EXPECT_EQ(pins[1]["default"], "-1");
  EXPECT_EQ(pins[1]["list_text"], "All=-1,1=0,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
  EXPECT_EQ(pins[1]["list"][0], nlohmann::json::parse(R"({"name": "All", "value": -1})"));
  // "1=0" sets the value apart from the name: what the user sees as 1 is sent as 0, and "All" as
  // -1.
  EXPECT_EQ(pins[1]["list"][1], nlohmann::json::parse(R"({"name": "1", "value": 0})"));
  // The default text "-1" is matched against the values, not the positions, so it finds "All" at
  // position 0.
  EXPECT_EQ(pins[1]["default_item"], "All");
  EXPECT_EQ(pins[3]["direction"], "out");
  EXPECT_EQ(pins[3]["datatype"], "midi");
  EXPECT_EQ(pins[4]["name"], "Add Midi");
  EXPECT_EQ(pins[4]["flags"], 12);
  // 12 is 8 + 4. The bit 8 has a name, while 4 has none and is shown as a number so that no flag
  // is lost.
  EXPECT_EQ(pins[4]["flag_names"], nlohmann::json::array({"repeat-last", "0x4"}));
}

// The same plug-in as a table: flags as a sum of bits, a default with its item name, and a note
// about the pins that follow the last one.
TEST(PlughostInfo, ChooserTableNamesTheRepeatingPin) {
  const Result r = runPlughost({"info", "--plugins", pluginDir(), "Module"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("second generation (exports getModuleProperties and makeModule)"), std::string::npos);
  EXPECT_NE(r.out.find("0xC repeat-last"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("flags:      0x8C0 = 0x40 + 0x80 + 0x800\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("filled by the host ({AUTO})"), std::string::npos);
  EXPECT_NE(r.out.find("-1 \"All\""), std::string::npos);
  EXPECT_NE(r.out.find("further \"Add Midi\" pins"), std::string::npos);
}

// Help is a success and goes to standard output; wrong usage gives status 2 and a message on
// standard error.
TEST(PlughostCommandLine, HelpAndUsage) {
  const Result help = runPlughost({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("info"), std::string::npos);
  EXPECT_NE(help.out.find("run"), std::string::npos);
  const Result infoHelp = runPlughost({"info", "--help"});
  EXPECT_EQ(infoHelp.status, 0);
  EXPECT_NE(infoHelp.out.find("PLUGIN"), std::string::npos);
  EXPECT_NE(infoHelp.out.find("--json"), std::string::npos);
  const Result runHelp = runPlughost({"run", "--help"});
  EXPECT_EQ(runHelp.status, 0);
  EXPECT_NE(runHelp.out.find("--trace"), std::string::npos);

  // In order: no command, an unknown command, a command without its plug-in, and an unknown
  // option.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{}, {"play", "x"}, {"info"}, {"run", "--bogus", "x"}}) {
    const Result r = runPlughost(bad);
    // The guard is needed because the first case has no element 0.
    EXPECT_EQ(r.status, 2) << (bad.empty() ? "(no arguments)" : bad[0]);
    EXPECT_FALSE(r.err.empty());
  }
}

TEST(PlughostCommandLine, HelpCommandAndMistypedCommands) {
  // The two texts are searched for anywhere in their stream, so the wording around them may change
  // without breaking the test.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out;  // in standard output
    const char* err;  // in standard error
  } cases[] = {
      {{"help"}, 0, "Usage: plughost [OPTIONS] SUBCOMMAND", ""},
      {{"help", "run"}, 0, "--trace", ""},
      {{"help", "valdiate"}, 2, "", "no command \"valdiate\" (did you mean \"validate\"?)"},
      {{"inf", "TamsorelII"}, 2, "", "unknown command \"inf\" (did you mean \"info\"?); \"plughost help\" lists the commands"},
      {{"hlep"}, 2, "", "(did you mean \"help\"?)"},
  };
  for (const auto& c : cases) {
    const Result r = runPlughost(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // A mistake must be answered with exactly one line, not with a line followed by the full help.
    if (c.status != 0) {
      EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    }
  }
}

// A path that starts with "/" is a path on both targets, never an option
// (under wine it names the same file through the current drive).
TEST(PlughostCommandLine, AbsolutePathIsNoOption) {
  const Result r = runPlughost({"info", tamsorel::pluginPath(TAMSOREL_PLUGIN_DIR, "TamsorelII")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("name:       Tamsorel II"), std::string::npos) << r.out;
}

