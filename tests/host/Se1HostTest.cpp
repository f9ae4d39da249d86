// The host's side of the first-generation interface, checked against a small
// module written here, so that every answer can be seen from the module's
// side without depending on what the sampler does with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "se1/Se1Host.h"

namespace se1 = tamsorel::se1;
using tamsorel::Se1Host;
using tamsorel::Se1HostCall;

namespace {

// One row of the pin table that the fake module reports. A null text or zero flags means the
// module leaves that field of the host's record unwritten, and namesVariable says whether it
// reports a variable address for the pin.
struct FakePin {
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* defaultValue;
  const char* extra;
  int32_t flags;
  bool namesVariable;
};

// A row's position is its pin number. variable(), process() and the tests refer to pins by that
// number, so inserting a row in the middle would shift them all; adding one at the end still
// changes the count of 8 in the log test's expected text.
const FakePin kPins[] = {
    {"In", se1::DR_IN, se1::DT_FSAMPLE, "5", nullptr, 0, true},                      // 0
    {"Out", se1::DR_OUT, se1::DT_FSAMPLE, nullptr, nullptr, 0, true},                // 1
    {"Mode", se1::DR_IN, se1::DT_LIST, "2", "A,B,C", 0, true},                       // 2
    {"Name", se1::DR_IN, se1::DT_TEXT, "x.wav", "wav", se1::IO_FILENAME, true},      // 3
    {"Gain", se1::DR_PARAMETER, se1::DT_FLOAT, "0.5", nullptr, 0, true},             // 4
    {"Own", se1::DR_IN, se1::DT_FSAMPLE, "-2", nullptr, 0, false},                   // 5
    {"Flag", se1::DR_IN, se1::DT_BOOL, "1", nullptr, 0, true},                       // 6
    {"Delay", se1::DR_PARAMETER, se1::DT_LIST, "1/2", "0,1/4=1,1/2=2", 0x200, true}, // 7
};
constexpr int32_t kPinCount = static_cast<int32_t>(sizeof kPins / sizeof kPins[0]);

struct FakeModule;
// These pointers do not own the modules and dangle once a voice is closed.
std::vector<FakeModule*> g_opened;  // in the order the host opened them
int g_destroyed = 0;

int32_t fakeDispatcher(se1::Descriptor* d, int32_t opcode, int32_t index, int32_t value, void* ptr,
                       float opt);
void fakeProcess(se1::Descriptor* d, int32_t offset, int32_t frames);

// A module that records what the host does to it and calls back to see the answers. The host knows
// it only through the embedded descriptor, whose object field points back to the whole module, so
// a FakeModule must stay where it was allocated. fakeMain creates it and MD_CLOSE deletes it.
struct FakeModule {
  se1::Descriptor descriptor;
  se1::HostCallback host;

  // Pin variables.
  float* in = nullptr;
  float* out = nullptr;
  int16_t mode = 0;
  const char* name = nullptr;
  float gain = 0.0f;
  bool flag = false;
  int16_t delay = 0;
  float* own = nullptr;  // pin 5 holds its own buffer, asked for at open

  // What the host did.
  std::vector<int32_t> opcodes;
  float rate = 0.0f;
  int32_t block = 0;
  // The host's clock as answered during MD_OPEN, which shows whether a clock set beforehand is
  // already visible then.
  uint32_t openClock = 0;
  intptr_t openPinCount = 0;
  // Starts at an address that is neither null nor a descriptor, so a host that writes null can be
  // told from one that writes nothing.
  se1::Descriptor* firstClone = reinterpret_cast<se1::Descriptor*>(1);
  // Events wait here from MD_ADD_EVENT until the next process() call, which moves them to handled.
  // MD_EVENTS_EMPTY reports on this list.
  std::vector<se1::HostEvent> queued;
  std::vector<se1::HostEvent> handled;
  std::vector<std::string> fetchedTexts;
  std::vector<std::pair<int32_t, int32_t>> processCalls;
  uint32_t resumeClock = 0;
  // Set by a test to make the next process() call ask for sleep once.
  bool sleepInNextProcess = false;

