#include "SEModule_base.h"

#include <cstring>
#include <new>

#include "SEAssert.h"

namespace {

// [host, one call per object at a time]
intptr_t DispatcherEntry(SEModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                         void* ptr, float opt) {
  return static_cast<SEModule_base*>(record->object)->Dispatch(opcode, index, value, ptr, opt);
}

// [audio thread]
void EventEntry(void* object, SEEvent* e) {
  if (e == nullptr) return;
  static_cast<SEModule_base*>(object)->OnEvent(e);
}

}  // namespace

SEModule_base::SEModule_base(SEHostCallback callback, int32_t host_handle)
    : m_callback(callback),
      m_record(),
      m_sample_rate(44100.0f),
      m_block_size(1024),
      m_pins(nullptr),
      m_process{&SEModule_base::DefaultProcess, 0, 0},
      m_pin_count(0),
      m_process_info{1, static_cast<int32_t>(sizeof(SEProcessRecord)), &m_process, 0} {
  std::memset(&m_record, 0, sizeof m_record);
  m_record.magic = SE_MODULE_MAGIC;
  m_record.version = SE_RECORD_VERSION;
  m_record.host_handle = host_handle;
  m_record.object = this;
  m_record.dispatcher = &DispatcherEntry;
  m_record.process = m_process.function;
  m_record.event = &EventEntry;
}

SEModule_base::~SEModule_base() { FreePins(); }

void SEModule_base::FreePins() {
  delete[] m_pins;
  m_pins = nullptr;
  m_pin_count = 0;
}

void SEModule_base::DefaultProcess(void*, int32_t, int32_t) {}

SEPin* SEModule_base::PinAt(int32_t index) {
  if (!SE_ASSERT(m_pins != 0)) return nullptr;
  if (index < 0 || index >= m_pin_count) return nullptr;
  return &m_pins[index];
}

bool SEModule_base::TakesPin(const SEPinProperties& properties) {
  return (properties.flags & IO_UI_COMMUNICATION) == 0 || (properties.flags & IO_UI_WITH_PIN) != 0;
}

void SEModule_base::Open() {
  // A second open starts over rather than leaking the first set of pins.
  FreePins();
  const int64_t count = CallHost(HC_PIN_COUNT);
  if (count <= 0 || count > INT32_MAX) return;
  m_pins = new (std::nothrow) SEPin[static_cast<size_t>(count)];
  if (m_pins == nullptr) return;
  m_pin_count = static_cast<int32_t>(count);

  SEPinProperties properties;
  int32_t pin = 0;
  int32_t description = 0;
  for (;;) {
    std::memset(&properties, 0, sizeof properties);
    if (!QueryPinProperties(description, &properties)) break;
    // Asked before this test, so one description more than there are pins
    // is requested when the host's count runs out first.
    if (pin >= m_pin_count) break;
    if (TakesPin(properties)) {
      m_pins[pin].Setup(this, pin, properties.datatype, properties.variable);
      ++pin;
    }
    ++description;
  }
  if (description == 0) return;

  // The last description walked may repeat to fill the host's count; the
  // copies share its type but each has its own storage.
  std::memset(&properties, 0, sizeof properties);
  if (!QueryPinProperties(description - 1, &properties)) return;
  if (!TakesPin(properties) || (properties.flags & IO_REPEAT_LAST) == 0) return;
  for (; pin < m_pin_count; ++pin) m_pins[pin].Setup(this, pin, properties.datatype, nullptr);
}

void SEModule_base::OnEvent(SEEvent* e) {
  if (!SE_ASSERT(e->time_stamp == SampleClock())) return;
  switch (e->type) {
    case ET_PIN_STATUS: {
      // A host naming a pin the module does not have is ignored.
      const int64_t index = e->param3;
      if (index < INT32_MIN || index > INT32_MAX) return;
      SEPin* pin = PinAt(static_cast<int32_t>(index));
      if (pin != nullptr) pin->OnStatus(e->param1);
      break;
    }
    case ET_MIDI:
      OnMidi(e->time_stamp, e->param1,
             static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(e->param2) & 0xFFFFu)));
      break;
    case ET_CALL_FUNCTION: {
      SEEventFunction function = reinterpret_cast<SEEventFunction>(e->param3);
      if (function != nullptr) function(this);
      break;
    }
    default:
      break;
  }
}

void SEModule_base::SetProcessFunction(const SEProcessRecord& process) {
  if (process.function == m_process.function && process.word1 == m_process.word1 &&
      process.word2 == m_process.word2) {
    return;
  }
  m_process = process;
  m_record.process = m_process.function;
  CallHost(HC_PROCESS_CHANGED);
}

intptr_t SEModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  // Unsigned, so that negative opcodes land with every other unknown one.
  switch (static_cast<uint32_t>(opcode)) {
    case MD_OPEN:
      Open();
      return 0;
    case MD_CLOSE:
      Close();
      delete this;
      return 1;
    case MD_SET_SAMPLE_RATE:
      SetSampleRate(opt);
      return 0;
    case MD_SET_BUFFER_SIZE:
      SetBlockSize(value);
      return 0;
    case MD_PIN_PROPERTIES: {
      if (!SE_ASSERT(ptr != 0)) return 0;
      const bool described = QueryPinProperties(index, static_cast<SEPinProperties*>(ptr));
      // A pin stored with the patch must be one the user cannot wire: private,
      // an output, or the GUI's. A table that breaks this is a fault of the
      // module, and the host is not told about such a pin. The expression is
      // kept on one line, spelled as it is, because its text is the report.
      // clang-format off
      if (!SE_ASSERT((((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((SEPinProperties*)ptr)->flags & IO_PRIVATE) != 0 || ((SEPinProperties*)ptr)->direction == DR_OUT || ( ( (SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0)) {
        return 0;
      }
      // clang-format on
      return described ? 1 : 0;
    }
    case MD_ADD_EVENT:
    case MD_EVENTS_EMPTY:
      // The host queues and orders events itself in this generation; these
      // opcodes belong to the older interface.
      (void)SE_ASSERT(false);
      return 0;
    case MD_RESUME:
      OnResume();
      if (index > 0) OnResumeIndex(index);
      return 0;
    case MD_OPCODE_12:
      OnOpcode12(value, index, ptr);
      return 0;
    case MD_PROCESS_INFO:
      // Filled again on every request, as the host may expect.
      m_process_info.one = 1;
      m_process_info.size = static_cast<int32_t>(sizeof(SEProcessRecord));
      m_process_info.record = &m_process;
      m_process_info.reserved = 0;
      return reinterpret_cast<intptr_t>(&m_process_info);
    default:
      return 0;
  }
}

void SEModule_base::OnPinStatus(SEPin*) {}
void SEModule_base::Close() {}
void SEModule_base::Reserved1() {}
void SEModule_base::SetSampleRate(float rate) { m_sample_rate = rate; }
void SEModule_base::SetBlockSize(int32_t size) { m_block_size = size; }
float SEModule_base::SampleRate() { return m_sample_rate; }
int32_t SEModule_base::BlockSize() { return m_block_size; }
bool SEModule_base::QueryPinProperties(int32_t, SEPinProperties*) { return false; }
int32_t SEModule_base::Reserved2() { return 0; }
int32_t SEModule_base::Reserved3() { return 0; }
void SEModule_base::OnResume() {}
void SEModule_base::OnResumeIndex(int32_t) {}
void SEModule_base::OnMidi(uint32_t, int32_t, int16_t) {}
void SEModule_base::OnOpcode12(int32_t, int32_t, void*) {}
