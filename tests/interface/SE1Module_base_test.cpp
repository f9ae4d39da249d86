// The module base through the host's eyes: descriptor, dispatcher, host calls,
// pin creation, the event list and the block loop.
#include "interface/SE1Module_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "TestModule.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Goes through the function pointer in the descriptor, as the host does, and not straight to
// Dispatch. The two differ for MD_CLOSE: through the entry it deletes the module, so this helper
// must not be given that opcode for a module living on the stack.
int32_t CallDispatcher(SE1Module_base& module, int32_t opcode, int32_t index = 0, int32_t value = 0,
                       void* ptr = nullptr, float opt = 0.0f) {
    SE1Descriptor* d = module.Descriptor();
    return d->dispatcher(d, opcode, index, value, ptr, opt);
}

// ---- descriptor -------------------------------------------------------------

TEST(Descriptor, HoldsTheFiveTabledFieldsAndZeroElsewhere) {
    // The host is declared before the module here and in the other tests. Locals are destroyed in
    // reverse order, and the module still writes to the host (its destroyed flag) while it is
    // being destroyed.
    FakeHost host;
    TestModule module(host);
    const SE1Descriptor* d = module.Descriptor();

    // memcpy reads the same 32 bits as a float without breaking the aliasing rules. 0x42C70000 has
    // exponent 133, so 2^6, and fraction 0x470000 / 0x800000 = 0.5546875, which gives 64 *
    // 1.5546875 = 99.5.
    float magicAsFloat;
    std::memcpy(&magicAsFloat, &d->magic, sizeof magicAsFloat);
    EXPECT_EQ(d->magic, 0x42C70000u);
    EXPECT_EQ(magicAsFloat, 99.5f);
    EXPECT_EQ(d->dispatcher, &SE1DispatcherEntry);
    // The cast to SE1Module_base comes before the one to void*. A void* forgets its type, so the
    // stored address has to be that of the base part, which would differ from the TestModule
    // address if the base did not sit at its start.
    EXPECT_EQ(d->object, static_cast<void*>(static_cast<SE1Module_base*>(&module)));
    EXPECT_EQ(d->word_40, 1);
    EXPECT_EQ(d->process, &SE1ProcessEntry);
    EXPECT_EQ(d->reserved_36, 0);
    for (int32_t word : d->reserved_8) EXPECT_EQ(word, 0);
    for (int32_t word : d->reserved_48) EXPECT_EQ(word, 0);
#if UINTPTR_MAX == 0xFFFFFFFFu
    // On the host's own target: the 27 words exactly as the host reads them.
    uint32_t words[27];
    // Word i lies at byte 4 * i, so word 8 is the object at byte 32 and word 10 is word_40. The
    // loop skips magic, dispatcher, object, word_40 and process, and expects zero in the other 22.
    // This holds only with 4-byte pointers, hence the #if around it.
    std::memcpy(words, d, sizeof words);
    for (int i = 0; i < 27; ++i) {
        if (i == 0 || i == 1 || i == 8 || i == 10 || i == 11) continue;
        EXPECT_EQ(words[i], 0u) << "word " << i;
    }
    EXPECT_EQ(words[10], 1u);
    EXPECT_EQ(words[8], reinterpret_cast<uintptr_t>(d->object));
#endif
}

// Construction must not call back into the host. Until the host sends its own settings the module
// runs on defaults of 44100 and 1024, with no pins and the clock at 0.
TEST(Descriptor, ConstructionLeavesTheHostAlone) {
    FakeHost host;
    TestModule module(host);
    EXPECT_THAT(host.calls, IsEmpty());
    EXPECT_EQ(module.SampleRate(), 44100.0f);
    EXPECT_EQ(module.BlockSize(), 1024);
    EXPECT_EQ(module.PinCount(), 0);
    EXPECT_EQ(module.PinAt(0), nullptr);
    EXPECT_EQ(module.SampleClock(), 0u);
    EXPECT_FALSE(module.EventsPending());
}

// ---- dispatcher -------------------------------------------------------------

TEST(Dispatcher, AnswersTheSettingOpcodes) {
    FakeHost host;
    TestModule module(host);
    // The rate travels in the float argument. Index 7 and value 9 are there to show that they are
    // ignored; the buffer size below travels in value instead.
    EXPECT_EQ(CallDispatcher(module, MD_SET_SAMPLE_RATE, 7, 9, nullptr, 48000.0f), 0);
    EXPECT_EQ(module.SampleRate(), 48000.0f);
    EXPECT_EQ(CallDispatcher(module, MD_SET_BUFFER_SIZE, 0, 256), 0);
    EXPECT_EQ(module.BlockSize(), 256);
    EXPECT_EQ(CallDispatcher(module, MD_VERSION), 1000);
    // The version answer must not depend on the other arguments, so each of them gets an arbitrary
    // value here.
    EXPECT_EQ(CallDispatcher(module, MD_VERSION, -5, 77, &module, 3.0f), 1000);
}

