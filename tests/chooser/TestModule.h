// A small module on the second-generation base, driven through the host
// library: its pin table is whatever the test gives, and it remembers what
// reached its hooks.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "se2/Se2Abi.h"
#include "se2/Se2Host.h"
#include "se_sdk2/SEModule_base.h"

namespace chooser_test {

class TestModule : public SEModule_base {
 public:
  TestModule(SEHostCallback callback, int32_t handle, std::vector<SEPinProperties> table)
      : SEModule_base(callback, handle), table(std::move(table)) {}

  bool QueryPinProperties(int32_t index, SEPinProperties* properties) override {
    queried.push_back(index);
    if (index < 0 || index >= static_cast<int32_t>(table.size())) return false;
    *properties = table[static_cast<size_t>(index)];
    return true;
  }
  void OnPinStatus(SEPin* pin) override { statuses.emplace_back(pin->Index(), pin->Status()); }
  void OnMidi(uint32_t clock, int32_t message, int16_t input) override {
    midi.emplace_back(clock, message, input);
  }
  void OnResume() override { calls.push_back(-1); }
  void OnResumeIndex(int32_t index) override { calls.push_back(index); }
  void OnOpcode12(int32_t value, int32_t index, void* ptr) override {
    opcode12 = std::make_tuple(value, index, ptr);
  }

  std::vector<SEPinProperties> table;
  std::vector<int32_t> queried;
  std::vector<std::pair<int32_t, int32_t>> statuses;  // (pin, status seen in the handler)
  std::vector<std::tuple<uint32_t, int32_t, int16_t>> midi;
  std::vector<int32_t> calls;  // -1 for OnResume, else OnResumeIndex's index
  std::tuple<int32_t, int32_t, void*> opcode12{0, 0, nullptr};
};

// The table the next makeTestModule call builds its module with.
inline std::vector<SEPinProperties>& nextTable() {
  static std::vector<SEPinProperties> table;
  return table;
}

// A makeModule for the host library: the host's callback type and the
// plug-in's differ only in the record type they name.
inline void* makeTestModule(int32_t index, int32_t type, tamsorel::se2::HostCallback callback,
                            int32_t handle) {
  if (index != 0 || type != SE_TYPE_MODULE) return nullptr;
  auto* module = new TestModule(reinterpret_cast<SEHostCallback>(callback), handle, nextTable());
  return module->Record();
}

inline TestModule* moduleOf(const tamsorel::Se2Host& host) {
  return static_cast<TestModule*>(static_cast<SEModule_base*>(host.record()->object));
}

inline SEPinProperties pin(int32_t datatype, int32_t direction = DR_IN, int32_t flags = 0,
                           void* variable = nullptr, const char* name = "pin") {
  SEPinProperties p{};
  p.variable = variable;
  p.direction = direction;
  p.datatype = datatype;
  p.name = name;
  p.flags = flags;
  return p;
}

}  // namespace chooser_test
