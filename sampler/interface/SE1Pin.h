// One host pin of a first-generation module: where its value lives, the last
// status the host delivered, and how a host change is stored.
#pragma once

#include <cstdint>

class SE1Module_base;

class SE1Pin {
public:
    SE1Pin() = default;
    virtual ~SE1Pin() = default;
    SE1Pin(const SE1Pin&) = delete;
    SE1Pin& operator=(const SE1Pin&) = delete;

    // Binds the pin. With a value address the value lives in the module's
    // variable; otherwise in m_storage for the types that carry a value.
    // [host, any thread, one call at a time] (from the module's Open)
    void Setup(SE1Module_base* module, int32_t index, int32_t datatype, void* valueAddress);

    // Delivers a host change: stores status and value, tells the module,
    // then lets a one-off change fall back to ST_STATIC. [audio thread]
    void OnStatus(int32_t status, int32_t value);

    // Tells the host the pin's new status from sampleClock on. [audio thread]
    void SendStatus(uint32_t sampleClock, int32_t status);

    // False until Setup: pins past the described ones that do not repeat.
    bool IsBound() const { return m_module != nullptr; }

    void* m_value = nullptr;              // the value: the module's variable, m_storage, or null (no value)
    SE1Module_base* m_module = nullptr;   // the owning module; null while unbound
    int32_t m_index = -1;                 // pin index
    int32_t m_status = 0;                 // last status from the host (ST_ constant)
    int32_t m_datatype = -1;              // DT_ constant; -1 while unbound
    // Value storage of the pin's own. An audio pin keeps its buffer address
    // here, so it is pointer-sized: 4 bytes on the 32-bit target, 8 on x86-64.
    alignas(void*) uint8_t m_storage[sizeof(void*)] = {};
};
