#include "interface/SE1Module_base.h"

#include <cstring>
#include <initializer_list>
#include <new>

namespace {
// Stamps compared as a signed 32-bit distance, as the block loop measures
// them, so events either side of the clock's wrap keep their time order.
bool StampedAtOrBefore(uint32_t stamp, uint32_t other) {
    return static_cast<int32_t>(other - stamp) >= 0;
}
}  // namespace

SE1Module_base::SE1Module_base(SE1HostCallback callback)
    : m_callback(callback), m_process(&SE1Module_base::ProcessNothing) {
    // The host may read any word of the record, so everything not set below is 0.
    std::memset(&m_descriptor, 0, sizeof m_descriptor);
    m_descriptor.magic = SE1_DESCRIPTOR_MAGIC;
    m_descriptor.dispatcher = &SE1DispatcherEntry;
    m_descriptor.object = this;
    m_descriptor.word_40 = 1;
    m_descriptor.process = &SE1ProcessEntry;
}

SE1Module_base::~SE1Module_base() {
    delete[] m_pins;
    for (SE1Event* list : {m_events, m_free_events}) {
        while (list != nullptr) {
            SE1Event* next = list->next;
            delete list;
            list = next;
        }
    }
}

void SE1Module_base::OnPinStatus(SE1Pin*) {}

void SE1Module_base::ProcessBlock(int32_t bufferOffset, int32_t sampleFrames) {
    // Nothing to produce: running no piece also keeps events for later blocks
    // (a count of 0 would otherwise deliver every queued event at once).
    if (sampleFrames <= 0) return;

    uint32_t clock = m_sample_clock;
    const uint32_t end = clock + static_cast<uint32_t>(sampleFrames);
    int32_t remaining = sampleFrames;
    int32_t offset = bufferOffset;

    while (m_events != nullptr) {
        SE1Event* event = m_events;
        // Samples before the event's stamp still to run in this block; an
        // event stamped before the clock is due at once. The distance is a
        // signed 32-bit difference, so a stamp just past the clock's wrap
        // counts as ahead and one just before it as late.
        const int32_t distance = static_cast<int32_t>(event->time_stamp - clock);
        const uint32_t ahead = distance > 0 ? static_cast<uint32_t>(distance) : 0u;
        const int32_t piece =
            ahead < static_cast<uint32_t>(remaining) ? static_cast<int32_t>(ahead) : remaining;
        if (piece > 0) {
            (this->*m_process)(offset, piece);
            clock += static_cast<uint32_t>(piece);
            m_sample_clock = clock;
            remaining -= piece;
            if (remaining == 0) return;  // the event belongs to a later block
            offset += piece;
        }
        m_events = event->next;
        if (m_events == nullptr) m_last_event = nullptr;
        event->next = nullptr;
        OnEvent(event);
        // Kept for reuse rather than freed: the audio thread never frees memory.
        event->next = m_free_events;
        m_free_events = event;
    }

    (this->*m_process)(offset, remaining);
    m_sample_clock = end;
}

int32_t SE1Module_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
    switch (opcode) {
    case MD_OPEN:
        Open();
        return 0;
    case MD_CLOSE:
        Close();
        return 0;
    case MD_SET_SAMPLE_RATE:
        SetSampleRate(opt);
        return 0;
    case MD_SET_BUFFER_SIZE:
        SetBlockSize(value);
        return 0;
    case MD_OPCODE_4:
        return OnOpcode4(ptr) ? 1 : 0;
    case MD_OPCODE_5:
        return OnOpcode5(ptr) ? 1 : 0;
    case MD_PIN_PROPERTIES:
        // No record to fill is no pin; a module's answer must not write through null.
        if (ptr == nullptr) return 0;
        return QueryPinProperties(index, static_cast<SE1PinProperties*>(ptr)) ? 1 : 0;
    case MD_ADD_EVENT:
        AddHostEvent(static_cast<const SE1HostEvent*>(ptr));
        return 0;
    case MD_RESUME:
        OnResume();
        return 0;
    case MD_MODULE_PROPERTIES:
        if (ptr == nullptr) return 0;
        return QueryModuleProperties(static_cast<SE1ModuleProperties*>(ptr)) ? 1 : 0;
    case MD_EVENTS_EMPTY:
        return m_events == nullptr ? 1 : 0;
    case MD_VERSION:
        return SE1_INTERFACE_VERSION;
    default:
        return 0;
    }
}

void SE1Module_base::Open() {
    m_sample_clock = static_cast<uint32_t>(CallHost(HC_SAMPLE_TIME));

    // A second open starts from fresh pins instead of leaking the first ones.
    delete[] m_pins;
    m_pins = nullptr;
    m_pin_count = 0;

    const int64_t hostCount = static_cast<int64_t>(CallHost(HC_PIN_COUNT));
    if (hostCount <= 0) return;
    const int32_t count = hostCount > INT32_MAX ? INT32_MAX : static_cast<int32_t>(hostCount);
    SE1Pin* pins = new (std::nothrow) SE1Pin[static_cast<size_t>(count)];
    if (pins == nullptr) return;  // no pins: pin events are ignored
    m_pins = pins;
    m_pin_count = count;

    SE1PinProperties properties;
    int32_t described = 0;
    while (described < count) {
        // The answer writes only the fields that apply to the pin.
        std::memset(&properties, 0, sizeof properties);
        if (!QueryPinProperties(described, &properties)) break;
        m_pins[described].Setup(this, described, properties.datatype, properties.value_address);
        ++described;
    }
    if (described == 0 || described == count) return;

    std::memset(&properties, 0, sizeof properties);
    if (!QueryPinProperties(described - 1, &properties)) return;
    if ((properties.flags & IO_REPEAT_LAST) == 0) return;
    // Repeated pins have no module variable: each holds its value itself.
    for (int32_t i = described; i < count; ++i) {
        m_pins[i].Setup(this, i, properties.datatype, nullptr);
    }
}

