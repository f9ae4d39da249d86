// Pins: where Setup puts the value, how a host change is stored by data type,
// the one-off status, and the status sent back to the host.
#include "interface/SE1Pin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "TestModule.h"

using ::testing::ElementsAre;

namespace {

// Checks a pin first on its own, through Setup, and then inside an opened module that has five
// pins. A delivered status goes through OnStatus, which stores the value by data type and then
// calls the module's OnPinStatus, where TestModule writes a line to host.log. Calls the pin makes
// to the host land in host.calls instead, so a test can check the two separately. Both lists only
// grow, which is why the fixture empties them after Open.
struct SetupCase {
    const char* name;
    int32_t datatype;
    bool ownStorage;  // m_value points at m_storage
};

// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// raw bytes.
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class PinSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(PinSetup, WithoutVariableTheValueLivesInThePinByType) {
    const SetupCase& c = GetParam();
    FakeHost host;
    TestModule module(host);
    SE1Pin pin;
    // The filler makes a zero written by Setup distinguishable from a byte it never touched; the
    // default branch below relies on that.
    std::memset(pin.m_storage, 0xEE, sizeof pin.m_storage);
    // Starts away from ST_STATIC, so the check below proves that Setup resets the status.
    pin.m_status = ST_STREAMING;
    pin.Setup(&module, 2, c.datatype, nullptr);

    EXPECT_TRUE(pin.IsBound());
    EXPECT_EQ(pin.m_module, &module);
    EXPECT_EQ(pin.m_index, 2);
    EXPECT_EQ(pin.m_datatype, c.datatype);
    EXPECT_EQ(pin.m_status, ST_STATIC);
    EXPECT_EQ(pin.m_value, c.ownStorage ? static_cast<void*>(pin.m_storage) : nullptr);
    switch (c.datatype) {
    case DT_LIST: {
        int16_t v;
        std::memcpy(&v, pin.m_storage, sizeof v);
        EXPECT_EQ(v, 0);
        break;
    }
    case DT_BOOL:
        EXPECT_EQ(pin.m_storage[0], 0);
        break;
    case DT_FLOAT: {
        float v;
        std::memcpy(&v, pin.m_storage, sizeof v);
        EXPECT_EQ(v, 0.0f);
        break;
    }
    case DT_FSAMPLE: {
        float* buffer;
        // For DT_FSAMPLE the storage holds a pointer, not samples: the address the host returned
        // for pin 2.
        std::memcpy(&buffer, pin.m_storage, sizeof buffer);
        EXPECT_EQ(buffer, &host.pin_buffers[2][0]);
        // Stops the test here if the list is empty, since the next lines index into it.
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0].opcode, HC_PIN_BUFFER);
        EXPECT_EQ(host.calls[0].index, 2);
        break;
    }
    default:
        EXPECT_EQ(pin.m_storage[0], 0xEE);  // untouched
        break;
    }
    if (c.datatype != DT_FSAMPLE) {
        EXPECT_TRUE(host.calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Types, PinSetup,
                         ::testing::Values(SetupCase{"list", DT_LIST, true},
                                           SetupCase{"bool", DT_BOOL, true},
                                           SetupCase{"fsample", DT_FSAMPLE, true},
                                           SetupCase{"float", DT_FLOAT, true},
                                           SetupCase{"text", DT_TEXT, false},
                                           SetupCase{"midi", DT_MIDI, false}),
                         [](const ::testing::TestParamInfo<SetupCase>& info) {
                             // The suffix becomes part of the test's name, so each must be unique
                             // and made of letters and digits.
                             return std::string(info.param.name);
                         });

TEST(PinSetup, WithVariableUsesItAndClearsTheStorage) {
    FakeHost host;
    TestModule module(host);
    float* buffer = nullptr;
    SE1Pin pin;
    std::memset(pin.m_storage, 0xEE, sizeof pin.m_storage);
    pin.Setup(&module, 0, DT_FSAMPLE, &buffer);
    EXPECT_EQ(pin.m_value, &buffer);
    for (uint8_t b : pin.m_storage) EXPECT_EQ(b, 0);
    EXPECT_TRUE(host.calls.empty());  // the host fills the module's variable itself
}

TEST(PinSetup, AFreshPinIsUnbound) {
    SE1Pin pin;
    EXPECT_FALSE(pin.IsBound());
    EXPECT_EQ(pin.m_value, nullptr);
    // No module is set yet, so both calls must return without reaching for one.
    pin.OnStatus(ST_ONE_CHANGE, 1);  // nowhere to deliver: nothing happens
    pin.SendStatus(0, ST_STREAMING);
    EXPECT_FALSE(pin.IsBound());
}

// A module with one pin of each storing type, each bound to a variable.
class PinStatus : public ::testing::Test {
protected:
    // The order of the Describe calls gives the pin numbers: list 0, bool 1, float 2, text 3, MIDI
    // 4. pin_count must match their number, because QueryPinProperties refuses an index beyond the
    // descriptions.
    void SetUp() override {
        host.pin_count = 5;
        module.Describe(DT_LIST, &listWord);
        module.Describe(DT_BOOL, &boolByte);
        module.Describe(DT_FLOAT, &floatValue);
        module.Describe(DT_TEXT, &text);
        module.Describe(DT_MIDI);
        module.Open();
        host.log.clear();
        host.calls.clear();
    }
    // Bypasses the event queue, so the clock stays at 0 and the expected log lines end in "@0".
    void Deliver(int32_t pin, int32_t status, int32_t value) {
        module.PinAt(pin)->OnStatus(status, value);
    }

    // Must be declared before module: members are destroyed in reverse order, and TestModule's
    // destructor still writes to the host.
    FakeHost host;
    TestModule module{host};
    int32_t listWord = 0;  // a 32-bit variable: only its low half is the pin's
    // Neither 0 nor 1, so any store by the pin shows.
    uint8_t boolByte = 7;
    float floatValue = 0.0f;
    const char* text = nullptr;
};

TEST_F(PinStatus, ListStoresTheLowSixteenBits) {
    // 65538 is 0x10002, so the low sixteen bits are 2. Reading them back through the 32-bit
    // variable assumes little-endian byte order.
    Deliver(0, ST_ONE_CHANGE, 65538);
    EXPECT_EQ(listWord, 2);
    Deliver(0, ST_ONE_CHANGE, -1);
    EXPECT_EQ(listWord, 0xFFFF);  // upper half untouched
    int16_t low;
    std::memcpy(&low, &listWord, sizeof low);
    EXPECT_EQ(low, -1);
}

TEST_F(PinStatus, BoolStoresOneForAnyNonZeroValue) {
    Deliver(1, ST_ONE_CHANGE, 5);
    EXPECT_EQ(boolByte, 1);
    Deliver(1, ST_ONE_CHANGE, 0);
    EXPECT_EQ(boolByte, 0);
    // INT32_MIN is 0x80000000: its low bytes are zero and it is negative, so a test of the low
    // byte alone or of "greater than zero" would store 0.
    Deliver(1, ST_ONE_CHANGE, INT32_MIN);
    EXPECT_EQ(boolByte, 1);
}

TEST_F(PinStatus, FloatTakesTheBitPattern) {
    const float expected = -2.75f;
    int32_t bits;
    // The float travels in the integer argument as raw bits, 0xC0300000 for -2.75; a numeric
    // conversion would lose the fraction.
    std::memcpy(&bits, &expected, sizeof bits);
    Deliver(2, ST_ONE_CHANGE, bits);
    EXPECT_EQ(floatValue, expected);
}

TEST_F(PinStatus, TextAsksTheHostForTheTextBeforeTellingTheModule) {
    Deliver(3, ST_ONE_CHANGE, 42);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].opcode, HC_FETCH_PIN_TEXT);
    EXPECT_EQ(host.calls[0].index, 3);
    EXPECT_EQ(host.calls[0].value, 42);
    // The fake host writes its own text pointer through the pin's m_value, which is the address of
    // this variable.
    EXPECT_STREQ(text, "host text");
    EXPECT_THAT(host.log, ElementsAre("pin 3 status 1 @0"));
}

