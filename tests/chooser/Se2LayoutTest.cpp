// The host's declarations of the second-generation records and the plug-in's
// own are written separately; they must agree byte for byte on every target.
#include <gtest/gtest.h>

#include <cstddef>

#include "se2/Se2Abi.h"
#include "se_sdk2/SERecords.h"

namespace host = tamsorel::se2;

// Checks that two separately written sets of declarations, the host's in tamsorel::se2 and the
// plug-in's in the global namespace, describe the same memory and the same numbers. One test walks
// the records field by field through the macro below, comparing offset and size, and compares each
// record's total size as well. The other puts pairs of constants into a table and compares them in
// a loop. Nothing is called across the boundary and the tests share no state, so they can run in
// any order. The checks are EXPECT rather than ASSERT, so one run reports every disagreement.
#define EXPECT_SAME_FIELD(HostType, hostField, PluginType, pluginField)                        \
  do {                                                                                         \
    EXPECT_EQ(offsetof(HostType, hostField), offsetof(PluginType, pluginField)) << #hostField; \
    EXPECT_EQ(sizeof(HostType::hostField), sizeof(PluginType::pluginField)) << #hostField;     \
  } while (0)

// Offsets and sizes are compared, but not types: an int32_t on one side and a float on the other
// would pass, as both take four bytes. Field lists are kept by hand, so a field added to both
// records needs its own line here.
TEST(Se2Layout, RecordsAgree) {
  // The total size catches what the field checks cannot, such as an extra member at the end of one
  // declaration or different tail padding.
  EXPECT_EQ(sizeof(host::ModuleProperties), sizeof(SEModuleProperties));
  EXPECT_SAME_FIELD(host::ModuleProperties, name, SEModuleProperties, name);
  EXPECT_SAME_FIELD(host::ModuleProperties, id, SEModuleProperties, id);
  EXPECT_SAME_FIELD(host::ModuleProperties, about, SEModuleProperties, about);
  EXPECT_SAME_FIELD(host::ModuleProperties, unused1, SEModuleProperties, unused1);
  EXPECT_SAME_FIELD(host::ModuleProperties, unused2, SEModuleProperties, unused2);
  EXPECT_SAME_FIELD(host::ModuleProperties, flags, SEModuleProperties, flags);

  // A failure prints only the field's name, and names such as magic and version occur in more than
  // one record; the line that gtest reports tells which record is meant.
  EXPECT_EQ(sizeof(host::ModuleRecord), sizeof(SEModuleRecord));
  EXPECT_SAME_FIELD(host::ModuleRecord, magic, SEModuleRecord, magic);
  EXPECT_SAME_FIELD(host::ModuleRecord, version, SEModuleRecord, version);
  EXPECT_SAME_FIELD(host::ModuleRecord, host_handle, SEModuleRecord, host_handle);
  EXPECT_SAME_FIELD(host::ModuleRecord, object, SEModuleRecord, object);
  EXPECT_SAME_FIELD(host::ModuleRecord, reserved1, SEModuleRecord, reserved1);
  EXPECT_SAME_FIELD(host::ModuleRecord, dispatcher, SEModuleRecord, dispatcher);
  EXPECT_SAME_FIELD(host::ModuleRecord, process, SEModuleRecord, process);
  EXPECT_SAME_FIELD(host::ModuleRecord, event, SEModuleRecord, event);
  EXPECT_SAME_FIELD(host::ModuleRecord, reserved2, SEModuleRecord, reserved2);

  EXPECT_EQ(sizeof(host::GuiRecord), sizeof(SEGUIRecord));
  EXPECT_SAME_FIELD(host::GuiRecord, magic, SEGUIRecord, magic);
  EXPECT_SAME_FIELD(host::GuiRecord, version, SEGUIRecord, version);
  EXPECT_SAME_FIELD(host::GuiRecord, dispatcher, SEGUIRecord, dispatcher);
  EXPECT_SAME_FIELD(host::GuiRecord, host_handle, SEGUIRecord, host_handle);
  EXPECT_SAME_FIELD(host::GuiRecord, object, SEGUIRecord, object);
  EXPECT_SAME_FIELD(host::GuiRecord, reserved, SEGUIRecord, reserved);

  // Equal totals are not enough here: if direction and datatype changed places in one declaration,
  // the size would stay the same and only the two offset checks would fail.
  EXPECT_EQ(sizeof(host::PinProperties), sizeof(SEPinProperties));
  EXPECT_SAME_FIELD(host::PinProperties, variable, SEPinProperties, variable);
  EXPECT_SAME_FIELD(host::PinProperties, direction, SEPinProperties, direction);
  EXPECT_SAME_FIELD(host::PinProperties, datatype, SEPinProperties, datatype);
  EXPECT_SAME_FIELD(host::PinProperties, name, SEPinProperties, name);
  EXPECT_SAME_FIELD(host::PinProperties, default_value, SEPinProperties, default_value);
  EXPECT_SAME_FIELD(host::PinProperties, list, SEPinProperties, list);
  EXPECT_SAME_FIELD(host::PinProperties, flags, SEPinProperties, flags);
  EXPECT_SAME_FIELD(host::PinProperties, spare, SEPinProperties, spare);

  EXPECT_EQ(sizeof(host::ProcessRecord), sizeof(SEProcessRecord));
  EXPECT_SAME_FIELD(host::ProcessRecord, function, SEProcessRecord, function);
  EXPECT_SAME_FIELD(host::ProcessRecord, word1, SEProcessRecord, word1);
  EXPECT_SAME_FIELD(host::ProcessRecord, word2, SEProcessRecord, word2);

  // The record field should be a pointer on both sides or on neither: the two would be the same
  // size on a 32-bit target and differ on a 64-bit one.
  EXPECT_EQ(sizeof(host::ProcessInfo), sizeof(SEProcessInfo));
  EXPECT_SAME_FIELD(host::ProcessInfo, one, SEProcessInfo, one);
  EXPECT_SAME_FIELD(host::ProcessInfo, size, SEProcessInfo, size);
  EXPECT_SAME_FIELD(host::ProcessInfo, record, SEProcessInfo, record);
  EXPECT_SAME_FIELD(host::ProcessInfo, reserved, SEProcessInfo, reserved);

  EXPECT_EQ(sizeof(host::Event), sizeof(SEEvent));
  EXPECT_SAME_FIELD(host::Event, time_stamp, SEEvent, time_stamp);
  EXPECT_SAME_FIELD(host::Event, type, SEEvent, type);
  EXPECT_SAME_FIELD(host::Event, param1, SEEvent, param1);
  EXPECT_SAME_FIELD(host::Event, param2, SEEvent, param2);
  EXPECT_SAME_FIELD(host::Event, param3, SEEvent, param3);
}

