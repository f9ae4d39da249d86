// The second-generation base classes with a test module of their own, driven
// through the host library's records and entries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestModule.h"
#include "se2/Se2Host.h"
#include "se_sdk2/SEAssert.h"
#include "se_sdk2/SEGUI_base.h"

using namespace chooser_test;
using tamsorel::Se2Host;
namespace se2 = tamsorel::se2;

namespace {

// A snapshot of the contract-check report: how many failures so far and the text of the latest.
// The count keeps rising while the process runs, so tests take one snapshot before and one after a
// step and compare the difference, not an absolute number.
struct Failure {
  int32_t count;
  std::string text;
};

// Copies the text into a std::string, so a snapshot stays as it was when later failures are
// reported. A null text becomes an empty string, because building a std::string from null is
// undefined.
Failure assertions() {
  const char* text = nullptr;
  const int32_t count = SEAssertionFailures(&text);
  return Failure{count, text != nullptr ? text : ""};
}

class SdkTest : public ::testing::Test {
 protected:
  // A host whose object was made with this table and this pin count, opened.
  std::unique_ptr<Se2Host> openHost(std::vector<SEPinProperties> table, int32_t pinCount) {
    // The table has to be in place before create(), because makeTestModule builds the object
    // during that call and the table is not one of its arguments here.
    nextTable() = std::move(table);
    auto host = std::make_unique<Se2Host>(nullptr, &makeTestModule);
    host->setPinCount(pinCount);
    EXPECT_TRUE(host->create());
    // Clearing between create() and open() leaves in the list just the descriptions asked for
    // while opening, which the tests compare exactly, in order.
    moduleOf(*host)->queried.clear();  // the host's own table walk
    EXPECT_TRUE(host->open());
    return host;
  }

  // The table of the chooser's shape: three lists, a MIDI output, a
  // repeating MIDI input.
  std::vector<SEPinProperties> chooserShape() {
    // The order matters: the repeat flag belongs to the last description, and the three list pins
    // are bound to m_lists in index order, so pin i has its value in m_lists[i].
    return {pin(DT_LIST, DR_IN, 0, &m_lists[0]), pin(DT_LIST, DR_IN, 0, &m_lists[1]),
            pin(DT_LIST, DR_IN, 0, &m_lists[2]), pin(DT_MIDI, DR_OUT),
            pin(DT_MIDI, DR_IN, IO_REPEAT_LAST)};
  }