TEST(Dispatcher, Opcodes4And5AnswerZeroAndLeaveTheRecordAlone) {
    FakeHost host;
    TestModule module(host);
    // The record is filled with a pattern and not with zeros, because a handler that cleared it
    // would otherwise go unnoticed.
    unsigned char record[64];
    std::memset(record, 0xAB, sizeof record);
    EXPECT_EQ(CallDispatcher(module, MD_OPCODE_4, 0, 0, record), 0);
    EXPECT_EQ(CallDispatcher(module, MD_OPCODE_5, 0, 0, record), 0);
    for (unsigned char b : record) ASSERT_EQ(b, 0xAB);
}

TEST(Dispatcher, PropertyQueriesAnswerWhetherTheModuleFilledTheRecord) {
    FakeHost host;
    TestModule module(host);
    int32_t variable = 0;
    // Describe appends a pin description that the module later hands out by index, so after this
    // one call index 0 is the sole index with an answer.
    module.Describe(DT_LIST, &variable, 0x200);

    SE1PinProperties pin;
    std::memset(&pin, 0, sizeof pin);
    EXPECT_EQ(CallDispatcher(module, MD_PIN_PROPERTIES, 0, 0, &pin), 1);
    EXPECT_EQ(pin.value_address, &variable);
    EXPECT_EQ(pin.flags, 0x200);

    // Index 1 is one past the last description and -1 lies below the first. In both cases the
    // answer is 0 and the record must keep each byte of the pattern, so a caller may not count on
    // it being cleared.
    std::memset(&pin, 0x5A, sizeof pin);
    EXPECT_EQ(CallDispatcher(module, MD_PIN_PROPERTIES, 1, 0, &pin), 0);
    EXPECT_EQ(CallDispatcher(module, MD_PIN_PROPERTIES, -1, 0, &pin), 0);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&pin);
    for (size_t i = 0; i < sizeof pin; ++i) ASSERT_EQ(bytes[i], 0x5A);

    SE1ModuleProperties identity{};
    EXPECT_EQ(CallDispatcher(module, MD_MODULE_PROPERTIES, 0, 0, &identity), 0);  // base: none
    // This switch makes TestModule supply an identity. Until it is set the query falls through to
    // the base, which fills nothing and answers 0.
    module.m_has_identity = true;
    EXPECT_EQ(CallDispatcher(module, MD_MODULE_PROPERTIES, 0, 0, &identity), 1);
    EXPECT_STREQ(identity.name, "Test");
    EXPECT_EQ(identity.flags, 0x200);
}

// The module could answer both queries here, so the zeros come from the null record alone. The
// empty log proves the module was not asked, since TestModule logs a line such as "query 0" for a
// pin query.
TEST(Dispatcher, QueriesWithoutARecordAnswerZeroWithoutAskingTheModule) {
    FakeHost host;
    TestModule module(host);
    module.Describe(DT_FLOAT);
    module.m_has_identity = true;
    EXPECT_EQ(CallDispatcher(module, MD_PIN_PROPERTIES, 0, 0, nullptr), 0);
    EXPECT_EQ(CallDispatcher(module, MD_MODULE_PROPERTIES, 0, 0, nullptr), 0);
    EXPECT_THAT(host.log, IsEmpty());
}

TEST(Dispatcher, OpcodesOutsideTheTableAnswerZeroAndChangeNothing) {
    FakeHost host;
    // Nonzero host values make a stray open or resume visible: the clock would jump to 500 or two
    // pins would appear, and the host would have recorded the calls.
    host.sample_time = 500;
    host.pin_count = 2;
    TestModule module(host);
    module.Describe(DT_FLOAT);
    // The list takes in negative numbers and both ends of the int32_t range, so a lookup that
    // checks just the upper bound, or does arithmetic on the opcode first, would be caught.
    for (int32_t opcode : {12, 13, 22, 100, -1, INT32_MIN, INT32_MAX}) {
        unsigned char record[32];
        std::memset(record, 0x11, sizeof record);
        EXPECT_EQ(CallDispatcher(module, opcode, 0, 7, record, 1.0f), 0) << opcode;
        for (unsigned char b : record) ASSERT_EQ(b, 0x11);
    }
    EXPECT_THAT(host.calls, IsEmpty());
    EXPECT_THAT(host.log, IsEmpty());
    EXPECT_EQ(module.SampleRate(), 44100.0f);
    EXPECT_EQ(module.BlockSize(), 1024);
    EXPECT_EQ(module.PinCount(), 0);
    EXPECT_FALSE(module.EventsPending());
    EXPECT_FALSE(host.destroyed);
}