void SE1Module_base::Close() {}

void SE1Module_base::SetSampleRate(float sampleRate) { m_sample_rate = sampleRate; }

void SE1Module_base::SetBlockSize(int32_t blockSize) { m_block_size = blockSize; }

float SE1Module_base::SampleRate() { return m_sample_rate; }

int32_t SE1Module_base::BlockSize() { return m_block_size; }

void SE1Module_base::OnEvent(SE1Event* event) {
    if (event == nullptr) return;
    switch (event->kind) {
    case EK_PIN_STATUS: {
        SE1Pin* pin = PinAt(event->extra);
        if (pin != nullptr && pin->IsBound()) pin->OnStatus(event->data1, event->data2);
        break;
    }
    case EK_MIDI: {
        const int32_t low = event->data2 & 0xFFFF;
        OnMidi(event->time_stamp, event->data1, static_cast<int16_t>(low >= 0x8000 ? low - 0x10000 : low));
        break;
    }
    default:
        break;
    }
}

bool SE1Module_base::QueryModuleProperties(SE1ModuleProperties*) { return false; }

bool SE1Module_base::QueryPinProperties(int32_t, SE1PinProperties*) { return false; }

bool SE1Module_base::OnOpcode5(void*) { return false; }

bool SE1Module_base::OnOpcode4(void*) { return false; }

void SE1Module_base::OnResume() {
    m_sample_clock = static_cast<uint32_t>(CallHost(HC_SAMPLE_TIME));
    // The list is sorted, so the events stamped before the clock are its head;
    // moving them all to the clock keeps it sorted.
    for (SE1Event* event = m_events; event != nullptr && !StampedAtOrBefore(m_sample_clock, event->time_stamp);
         event = event->next) {
        event->time_stamp = m_sample_clock;
    }
}

void SE1Module_base::OnMidi(uint32_t, int32_t, int16_t) {}

intptr_t SE1Module_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    if (m_callback == nullptr) return 0;
    return m_callback(&m_descriptor, opcode, index, value, ptr, opt);
}

SE1Pin* SE1Module_base::PinAt(int32_t index) {
    if (m_pins == nullptr || index < 0 || index >= m_pin_count) return nullptr;
    return &m_pins[index];
}

void SE1Module_base::SetProcessFunction(ProcessFunction function) {
    m_process = function != nullptr ? function : &SE1Module_base::ProcessNothing;
}

void SE1Module_base::AddEvent(SE1Event* event) {
    if (event == nullptr) return;
    // Past every event stamped at or before this one, so equal stamps keep
    // the order in which they arrived. The list is sorted, so an event stamped
    // at or after the last one belongs at the end: hosts send events in time
    // order, and a block of many of them costs one step each, not a walk.
    if (m_last_event == nullptr || StampedAtOrBefore(m_last_event->time_stamp, event->time_stamp)) {
        event->next = nullptr;
        if (m_last_event == nullptr) {
            m_events = event;
        } else {
            m_last_event->next = event;
        }
        m_last_event = event;
        return;
    }
    SE1Event** link = &m_events;
    while (*link != nullptr && StampedAtOrBefore((*link)->time_stamp, event->time_stamp)) link = &(*link)->next;
    event->next = *link;
    *link = event;
}

void SE1Module_base::ProcessNothing(int32_t, int32_t) {}

void SE1Module_base::AddHostEvent(const SE1HostEvent* hostEvent) {
    if (hostEvent == nullptr) return;
    SE1Event* event = m_free_events;
    if (event != nullptr) {
        m_free_events = event->next;
    } else {
        event = new (std::nothrow) SE1Event;
        if (event == nullptr) return;  // dropped; nothing else changes
    }
    event->time_stamp = hostEvent->time_stamp;
    event->kind = hostEvent->kind;
    event->data1 = hostEvent->data1;
    event->data2 = hostEvent->data2;
    event->extra = hostEvent->extra;
    event->next = nullptr;
    AddEvent(event);
}

// Both entries keep exceptions from crossing into the host: a failed call
// answers 0 (the host sees "nothing done") instead of unwinding through its frames.

extern "C" int32_t SE1DispatcherEntry(SE1Descriptor* descriptor, int32_t opcode, int32_t index,
                                      int32_t value, void* ptr, float opt) {
    if (descriptor == nullptr || descriptor->object == nullptr) return 0;
    SE1Module_base* module = static_cast<SE1Module_base*>(descriptor->object);
    if (opcode == MD_CLOSE) {
        try {
            module->Dispatch(MD_CLOSE, index, value, ptr, opt);
        } catch (...) {
            // The instance goes away all the same.
        }
        delete module;
        return 1;
    }
    try {
        return module->Dispatch(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

extern "C" void SE1ProcessEntry(SE1Descriptor* descriptor, int32_t bufferOffset,
                                int32_t sampleFrames) {
    if (descriptor == nullptr || descriptor->object == nullptr) return;
    try {
        static_cast<SE1Module_base*>(descriptor->object)->ProcessBlock(bufferOffset, sampleFrames);
    } catch (...) {
    }
}