  // The variables behind the list pins. They belong to the fixture, so they outlive the hosts and
  // modules that a test body holds in local variables.
  int16_t m_lists[3] = {5, 6, 7};
};

// Traced for 7 pins: descriptions 0 to 4 fill pins 0 to 4, number 5 is refused, then number 4 is
// asked for again and its repeat flag lets it fill pins 5 and 6. With 3 pins the description asked
// for again is number 2, which has no repeat flag.
TEST_F(SdkTest, PinsFollowDescriptionsAndRepeatTheLastToFillTheCount) {
  struct Case {
    int32_t count;
    std::vector<int32_t> queried;         // descriptions the base asked for, in order
    std::vector<int32_t> datatypes;       // of pins 0 .. count-1
  };
  const Case cases[] = {
      // The fourth description is asked for, not used, and nothing repeats.
      {3, {0, 1, 2, 3, 2}, {DT_LIST, DT_LIST, DT_LIST}},
      {5, {0, 1, 2, 3, 4, 5, 4}, {DT_LIST, DT_LIST, DT_LIST, DT_MIDI, DT_MIDI}},
      {7, {0, 1, 2, 3, 4, 5, 4}, {DT_LIST, DT_LIST, DT_LIST, DT_MIDI, DT_MIDI, DT_MIDI, DT_MIDI}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pin count " + std::to_string(c.count));
    auto host = openHost(chooserShape(), c.count);
    TestModule* module = moduleOf(*host);
    EXPECT_EQ(module->queried, c.queried);
    ASSERT_EQ(module->PinCount(), c.count);
    for (int32_t i = 0; i < c.count; ++i) {
      SEPin* p = module->PinAt(i);
      // Has to stop the test on null, since the lines below use the pointer.
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->Index(), i);
      EXPECT_EQ(p->Module(), module);
      EXPECT_EQ(p->Datatype(), c.datatypes[static_cast<size_t>(i)]);
    }
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(module->PinAt(i)->Value(), &m_lists[i]);
    // Pin 3 is the output; pins from 4 on are inputs with no value to hold.
    for (int32_t i = 3; i < c.count; ++i) EXPECT_EQ(module->PinAt(i)->Value(), nullptr);
    // The host's view of the same instance agrees, inputs numbered from 0.
    const auto pins = host->pins();
    // The sizes must agree before the loop below indexes the host's list. With 7 pins, pins 4, 5
    // and 6 are MIDI inputs 0, 1 and 2.
    ASSERT_EQ(static_cast<int32_t>(pins.size()), c.count);
    for (int32_t i = 4; i < c.count; ++i) EXPECT_EQ(pins[static_cast<size_t>(i)].midiInput, i - 4);
  }
}

// A GUI-only description is skipped, so description numbers and pin numbers drift apart: in the
// first block pin 1 comes from description 2. IO_UI_WITH_PIN in the second block gives the
// description its pin back, and the two numberings match again.
TEST_F(SdkTest, GuiOnlyDescriptionsTakeNoPinUnlessTheyAskForOne) {
  // List, GUI-only list, MIDI input.
  {
    auto host = openHost({pin(DT_LIST), pin(DT_LIST, DR_IN, IO_UI_COMMUNICATION), pin(DT_MIDI)}, 3);
    TestModule* module = moduleOf(*host);
    EXPECT_EQ(module->PinAt(0)->Datatype(), DT_LIST);
    EXPECT_EQ(module->PinAt(1)->Datatype(), DT_MIDI);
    // The third pin has no description left: never bound, and a status for
    // it reaches no handler.
    EXPECT_EQ(module->PinAt(2)->Module(), nullptr);
    // Index 2 lies within the module's pin count of 3, so this reaches the case of an existing but
    // unbound pin, not that of an index out of range.
    host->sendStatus(2, ST_ONE_CHANGE, host->clock());
    EXPECT_TRUE(module->statuses.empty());
    // The host lists just the two described pins, while the module still holds three pin objects.
    EXPECT_EQ(host->pins().size(), 2u);
  }
  {
    auto host = openHost(
        {pin(DT_LIST), pin(DT_BOOL, DR_IN, IO_UI_COMMUNICATION | IO_UI_WITH_PIN), pin(DT_MIDI)}, 3);
    TestModule* module = moduleOf(*host);
    EXPECT_EQ(module->PinAt(1)->Datatype(), DT_BOOL);
    EXPECT_EQ(module->PinAt(2)->Datatype(), DT_MIDI);
  }
  // A repeating description that takes no pin repeats nothing.
  {
    auto host = openHost({pin(DT_LIST), pin(DT_MIDI, DR_IN, IO_UI_COMMUNICATION | IO_REPEAT_LAST)}, 4);
    // Of the four pins only pin 0 is bound. The repeat flag sits on a description that was
    // skipped, so pins 1 to 3 keep a null module.
    TestModule* module = moduleOf(*host);
    EXPECT_EQ(module->PinAt(0)->Datatype(), DT_LIST);
    for (int32_t i = 1; i < 4; ++i) EXPECT_EQ(module->PinAt(i)->Module(), nullptr) << i;
  }
}

TEST_F(SdkTest, PinValueStorageByType) {
  struct Case {
    int32_t datatype;
    bool ownStorage;
  };
  // Row i describes pin i, because the table is built in the same order and no row is GUI-only.
  // The nine rows are followed by the pin with a variable, which therefore has index 9, or count -
  // 1.
  const Case cases[] = {{DT_LIST, true},  {DT_TEXT, false}, {DT_MIDI, false}, {3, false},
                        {DT_BOOL, true},  {DT_FSAMPLE, true}, {DT_FLOAT, true}, {7, false},
                        {DT_WORD32, true}};
  std::vector<SEPinProperties> table;
  for (const Case& c : cases) table.push_back(pin(c.datatype));
  int32_t variable = 1234;
  table.push_back(pin(DT_LIST, DR_IN, 0, &variable));
  const int32_t count = static_cast<int32_t>(table.size());
  auto host = openHost(table, count);
  TestModule* module = moduleOf(*host);

  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("datatype " + std::to_string(cases[i].datatype));
    SEPin* p = module->PinAt(static_cast<int32_t>(i));
    if (!cases[i].ownStorage) {
      EXPECT_EQ(p->Value(), nullptr);
      continue;
    }
    EXPECT_EQ(p->Value(), &p->Storage());
    if (cases[i].datatype == DT_FSAMPLE) {
      // The storage holds the host's buffer for exactly this pin.
      EXPECT_EQ(p->Storage().sample_buffer, host->pinBuffer(static_cast<int32_t>(i)));
      EXPECT_NE(p->Storage().sample_buffer, nullptr);
    } else {
      EXPECT_EQ(p->Storage().word_value, 0);
    }
  }
  // A described variable is the value's home; the pin's storage stays 0.
  SEPin* withVariable = module->PinAt(count - 1);
  EXPECT_EQ(withVariable->Value(), &variable);
  EXPECT_EQ(withVariable->Storage().word_value, 0);
  // Binding must not write to the module's variable: its starting value survives, where a reset to
  // 0 would show.
  EXPECT_EQ(variable, 1234);
  // One of the ten pins is DT_FSAMPLE, so the module asks for a buffer once.
  EXPECT_EQ(host->callCount(se2::HC_PIN_BUFFER), 1);
}

