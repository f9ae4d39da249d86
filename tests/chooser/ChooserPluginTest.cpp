// The built chooser plug-in, loaded from its file and driven through the host
// library at the binary interface only.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PluginLibrary.h"
#include "se2/Se2Abi.h"
#include "se2/Se2Host.h"

using tamsorel::PluginLibrary;
using tamsorel::Se2Host;
using tamsorel::Se2MidiMessage;
using namespace tamsorel::se2;

namespace {

constexpr int32_t kChoice = 0;
constexpr int32_t kChannel = 1;
constexpr int32_t kNotesOff = 2;
constexpr int32_t kOut = 3;
constexpr int16_t kAll = -1;

using AssertionFailuresEntry = int32_t (*)(const char** lastText);

class ChooserPlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library() = std::make_unique<PluginLibrary>();
    ASSERT_TRUE(library()->load(tamsorel::pluginPath(TAMSOREL_PLUGIN_DIR, "Module"))) << library()->error();
  }
  static void TearDownTestSuite() { library().reset(); }
  static std::unique_ptr<PluginLibrary>& library() {
    static std::unique_ptr<PluginLibrary> instance;
    return instance;
  }

  void SetUp() override { ASSERT_TRUE(library() && library()->isLoaded()); }

  // A chooser made, opened, with pinCount pins (three MIDI inputs by
  // default) and the given host version.
  std::unique_ptr<Se2Host> openChooser(int32_t pinCount = 7, int32_t version = 100164) {
    auto host = std::make_unique<Se2Host>(*library());
    host->setPinCount(pinCount);
    host->setHostVersion(version);
    EXPECT_TRUE(host->create()) << host->error();
    EXPECT_TRUE(host->open());
    host->setClock(1000);
    return host;
  }

  // Choice, Channel and the option set in that order; the clock moves on so
  // each change has its own time.
  void select(Se2Host& host, int16_t choice, int16_t channel, int16_t notesOff) {
    host.setList(kChoice, choice, host.clock() + 1);
    host.setList(kChannel, channel, host.clock() + 1);
    host.setList(kNotesOff, notesOff, host.clock() + 1);
  }

  int16_t choiceValue(Se2Host& host) { return *static_cast<int16_t*>(host.pins()[kChoice].variable); }

  static std::vector<uint32_t> messages(const Se2Host& host) {
    std::vector<uint32_t> out;
    for (const Se2MidiMessage& m : host.midiSent()) out.push_back(m.message);
    return out;
  }

  struct Failure {
    int32_t count;
    std::string text;
  };
  static Failure assertions() {
    auto entry = library()->entry<AssertionFailuresEntry>("chooserAssertionFailures");
    if (entry == nullptr) return {-1, "no chooserAssertionFailures export"};
    const char* text = nullptr;
    const int32_t count = entry(&text);
    return {count, text != nullptr ? text : ""};
  }
};