  explicit FakeModule(se1::HostCallback callback) : host(callback) {
    // Fields not set below read as zero or null. The constructor makes no host call, so the log
    // holds nothing from the module's creation.
    std::memset(&descriptor, 0, sizeof descriptor);
    descriptor.magic = se1::DESCRIPTOR_MAGIC;
    descriptor.dispatcher = &fakeDispatcher;
    descriptor.object = this;
    descriptor.one = 1;
    descriptor.process = &fakeProcess;
  }

  // The descriptor is the only argument that tells the host which instance is calling.
  intptr_t call(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr) {
    return host(&descriptor, opcode, index, value, ptr, 0.0f);
  }

  // The addresses given to the host as pin variables. The host writes through a void pointer, so
  // each member's type has to fit its pin's datatype, for example int16_t for a list and bool for
  // a flag. Pin 5 falls to the default, in line with its namesVariable being false.
  void* variable(int32_t pin) {
    switch (pin) {
      case 0: return &in;
      case 1: return &out;
      case 2: return &mode;
      case 3: return &name;
      case 4: return &gain;
      case 6: return &flag;
      case 7: return &delay;
      default: return nullptr;
    }
  }

  int32_t dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    // Recorded before the switch, so opcodes without a case of their own appear too and the tests
    // can check the order of calls.
    opcodes.push_back(opcode);
    switch (opcode) {
      // Makes its host calls while still being opened. Their number and order matter: the log test
      // expects four entries with the pin count second.
      case se1::MD_OPEN:
        g_opened.push_back(this);
        openClock = static_cast<uint32_t>(call(se1::HC_SAMPLE_TIME));
        openPinCount = call(se1::HC_PIN_COUNT);
        own = reinterpret_cast<float*>(call(se1::HC_PIN_BUFFER, 5));
        call(se1::HC_FIRST_CLONE, 0, 0, &firstClone);
        return 0;
      case se1::MD_SET_SAMPLE_RATE:
        rate = opt;
        return 0;
      case se1::MD_SET_BUFFER_SIZE:
        block = value;
        return 0;
      case se1::MD_PIN_PROPERTIES: {
        // Answering 0 past the last row is what shows where the table ends; no other answer of
        // this module gives its length.
        if (index < 0 || index >= kPinCount) return 0;
        // Only the fields that apply are written; the asker clears the rest.
        auto* p = static_cast<se1::PinProperties*>(ptr);
        const FakePin& pin = kPins[index];
        if (pin.namesVariable) p->value_address = variable(index);
        p->direction = pin.direction;
        p->datatype = pin.datatype;
        p->name = pin.name;
        if (pin.defaultValue != nullptr) p->default_value = pin.defaultValue;
        if (pin.extra != nullptr) p->extra_text = pin.extra;
        if (pin.flags != 0) p->flags = pin.flags;
        return 1;
      }
      case se1::MD_ADD_EVENT:
        // Copies the event, so the host's record need not outlive this call.
        queued.push_back(*static_cast<se1::HostEvent*>(ptr));
        return 0;
      case se1::MD_RESUME:
        // Asking for the time here shows which clock the module sees when it is woken, before its
        // next block.
        resumeClock = static_cast<uint32_t>(call(se1::HC_SAMPLE_TIME));
        return 0;
      case se1::MD_MODULE_PROPERTIES: {
        auto* m = static_cast<se1::ModuleProperties*>(ptr);
        m->name = "Fake";
        m->unique_id = "fake module";
        m->about = "made for the host tests";
        m->flags = 0x200;
        return 1;
      }
      case se1::MD_EVENTS_EMPTY:
        return queued.empty() ? 1 : 0;
      case se1::MD_VERSION:
        return se1::MD_VERSION_ANSWER;
      default:
        return 0;
    }
  }