TEST(Dispatcher, EventsEmptyFollowsTheQueue) {
    FakeHost host;
    TestModule module(host);
    EXPECT_EQ(CallDispatcher(module, MD_EVENTS_EMPTY), 1);
    // The fields are time stamp, kind and three data words. Stamps are absolute positions on the
    // sample clock, not offsets into a block.
    SE1HostEvent e{10, EK_MIDI, 1, 2, 3};
    EXPECT_EQ(CallDispatcher(module, MD_ADD_EVENT, 0, 0, &e), 0);
    EXPECT_EQ(CallDispatcher(module, MD_EVENTS_EMPTY), 0);
    EXPECT_TRUE(module.EventsPending());
    module.ProcessBlock(0, 5);  // the event lies past this block
    EXPECT_EQ(CallDispatcher(module, MD_EVENTS_EMPTY), 0);
    // The clock stands at 5 after the first block, so this one covers samples 5 to 14 and reaches
    // the event at 10.
    module.ProcessBlock(0, 10);
    EXPECT_EQ(CallDispatcher(module, MD_EVENTS_EMPTY), 1);
    EXPECT_FALSE(module.EventsPending());
    // A missing record adds nothing.
    EXPECT_EQ(CallDispatcher(module, MD_ADD_EVENT, 0, 0, nullptr), 0);
    EXPECT_EQ(CallDispatcher(module, MD_EVENTS_EMPTY), 1);
}

TEST(Dispatcher, AddEventCopiesTheHostRecord) {
    FakeHost host;
    host.pin_count = 1;
    TestModule module(host);
    module.Describe(DT_FLOAT);
    module.Open();
    SE1HostEvent e{3, EK_MIDI, 0x90, 0x7F40, 0};
    CallDispatcher(module, MD_ADD_EVENT, 0, 0, &e);
    e.data1 = 0;  // the host reuses its record; the queued copy is unaffected
    e.time_stamp = 0;
    module.ProcessBlock(0, 8);
    // Log lines read as follows. "query 0" is Open asking for pin description 0. "A 0+3 @0" is
    // process function A running 3 frames from buffer offset 0 at clock 0. "midi 144 32576 t3 @3"
    // gives the two data values (0x90 and 0x7F40), the stamp and the clock at delivery.
    EXPECT_THAT(host.log, ElementsAre("query 0", "A 0+3 @0", "midi 144 32576 t3 @3", "A 3+5 @3"));
}

TEST(Dispatcher, OpenAndResumeGoThroughTheVirtuals) {
    FakeHost host;
    host.sample_time = 321;
    host.pin_count = 1;
    TestModule module(host);
    module.Describe(DT_FLOAT);
    EXPECT_EQ(CallDispatcher(module, MD_OPEN), 0);
    EXPECT_EQ(module.PinCount(), 1);
    EXPECT_EQ(module.SampleClock(), 321u);
    // Resume must read the host's time again. Keeping the clock from Open would leave it at 321
    // while the host has moved on to 4000.
    host.sample_time = 4000;
    EXPECT_EQ(CallDispatcher(module, MD_RESUME), 0);
    EXPECT_EQ(module.SampleClock(), 4000u);
}

