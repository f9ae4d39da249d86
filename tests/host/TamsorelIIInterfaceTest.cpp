// The built sampler plug-in, seen through the host library exactly as a host
// sees it: loaded from its file, asked for its identity and pins, opened as
// several voices in different orders, driven and closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PluginLibrary.h"
#include "se1/Se1Host.h"

namespace se1 = tamsorel::se1;
using tamsorel::PluginLibrary;
using tamsorel::Se1Host;

namespace {

class TamsorelII : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library.load(tamsorel::pluginPath(TAMSOREL_PLUGIN_DIR, "TamsorelII")))
        << library.error();
    ASSERT_EQ(library.generation(), tamsorel::InterfaceGeneration::First);
  }

  PluginLibrary library;
};

struct ExpectedPin {
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* defaultValue;  // null: none given
  const char* extra;         // null: none given
  int32_t flags;
};

const ExpectedPin kSamplerPins[28] = {
    {"L Input (mono)", se1::DR_IN, se1::DT_FSAMPLE, "0", nullptr, 0x200},
    {"R Input", se1::DR_IN, se1::DT_FSAMPLE, "0", nullptr, 0x200},
    {"Pitch/Speed", se1::DR_IN, se1::DT_FSAMPLE, "5", "10,-10,10,-10", 0},
    {"Gate", se1::DR_IN, se1::DT_FSAMPLE, "0", nullptr, 0},
    {"Record", se1::DR_IN, se1::DT_FSAMPLE, "0", nullptr, 0x200},
    {"Loop", se1::DR_IN, se1::DT_LIST, "1", "Off,On,Alternating", 0},
    {"Start Point", se1::DR_IN, se1::DT_FSAMPLE, "0", nullptr, 0},
    {"Loop Point", se1::DR_IN, se1::DT_FSAMPLE, "2", nullptr, 0},
    {"End Point", se1::DR_IN, se1::DT_FSAMPLE, "10", nullptr, 0},
    {"Read Pos", se1::DR_IN, se1::DT_FSAMPLE, "5", nullptr, 0},
    {"Crossfade", se1::DR_IN, se1::DT_FSAMPLE, "2", nullptr, 0},
    {"Find Zero X", se1::DR_IN, se1::DT_LIST, "0", "Off, On", 0},
    {"File Name", se1::DR_IN, se1::DT_TEXT, "Sample.wav", "wav", se1::IO_FILENAME},
    {"Edit", se1::DR_IN, se1::DT_LIST, "0", "Off,On", 0},
    {"Save", se1::DR_IN, se1::DT_LIST, "0", "Off,On", 0},
    {"Reload", se1::DR_IN, se1::DT_LIST, "0", "Off,On", 0},
    {"Rec Mode", se1::DR_IN, se1::DT_LIST, "0", "Replace,Overdub", 0},
    {"AutoRec", se1::DR_IN, se1::DT_LIST, "1", "Off,On", 0},
    {"AutoRec Sensitivity", se1::DR_IN, se1::DT_LIST, "4", "range:0,7", 0},
    {"AutoRec Delay (beats)", se1::DR_IN, se1::DT_LIST, "1", "0,1/4=1,1/2=2,1=4,2=8,3=12,4=16", 0},
    {"L Output (mono)", se1::DR_OUT, se1::DT_FSAMPLE, nullptr, nullptr, 0},
    {"R Output", se1::DR_OUT, se1::DT_FSAMPLE, nullptr, nullptr, 0},
    {"Sync", se1::DR_OUT, se1::DT_FSAMPLE, nullptr, nullptr, 0},
    {"Read Pos (1000s)", se1::DR_OUT, se1::DT_FSAMPLE, nullptr, nullptr, 0},
    {"# Samples (1000s)", se1::DR_OUT, se1::DT_FSAMPLE, nullptr, nullptr, 0},
    {"Max Sample ms", se1::DR_PARAMETER, se1::DT_FLOAT, "15000", nullptr, 0},
    {"Release ms", se1::DR_PARAMETER, se1::DT_FLOAT, "5000", nullptr, 0},
    {"Crossfade Mode", se1::DR_PARAMETER, se1::DT_LIST, "0", "Relative,Absolute", 0},
};

}  // namespace