TEST_F(SdkTest, StatusEventsReachThePinAndTheModule) {
  auto host = openHost(chooserShape(), 6);
  TestModule* module = moduleOf(*host);
  const Failure before = assertions();

  // The clock and the event stamps agree on 500. An event whose stamp differs from SampleClock()
  // is reported and dropped before it reaches a pin.
  host->setClock(500);
  host->sendStatus(1, ST_ONE_CHANGE, 500);
  host->sendStatus(5, ST_STREAMING, 500);
  ASSERT_EQ(module->statuses.size(), 2u);
  EXPECT_EQ(module->statuses[0], std::make_pair(1, ST_ONE_CHANGE));
  EXPECT_EQ(module->statuses[1], std::make_pair(5, ST_STREAMING));
  // A one-off change is seen only by the handler; streaming stays.
  EXPECT_EQ(module->PinAt(1)->Status(), ST_STATIC);
  EXPECT_EQ(module->PinAt(5)->Status(), ST_STREAMING);

  // A host naming a pin the module does not have is ignored, without a
  // report: the module did nothing wrong.
  for (intptr_t bad : {intptr_t{6}, intptr_t{-1}, intptr_t{1000000}}) {
    se2::Event e{};
    e.time_stamp = 500;
    e.type = se2::ET_PIN_STATUS;
    e.param1 = ST_ONE_CHANGE;
    // For a status event param1 is the status and param3 the pin index. Valid indexes here are 0
    // to 5, so 6 is the first one past the end.
    e.param3 = bad;
    host->deliver(e);
  }
  EXPECT_EQ(module->statuses.size(), 2u);
  EXPECT_EQ(assertions().count, before.count);
}

TEST_F(SdkTest, MidiEventsCarryTheirStampAndTheLow16BitsOfTheInput) {
  auto host = openHost(chooserShape(), 6);
  TestModule* module = moduleOf(*host);
  host->sendMidi(0x10002, 0x7F3C90, 77);
  host->sendMidi(0xFFFF, 0xF8, 78);
  ASSERT_EQ(module->midi.size(), 2u);
  EXPECT_EQ(module->midi[0], std::make_tuple(77u, 0x7F3C90, int16_t{2}));
  EXPECT_EQ(module->midi[1], std::make_tuple(78u, 0xF8, int16_t{-1}));
}