// A name without a qualifier is the plug-in's constant, and host:: selects the host's constant of
// the same name. Dropping the qualifier by mistake would compare a constant with itself and pass
// for any value.
TEST(Se2Layout, ConstantsAgree) {
  const struct {
    const char* name;
    // Brace initialization refuses narrowing, so a constant that does not fit in int32_t stops the
    // build instead of being cut to a matching value.
    int32_t hostValue;
    int32_t pluginValue;
  } pairs[] = {
      {"module magic", host::MODULE_MAGIC, SE_MODULE_MAGIC},
      {"gui magic", host::GUI_MAGIC, SE_GUI_MAGIC},
      {"version", host::RECORD_VERSION, SE_RECORD_VERSION},
      {"type module", host::TYPE_MODULE, SE_TYPE_MODULE},
      {"type gui", host::TYPE_GUI, SE_TYPE_GUI},
      {"MD_OPEN", host::MD_OPEN, MD_OPEN},
      {"MD_CLOSE", host::MD_CLOSE, MD_CLOSE},
      {"MD_SET_SAMPLE_RATE", host::MD_SET_SAMPLE_RATE, MD_SET_SAMPLE_RATE},
      {"MD_SET_BUFFER_SIZE", host::MD_SET_BUFFER_SIZE, MD_SET_BUFFER_SIZE},
      {"MD_PIN_PROPERTIES", host::MD_PIN_PROPERTIES, MD_PIN_PROPERTIES},
      {"MD_ADD_EVENT", host::MD_ADD_EVENT, MD_ADD_EVENT},
      {"MD_RESUME", host::MD_RESUME, MD_RESUME},
      {"MD_EVENTS_EMPTY", host::MD_EVENTS_EMPTY, MD_EVENTS_EMPTY},
      {"MD_OPCODE_12", host::MD_OPCODE_12, MD_OPCODE_12},
      {"MD_PROCESS_INFO", host::MD_PROCESS_INFO, MD_PROCESS_INFO},
      {"HC_SAMPLE_TIME", host::HC_SAMPLE_TIME, HC_SAMPLE_TIME},
      {"HC_SEND_MIDI", host::HC_SEND_MIDI, HC_SEND_MIDI},
      {"HC_PIN_BUFFER", host::HC_PIN_BUFFER, HC_PIN_BUFFER},
      {"HC_SLEEP", host::HC_SLEEP, HC_SLEEP},
      {"HC_PIN_COUNT", host::HC_PIN_COUNT, HC_PIN_COUNT},
      {"HC_PROCESS_CHANGED", host::HC_PROCESS_CHANGED, HC_PROCESS_CHANGED},
      {"HC_HOST_VERSION", host::HC_HOST_VERSION, HC_HOST_VERSION},
      {"ET_PIN_STATUS", host::ET_PIN_STATUS, ET_PIN_STATUS},
      {"ET_MIDI", host::ET_MIDI, ET_MIDI},
      {"ET_CALL_FUNCTION", host::ET_CALL_FUNCTION, ET_CALL_FUNCTION},
      {"DT_LIST", host::DT_LIST, DT_LIST},
      {"DT_TEXT", host::DT_TEXT, DT_TEXT},
      {"DT_MIDI", host::DT_MIDI, DT_MIDI},
      {"DT_BOOL", host::DT_BOOL, DT_BOOL},
      {"DT_FSAMPLE", host::DT_FSAMPLE, DT_FSAMPLE},
      {"DT_FLOAT", host::DT_FLOAT, DT_FLOAT},
      {"DR_IN", host::DR_IN, DR_IN},
      {"DR_OUT", host::DR_OUT, DR_OUT},
      {"ST_STATIC", host::ST_STATIC, ST_STATIC},
      {"ST_ONE_CHANGE", host::ST_ONE_CHANGE, ST_ONE_CHANGE},
      {"ST_STREAMING", host::ST_STREAMING, ST_STREAMING},
      {"IO_REPEAT_LAST", host::IO_REPEAT_LAST, IO_REPEAT_LAST},
      {"IO_PRIVATE", host::IO_PRIVATE, IO_PRIVATE},
      {"IO_UI_COMMUNICATION", host::IO_UI_COMMUNICATION, IO_UI_COMMUNICATION},
      {"IO_UI_WITH_PIN", host::IO_UI_WITH_PIN, IO_UI_WITH_PIN},
      {"IO_PATCH_STORE", host::IO_PATCH_STORE, IO_PATCH_STORE},
  };
  // The name is streamed into the failure because the line is the same for every pair and could
  // not tell them apart.
  for (const auto& p : pairs) EXPECT_EQ(p.hostValue, p.pluginValue) << p.name;
}