TEST_F(TamsorelII, Identity) {
  Se1Host host(library);
  ASSERT_TRUE(host.create(1)) << host.error();
  ASSERT_TRUE(host.hasModuleProperties());
  EXPECT_EQ(host.name(), "Tamsorel II");
  EXPECT_EQ(host.uniqueId(), "mervask Tamsorel II module!");
  const std::string firstLine = "Tamsorel II v0.6.2 beta";
  EXPECT_EQ(host.about().compare(0, firstLine.size(), firstLine), 0) << host.about();
  ASSERT_GT(host.about().size(), firstLine.size()) << "a credits notice follows";
  EXPECT_TRUE(host.about()[firstLine.size()] == '\n' || host.about()[firstLine.size()] == '\r');
  EXPECT_EQ(host.moduleFlags(), 0x200);
}

TEST_F(TamsorelII, TwentyEightPinsAsTabled) {
  Se1Host host(library);
  ASSERT_TRUE(host.create(2)) << host.error();
  ASSERT_EQ(host.pins().size(), 28u);
  EXPECT_EQ(host.pinCount(), 28);
  for (const auto& pin : host.pins()) {
    const ExpectedPin& expected = kSamplerPins[pin.index];
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(pin.name, expected.name);
    EXPECT_EQ(pin.direction, expected.direction);
    EXPECT_EQ(pin.datatype, expected.datatype);
    EXPECT_EQ(pin.hasDefault, expected.defaultValue != nullptr);
    if (expected.defaultValue != nullptr) {
      EXPECT_EQ(pin.defaultText, expected.defaultValue);
    }
    EXPECT_EQ(pin.hasExtra, expected.extra != nullptr);
    if (expected.extra != nullptr) {
      EXPECT_EQ(pin.extraText, expected.extra);
    }
    EXPECT_EQ(pin.flags, expected.flags);
    // Every pin names a variable of the voice's own.
    EXPECT_NE(host.valueAddress(0, pin.index), nullptr);
    EXPECT_NE(host.valueAddress(1, pin.index), nullptr);
    EXPECT_NE(host.valueAddress(0, pin.index), host.valueAddress(1, pin.index));
  }

  // Past the last pin, on either side, the record is left as it was.
  for (int32_t index : {28, 29, -1, 1000}) {
    se1::PinProperties record;
    std::memset(&record, 0xA5, sizeof record);
    se1::PinProperties before = record;
    EXPECT_EQ(host.dispatch(0, se1::MD_PIN_PROPERTIES, index, 0, &record), 0) << index;
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << index;
  }
}

TEST_F(TamsorelII, DispatcherAnswers) {
  Se1Host host(library);
  ASSERT_TRUE(host.create(1)) << host.error();
  EXPECT_EQ(host.dispatch(0, se1::MD_VERSION), 1000);
  EXPECT_EQ(host.dispatch(0, se1::MD_VERSION, 7, -3, &host, 2.5f), 1000);
  EXPECT_TRUE(host.eventsEmpty(0));

  // Opcodes 4 and 5 answer 0 and leave what they were given alone.
  for (int32_t opcode : {se1::MD_OPCODE_4, se1::MD_OPCODE_5}) {
    unsigned char record[64];
    std::memset(record, 0x5A, sizeof record);
    EXPECT_EQ(host.dispatch(0, opcode, 0, 0, record), 0) << opcode;
    for (unsigned char byte : record) ASSERT_EQ(byte, 0x5A) << opcode;
  }
  // Nothing past the last opcode does anything.
  for (int32_t opcode : {12, 13, 16, 255, 100000, -1}) {
    unsigned char record[64];
    std::memset(record, 0x5A, sizeof record);
    EXPECT_EQ(host.dispatch(0, opcode, 1, 1, record, 1.0f), 0) << opcode;
    for (unsigned char byte : record) ASSERT_EQ(byte, 0x5A) << opcode;
  }
  EXPECT_TRUE(host.eventsEmpty(0));

  host.setSendDefaults(false);
  ASSERT_TRUE(host.openAll());
  ASSERT_TRUE(host.queueList(0, 5, 2, host.clock(0)));
  EXPECT_FALSE(host.eventsEmpty(0));
  ASSERT_TRUE(host.process(64));
  EXPECT_TRUE(host.eventsEmpty(0)) << "the event was handled by the block";
}