TestModule* g_called = nullptr;
// The pointer is first turned back into SEModule_base* and then cast down. Going from void*
// straight to TestModule* would be right only if the base part sat at the very start of the
// object.
void recordCall(void* module) { g_called = static_cast<TestModule*>(static_cast<SEModule_base*>(module)); }

TEST_F(SdkTest, FunctionEventsCallWithTheModuleAndOtherTypesDoNothing) {
  auto host = openHost(chooserShape(), 5);
  TestModule* module = moduleOf(*host);
  // The pointer is a global, so it is cleared first; a value left from an earlier run could
  // otherwise satisfy the check.
  g_called = nullptr;
  host->callFunction(&recordCall, 10);
  EXPECT_EQ(g_called, module);

  for (int32_t type : {1, 6, 3, -1}) {
    se2::Event e{};
    e.time_stamp = 10;
    e.type = type;
    e.param1 = 1;
    // Index 0 names a real pin, so a type wrongly handled as a status event would leave an entry
    // in the status list checked below.
    e.param3 = 0;
    host->deliver(e);
  }
  EXPECT_TRUE(module->statuses.empty());
  EXPECT_TRUE(module->midi.empty());
}

// A plain function serves as process entry and has no object to count in, hence the global. Tests
// reset it before use.
int g_processCalls = 0;
void countingProcess(void*, int32_t, int32_t) { ++g_processCalls; }

TEST_F(SdkTest, ProcessFunctionSwapsTellTheHostOnlyOnARealChange) {
  auto host = openHost(chooserShape(), 5);
  TestModule* module = moduleOf(*host);
  EXPECT_EQ(host->processChangedCount(), 0);

  // This equals the record a new module starts with, so the host is not told. The count then goes
  // to 1 for a new function, stays at 1 for the same record again, and reaches 2 when one of the
  // other words changes.
  module->SetProcessFunction(SEProcessRecord{&SEModule_base::DefaultProcess, 0, 0});
  EXPECT_EQ(host->processChangedCount(), 0);

  g_processCalls = 0;
  module->SetProcessFunction(SEProcessRecord{&countingProcess, 0, 0});
  EXPECT_EQ(host->processChangedCount(), 1);
  module->SetProcessFunction(SEProcessRecord{&countingProcess, 0, 0});
  EXPECT_EQ(host->processChangedCount(), 1);
  // A change in the other words counts as a change too.
  module->SetProcessFunction(SEProcessRecord{&countingProcess, 1, 0});
  EXPECT_EQ(host->processChangedCount(), 2);

  EXPECT_EQ(reinterpret_cast<void*>(host->record()->process), reinterpret_cast<void*>(&countingProcess));
  host->process(64);
  EXPECT_EQ(g_processCalls, 1);
  // Processing 64 samples moves the host's clock from 0 to 64.
  EXPECT_EQ(host->clock(), 64u);
}

TEST_F(SdkTest, ProcessInfoIsARecordOfTheAskingObjectsOwn) {
  auto first = openHost(chooserShape(), 5);
  auto second = openHost(chooserShape(), 5);
  se2::ProcessInfo* a = first->processInfo();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->one, 1);
  EXPECT_EQ(a->size, static_cast<int32_t>(sizeof(SEProcessRecord)));
  EXPECT_EQ(a->reserved, 0);
  // The answer points at the module's live record, not at a copy. That is why the swap below shows
  // through the pointer fetched earlier, and why asking again returns the same address.
  EXPECT_EQ(static_cast<void*>(a->record), &moduleOf(*first)->ProcessRecord());

  moduleOf(*first)->SetProcessFunction(SEProcessRecord{&countingProcess, 0, 0});
  EXPECT_EQ(first->processInfo(), a);
  EXPECT_EQ(reinterpret_cast<void*>(a->record->function), reinterpret_cast<void*>(&countingProcess));

  // Another object's answer is its own record and leaves the first one alone.
  se2::ProcessInfo* b = second->processInfo();
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(static_cast<void*>(b->record), &moduleOf(*second)->ProcessRecord());
  EXPECT_EQ(static_cast<void*>(a->record), &moduleOf(*first)->ProcessRecord());
}

