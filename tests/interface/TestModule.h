// A small module derived from the base and a recording fake host, shared by
// the base's unit tests. The host answers the calls the base makes and logs
// both its calls and what the module sees, in order, as short texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interface/SE1Module_base.h"

struct HostCall {
    int32_t opcode;
    int32_t index;
    int32_t value;
    void* ptr;
};

struct FakeHost {
    uint32_t sample_time = 0;   // answer to HC_SAMPLE_TIME
    intptr_t pin_count = 0;     // answer to HC_PIN_COUNT
    float pin_buffers[32][4] = {};  // HC_PIN_BUFFER answers &pin_buffers[index]
    const char* pin_text = "host text";  // stored by HC_FETCH_PIN_TEXT into the pin's variable
    std::vector<HostCall> calls;
    std::vector<std::string> log;  // what the module saw, in order
    int handled = 0;  // pin changes and MIDI messages the module received
    bool destroyed = false;
    int closes = 0;

    static intptr_t Callback(SE1Descriptor* descriptor, int32_t opcode, int32_t index, int32_t value,
                             void* ptr, float opt);
};

class TestModule : public SE1Module_base {
public:
    explicit TestModule(FakeHost& host, bool withCallback = true)
        : SE1Module_base(withCallback ? &FakeHost::Callback : nullptr), m_host(host) {
        SetProcessFunction(static_cast<ProcessFunction>(&TestModule::ProcessA));
    }
    ~TestModule() override { m_host.destroyed = true; }

    // Pins this module describes; a pin with a null value address keeps its value itself.
    void Describe(int32_t datatype, void* valueAddress = nullptr, int32_t flags = 0) {
        SE1PinProperties p;
        std::memset(&p, 0, sizeof p);
        p.value_address = valueAddress;
        p.direction = DR_IN;
        p.datatype = datatype;
        p.name = "pin";
        p.flags = flags;
        m_described.push_back(p);
    }

    bool QueryPinProperties(int32_t index, SE1PinProperties* properties) override {
        m_host.log.push_back("query " + std::to_string(index));
        if (index < 0 || index >= static_cast<int32_t>(m_described.size())) return false;
        *properties = m_described[static_cast<size_t>(index)];
        return true;
    }

    bool QueryModuleProperties(SE1ModuleProperties* properties) override {
        if (!m_has_identity) return false;
        properties->name = "Test";
        properties->unique_id = "test module";
        properties->about = "about";
        properties->flags = 0x200;
        return true;
    }

    void OnPinStatus(SE1Pin* pin) override {
        ++m_host.handled;
        if (m_quiet) return;
        m_host.log.push_back("pin " + std::to_string(pin->m_index) + " status " +
                             std::to_string(pin->m_status) + " @" + std::to_string(SampleClock()));
    }

    void OnMidi(uint32_t timeStamp, int32_t message, int16_t value) override {
        ++m_host.handled;
        if (message == kSwitchMessage) {
            SetProcessFunction(static_cast<ProcessFunction>(&TestModule::ProcessB));
        }
        if (m_quiet) return;
        m_host.log.push_back("midi " + std::to_string(message) + " " + std::to_string(value) + " t" +
                             std::to_string(timeStamp) + " @" + std::to_string(SampleClock()));
    }

    void Close() override { ++m_host.closes; }

    void ProcessA(int32_t offset, int32_t frames) { Piece("A", offset, frames); }
    void ProcessB(int32_t offset, int32_t frames) { Piece("B", offset, frames); }

    // The queued stamps, head first.
    std::vector<uint32_t> QueuedStamps() const {
        std::vector<uint32_t> stamps;
        for (const SE1Event* e = m_events; e != nullptr; e = e->next) stamps.push_back(e->time_stamp);
        return stamps;
    }

    void QueueMidi(uint32_t stamp, int32_t message, int32_t value = 0) {
        SE1HostEvent e{stamp, EK_MIDI, message, value, 0};
        Dispatch(MD_ADD_EVENT, 0, 0, &e, 0.0f);
    }
    void QueuePinStatus(uint32_t stamp, int32_t pin, int32_t status, int32_t value) {
        SE1HostEvent e{stamp, EK_PIN_STATUS, status, value, pin};
        Dispatch(MD_ADD_EVENT, 0, 0, &e, 0.0f);
    }

    FakeHost& Host() { return m_host; }

    static constexpr int32_t kSwitchMessage = 0x7777;

    bool m_quiet = false;  // log nothing (for tests that count allocations)
    bool m_has_identity = false;
    int32_t m_frames_processed = 0;

private:
    void Piece(const char* name, int32_t offset, int32_t frames) {
        m_frames_processed += frames;
        if (m_quiet) return;
        m_host.log.push_back(std::string(name) + " " + std::to_string(offset) + "+" +
                             std::to_string(frames) + " @" + std::to_string(SampleClock()));
    }

    FakeHost& m_host;
    std::vector<SE1PinProperties> m_described;
};

inline intptr_t FakeHost::Callback(SE1Descriptor* descriptor, int32_t opcode, int32_t index,
                                   int32_t value, void* ptr, float) {
    auto* module = static_cast<TestModule*>(static_cast<SE1Module_base*>(descriptor->object));
    FakeHost& host = module->Host();
    host.calls.push_back({opcode, index, value, ptr});
    switch (opcode) {
    case HC_SAMPLE_TIME:
        return static_cast<intptr_t>(host.sample_time);
    case HC_PIN_COUNT:
        return host.pin_count;
    case HC_PIN_BUFFER:
        return index >= 0 && index < 32 ? reinterpret_cast<intptr_t>(&host.pin_buffers[index][0]) : 0;
    case HC_FETCH_PIN_TEXT: {
        // The host keeps the pin variable's address from the pin description.
        SE1Pin* pin = module->PinAt(index);
        if (pin != nullptr && pin->m_value != nullptr) {
            std::memcpy(pin->m_value, &host.pin_text, sizeof host.pin_text);
        }
        return 0;
    }
    default:
        return 0;
    }
}