  // Handles the queued events first, then the samples, the status report and finally a requested
  // sleep. Events are all taken at the start of the block, whatever their time stamp.
  void process(int32_t offset, int32_t frames) {
    processCalls.emplace_back(offset, frames);
    for (const se1::HostEvent& event : queued) {
      handled.push_back(event);
      // extra carries the pin number and data2 the text's id. The host puts the text into the name
      // variable during the fetch, so it is copied at once, before the next event's fetch replaces
      // it.
      if (event.kind == se1::EK_PIN_STATUS && event.extra == 3) {
        call(se1::HC_FETCH_PIN_TEXT, 3, event.data2);
        fetchedTexts.push_back(name != nullptr ? name : "<none>");
      }
    }
    queued.clear();
    // in and out point at the start of the host's buffers, not at the block, so offset 16 with 16
    // frames covers samples 16 to 31. Both pointers must have been set by the host before this
    // runs.
    for (int32_t i = offset; i < offset + frames; ++i) out[i] = 2.0f * in[i];
    // The host moves its clock on only after this call returns, so the answer is the time at which
    // the block starts. It travels back as a number in the pointer argument.
    const intptr_t clock = call(se1::HC_SAMPLE_TIME);
    call(se1::HC_SEND_PIN_STATUS, 1, se1::ST_STREAMING, reinterpret_cast<void*>(clock));
    if (sleepInNextProcess) {
      // Cleared before the call, so one request gives one HC_SLEEP.
      sleepInNextProcess = false;
      call(se1::HC_SLEEP);
    }
  }
};

FakeModule* moduleOf(se1::Descriptor* d) { return static_cast<FakeModule*>(d->object); }

// Forwards to the module, except that MD_CLOSE also destroys it. The descriptor is part of the
// module, so d must not be used after that call returns.
int32_t fakeDispatcher(se1::Descriptor* d, int32_t opcode, int32_t index, int32_t value, void* ptr,
                       float opt) {
  FakeModule* module = moduleOf(d);
  if (opcode == se1::MD_CLOSE) {
    module->dispatch(opcode, index, value, ptr, opt);
    delete module;
    ++g_destroyed;
    return 1;
  }
  return module->dispatch(opcode, index, value, ptr, opt);
}

void fakeProcess(se1::Descriptor* d, int32_t offset, int32_t frames) {
  moduleOf(d)->process(offset, frames);
}

// Hands out a member of a heap object; the delete under MD_CLOSE is what frees it.
se1::Descriptor* fakeMain(se1::HostCallback callback) { return &(new FakeModule(callback))->descriptor; }

// Float values travel in an event's 32-bit integer as their bit pattern, not rounded: 0.5f becomes
// 0x3F000000, or 1056964608. memcpy reads the bits without breaking the aliasing rules.
int32_t floatBits(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// GoogleTest builds a new fixture, and so a new host, for each test. The host has no voices until
// the test calls create().
class Se1HostTest : public ::testing::Test {
 protected:
  // The globals outlive the fixture, so what an earlier test left in them has to go.
  void SetUp() override {
    g_opened.clear();
    g_destroyed = 0;
  }
  // Valid only for a living voice: descriptor() answers null after a close, and moduleOf() would
  // read through it.
  FakeModule* fake(int32_t voice) { return moduleOf(host.descriptor(voice)); }

  Se1Host host{&fakeMain};
};

}  // namespace

// Two voices are made so that their variable addresses can be told apart; the identity and the pin
// table are already readable before any voice opens.
TEST_F(Se1HostTest, ReadsIdentityAndPinTable) {
  ASSERT_TRUE(host.create(2)) << host.error();
  EXPECT_TRUE(host.hasModuleProperties());
  EXPECT_EQ(host.name(), "Fake");
  EXPECT_EQ(host.uniqueId(), "fake module");
  EXPECT_EQ(host.about(), "made for the host tests");
  EXPECT_EQ(host.moduleFlags(), 0x200);

  ASSERT_EQ(static_cast<int32_t>(host.pins().size()), kPinCount);
  EXPECT_EQ(host.pinCount(), kPinCount);
  for (const auto& pin : host.pins()) {
    const FakePin& expected = kPins[pin.index];
    EXPECT_EQ(pin.name, expected.name);
    EXPECT_EQ(pin.direction, expected.direction) << pin.name;
    EXPECT_EQ(pin.datatype, expected.datatype) << pin.name;
    // The record is cleared before each query, so a field the module leaves
    // alone never carries the previous pin's value.
    EXPECT_EQ(pin.hasDefault, expected.defaultValue != nullptr) << pin.name;
    EXPECT_EQ(pin.hasExtra, expected.extra != nullptr) << pin.name;
    EXPECT_EQ(pin.flags, expected.flags) << pin.name;
    // Each voice names its own variables.
    EXPECT_EQ(host.valueAddress(0, pin.index), fake(0)->variable(pin.index)) << pin.name;
    EXPECT_EQ(host.valueAddress(1, pin.index), fake(1)->variable(pin.index)) << pin.name;
  }
  EXPECT_EQ(host.findPin("Gain"), 4);
  // Pin names are matched with their case.
  EXPECT_EQ(host.findPin("gain"), -1);

  // What the defaults mean.
  EXPECT_FLOAT_EQ(host.pins()[0].defaultSample, 0.5f);   // 5 volts
  // Signal defaults are given in volts and stored as a tenth of that, so "-2" becomes -0.2.
  EXPECT_FLOAT_EQ(host.pins()[5].defaultSample, -0.2f);
  EXPECT_EQ(host.pins()[2].defaultEventValue, 2);        // list: the number itself
  EXPECT_EQ(host.pins()[7].defaultEventValue, 2);        // "1/2": found by item name
  // A float default is kept as the bits its event will carry.
  EXPECT_EQ(host.pins()[4].defaultEventValue, floatBits(0.5f));
  EXPECT_EQ(host.pins()[6].defaultEventValue, 1);
}