TEST_F(SdkTest, DispatcherSettingsResumeAndUnknownOpcodes) {
  // The host is made by hand because openHost would also open it; the first checks read the sample
  // rate and block size before the host has set either.
  nextTable() = chooserShape();
  Se2Host host(nullptr, &makeTestModule);
  ASSERT_TRUE(host.create());
  TestModule* module = moduleOf(host);
  EXPECT_EQ(module->SampleRate(), 44100.0f);
  EXPECT_EQ(module->BlockSize(), 1024);
  EXPECT_EQ(host.dispatch(se2::MD_SET_SAMPLE_RATE, 0, 0, nullptr, 96000.5f), 0);
  EXPECT_EQ(host.dispatch(se2::MD_SET_BUFFER_SIZE, 0, 333), 0);
  EXPECT_EQ(module->SampleRate(), 96000.5f);
  EXPECT_EQ(module->BlockSize(), 333);

  host.dispatch(se2::MD_RESUME, 0);
  // Index 0 records -1 alone. Index 3 records -1 and then 3, which with the earlier entry gives
  // three in all.
  EXPECT_EQ(module->calls, std::vector<int32_t>({-1}));
  host.dispatch(se2::MD_RESUME, 3);
  EXPECT_EQ(module->calls, std::vector<int32_t>({-1, -1, 3}));

  int marker = 0;
  host.dispatch(se2::MD_OPCODE_12, 4, 9, &marker);
  // The host passes index 4 and then value 9, while the hook receives the value first.
  EXPECT_EQ(module->opcode12, std::make_tuple(9, 4, static_cast<void*>(&marker)));

  // Emptied so that a call to the host made by one of the unknown opcodes would show up below.
  host.clearLog();
  for (int32_t opcode : {4, 5, 9, 11, 14, 99, -1, INT32_MIN}) {
    EXPECT_EQ(host.dispatch(opcode, 1, 2, &marker, 3.0f), 0) << opcode;
  }
  EXPECT_TRUE(host.calls().empty());
  EXPECT_EQ(module->calls.size(), 3u);
}

TEST_F(SdkTest, PinQueryAnswersAsTheModuleDidAndChecksTheStorageRule) {
  struct Case {
    int32_t flags;
    int32_t direction;
    bool passes;
  };
  // IO_PATCH_STORE needs one of three companions: IO_PRIVATE, direction DR_OUT or
  // IO_UI_COMMUNICATION. The last row shows that IO_REPEAT_LAST and IO_UI_WITH_PIN do not count as
  // companions.
  const Case cases[] = {
      {0, DR_IN, true},
      {IO_PATCH_STORE | IO_PRIVATE, DR_IN, true},
      {IO_PATCH_STORE, DR_OUT, true},
      {IO_PATCH_STORE | IO_UI_COMMUNICATION, DR_IN, true},
      {IO_PATCH_STORE, DR_IN, false},
      {IO_PATCH_STORE | IO_REPEAT_LAST | IO_UI_WITH_PIN, DR_IN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags) + " direction " + std::to_string(c.direction));
    nextTable() = {pin(DT_LIST, c.direction, c.flags)};
    Se2Host host(nullptr, &makeTestModule);
    // Taken before create(), whose own walk over the table already queries pin 0 and so reports
    // the first of the two failures.
    const Failure before = assertions();
    ASSERT_TRUE(host.create());
    se2::PinProperties props{};
    // A breach also turns the answer into 0, so to the host the pin looks as if it were not
    // described.
    EXPECT_EQ(host.queryPin(0, props), c.passes ? 1 : 0);
    // Past the table the query says no, and an all-zero record passes.
    EXPECT_EQ(host.queryPin(1, props), 0);
    const Failure after = assertions();
    if (c.passes) {
      EXPECT_EQ(after.count, before.count);
    } else {
      // Once by create()'s table walk, once above.
      EXPECT_EQ(after.count, before.count + 2);
      // The text is the checked expression exactly as spelled, odd spacing included. Rewording
      // that expression means changing this string too.
      EXPECT_EQ(after.text,
                "(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((SEPinProperties*)ptr)->flags "
                "& IO_PRIVATE) != 0 || ((SEPinProperties*)ptr)->direction == DR_OUT || ( ( "
                "(SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0");
    }
  }
}

