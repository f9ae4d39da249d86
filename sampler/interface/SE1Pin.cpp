#include "interface/SE1Pin.h"

#include <cstring>

#include "interface/SE1Module_base.h"

void SE1Pin::Setup(SE1Module_base* module, int32_t index, int32_t datatype, void* valueAddress) {
    m_module = module;
    m_index = index;
    m_datatype = datatype;
    m_status = ST_STATIC;
    if (valueAddress != nullptr) {
        m_value = valueAddress;
        std::memset(m_storage, 0, sizeof m_storage);
        return;
    }
    switch (datatype) {
    case DT_LIST: {
        const int16_t zero = 0;
        std::memcpy(m_storage, &zero, sizeof zero);
        m_value = m_storage;
        break;
    }
    case DT_BOOL:
        m_storage[0] = 0;
        m_value = m_storage;
        break;
    case DT_FSAMPLE: {
        // The pin holds its own buffer address, which the host gives once.
        void* buffer = nullptr;
        if (module != nullptr) {
            buffer = reinterpret_cast<void*>(module->CallHost(HC_PIN_BUFFER, index));
        }
        std::memcpy(m_storage, &buffer, sizeof buffer);
        m_value = m_storage;
        break;
    }
    case DT_FLOAT: {
        const float zero = 0.0f;
        std::memcpy(m_storage, &zero, sizeof zero);
        m_value = m_storage;
        break;
    }
    default:
        // Text and MIDI pins carry no value of their own.
        m_value = nullptr;
        break;
    }
}

void SE1Pin::OnStatus(int32_t status, int32_t value) {
    if (m_module == nullptr) return;
    m_status = status;
    switch (m_datatype) {
    case DT_LIST:
        if (m_value != nullptr) {
            const uint16_t low = static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
            std::memcpy(m_value, &low, sizeof low);
        }
        break;
    case DT_BOOL:
        if (m_value != nullptr) *static_cast<uint8_t*>(m_value) = value != 0 ? 1 : 0;
        break;
    case DT_FLOAT:
        // The host sends the float's bit pattern in the integer.
        if (m_value != nullptr) std::memcpy(m_value, &value, sizeof value);
        break;
    case DT_TEXT:
        // The host writes the address of the pin's current text into the
        // pin's variable itself.
        m_module->CallHost(HC_FETCH_PIN_TEXT, m_index, value);
        break;
    default:
        break;
    }
    m_module->OnPinStatus(this);
    if (status == ST_ONE_CHANGE) m_status = ST_STATIC;
}

void SE1Pin::SendStatus(uint32_t sampleClock, int32_t status) {
    if (m_module == nullptr) return;
    m_module->CallHost(HC_SEND_PIN_STATUS, m_index, status,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(sampleClock)));
}