TEST_F(Se1HostTest, OpensInTheGivenOrderWithRateBlockAndFirstClone) {
  host.setSampleRate(48000.0f);
  host.setBlockSize(64);
  ASSERT_TRUE(host.create(3));
  // Clocks belong to voices, so this comes after create() and before the open that reads them.
  host.setClock(Se1Host::kAllVoices, 1000);
  // The first clone is a choice of the host and does not depend on voice numbers; every voice,
  // including 2 itself, must be given voice 2's descriptor.
  host.setFirstClone(2);
  ASSERT_TRUE(host.openVoices({2, 0, 1}));

  ASSERT_EQ(g_opened.size(), 3u);
  EXPECT_EQ(g_opened[0], fake(2));
  EXPECT_EQ(g_opened[1], fake(0));
  EXPECT_EQ(g_opened[2], fake(1));
  for (int32_t v = 0; v < 3; ++v) {
    FakeModule* m = fake(v);
    // Properties were queried at create; after that rate, block size, open.
    const std::vector<int32_t> firstAfterQueries(
        std::find(m->opcodes.begin(), m->opcodes.end(), se1::MD_SET_SAMPLE_RATE),
        m->opcodes.end());
    // Stops the test before the indexing below if the sequence is too short; an absent
    // MD_SET_SAMPLE_RATE would leave the list empty.
    ASSERT_GE(firstAfterQueries.size(), 3u);
    EXPECT_EQ(firstAfterQueries[0], se1::MD_SET_SAMPLE_RATE);
    EXPECT_EQ(firstAfterQueries[1], se1::MD_SET_BUFFER_SIZE);
    EXPECT_EQ(firstAfterQueries[2], se1::MD_OPEN);
    EXPECT_EQ(m->rate, 48000.0f);
    EXPECT_EQ(m->block, 64);
    EXPECT_EQ(m->openClock, 1000u);
    EXPECT_EQ(m->openPinCount, kPinCount);
    EXPECT_EQ(m->firstClone, host.descriptor(2));
    // A pin without a variable gets its buffer from the host, filled with
    // its default.
    ASSERT_NE(m->own, nullptr);
    EXPECT_EQ(m->own, host.pinBuffer(v, 5));
    // Index 63 is the last frame of a 64-frame block, so the fill must reach the end.
    EXPECT_FLOAT_EQ(m->own[63], -0.2f);
  }
  EXPECT_FALSE(host.openVoice(0)) << "a voice opens once";
}