TEST_F(SdkTest, ContractBreachesAreReportedAndTheCallIgnored) {
  auto host = openHost({pin(DT_MIDI, DR_OUT), pin(DT_MIDI, DR_IN, IO_REPEAT_LAST)}, 3);
  TestModule* module = moduleOf(*host);

  Failure before = assertions();
  EXPECT_EQ(host->dispatch(se2::MD_ADD_EVENT), 0);
  EXPECT_EQ(host->dispatch(se2::MD_EVENTS_EMPTY), 0);
  Failure after = assertions();
  EXPECT_EQ(after.count, before.count + 2);
  EXPECT_EQ(after.text, "false");

  // A message stamped before the current clock is not sent; now or later is.
  host->setClock(100);
  // The limit is the current clock, inclusive: at clock 100 a stamp of 99 is refused, while 100
  // and 150 are sent with their stamps unchanged.
  module->PinAt(0)->SendMidi(99, 0x90);
  after = assertions();
  EXPECT_EQ(after.text, "sampleclock >= m_module->SampleClock()");
  EXPECT_TRUE(host->midiSent().empty());
  module->PinAt(0)->SendMidi(100, 0x7F3C90);
  module->PinAt(0)->SendMidi(150, 0x80);
  ASSERT_EQ(host->midiSent().size(), 2u);
  EXPECT_EQ(host->midiSent()[0].pin, 0);
  EXPECT_EQ(host->midiSent()[0].message, 0x7F3C90u);
  EXPECT_EQ(host->midiSent()[0].timeStamp, 100u);
  EXPECT_EQ(host->midiSent()[1].timeStamp, 150u);

  // An event delivered at another time than its own does nothing.
  before = assertions();
  se2::Event e{};
  e.time_stamp = 101;
  e.type = se2::ET_MIDI;
  e.param1 = 0x90;
  // Delivered with the clock still at 100, so the stamp of 101 does not match and the MIDI handler
  // is not called.
  host->deliverAsIs(e);
  after = assertions();
  EXPECT_EQ(after.count, before.count + 1);
  EXPECT_EQ(after.text, "e->time_stamp == SampleClock()");
  EXPECT_TRUE(module->midi.empty());

  // A query with no record to fill.
  EXPECT_EQ(host->dispatch(se2::MD_PIN_PROPERTIES, 0, 0, nullptr), 0);
  EXPECT_EQ(assertions().text, "ptr != 0");
}