TEST(Dispatcher, CloseThroughTheEntryDestroysTheInstance) {
    FakeHost host;
    // The module is on the heap because MD_CLOSE through the entry deletes it. After that call
    // neither the module nor its descriptor may be touched, so the checks below look at the host
    // alone.
    auto* module = new TestModule(host);
    SE1Descriptor* d = module->Descriptor();
    EXPECT_EQ(d->dispatcher(d, MD_CLOSE, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(host.closes, 1);
    EXPECT_TRUE(host.destroyed);
}

// Dispatch runs the close handler but leaves the lifetime to the caller, which is why a stack
// instance is fine here. Deletion belongs to the entry function, which also answers 1 where
// Dispatch answers 0.
TEST(Dispatcher, CloseThroughDispatchOnlyCloses) {
    FakeHost host;
    TestModule module(host);
    EXPECT_EQ(module.Dispatch(MD_CLOSE, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(host.closes, 1);
    EXPECT_FALSE(host.destroyed);
    EXPECT_EQ(CallDispatcher(module, MD_VERSION), 1000);  // still alive
}

// Two cases are covered for both entries: no descriptor at all, and a descriptor whose object is
// null. MD_VERSION would answer 1000 with a live module, so the 0 shows that nothing was
// dispatched.
TEST(Dispatcher, EntriesIgnoreADescriptorWithoutObject) {
    EXPECT_EQ(SE1DispatcherEntry(nullptr, MD_VERSION, 0, 0, nullptr, 0.0f), 0);
    SE1Descriptor empty;
    std::memset(&empty, 0, sizeof empty);
    EXPECT_EQ(SE1DispatcherEntry(&empty, MD_CLOSE, 0, 0, nullptr, 0.0f), 0);
    SE1ProcessEntry(nullptr, 0, 64);
    SE1ProcessEntry(&empty, 0, 64);
}

TEST(ProcessEntry, RunsTheBlockLoop) {
    FakeHost host;
    TestModule module(host);
    SE1Descriptor* d = module.Descriptor();
    // The arguments are buffer offset and frame count. The offset tells where in the buffers to
    // work and does not move the clock, which goes forward by the 32 frames alone.
    d->process(d, 16, 32);
    EXPECT_THAT(host.log, ElementsAre("A 16+32 @0"));
    EXPECT_EQ(module.SampleClock(), 32u);
}

// ---- host calls -------------------------------------------------------------

TEST(CallHost, PassesTheOwnDescriptorAndArguments) {
    FakeHost host;
    host.sample_time = 77;
    TestModule module(host);
    int marker = 0;
    EXPECT_EQ(module.CallHost(HC_SAMPLE_TIME), 77);
    module.CallHost(HC_SLEEP, 4, 5, &marker);
    // The HC_SAMPLE_TIME call above is calls[0], so the one with the marker is calls[1].
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[1].opcode, HC_SLEEP);
    EXPECT_EQ(host.calls[1].index, 4);
    EXPECT_EQ(host.calls[1].value, 5);
    EXPECT_EQ(host.calls[1].ptr, &marker);
}

// A module without a host callback has to stay usable: each host call answers 0, which Open then
// takes as no pins and a clock of 0.
TEST(CallHost, WithoutCallbackAnswersZero) {
    FakeHost host;
    TestModule module(host, /*withCallback=*/false);
    module.Describe(DT_FSAMPLE);
    for (int32_t opcode : {HC_SEND_PIN_STATUS, HC_SAMPLE_TIME, HC_PIN_BUFFER, HC_TIME_INFO,
                           HC_PIN_COUNT, HC_RESOLVE_FILE_NAME}) {
        EXPECT_EQ(module.CallHost(opcode, 1, 2), 0) << opcode;
    }
    module.Open();  // the pin count is 0 without a host
    EXPECT_EQ(module.PinCount(), 0);
    EXPECT_EQ(module.SampleClock(), 0u);
    EXPECT_THAT(host.calls, IsEmpty());
}

// ---- pin creation -----------------------------------------------------------

TEST(Open, SetsUpEachDescribedPinAndReadsTheClock) {
    FakeHost host;
    host.sample_time = 1000;
    host.pin_count = 3;
    TestModule module(host);
    int32_t listVariable = 0;
    module.Describe(DT_LIST, &listVariable);
    module.Describe(DT_FLOAT);
    module.Describe(DT_FSAMPLE);
    module.Open();

    EXPECT_EQ(module.SampleClock(), 1000u);
    ASSERT_EQ(module.PinCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        SE1Pin* pin = module.PinAt(i);
        ASSERT_NE(pin, nullptr);
        EXPECT_TRUE(pin->IsBound());
        EXPECT_EQ(pin->m_index, i);
        EXPECT_EQ(pin->m_module, &module);
        EXPECT_EQ(pin->m_status, ST_STATIC);
    }
    // A description that names a variable makes the pin write there. One without an address, like
    // the float pin below, falls back to the storage inside the pin itself.
    EXPECT_EQ(module.PinAt(0)->m_value, &listVariable);
    EXPECT_EQ(module.PinAt(1)->m_datatype, DT_FLOAT);
    EXPECT_EQ(module.PinAt(1)->m_value, module.PinAt(1)->m_storage);
    // For a DT_FSAMPLE pin without a variable, the storage holds a pointer to the host's buffer
    // and not a sample. It is copied out with memcpy because m_storage is not declared as a
    // float*.
    float* buffer = nullptr;
    std::memcpy(&buffer, module.PinAt(2)->m_storage, sizeof buffer);
    EXPECT_EQ(buffer, &host.pin_buffers[2][0]);
    EXPECT_EQ(module.PinAt(-1), nullptr);
    EXPECT_EQ(module.PinAt(3), nullptr);
}

// expectedPins is the size of the pin array, which follows the host's count; expectedBound is how
// many of those pins found a description. The two differ when the host has more pins than the
// module describes and the last one does not repeat.
struct RepeatCase {
    const char* name;
    intptr_t hostCount;
    int32_t lastFlags;
    int32_t expectedPins;
    int32_t expectedBound;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as RepeatCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class OpenRepeat : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(OpenRepeat, FillsTheHostCountOnlyWhenTheLastPinRepeats) {
    const RepeatCase& c = GetParam();
    FakeHost host;
    host.pin_count = c.hostCount;
    TestModule module(host);
    float variables[3] = {};
    module.Describe(DT_FSAMPLE, &variables[0]);
    module.Describe(DT_FSAMPLE, &variables[1]);
    // The flags under test go on the last description, since that is the one that can stand in for
    // further pins.
    module.Describe(DT_FLOAT, &variables[2], c.lastFlags);
    module.Open();

    ASSERT_EQ(module.PinCount(), c.expectedPins);
    int32_t bound = 0;
    for (int32_t i = 0; i < module.PinCount(); ++i) {
        SE1Pin* pin = module.PinAt(i);
        if (!pin->IsBound()) continue;
        ++bound;
        EXPECT_EQ(pin->m_index, i);
        // Pins from index 3 up have no description of their own. If they also took over the
        // address &variables[2], several pins would overwrite one variable.
        if (i >= 3) {
            // A repeat takes the last pin's type, but storage of its own.
            EXPECT_EQ(pin->m_datatype, DT_FLOAT);
            EXPECT_EQ(pin->m_value, pin->m_storage);
        }
    }
    EXPECT_EQ(bound, c.expectedBound);
    // The guard lets just the repeat_fills_5 case through, as it is the one with a bound pin 4.
    // Both pins are repeats and must not share storage.
    if (module.PinCount() > 4 && module.PinAt(4)->IsBound()) {
        EXPECT_NE(module.PinAt(3)->m_value, module.PinAt(4)->m_value);
    }
}

// With 5 host pins and 3 descriptions, IO_REPEAT_LAST binds pins 3 and 4 as well. Without that bit
// the array still has 5 entries but 3 bound ones, whatever other flags are set. A smaller host
// count wins over the descriptions, and -4 is treated as 0. The lambda turns the names into test
// names, so they must be unique and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRepeat,
    ::testing::Values(RepeatCase{"repeat_fills_5", 5, IO_REPEAT_LAST, 5, 5},
                      RepeatCase{"other_flags_only", 5, IO_FILENAME | 0x200, 5, 3},
                      RepeatCase{"no_flags", 5, 0, 5, 3},
                      RepeatCase{"exact_count", 3, IO_REPEAT_LAST, 3, 3},
                      RepeatCase{"host_has_fewer", 2, IO_REPEAT_LAST, 2, 2},
                      RepeatCase{"no_host_pins", 0, IO_REPEAT_LAST, 0, 0},
                      RepeatCase{"negative_count", -4, IO_REPEAT_LAST, 0, 0}),
    [](const ::testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });

TEST(Open, WithoutDescribedPinsLeavesEveryPinUnbound) {
    FakeHost host;
    host.pin_count = 4;
    TestModule module(host);
    module.Open();
    ASSERT_EQ(module.PinCount(), 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_FALSE(module.PinAt(i)->IsBound());
    // Pin events for unbound pins and for indices outside the array are ignored.
    module.QueuePinStatus(0, 1, ST_ONE_CHANGE, 1);
    module.QueuePinStatus(0, 4, ST_ONE_CHANGE, 1);
    module.QueuePinStatus(0, -1, ST_ONE_CHANGE, 1);
    // Open may have left query lines in the log, which are not the subject here.
    host.log.clear();
    module.ProcessBlock(0, 4);
    EXPECT_THAT(host.log, ElementsAre("A 0+4 @0"));
}

TEST(Open, ASecondOpenStartsFromFreshPins) {
    FakeHost host;
    host.pin_count = 2;
    TestModule module(host);
    module.Describe(DT_FLOAT);
    module.Open();
    // The count shrinks from 2 to 1, so a second Open that appended pins or kept the old array
    // would show up as a count other than 1.
    host.pin_count = 1;
    module.Open();
    EXPECT_EQ(module.PinCount(), 1);
    EXPECT_TRUE(module.PinAt(0)->IsBound());
}

TEST(Open, WithoutMemoryForThePinsTheModuleHasNone) {
    FakeHost host;
    host.pin_count = 3;
    TestModule module(host);
    module.Describe(DT_BOOL);
    host.calls.reserve(16);  // the fake host must not need memory either
    {
        // Allocation fails just within these braces. The checks that follow use GoogleTest
        // matchers and the log, which need memory themselves.
        AllocationProbe probe;
        probe.failAllocations(true);
        module.Open();
    }
    EXPECT_EQ(module.PinCount(), 0);
    EXPECT_EQ(module.PinAt(0), nullptr);
    // Index 0 would be valid had Open succeeded. With no pin array the event must be ignored, and
    // the block below still runs as usual.
    module.QueuePinStatus(0, 0, ST_ONE_CHANGE, 1);
    host.log.clear();
    module.ProcessBlock(0, 2);
    EXPECT_THAT(host.log, ElementsAre("A 0+2 @0"));
}

// ---- event list and block loop ----------------------------------------------

struct QueuedEvent {
    uint32_t stamp;
    int32_t message;
};

// One row of the block loop table. seen is the complete log in order, and stillQueued lists the
// stamps left afterwards in queue order. As an example, an event at 1010 in a 64-frame block
// starting at clock 1000 gives 1010 - 1000 = 10 frames, then the event, then 54 frames from offset
// 10, with the clock ending at 1064.
struct BlockCase {
    const char* name;
    std::vector<QueuedEvent> events;  // queued in this order before the block
    int32_t offset;
    int32_t frames;
    std::vector<std::string> seen;
    uint32_t clockAfter;
    std::vector<uint32_t> stillQueued;
    // Placed last and given a default so that rows may leave it out. A start other than 0 also
    // shows that stamps are measured against the clock and not against the start of the block.
    uint32_t clockBefore = 1000;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockLoop : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockLoop, RunsPiecesBetweenEventsAtTheirStamps) {
    const BlockCase& c = GetParam();
    FakeHost host;
    TestModule module(host);
    // Sets the clock directly, with no host time involved. The module has no pins, so the log
    // holds nothing but MIDI events and process pieces.
    module.SetSampleClock(c.clockBefore);
    for (const QueuedEvent& e : c.events) module.QueueMidi(e.stamp, e.message);
    module.ProcessBlock(c.offset, c.frames);
    EXPECT_EQ(host.log, c.seen);
    EXPECT_EQ(module.SampleClock(), c.clockAfter);
    EXPECT_EQ(module.QueuedStamps(), c.stillQueued);
}

// Due times depend on the signed 32-bit distance from the clock. From 0xFFFFFF00 a stamp of 120 is
// 256 + 120 = 376 samples ahead, and 512 frames end at clock 256. From clock 16 the stamp
// 0xFFFFFFF0 is 32 samples behind, so it is due at once. The stamp 0x80000000 is still ahead of
// 1000 and stays queued; read as a plain signed number it would look long overdue. Late events
// keep their old stamp in the log while the clock does not go back.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockLoop,
    ::testing::Values(
        BlockCase{"no_event", {}, 0, 64, {"A 0+64 @1000"}, 1064, {}},
        BlockCase{"event_inside_splits",
                  {{1010, 1}},
                  0,
                  64,
                  {"A 0+10 @1000", "midi 1 0 t1010 @1010", "A 10+54 @1010"},
                  1064,
                  {}},
        BlockCase{"buffer_offset_carries_on",
                  {{1010, 1}},
                  128,
                  64,
                  {"A 128+10 @1000", "midi 1 0 t1010 @1010", "A 138+54 @1010"},
                  1064,
                  {}},
        BlockCase{"event_past_block_stays",
                  {{1064, 1}},
                  0,
                  64,
                  {"A 0+64 @1000"},
                  1064,
                  {1064}},
        BlockCase{"event_at_clock_comes_first",
                  {{1000, 1}},
                  0,
                  64,
                  {"midi 1 0 t1000 @1000", "A 0+64 @1000"},
                  1064,
                  {}},
        BlockCase{"late_event_is_due_at_once",
                  {{990, 1}},
                  0,
                  64,
                  {"midi 1 0 t990 @1000", "A 0+64 @1000"},
                  1064,
                  {}},
        BlockCase{"last_sample",
                  {{1063, 1}},
                  0,
                  64,
                  {"A 0+63 @1000", "midi 1 0 t1063 @1063", "A 63+1 @1063"},
                  1064,
                  {}},
        BlockCase{"equal_stamps_keep_arrival_order",
                  {{1020, 1}, {1020, 2}, {1020, 3}},
                  0,
                  64,
                  {"A 0+20 @1000", "midi 1 0 t1020 @1020", "midi 2 0 t1020 @1020",
                   "midi 3 0 t1020 @1020", "A 20+44 @1020"},
                  1064,
                  {}},
        BlockCase{"earlier_stamp_added_later_goes_first",
                  {{1040, 1}, {1010, 2}, {1070, 3}, {1040, 4}},
                  0,
                  64,
                  {"A 0+10 @1000", "midi 2 0 t1010 @1010", "A 10+30 @1010",
                   "midi 1 0 t1040 @1040", "midi 4 0 t1040 @1040", "A 40+24 @1040"},
                  1064,
                  {1070}},
        BlockCase{"unsigned_stamps",
                  {{0x80000000u, 1}, {1030, 2}},
                  0,
                  64,
                  {"A 0+30 @1000", "midi 2 0 t1030 @1030", "A 30+34 @1030"},
                  1064,
                  {0x80000000u}},
        // The 32-bit clock wraps: distances count across the wrap.
        BlockCase{"event_just_after_the_wrap",
                  {{120, 1}},
                  0,
                  512,
                  {"A 0+376 @4294967040", "midi 1 0 t120 @120", "A 376+136 @120"},
                  256,
                  {},
                  0xFFFFFF00u},
        BlockCase{"events_either_side_of_the_wrap_keep_time_order",
                  {{120, 2}, {0xFFFFFFF0u, 1}},
                  0,
                  512,
                  {"A 0+240 @4294967040", "midi 1 0 t4294967280 @4294967280", "A 240+136 @4294967280",
                   "midi 2 0 t120 @120", "A 376+136 @120"},
                  256,
                  {},
                  0xFFFFFF00u},
        BlockCase{"late_event_just_before_the_wrap",
                  {{0xFFFFFFF0u, 1}},
                  0,
                  64,
                  {"midi 1 0 t4294967280 @16", "A 0+64 @16"},
                  80,
                  {},
                  16},
        // An empty block runs nothing and delivers nothing, even what is due.
        BlockCase{"empty_block", {{1000, 1}, {1005, 2}}, 0, 0, {}, 1000, {1000, 1005}},
        BlockCase{"negative_count", {{1000, 1}}, 0, -8, {}, 1000, {1000}}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(BlockLoop, ManyEventsInOneBlockKeepTheirOrder) {
    // 40,000 events for one block: mostly in time order with runs of equal
    // stamps, every hundredth one stamped earlier than those before it.
    FakeHost host;
    TestModule module(host);
    struct Sent {
        uint32_t stamp;
        int32_t message;
    };
    std::vector<Sent> sent;
    for (int32_t i = 0; i < 40000; ++i) {
        // Runs of four share a stamp through i / 4, while each hundredth event goes back in time:
        // event 98 has stamp 24 and event 99 has stamp 14. The highest stamp is 9999, so two
        // blocks of 5000 frames cover them all.
        const uint32_t stamp = i % 100 == 99 ? static_cast<uint32_t>(i / 7) : static_cast<uint32_t>(i / 4);
        sent.push_back({stamp, i});
        module.QueueMidi(stamp, i);
    }
    // Half the block, then more events behind those still queued, one of
    // them earlier than the last queued, then the rest.
    module.ProcessBlock(0, 5000);
    // The clock stands at 5000 now, so none of these stamps is late. 6000 has to be sorted in
    // among the queued events, and the 9999s go behind those already there.
    for (uint32_t stamp : {9999u, 9999u, 6000u, 9999u}) {
        sent.push_back({stamp, static_cast<int32_t>(sent.size())});
        module.QueueMidi(stamp, sent.back().message);
    }
    module.ProcessBlock(0, 5000);

    // A stable sort by stamp is the expected order, with ties in order of arrival. One sort over
    // both batches is enough because the second holds no stamp below 5000, where the first block
    // ended. Plain comparison works as no stamp comes near the wrap.
    std::vector<Sent> expected = sent;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Sent& a, const Sent& b) { return a.stamp < b.stamp; });
    std::vector<std::string> delivered;
    // rfind with position 0 is a prefix test; it leaves out the lines of the process function.
    for (const std::string& line : host.log)
        if (line.rfind("midi ", 0) == 0) delivered.push_back(line);
    ASSERT_EQ(delivered.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        const std::string at = std::to_string(expected[k].stamp);
        // Stamp and clock must agree, as no event here is late. ASSERT stops at the first
        // mismatch, since one misplaced event would shift the others and could produce thousands
        // of failures.
        ASSERT_EQ(delivered[k], "midi " + std::to_string(expected[k].message) + " 0 t" + at + " @" + at)
            << "event " << k;
    }
    EXPECT_FALSE(module.EventsPending());
}

// The end of a block is exclusive. Clock 1000 plus 64 frames covers samples 1000 to 1063, so the
// event at 1064 waits and then has distance 0 when the second block starts.
TEST(BlockLoop, EventPastTheBlockComesBeforeTheNextBlocksFirstSample) {
    FakeHost host;
    TestModule module(host);
    module.SetSampleClock(1000);
    module.QueueMidi(1064, 1);
    module.ProcessBlock(0, 64);
    module.ProcessBlock(0, 64);
    EXPECT_THAT(host.log, ElementsAre("A 0+64 @1000", "midi 1 0 t1064 @1064", "A 0+64 @1064"));
    EXPECT_EQ(module.SampleClock(), 1128u);
}

TEST(BlockLoop, ProcessFunctionSetDuringAnEventRunsTheNextPiece) {
    FakeHost host;
    TestModule module(host);
    // This message makes TestModule change its process function from inside the event handler. The
    // loop therefore has to look the function up again for each piece; a copy taken at the start
    // of the block would run A for the last 20 frames too.
    module.QueueMidi(10, TestModule::kSwitchMessage);
    module.ProcessBlock(0, 30);
    ASSERT_EQ(host.log.size(), 3u);
    EXPECT_EQ(host.log[0], "A 0+10 @0");
    EXPECT_EQ(host.log[2], "B 10+20 @10");
}

TEST(BlockLoop, DefaultProcessFunctionDoesNothingButTheClockRuns) {
    // The base class itself, without callback or overrides. Its own event handling ignores the
    // MIDI event, yet the loop still takes it off the queue.
    SE1Module_base plain(nullptr);
    SE1HostEvent e{5, EK_MIDI, 1, 2, 3};
    plain.Dispatch(MD_ADD_EVENT, 0, 0, &e, 0.0f);
    plain.ProcessBlock(0, 16);
    EXPECT_EQ(plain.SampleClock(), 16u);
    EXPECT_FALSE(plain.EventsPending());
    // A null process function falls back to the do-nothing one.
    plain.SetProcessFunction(nullptr);
    plain.ProcessBlock(0, 16);
    EXPECT_EQ(plain.SampleClock(), 32u);
}

TEST(OnEvent, DispatchesByKind) {
    FakeHost host;
    host.pin_count = 1;
    TestModule module(host);
    float value = 0.0f;
    module.Describe(DT_FLOAT, &value);
    module.Open();
    host.log.clear();

    const float half = 0.5f;
    int32_t bits;
    // An event's data words are integers, so a float pin value is carried as its bit pattern.
    // Converting 0.5f by value would send 0.
    std::memcpy(&bits, &half, sizeof bits);
    // The stamps equal the clock, so all five are due before the first sample and a one-frame
    // block is enough. For MIDI the low 16 bits count as signed: 0x1FFFF gives 0xFFFF = -1, and
    // 0x12345 gives 0x2345 = 9029. Events of an unknown kind leave the queue without a log line.
    SE1HostEvent events[] = {
        {0, EK_PIN_STATUS, ST_ONE_CHANGE, bits, 0},
        {0, EK_MIDI, 0x90, 0x1FFFF, 0},   // the value is the low half, signed
        {0, EK_MIDI, 0x80, 0x12345, 0},
        {0, 1, 5, 5, 0},                  // unknown kinds are dropped
        {0, 99, 5, 5, 0},
    };
    for (SE1HostEvent& e : events) module.Dispatch(MD_ADD_EVENT, 0, 0, &e, 0.0f);
    module.ProcessBlock(0, 1);
    EXPECT_THAT(host.log, ElementsAre("pin 0 status 1 @0", "midi 144 -1 t0 @0",
                                      "midi 128 9029 t0 @0", "A 0+1 @0"));
    EXPECT_EQ(value, 0.5f);
    EXPECT_FALSE(module.EventsPending());
}

TEST(OnResume, MovesLateEventsUpToTheClockInOrder) {
    FakeHost host;
    TestModule module(host);
    module.QueueMidi(950, 1);
    module.QueueMidi(900, 2);
    module.QueueMidi(1000, 3);
    module.QueueMidi(1200, 4);
    // Resuming at 1000 puts the events at 900 and 950 in the past. Their stamps are rewritten to
    // 1000, where they now tie with message 3, and the order by original time stays: 2, 1, 3. In
    // the block loop, by contrast, a late event keeps its stamp.
    host.sample_time = 1000;
    module.Dispatch(MD_RESUME, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(module.SampleClock(), 1000u);
    EXPECT_THAT(module.QueuedStamps(), ElementsAre(1000u, 1000u, 1000u, 1200u));
    module.ProcessBlock(0, 300);
    EXPECT_THAT(host.log, ElementsAre("midi 2 0 t1000 @1000", "midi 1 0 t1000 @1000",
                                      "midi 3 0 t1000 @1000", "A 0+200 @1000",
                                      "midi 4 0 t1200 @1200", "A 200+100 @1200"));
}

// ---- memory -----------------------------------------------------------------

TEST(EventMemory, BlockLoopNeitherAllocatesNorFreesAndHandledEventsAreReused) {
    FakeHost host;
    host.pin_count = 2;
    TestModule module(host);
    module.Describe(DT_LIST);
    module.Describe(DT_TEXT);
    module.Open();
    // Log lines are strings and would be counted as allocations, so logging is off while the probe
    // runs. The reserve below does the same for recorded host calls, and the probe starts after
    // Open so that the pin setup is not counted.
    module.m_quiet = true;
    host.calls.reserve(64);
    AllocationProbe probe;

    // The stamps are out of order on purpose: inserting ahead of queued events must also cost just
    // one allocation per event. With the two pin events that makes five.
    for (uint32_t t : {3u, 1u, 2u}) module.QueueMidi(t, 1);
    module.QueuePinStatus(2, 0, ST_ONE_CHANGE, 4);
    module.QueuePinStatus(2, 1, ST_ONE_CHANGE, 4);
    EXPECT_EQ(probe.allocations(), 5);

    module.ProcessBlock(0, 8);
    EXPECT_EQ(probe.allocations(), 5);
    EXPECT_EQ(probe.frees(), 0);
    EXPECT_EQ(module.m_frames_processed, 8);

    // The five handled events serve the next five; the sixth is new.
    for (uint32_t t = 10; t < 16; ++t) module.QueueMidi(t, 1);
    EXPECT_EQ(probe.allocations(), 6);
    EXPECT_EQ(probe.frees(), 0);
}

TEST(EventMemory, DestructionFreesQueuedAndReusableEventsUnhandled) {
    FakeHost host;
    auto* module = new TestModule(host);
    module->m_quiet = true;
    // Started after the module was created, so the module's own allocation is not counted, though
    // its release is.
    AllocationProbe probe;
    module->QueueMidi(1, 1);
    module->QueueMidi(2, 2);
    module->ProcessBlock(0, 2);  // handles the first
    module->QueueMidi(50, 3);    // reuses it
    module->QueueMidi(60, 4);
    // Stamps 1 and 2 each need a new event. The block covers samples 0 and 1, so it handles the
    // first, whose memory then serves stamp 50. Stamp 60 needs the third allocation, and 2, 50 and
    // 60 are queued when the module is deleted.
    EXPECT_EQ(probe.allocations(), 3);
    EXPECT_EQ(host.handled, 1);
    delete module;
    EXPECT_TRUE(host.destroyed);
    EXPECT_EQ(host.handled, 1);    // nothing handled on the way out
    EXPECT_EQ(probe.frees(), 3 + 1);  // every event, and the module itself
}

TEST(EventMemory, AnEventThatCannotBeAllocatedIsDropped) {
    FakeHost host;
    TestModule module(host);
    AllocationProbe probe;
    probe.failAllocations(true);
    SE1HostEvent e{5, EK_MIDI, 1, 2, 3};
    // The answer is 0 whether or not the event was queued, so the host is not told of the loss;
    // EventsPending is what shows it.
    EXPECT_EQ(module.Dispatch(MD_ADD_EVENT, 0, 0, &e, 0.0f), 0);
    EXPECT_FALSE(module.EventsPending());
    probe.failAllocations(false);
    // The same record is accepted once memory is back, which shows that the failed attempt left
    // the queue in working order.
    EXPECT_EQ(module.Dispatch(MD_ADD_EVENT, 0, 0, &e, 0.0f), 0);
    EXPECT_TRUE(module.EventsPending());
}

}  // namespace