TEST_F(TamsorelII, OpensAndClosesVoicesInAnyOrder) {
  const struct {
    int32_t firstClone;
    std::vector<int32_t> openOrder;
    std::vector<int32_t> closeOrder;
  } cases[] = {
      {0, {0, 1, 2}, {0, 1, 2}},
      {0, {2, 1, 0}, {0, 1, 2}},  // the first clone opens last and still owns
      {1, {2, 0, 1}, {1, 0, 2}},  // the owner goes before its clones
      {2, {1, 2, 0}, {2, 1, 0}},
      {1, {0, 1, 2}, {2, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("first clone " + std::to_string(c.firstClone));
    Se1Host host(library);
    host.setSampleRate(44100.0f);
    host.setBlockSize(256);
    ASSERT_TRUE(host.create(3)) << host.error();
    host.setFirstClone(c.firstClone);
    host.setClock(Se1Host::kAllVoices, 1000);
    ASSERT_TRUE(host.openVoices(c.openOrder));

    // Each voice asked who its first clone is and how many pins there are;
    // the host answered with the chosen voice's descriptor.
    for (int32_t v = 0; v < 3; ++v) {
      EXPECT_EQ(host.callCount(se1::HC_FIRST_CLONE, v), 1) << v;
      EXPECT_EQ(host.callCount(se1::HC_PIN_COUNT, v), 1) << v;
    }
    for (const auto& call : host.calls()) {
      if (call.opcode != se1::HC_FIRST_CLONE) continue;
      EXPECT_NE(call.ptr, 0);
      EXPECT_EQ(call.answer, reinterpret_cast<intptr_t>(host.descriptor(c.firstClone)));
    }

    // A few blocks with a gate on voice 0 and the defaults delivered.
    host.fillPin(0, 3, 1.0f);
    for (int block = 0; block < 4; ++block) ASSERT_TRUE(host.process(256));
    for (int32_t v = 0; v < 3; ++v) {
      EXPECT_TRUE(host.eventsEmpty(v)) << v;
      EXPECT_EQ(host.clock(v), 1000u + 4 * 256) << v;
      for (int32_t pin = 20; pin <= 24; ++pin) {
        const float* out = host.pinBuffer(v, pin);
        ASSERT_NE(out, nullptr) << v << " " << pin;
        for (int32_t i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(out[i])) << v << " " << pin;
      }
    }
    // Pin changes are answered with output statuses on 20, 21 and 23.
    bool reported[3] = {false, false, false};
    for (const auto& report : host.statusReports()) {
      if (report.pin == 20) reported[report.voice] = true;
      EXPECT_TRUE(report.pin == 20 || report.pin == 21 || report.pin == 22 ||
                  report.pin == 23 || report.pin == 24)
          << report.pin;
    }
    for (int32_t v = 0; v < 3; ++v) EXPECT_TRUE(reported[v]) << v;

    ASSERT_TRUE(host.closeVoices(c.closeOrder));
  }
}

namespace {

// Records a take of constant 0.5 on the first clone, then gates another voice
// and answers the loudest sample that voice played.
float playedByAnotherVoice(PluginLibrary& library, int32_t firstClone, int32_t recorder,
                           int32_t player, const std::vector<int32_t>& openOrder) {
  Se1Host host(library);
  host.setBlockSize(256);
  if (!host.create(3)) return -1.0f;
  host.setFirstClone(firstClone);
  host.openVoices(openOrder);
  host.queueList(Se1Host::kAllVoices, 17, 0, host.clock(0));  // AutoRec Off

  host.fillPin(recorder, 0, 0.5f);
  host.fillPin(recorder, 1, 0.5f);
  host.fillPin(recorder, 4, 1.0f);
  host.queueStatus(recorder, 4, se1::ST_ONE_CHANGE, 0, host.clock(recorder));
  for (int block = 0; block < 16; ++block) host.process(256);
  host.fillPin(recorder, 4, 0.0f);
  host.queueStatus(recorder, 4, se1::ST_ONE_CHANGE, 0, host.clock(recorder));
  host.process(256);

  host.fillPin(player, 3, 1.0f);
  host.queueStatus(player, 3, se1::ST_ONE_CHANGE, 0, host.clock(player));
  float loudest = 0.0f;
  for (int block = 0; block < 2; ++block) {
    host.process(256);
    const float* out = host.pinBuffer(player, 20);
    for (int32_t i = 0; i < 256; ++i) loudest = std::max(loudest, std::fabs(out[i]));
  }
  return loudest;
}

}  // namespace

TEST_F(TamsorelII, EveryVoicePlaysTheFirstClonesRecording) {
  // The first clone opens last here; it still owns the recording the others play.
  EXPECT_NEAR(playedByAnotherVoice(library, 2, 2, 0, {0, 1, 2}), 0.5f, 1e-3f);
  EXPECT_NEAR(playedByAnotherVoice(library, 1, 1, 2, {2, 1, 0}), 0.5f, 1e-3f);
  // With no first clone named, every voice owns a recording of its own: the
  // player has nothing to play.
  EXPECT_EQ(playedByAnotherVoice(library, Se1Host::kNoVoice, 1, 2, {0, 1, 2}), 0.0f);
}