TEST_F(SdkTest, WithoutPinsOrCallbackEveryPinUseIsABreach) {
  // No callback: the clock reads 0, the pin count 0, so Open makes no pins.
  TestModule module(nullptr, 0, chooserShape());
  EXPECT_EQ(module.SampleClock(), 0u);
  module.Dispatch(MD_OPEN, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(module.PinCount(), 0);
  const Failure before = assertions();
  EXPECT_EQ(module.PinAt(0), nullptr);
  // The stamp of 0 equals the clock of a module without a callback, so the event passes the time
  // check and gets as far as the check for pins.
  SEEvent e{0, ET_PIN_STATUS, ST_ONE_CHANGE, 0, 0};
  module.Record()->event(module.Record()->object, &e);
  const Failure after = assertions();
  // One failure comes from PinAt and one from the event.
  EXPECT_EQ(after.count, before.count + 2);
  EXPECT_EQ(after.text, "m_pins != 0");
  EXPECT_TRUE(module.statuses.empty());

  // A host counting zero or fewer pins leaves the module without pins too.
  for (int32_t count : {0, -3}) {
    auto host = openHost(chooserShape(), count);
    EXPECT_EQ(moduleOf(*host)->PinCount(), 0);
    // With no pins to make, opening does not ask for even the first description.
    EXPECT_TRUE(moduleOf(*host)->queried.empty());
  }
}

// Writes each hook call to the log as the opcode, a colon and the arguments, so one comparison
// covers values and order. The log and the destroyed flag belong to the test and must outlive the
// object, whose destructor sets the flag.
class TestGui : public SEGUI_base {
 public:
  TestGui(bool answer10, std::vector<std::string>* log, bool* destroyed)
      : SEGUI_base(nullptr, 0), m_answer10(answer10), m_log(log), m_destroyed(destroyed) {}
  ~TestGui() override { *m_destroyed = true; }
  void OnGuiOpcode0(bool flag) override { m_log->push_back("0:" + std::to_string(flag)); }
  void OnGuiOpcode3(void* ptr, float opt, SEGUIWordPair pair) override {
    // The float is cast to int to keep the text short: 6.0f is logged as 6.
    m_log->push_back("3:" + std::to_string(ptr != nullptr) + "," + std::to_string(static_cast<int>(opt)) +
                     "," + std::to_string(pair.index) + "," + std::to_string(pair.value));
  }
  void OnGuiOpcode6(int32_t value, int32_t index, void*) override {
    m_log->push_back("6:" + std::to_string(value) + "," + std::to_string(index));
  }
  void OnGuiOpcode7(SEGUIIndexedObject* target) override {
    // The target carries the index and a pointer back to the GUI object; the log records 1 when
    // that pointer is this very object.
    m_log->push_back("7:" + std::to_string(target->index) + "," + std::to_string(target->object == this));
  }
  void OnGuiOpcode11(int32_t index) override { m_log->push_back("11:" + std::to_string(index)); }
  bool OnGuiOpcode10() override { return m_answer10; }

 private:
  bool m_answer10;
  std::vector<std::string>* m_log;
  bool* m_destroyed;
};

TEST_F(SdkTest, GuiDispatcherHandsEachHookItsArguments) {
  std::vector<std::string> log;
  bool destroyed = false;
  // There is no matching delete: opcode 1 destroys the object through its own dispatcher.
  auto* gui = new TestGui(true, &log, &destroyed);
  SEGUIRecord* record = gui->Record();
  EXPECT_EQ(record->magic, SE_GUI_MAGIC);
  EXPECT_EQ(record->object, gui);
  int marker = 0;
  // Index 1 gives the hook true and index 2 gives false, so the flag is not a plain test for
  // non-zero.
  EXPECT_EQ(record->dispatcher(record, 0, 1, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(record->dispatcher(record, 0, 2, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(record->dispatcher(record, 3, 4, 5, &marker, 6.0f), 0);
  EXPECT_EQ(record->dispatcher(record, 6, 7, 8, nullptr, 0.0f), 0);
  EXPECT_EQ(record->dispatcher(record, 7, 9, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(record->dispatcher(record, 11, 12, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(record->dispatcher(record, 10, 0, 0, nullptr, 0.0f), 1);
  EXPECT_EQ(record->dispatcher(record, 13, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(record->dispatcher(record, -1, 0, 0, nullptr, 0.0f), 0);
  // Opcodes 10, 13 and -1 leave no entry. In "6:8,7" the value 8 comes before the index 7, the
  // reverse of the dispatcher's order.
  EXPECT_EQ(log, std::vector<std::string>({"0:1", "0:0", "3:1,6,4,5", "6:8,7", "7:9,1", "11:12"}));
  EXPECT_FALSE(destroyed);
  // The object is gone after this call, so gui and record must not be used again; only the flag,
  // which lives in the test, is read.
  EXPECT_EQ(record->dispatcher(record, 1, 0, 0, nullptr, 0.0f), 1);
  EXPECT_TRUE(destroyed);

  bool destroyed2 = false;
  auto* quiet = new TestGui(false, &log, &destroyed2);
  EXPECT_EQ(quiet->Record()->dispatcher(quiet->Record(), 10, 0, 0, nullptr, 0.0f), 0);
  quiet->Record()->dispatcher(quiet->Record(), 1, 0, 0, nullptr, 0.0f);
  EXPECT_TRUE(destroyed2);
}

}  // namespace