TEST_F(ChooserPlugin, ExportsAndIdentity) {
  EXPECT_EQ(library()->generation(), tamsorel::InterfaceGeneration::Second);
  Se2Host host(*library());

  // Every word is pre-set, so the ones the library must leave alone show.
  ModuleProperties props;
  std::memset(&props, 0xA5, sizeof props);
  ModuleProperties untouched = props;
  EXPECT_EQ(host.getModuleProperties(1, &props), 0);
  EXPECT_EQ(host.getModuleProperties(-1, &props), 0);
  EXPECT_EQ(std::memcmp(&props, &untouched, sizeof props), 0);
  EXPECT_EQ(host.getModuleProperties(0, nullptr), 0);

  ASSERT_EQ(host.getModuleProperties(0, &props), 1);
  EXPECT_STREQ(props.name, "QZ_Midi_Vannuk");
  EXPECT_STREQ(props.id, "Midi_Vannuk_QZ2005");
  EXPECT_EQ(props.flags, 2240);
  EXPECT_EQ(props.unused1, untouched.unused1);
  EXPECT_EQ(props.unused2, untouched.unused2);

  // The about text line by line; the notice after the version and the terms
  // are the library's own wording, so only their presence is checked.
  std::vector<std::string> lines;
  std::string about = props.about;
  for (size_t start = 0;;) {
    const size_t end = about.find('\n', start);
    lines.push_back(about.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Midi Multi-Vannuk Output");
  EXPECT_EQ(lines[1].rfind("Ver:2.90", 0), 0u);
  EXPECT_GT(lines[1].size(), std::strlen("Ver:2.90 "));
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Choose which Midi input to route to the Output");
  EXPECT_EQ(lines[4], "Option to transmit All Midi data or just one Midi Channel");
  EXPECT_EQ(lines[5], "");
  EXPECT_FALSE(lines[6].empty());
}

TEST_F(ChooserPlugin, MakeModuleMakesRecordsOfBothTypesAndNothingElse) {
  Se2Host host(*library());
  EXPECT_EQ(host.makeModule(1, TYPE_MODULE, 5), nullptr);
  EXPECT_EQ(host.makeModule(0, 0, 5), nullptr);
  EXPECT_EQ(host.makeModule(0, 3, 5), nullptr);
  EXPECT_EQ(host.makeModule(-1, TYPE_GUI, 5), nullptr);

  auto* record = static_cast<ModuleRecord*>(host.makeModule(0, TYPE_MODULE, 4242));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->magic, 0x0D740004);
  EXPECT_EQ(record->version, 1);
  EXPECT_EQ(record->host_handle, 4242);
  EXPECT_NE(record->object, nullptr);
  EXPECT_EQ(record->reserved1, 0);
  EXPECT_NE(record->dispatcher, nullptr);
  EXPECT_NE(record->process, nullptr);
  EXPECT_NE(record->event, nullptr);
  for (int32_t word : record->reserved2) EXPECT_EQ(word, 0);
  EXPECT_EQ(record->dispatcher(record, MD_CLOSE, 0, 0, nullptr, 0.0f), 1);

  auto* gui = static_cast<GuiRecord*>(host.makeModule(0, TYPE_GUI, 77));
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(gui->magic, 0x5345504D);
  EXPECT_EQ(std::memcmp(&gui->magic, "MPES", 4), 0);
  EXPECT_EQ(gui->version, 1);
  EXPECT_EQ(gui->host_handle, 77);
  EXPECT_NE(gui->object, nullptr);
  for (int32_t word : gui->reserved) EXPECT_EQ(word, 0);
  EXPECT_EQ(gui->dispatcher(gui, 1, 0, 0, nullptr, 0.0f), 1);
}

TEST_F(ChooserPlugin, PinTableWritesExactlyItsFields) {
  auto host = std::make_unique<Se2Host>(*library());
  ASSERT_TRUE(host->create());
  void* const choiceVariable = host->descriptions().at(0).variable;

  // A field a row does not name keeps this pattern.
  const char* const kept = "kept";
  void* const keptVariable = &host;
  struct Row {
    const char* name;
    int32_t direction;
    int32_t datatype;
    bool writesVariable;
    const char* defaultValue;  // kept when null
    const char* list;          // kept when null
    int32_t flags;             // kept when -1
  };
  const Row rows[] = {
      {"Choice", DR_IN, DT_LIST, true, "0", "{AUTO}", 4},
      {"Channel (All:1-16)", DR_IN, DT_LIST, true, "-1",
       "All=-1,1=0,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", -1},
      {"All-Notes-Off on Change?", DR_IN, DT_LIST, true, "0", "No,Yes", -1},
      {"Midi Out", DR_OUT, DT_MIDI, true, nullptr, nullptr, 4},
      {"Add Midi", DR_IN, DT_MIDI, true, "0", nullptr, 12},
  };
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Row& row = rows[i];
    PinProperties props;
    props.variable = keptVariable;
    props.direction = 99;
    props.datatype = 99;
    props.name = kept;
    props.default_value = kept;
    props.list = kept;
    props.flags = 0x7777;
    props.spare = 0x5555;
    ASSERT_EQ(host->dispatch(MD_PIN_PROPERTIES, i, 0, &props), 1);
    EXPECT_STREQ(props.name, row.name);
    EXPECT_EQ(props.direction, row.direction);
    EXPECT_EQ(props.datatype, row.datatype);
    if (i < 3) {
      EXPECT_NE(props.variable, nullptr);
      EXPECT_NE(props.variable, keptVariable);
    } else {
      EXPECT_EQ(props.variable, nullptr);
    }
    if (row.defaultValue != nullptr) EXPECT_STREQ(props.default_value, row.defaultValue);
    else EXPECT_EQ(props.default_value, kept);
    if (row.list != nullptr) EXPECT_STREQ(props.list, row.list);
    else EXPECT_EQ(props.list, kept);
    EXPECT_EQ(props.flags, row.flags == -1 ? 0x7777 : row.flags);
    EXPECT_EQ(props.spare, 0x5555);
  }
  EXPECT_EQ(host->descriptions().at(0).variable, choiceVariable);
  PinProperties props{};
  EXPECT_EQ(host->queryPin(5, props), 0);
  EXPECT_EQ(host->queryPin(-1, props), 0);
  EXPECT_EQ(host->queryPin(1000, props), 0);
}