// Parameter pins 4 and 7 come first, then the inputs 2, 3 and 6, each group in pin order. The
// signal inputs 0 and 5 get no event, since their defaults go into the buffers.
TEST_F(Se1HostTest, SendsParameterDefaultsFirstThenInputs) {
  ASSERT_TRUE(host.create(1));
  host.setClock(0, 500);
  ASSERT_TRUE(host.openAll());
  FakeModule* m = fake(0);
  EXPECT_EQ(host.eventsEmpty(0), false);

  const struct {
    int32_t pin;
    int32_t value;  // -1: a text id, checked through the fetched text
  } expected[] = {{4, floatBits(0.5f)}, {7, 2}, {2, 2}, {3, -1}, {6, 1}};
  ASSERT_EQ(m->queued.size(), sizeof expected / sizeof expected[0]);
  for (size_t i = 0; i < m->queued.size(); ++i) {
    const se1::HostEvent& e = m->queued[i];
    EXPECT_EQ(e.kind, se1::EK_PIN_STATUS);
    EXPECT_EQ(e.extra, expected[i].pin) << i;
    EXPECT_EQ(e.data1, se1::ST_ONE_CHANGE) << i;
    // The defaults are stamped with the voice's clock at the time of opening.
    EXPECT_EQ(e.time_stamp, 500u) << i;
    // The other expected values, including the bits of 0.5f, are not negative, which leaves -1
    // free to mark the text pin.
    if (expected[i].value >= 0) {
      EXPECT_EQ(e.data2, expected[i].value) << i;
    }
  }
  // The module fetches its text only while processing, so the text and the emptied queue can be
  // checked only after a block.
  ASSERT_TRUE(host.process(16));
  ASSERT_EQ(m->fetchedTexts.size(), 1u);
  EXPECT_EQ(m->fetchedTexts[0], "x.wav");
  EXPECT_STREQ(host.pinText(0, 3), "x.wav");
  EXPECT_TRUE(host.eventsEmpty(0));
}

TEST_F(Se1HostTest, DefaultsCanBeLeftOut) {
  host.setSendDefaults(false);
  ASSERT_TRUE(host.create(1));
  ASSERT_TRUE(host.openAll());
  EXPECT_TRUE(fake(0)->queued.empty());
  EXPECT_FLOAT_EQ(host.pinBuffer(0, 0)[0], 0.5f) << "signal defaults still fill the buffers";
}

TEST_F(Se1HostTest, ProcessesBlocksAtOffsetsAndAdvancesClocks) {
  host.setBlockSize(16);
  // Room for two blocks of 16, so the second can be processed at an offset. It has to be set
  // before opening makes the buffers.
  ASSERT_TRUE(host.setBufferFrames(32));
  host.setSendDefaults(false);
  ASSERT_TRUE(host.create(2));
  ASSERT_TRUE(host.openAll());
  EXPECT_FALSE(host.setBufferFrames(64)) << "buffers are fixed once made";
  // Written after opening, because opening fills the signal buffers with the pin defaults.
  ASSERT_TRUE(host.fillPin(0, 0, 0.25f));
  const float ramp[4] = {0.0f, 0.1f, 0.2f, 0.3f};
  ASSERT_TRUE(host.writePin(1, 0, ramp, 4, 16));
  // Frames 30 to 33 would be needed, but the buffer ends at 31.
  EXPECT_FALSE(host.writePin(1, 0, ramp, 4, 30)) << "would run past the buffer";

  ASSERT_TRUE(host.process(16));
  ASSERT_TRUE(host.process(16, 16));
  // 24 + 16 is 40, past the 32 frames. The refused calls must neither reach the module nor move a
  // clock, which the counts below confirm.
  EXPECT_FALSE(host.process(16, 24)) << "offset + frames past the buffer";
  EXPECT_FALSE(host.process(-1));

  for (int32_t v = 0; v < 2; ++v) {
    FakeModule* m = fake(v);
    EXPECT_EQ(m->in, host.pinBuffer(v, 0)) << "signal variables point at the host's buffers";
    EXPECT_EQ(m->out, host.pinBuffer(v, 1));
    ASSERT_EQ(m->processCalls.size(), 2u);
    // The offset reaches the module as an argument; it is not added to the buffer address.
    EXPECT_EQ(m->processCalls[1], std::make_pair(16, 16));
    // Clocks advance by the frames processed, 16 + 16, without regard to the offset.
    EXPECT_EQ(host.clock(v), 32u);
  }
  EXPECT_FLOAT_EQ(host.pinBuffer(0, 1)[31], 0.5f);
  // Frame 19 holds the ramp's last value, written at 16 + 3, and the module doubles 0.3 to 0.6.
  EXPECT_FLOAT_EQ(host.pinBuffer(1, 1)[19], 0.6f);

  // One voice alone: only its clock moves.
  ASSERT_TRUE(host.processVoice(1, 8));
  EXPECT_EQ(host.clock(0), 32u);
  EXPECT_EQ(host.clock(1), 40u);

  // Status reports carry the clock the module gave and the host's clock.
  const auto& reports = host.statusReports();
  // Two blocks for two voices give four reports, and voice 1's block on its own gives the fifth.
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports.back().voice, 1);
  EXPECT_EQ(reports.back().pin, 1);
  EXPECT_EQ(reports.back().status, se1::ST_STREAMING);
  EXPECT_EQ(reports.back().clock, 32u);
  // Still 32 although the clock now reads 40, because the report was made before the clock
  // advanced.
  EXPECT_EQ(reports.back().hostClock, 32u);
}

