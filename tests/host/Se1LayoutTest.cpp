// The host's declarations of the first-generation records and the plug-in's
// own are written separately; they must agree byte for byte on every target.
#include <gtest/gtest.h>

#include <cstddef>

#include "interface/SE1Records.h"
#include "se1/Se1Abi.h"

namespace host = tamsorel::se1;

// Same offset and same size, field by field.
#define EXPECT_SAME_FIELD(HostType, hostField, PluginType, pluginField)                  \
  do {                                                                                 \
    EXPECT_EQ(offsetof(HostType, hostField), offsetof(PluginType, pluginField)) << #hostField; \
    EXPECT_EQ(sizeof(HostType::hostField), sizeof(PluginType::pluginField)) << #hostField;     \
  } while (0)

// Descriptor check: the total size first, then field by field through the macro. EXPECT rather
// than ASSERT lets a run go on after a mismatch, so one failing build lists all the fields that
// moved, not just the first.
TEST(Se1Layout, DescriptorAgrees) {
  // The size needs its own check because the field checks can't see the end of the record. If one
  // side gained a member after the last field listed here, all the listed offsets would still
  // match and only sizeof would differ.
  EXPECT_EQ(sizeof(host::Descriptor), sizeof(SE1Descriptor));
  EXPECT_SAME_FIELD(host::Descriptor, magic, SE1Descriptor, magic);
  EXPECT_SAME_FIELD(host::Descriptor, dispatcher, SE1Descriptor, dispatcher);
  // The two sides may name a field differently, which is why the macro takes both names. A failure
  // message shows the host's name, here reserved1.
  EXPECT_SAME_FIELD(host::Descriptor, reserved1, SE1Descriptor, reserved_8);
  EXPECT_SAME_FIELD(host::Descriptor, object, SE1Descriptor, object);
  EXPECT_SAME_FIELD(host::Descriptor, reserved2, SE1Descriptor, reserved_36);
  EXPECT_SAME_FIELD(host::Descriptor, one, SE1Descriptor, word_40);
  // This member and the dispatcher take their width from the target's pointers, so later offsets
  // can shift between 32-bit and 64-bit builds. The test compares the two sides with each other,
  // not with fixed numbers, and so holds for either width.
  EXPECT_SAME_FIELD(host::Descriptor, process, SE1Descriptor, process);
  EXPECT_SAME_FIELD(host::Descriptor, reserved3, SE1Descriptor, reserved_48);
  // The cast makes this a comparison of unsigned 32-bit values.
  EXPECT_EQ(static_cast<uint32_t>(host::DESCRIPTOR_MAGIC), SE1_DESCRIPTOR_MAGIC);
}

// Covers the two records that carry property answers. A field added to either side needs a line
// here as well, since the macro sees just the fields it is given.
TEST(Se1Layout, PropertyRecordsAgree) {
  EXPECT_EQ(sizeof(host::ModuleProperties), sizeof(SE1ModuleProperties));
  EXPECT_SAME_FIELD(host::ModuleProperties, name, SE1ModuleProperties, name);
  EXPECT_SAME_FIELD(host::ModuleProperties, unique_id, SE1ModuleProperties, unique_id);
  EXPECT_SAME_FIELD(host::ModuleProperties, about, SE1ModuleProperties, about);
  EXPECT_SAME_FIELD(host::ModuleProperties, flags, SE1ModuleProperties, flags);

  // As above, the size check catches a difference in trailing members or padding that the field
  // checks would miss.
  EXPECT_EQ(sizeof(host::PinProperties), sizeof(SE1PinProperties));
  EXPECT_SAME_FIELD(host::PinProperties, value_address, SE1PinProperties, value_address);
  EXPECT_SAME_FIELD(host::PinProperties, direction, SE1PinProperties, direction);
  EXPECT_SAME_FIELD(host::PinProperties, datatype, SE1PinProperties, datatype);
  EXPECT_SAME_FIELD(host::PinProperties, name, SE1PinProperties, name);
  EXPECT_SAME_FIELD(host::PinProperties, default_value, SE1PinProperties, default_value);
  EXPECT_SAME_FIELD(host::PinProperties, extra_text, SE1PinProperties, extra_text);
  EXPECT_SAME_FIELD(host::PinProperties, flags, SE1PinProperties, flags);
  // Being last in the list, this field also depends on the widths and padding of what comes before
  // it, so an earlier mismatch usually shows up here too.
  EXPECT_SAME_FIELD(host::PinProperties, reserved, SE1PinProperties, reserved);
}

// Events get the same treatment as the other records: equal size, then equal offset and width for
// each field named.
TEST(Se1Layout, HostEventAgrees) {
  EXPECT_EQ(sizeof(host::HostEvent), sizeof(SE1HostEvent));
  EXPECT_SAME_FIELD(host::HostEvent, time_stamp, SE1HostEvent, time_stamp);
  EXPECT_SAME_FIELD(host::HostEvent, kind, SE1HostEvent, kind);
  EXPECT_SAME_FIELD(host::HostEvent, data1, SE1HostEvent, data1);
  EXPECT_SAME_FIELD(host::HostEvent, data2, SE1HostEvent, data2);
  EXPECT_SAME_FIELD(host::HostEvent, extra, SE1HostEvent, extra);
}