TEST_F(PinStatus, MidiStoresNothingButTellsTheModule) {
    Deliver(4, ST_STREAMING, 99);
    EXPECT_THAT(host.log, ElementsAre("pin 4 status 2 @0"));
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(listWord, 0);
    EXPECT_EQ(boolByte, 7);
}

TEST_F(PinStatus, OneChangeIsSeenOnceThenFallsBackToStatic) {
    Deliver(0, ST_ONE_CHANGE, 1);
    // The module still sees status 1 during the call; the fall back to static comes after it.
    // Streaming, by contrast, stays until another status arrives.
    EXPECT_THAT(host.log, ElementsAre("pin 0 status 1 @0"));
    EXPECT_EQ(module.PinAt(0)->m_status, ST_STATIC);
    Deliver(0, ST_STREAMING, 1);
    EXPECT_EQ(module.PinAt(0)->m_status, ST_STREAMING);
    Deliver(0, ST_STATIC, 1);
    EXPECT_EQ(module.PinAt(0)->m_status, ST_STATIC);
}

TEST_F(PinStatus, ThroughAnEventTheValueIsInPlaceAtTheEventsClock) {
    module.SetSampleClock(100);
    module.QueuePinStatus(104, 0, ST_ONE_CHANGE, 3);
    // The block covers clocks 100 to 107. The event at 104 splits it into two pieces of 4 frames,
    // with the pin change between them.
    module.ProcessBlock(0, 8);
    EXPECT_THAT(host.log, ElementsAre("A 0+4 @100", "pin 0 status 1 @104", "A 4+4 @104"));
    EXPECT_EQ(listWord, 3);
}

TEST_F(PinStatus, SendStatusPassesIndexStatusAndClock) {
    module.PinAt(2)->SendStatus(0xFFFFFFF0u, ST_STREAMING);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].opcode, HC_SEND_PIN_STATUS);
    EXPECT_EQ(host.calls[0].index, 2);
    EXPECT_EQ(host.calls[0].value, ST_STREAMING);
    // The clock travels in the pointer argument. Comparing only the low 32 bits gives the same
    // answer however a large stamp was widened.
    EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host.calls[0].ptr)), 0xFFFFFFF0u);
}

}  // namespace