TEST_F(ChooserPlugin, HostVersionGatesPinsOutputAndProcessFunction) {
  // One below: no pins described at all, and opening installs nothing.
  auto old = openChooser(7, 100163);
  PinProperties props{};
  EXPECT_EQ(old->queryPin(0, props), 0);
  EXPECT_TRUE(old->descriptions().empty());
  EXPECT_EQ(old->processChangedCount(), 0);
  // Idle: whatever arrives, nothing is sent, nothing breaks.
  const Failure before = assertions();
  old->sendStatus(0, ST_ONE_CHANGE, old->clock());
  old->sendMidi(0, 0x7F3C90, old->clock());
  old->process(64);
  EXPECT_TRUE(old->midiSent().empty());
  EXPECT_EQ(old->sleepCount(), 0);
  EXPECT_EQ(assertions().count, before.count);

  auto current = openChooser(7, 100164);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(current->queryPin(i, props), 1) << i;
  EXPECT_EQ(current->queryPin(5, props), 0);
  EXPECT_EQ(current->descriptions().size(), 5u);
}

TEST_F(ChooserPlugin, OpenInstallsTheSleepingProcessFunctionOnce) {
  Se2Host host(*library());
  host.setPinCount(6);
  ASSERT_TRUE(host.create());
  const ProcessEntry initial = host.record()->process;
  ASSERT_TRUE(host.open());
  EXPECT_EQ(host.processChangedCount(), 1);
  EXPECT_NE(reinterpret_cast<void*>(host.record()->process), reinterpret_cast<void*>(initial));

  select(host, 0, kAll, 1);
  host.process(128);
  host.process(128);
  EXPECT_EQ(host.processChangedCount(), 1);
  EXPECT_EQ(host.sleepCount(), 2);

  // The process record the host can ask for names the same function.
  ProcessInfo* info = host.processInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->one, 1);
  EXPECT_EQ(reinterpret_cast<void*>(info->record->function), reinterpret_cast<void*>(host.record()->process));
#if UINTPTR_MAX == 0xFFFFFFFFu
  EXPECT_EQ(info->size, 12);
#endif
}