TEST_F(Se1HostTest, TextChangesArriveInTurn) {
  host.setSendDefaults(false);
  ASSERT_TRUE(host.create(1));
  ASSERT_TRUE(host.openAll());
  EXPECT_EQ(host.pinText(0, 3), nullptr);
  ASSERT_TRUE(host.queueText(0, 3, "a.wav", 0));
  // Queued before the first text is fetched; each event has its own text id, so the second must
  // not replace the first.
  ASSERT_TRUE(host.queueText(0, 3, "b.wav", 4));
  EXPECT_EQ(host.pinText(0, 3), nullptr) << "a queued text is current only once fetched";
  ASSERT_TRUE(host.process(16));
  EXPECT_EQ(fake(0)->fetchedTexts, (std::vector<std::string>{"a.wav", "b.wav"}));
  EXPECT_STREQ(host.pinText(0, 3), "b.wav");

  // A text fetch for a pin that is not a text pin writes nothing.
  fake(0)->mode = 7;
  // Pin 2's variable is a two-byte list number, so a text pointer stored there would overwrite the
  // members beside it.
  fake(0)->call(se1::HC_FETCH_PIN_TEXT, 2, 1);
  EXPECT_EQ(fake(0)->mode, 7);
}

// The capacity includes the terminator: "/base/a.wav" has 11 characters, so 12 is enough and 11 is
// not. Absolute names, with a leading slash or a drive letter, ignore the base folder.
TEST_F(Se1HostTest, ResolvesFileNames) {
  ASSERT_TRUE(host.create(1));
  const struct {
    const char* base;
    const char* text;  // null: the pin has no text
    int32_t capacity;
    const char* expected;
  } cases[] = {
      {"/base", "a.wav", 300, "/base/a.wav"},
      {"/base/", "a.wav", 300, "/base/a.wav"},
      {"", "a.wav", 300, "a.wav"},
      {"/base", "/abs/x.wav", 300, "/abs/x.wav"},
      {"/base", "C:\\abs\\x.wav", 300, "C:\\abs\\x.wav"},
      {"/base", "sub/a.wav", 300, "/base/sub/a.wav"},
      {"/base", "a.wav", 12, "/base/a.wav"},  // exactly fits with its terminator
      {"/base", "a.wav", 11, ""},             // would be cut off: names no file
      {"/base", "", 300, ""},
      {"/base", nullptr, 300, ""},
  };
  for (const auto& c : cases) {
    host.setBaseFolder(c.base);
    if (c.text != nullptr)
      host.setPinText(0, 3, c.text);
    else
      host.clearPinText(0, 3);
    // One byte longer than the largest capacity, so that the byte just past the capacity can be
    // inspected in every row.
    char buffer[301];
    // The filler makes a stray write visible and also shows when nothing was written, as the
    // expected empty string needs a terminator.
    std::memset(buffer, 'x', sizeof buffer);
    fake(0)->call(se1::HC_RESOLVE_FILE_NAME, 3, c.capacity, buffer);
    EXPECT_STREQ(buffer, c.expected) << c.base << " + " << (c.text ? c.text : "(none)");
    EXPECT_EQ(buffer[c.capacity], 'x') << "wrote past the capacity";
  }
}