// Layout alone is not enough, since both sides must also give the same numbers to opcodes, data
// types and flags. The plug-in's constants sit in the global namespace, hence the leading :: that
// sets them apart from the host's. A new constant is covered once it has a row here.
TEST(Se1Layout, ConstantsAgree) {
  const struct {
    // Serves the failure message alone. It is usually the shared constant name, but the version
    // row compares two differently named constants and so has a description instead.
    const char* name;
    // Both values are held as int32_t, whatever type each side declares. Brace initialisation
    // rejects a constant that does not fit in 32 bits at compile time.
    int32_t host;
    int32_t plugin;
  } constants[] = {
      {"MD_OPEN", host::MD_OPEN, ::MD_OPEN},
      {"MD_CLOSE", host::MD_CLOSE, ::MD_CLOSE},
      {"MD_SET_SAMPLE_RATE", host::MD_SET_SAMPLE_RATE, ::MD_SET_SAMPLE_RATE},
      {"MD_SET_BUFFER_SIZE", host::MD_SET_BUFFER_SIZE, ::MD_SET_BUFFER_SIZE},
      {"MD_OPCODE_4", host::MD_OPCODE_4, ::MD_OPCODE_4},
      {"MD_OPCODE_5", host::MD_OPCODE_5, ::MD_OPCODE_5},
      {"MD_PIN_PROPERTIES", host::MD_PIN_PROPERTIES, ::MD_PIN_PROPERTIES},
      {"MD_ADD_EVENT", host::MD_ADD_EVENT, ::MD_ADD_EVENT},
      {"MD_RESUME", host::MD_RESUME, ::MD_RESUME},
      {"MD_MODULE_PROPERTIES", host::MD_MODULE_PROPERTIES, ::MD_MODULE_PROPERTIES},
      {"MD_EVENTS_EMPTY", host::MD_EVENTS_EMPTY, ::MD_EVENTS_EMPTY},
      {"MD_VERSION", host::MD_VERSION, ::MD_VERSION},
      {"version answer", host::MD_VERSION_ANSWER, ::SE1_INTERFACE_VERSION},
      {"HC_SEND_PIN_STATUS", host::HC_SEND_PIN_STATUS, ::HC_SEND_PIN_STATUS},
      {"HC_FETCH_PIN_TEXT", host::HC_FETCH_PIN_TEXT, ::HC_FETCH_PIN_TEXT},
      {"HC_SAMPLE_TIME", host::HC_SAMPLE_TIME, ::HC_SAMPLE_TIME},
      {"HC_PIN_BUFFER", host::HC_PIN_BUFFER, ::HC_PIN_BUFFER},
      {"HC_TIME_INFO", host::HC_TIME_INFO, ::HC_TIME_INFO},
      {"HC_SLEEP", host::HC_SLEEP, ::HC_SLEEP},
      {"HC_FIRST_CLONE", host::HC_FIRST_CLONE, ::HC_FIRST_CLONE},
      {"HC_PIN_COUNT", host::HC_PIN_COUNT, ::HC_PIN_COUNT},
      {"HC_RESOLVE_FILE_NAME", host::HC_RESOLVE_FILE_NAME, ::HC_RESOLVE_FILE_NAME},
      {"DT_LIST", host::DT_LIST, ::DT_LIST},
      {"DT_TEXT", host::DT_TEXT, ::DT_TEXT},
      {"DT_MIDI", host::DT_MIDI, ::DT_MIDI},
      {"DT_BOOL", host::DT_BOOL, ::DT_BOOL},
      {"DT_FSAMPLE", host::DT_FSAMPLE, ::DT_FSAMPLE},
      {"DT_FLOAT", host::DT_FLOAT, ::DT_FLOAT},
      {"DR_IN", host::DR_IN, ::DR_IN},
      {"DR_OUT", host::DR_OUT, ::DR_OUT},
      {"DR_PARAMETER", host::DR_PARAMETER, ::DR_PARAMETER},
      {"IO_REPEAT_LAST", host::IO_REPEAT_LAST, ::IO_REPEAT_LAST},
      {"IO_FILENAME", host::IO_FILENAME, ::IO_FILENAME},
      {"ST_STATIC", host::ST_STATIC, ::ST_STATIC},
      {"ST_ONE_CHANGE", host::ST_ONE_CHANGE, ::ST_ONE_CHANGE},
      {"ST_STREAMING", host::ST_STREAMING, ::ST_STREAMING},
      {"EK_PIN_STATUS", host::EK_PIN_STATUS, ::EK_PIN_STATUS},
      {"EK_MIDI", host::EK_MIDI, ::EK_MIDI},
  };
  // The name is streamed because all rows share this one expectation and the line number would not
  // tell which one failed.
  for (const auto& c : constants) EXPECT_EQ(c.host, c.plugin) << c.name;
}