TEST_F(ChooserPlugin, HostPinCountDecidesTheInputs) {
  struct Case {
    int32_t pins;
    std::vector<int32_t> passingInputs;  // of inputs 0..3, with Choice at each in turn
  };
  const Case cases[] = {{3, {}}, {5, {0}}, {7, {0, 1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("pin count " + std::to_string(c.pins));
    auto host = openChooser(c.pins);
    EXPECT_EQ(host->pins().size(), static_cast<size_t>(c.pins));
    std::vector<int32_t> passed;
    for (int16_t input = 0; input < 4; ++input) {
      host->clearLog();
      host->setList(kChannel, kAll);
      host->setList(kChoice, input);
      host->sendMidi(input, 0x7F3C90, host->clock() + 5);
      if (!host->midiSent().empty()) passed.push_back(input);
    }
    EXPECT_EQ(passed, c.passingInputs);
  }
}

TEST_F(ChooserPlugin, ChoiceIsClampedAtTheNextStatusEvent) {
  auto host = openChooser(7);
  select(*host, 1, kAll, 0);

  host->setList(kChoice, 5);
  EXPECT_EQ(choiceValue(*host), 2);
  host->sendMidi(2, 0x123490, host->clock() + 1);
  ASSERT_EQ(messages(*host), std::vector<uint32_t>({0x123490}));

  host->setList(kChoice, -3);
  EXPECT_EQ(choiceValue(*host), 0);
  // A status event on any pin clamps.
  *static_cast<int16_t*>(host->pins()[kChoice].variable) = 40;
  host->sendStatus(4, ST_ONE_CHANGE, host->clock());
  EXPECT_EQ(choiceValue(*host), 2);
}

TEST_F(ChooserPlugin, AllNotesOffOnTheOldSelection) {
  // Channel All, option Yes: the first status only records the selection.
  auto host = openChooser(7);
  select(*host, 0, kAll, 1);
  EXPECT_TRUE(host->midiSent().empty());

  host->setClock(5000);
  host->setList(kChoice, 1, 5000);
  std::vector<uint32_t> sixteen;
  for (uint32_t c = 0; c < 16; ++c) sixteen.push_back(0x7BB0 + c);
  EXPECT_EQ(messages(*host), sixteen);
  for (const Se2MidiMessage& m : host->midiSent()) {
    EXPECT_EQ(m.pin, kOut);
    EXPECT_EQ(m.timeStamp, 5000u);
  }

  // Channel 10 to channel 3: one message, on the old channel.
  host->setList(kChannel, 9);
  host->clearLog();
  host->setList(kChannel, 2);
  EXPECT_EQ(messages(*host), std::vector<uint32_t>({0x7BB9}));

  // The same change with the option off: nothing, but it is recorded...
  host->setList(kNotesOff, 0);
  host->clearLog();
  host->setList(kChannel, 9);
  EXPECT_TRUE(host->midiSent().empty());
  // ...so switching the option back on alone sends nothing either, and the
  // next change silences channel 10, not channel 3.
  host->setList(kNotesOff, 1);
  EXPECT_TRUE(host->midiSent().empty());
  host->setList(kChoice, 2);
  EXPECT_EQ(messages(*host), std::vector<uint32_t>({0x7BB9}));
}

TEST_F(ChooserPlugin, ChannelFilterPassesOneChannelAndSystemMessages) {
  struct Sent {
    int32_t input;
    uint32_t message;
  };
  const Sent traffic[] = {{1, 0x7F3C90}, {1, 0x7F3C91}, {1, 0xF8}, {1, 0x0040B5}, {1, 0xFE},
                          {0, 0x7F3C90}, {2, 0x7F3C90}, {2, 0xF8}, {0, 0xFA}};
  struct Case {
    int16_t choice;
    int16_t channel;
    std::vector<uint32_t> passed;
  };
  const Case cases[] = {
      {1, kAll, {0x7F3C90, 0x7F3C91, 0xF8, 0x0040B5, 0xFE}},
      {1, 0, {0x7F3C90, 0xF8, 0xFE}},
      {1, 5, {0xF8, 0x0040B5, 0xFE}},
      {0, 0, {0x7F3C90, 0xFA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("choice " + std::to_string(c.choice) + " channel " + std::to_string(c.channel));
    auto host = openChooser(7);
    select(*host, c.choice, c.channel, 0);
    uint32_t stamp = host->clock();
    for (const Sent& s : traffic) host->sendMidi(s.input, s.message, stamp += 3);
    EXPECT_EQ(messages(*host), c.passed);
    // Each passes unchanged at its own event's time.
    for (const Se2MidiMessage& m : host->midiSent()) {
      EXPECT_EQ(m.timeStamp, m.hostClock);
      EXPECT_EQ(m.pin, kOut);
    }
  }
}

TEST_F(ChooserPlugin, OpcodesOutsideTheTableAnswerZeroAndDoNothing) {
  auto host = openChooser(7);
  host->clearLog();
  int marker = 0;
  for (int32_t opcode : {4, 5, 9, 11, 14, 15, 22, 1000, -1, INT32_MIN}) {
    EXPECT_EQ(host->dispatch(opcode, 3, 4, &marker, 1.0f), 0) << opcode;
  }
  EXPECT_TRUE(host->calls().empty());
  EXPECT_TRUE(host->isAlive());
  EXPECT_TRUE(host->close());
  EXPECT_FALSE(host->isAlive());
}

TEST_F(ChooserPlugin, GuiObjectAnswersItsDispatcher) {
  Se2Host host(*library());
  GuiRecord* gui = host.createGui();
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(gui->magic, GUI_MAGIC);
  int marker = 0;
  for (int32_t opcode : {0, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, -1}) {
    EXPECT_EQ(host.guiDispatch(gui, opcode, 1, 2, &marker, 3.0f), 0) << opcode;
  }
  // The chooser's GUI object keeps the base's hook, which says no.
  EXPECT_EQ(host.guiDispatch(gui, 10), 0);
  EXPECT_EQ(host.guiDispatch(gui, 1), 1);
  EXPECT_EQ(host.guiCount(), 0);
}

TEST_F(ChooserPlugin, ContractBreachesAreReportedAndIgnored) {
  auto host = openChooser(7);
  select(*host, 0, kAll, 1);
  Failure before = assertions();
  ASSERT_GE(before.count, 0) << before.text;

  for (int32_t opcode : {MD_ADD_EVENT, MD_EVENTS_EMPTY}) {
    EXPECT_EQ(host->dispatch(opcode), 0);
    const Failure after = assertions();
    EXPECT_EQ(after.count, ++before.count);
    EXPECT_EQ(after.text, "false");
  }

  // A MIDI event delivered at another time than its own is dropped.
  Event e{};
  e.time_stamp = host->clock() + 10;
  e.type = ET_MIDI;
  e.param1 = 0x7F3C90;
  e.param2 = 0;
  host->deliverAsIs(e);
  Failure after = assertions();
  EXPECT_EQ(after.count, ++before.count);
  EXPECT_EQ(after.text, "e->time_stamp == SampleClock()");
  EXPECT_TRUE(host->midiSent().empty());

  // A status event before the pins exist.
  Se2Host early(*library());
  ASSERT_TRUE(early.create());
  early.sendStatus(0, ST_ONE_CHANGE, 0);
  after = assertions();
  EXPECT_EQ(after.count, ++before.count);
  EXPECT_EQ(after.text, "m_pins != 0");
}

TEST_F(ChooserPlugin, BadHostInputsAreIgnored) {
  const Failure before = assertions();
  // A status event for a pin the instance does not have.
  {
    auto host = openChooser(5);
    select(*host, 0, kAll, 1);
    for (int32_t pin : {5, 6, 100, -1}) host->sendStatus(pin, ST_ONE_CHANGE, host->clock());
    host->sendMidi(0, 0x7F3C90, host->clock());
    EXPECT_EQ(messages(*host), std::vector<uint32_t>({0x7F3C90}));
  }
  // Fewer than the four fixed pins, or a negative count: no output pin, no
  // inputs, nothing sent.
  for (int32_t pins : {3, 2, 0, -5}) {
    SCOPED_TRACE(pins);
    auto host = openChooser(pins);
    for (int32_t pin = 0; pin < 3 && pin < pins; ++pin) host->setList(pin, 1);
    host->sendMidi(0, 0x7F3C90, host->clock());
    host->sendMidi(1, 0xF8, host->clock());
    host->process(32);
    EXPECT_TRUE(host->midiSent().empty());
    EXPECT_EQ(host->sleepCount(), 1);
  }
  EXPECT_EQ(assertions().count, before.count);

  // A channel outside the list: only system messages pass, and silencing it
  // sends nothing rather than a message with a forged status byte.
  auto host = openChooser(7);
  select(*host, 0, 20, 1);
  host->sendMidi(0, 0x7F3C94, host->clock() + 1);
  host->sendMidi(0, 0xF8, host->clock() + 1);
  host->setList(kChoice, 1);
  EXPECT_EQ(messages(*host), std::vector<uint32_t>({0xF8}));
}

}  // namespace