TEST_F(Se1HostTest, AnswersTimeInfoAndFirstClone) {
  ASSERT_TRUE(host.create(2));
  FakeModule* m = fake(1);
  // The host answers with an address, read here as an array of doubles whose fifth entry is the
  // tempo. An answer of 0 is turned into -1, which differs from the tempos used in this test.
  auto tempoOf = [&]() {
    const auto* info = reinterpret_cast<const double*>(m->call(se1::HC_TIME_INFO, 0, 1536));
    return info != nullptr ? info[4] : -1.0;
  };
  EXPECT_EQ(tempoOf(), 120.0);
  host.setTempo(93.5);
  EXPECT_EQ(tempoOf(), 93.5);
  host.setTimeInfoAvailable(false);
  EXPECT_EQ(tempoOf(), -1.0);

  se1::Descriptor* first = reinterpret_cast<se1::Descriptor*>(1);
  m->call(se1::HC_FIRST_CLONE, 0, 0, &first);
  // Voice 0 is the first clone unless the host is told otherwise.
  EXPECT_EQ(first, host.descriptor(0));
  host.setFirstClone(Se1Host::kNoVoice);
  m->call(se1::HC_FIRST_CLONE, 0, 0, &first);
  EXPECT_EQ(first, nullptr);
  // A first clone that has gone is never handed out.
  host.setFirstClone(0);
  ASSERT_TRUE(host.closeVoice(0));
  first = reinterpret_cast<se1::Descriptor*>(1);
  m->call(se1::HC_FIRST_CLONE, 0, 0, &first);
  EXPECT_EQ(first, nullptr);

  EXPECT_EQ(m->call(99), 0) << "unknown host opcodes answer 0";
  // Unknown opcodes are counted like the others.
  EXPECT_EQ(host.callCount(99, 1), 1);
}

TEST_F(Se1HostTest, SleepingVoicesAreCalledOrPassedOver) {
  host.setSendDefaults(false);
  ASSERT_TRUE(host.create(2));
  ASSERT_TRUE(host.openAll());
  FakeModule* sleeper = fake(1);

  sleeper->sleepInNextProcess = true;
  ASSERT_TRUE(host.process(16));
  EXPECT_TRUE(host.isAsleep(1));
  EXPECT_FALSE(host.isAsleep(0));
  EXPECT_EQ(host.sleepCount(1), 1);
  ASSERT_TRUE(host.process(16));
  // Sleep alone does not stop the calls; leaving sleepers out has to be switched on.
  EXPECT_EQ(sleeper->processCalls.size(), 2u) << "still called by default";

  host.setCallSleepingVoices(false);
  ASSERT_TRUE(host.process(16));
  ASSERT_TRUE(host.process(16));
  EXPECT_EQ(sleeper->processCalls.size(), 2u) << "passed over while asleep";
  EXPECT_EQ(fake(0)->processCalls.size(), 4u);
  // Four calls of 16 frames make 64, including the two blocks in which this voice was passed over.
  EXPECT_EQ(host.clock(1), 64u) << "time goes on without it";

  // An input change wakes it; it resumes at the host's clock before its
  // next block.
  ASSERT_TRUE(host.queueList(1, 2, 1, 64));
  // Queueing the change is enough to wake the voice, before any block is processed.
  EXPECT_FALSE(host.isAsleep(1));
  ASSERT_TRUE(host.process(16));
  ASSERT_EQ(sleeper->processCalls.size(), 3u);
  // 64 is the clock at the start of the waking block, not the time at which the voice fell asleep.
  EXPECT_EQ(sleeper->resumeClock, 64u);
  const auto resume = std::find(sleeper->opcodes.begin(), sleeper->opcodes.end(), se1::MD_RESUME);
  EXPECT_NE(resume, sleeper->opcodes.end());
  EXPECT_EQ(host.sleepCount(1), 1);
}

TEST_F(Se1HostTest, ClosesInAnyOrderAndRefusesCloseThroughDispatch) {
  ASSERT_TRUE(host.create(3));
  ASSERT_TRUE(host.openVoices({1, 2}));  // voice 0 is closed without ever opening
  // Closing through dispatch would delete the module while the host still holds its descriptor, so
  // the host answers 0 itself; the fake dispatcher would have answered 1. The count below shows
  // that nothing was deleted.
  EXPECT_EQ(host.dispatch(1, se1::MD_CLOSE), 0);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(host.dispatch(1, se1::MD_VERSION), 1000);
  ASSERT_TRUE(host.closeVoices({2, 0, 1}));
  // Voice 0 counts as well: a voice that was created but never opened is still destroyed by
  // closing it.
  EXPECT_EQ(g_destroyed, 3);
  for (int32_t v = 0; v < 3; ++v) {
    EXPECT_FALSE(host.isAlive(v));
    EXPECT_EQ(host.descriptor(v), nullptr);
  }
  EXPECT_FALSE(host.closeVoice(1));
}

// Both modules come from the same fakeMain, so different clocks show that each call reaches the
// host that made the calling module.
TEST_F(Se1HostTest, SeveralHostsInOneProcessKeepTheirOwnCallers) {
  Se1Host other(&fakeMain);
  ASSERT_TRUE(host.create(1));
  ASSERT_TRUE(other.create(1));
  host.setClock(0, 111);
  other.setClock(0, 222);
  EXPECT_EQ(fake(0)->call(se1::HC_SAMPLE_TIME), 111);
  EXPECT_EQ(moduleOf(other.descriptor(0))->call(se1::HC_SAMPLE_TIME), 222);
  // Counts are kept per host, so the other host's call does not add to this one.
  EXPECT_EQ(host.callCount(se1::HC_SAMPLE_TIME), 1);
  EXPECT_EQ(other.callCount(se1::HC_SAMPLE_TIME), 1);
}

TEST_F(Se1HostTest, LogsEveryCallWithItsClock) {
  host.setSendDefaults(false);
  ASSERT_TRUE(host.create(1));
  std::vector<Se1HostCall> observed;
  // Installed after create() and before opening, so it sees the same calls as the log.
  host.setCallObserver([&](const Se1HostCall& call) { observed.push_back(call); });
  host.setClock(0, 1024);
  ASSERT_TRUE(host.openAll());
  ASSERT_EQ(host.calls().size(), 4u);  // sample time, pin count, pin buffer, first clone
  EXPECT_EQ(observed.size(), 4u);
  // Second in the log because the fake module asks for the time first when it is opened.
  const Se1HostCall& pinCount = host.calls()[1];
  EXPECT_EQ(pinCount.opcode, se1::HC_PIN_COUNT);
  EXPECT_EQ(pinCount.clock, 1024u);
  EXPECT_EQ(pinCount.answer, kPinCount);
  EXPECT_EQ(tamsorel::formatSe1HostCall(pinCount),
            "clock 1024 voice 0 HC_PIN_COUNT index 0 value 0 ptr 0 -> 8");
  host.clearLog();
  EXPECT_TRUE(host.calls().empty());
  // Clearing the log also sets the counters back to zero.
  EXPECT_EQ(host.callCount(se1::HC_PIN_COUNT), 0);

  host.setLogCalls(false);
  ASSERT_TRUE(host.process(16));
  EXPECT_TRUE(host.calls().empty());
  // One voice and one block give one status report, counted although no entry was logged.
  EXPECT_EQ(host.callCount(se1::HC_SEND_PIN_STATUS), 1) << "counters are kept anyway";
}

TEST_F(Se1HostTest, PinCountIsSettableUntilTheBuffersExist) {
  ASSERT_TRUE(host.create(1));
  // Two more than the module's table of 8, as for a module whose last pins repeat. The open must
  // report 10 to the module.
  ASSERT_TRUE(host.setPinCount(10));
  ASSERT_TRUE(host.openAll());
  EXPECT_EQ(fake(0)->openPinCount, 10);
  EXPECT_NE(host.pinBuffer(0, 9), nullptr) << "repeated pins get buffers too";
  EXPECT_EQ(host.pinBuffer(0, 10), nullptr);
  // Opening has made the buffers for 10 pins, so the count can no longer change.
  EXPECT_FALSE(host.setPinCount(12));
}

TEST_F(Se1HostTest, CreateFailsCleanly) {
  Se1Host none(static_cast<se1::MainEntry>(nullptr));
  EXPECT_FALSE(none.create(1));
  EXPECT_FALSE(none.error().empty());

  EXPECT_FALSE(host.create(0));
  // The refused create(0) must not keep a later valid create from working.
  ASSERT_TRUE(host.create(1));
  // A host creates its voices once; a second create() is refused while the first ones exist.
  EXPECT_FALSE(host.create(1)) << host.error();

  // An entry function that returns null fails at the first voice, and the error names that voice.
  Se1Host refuses([](se1::HostCallback) -> se1::Descriptor* { return nullptr; });
  EXPECT_FALSE(refuses.create(2));
  EXPECT_EQ(refuses.error(), "main made no instance for voice 0");
}
