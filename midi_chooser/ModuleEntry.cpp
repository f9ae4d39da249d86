// The library's exports: what the host looks up by name after loading the
// file. Plain C functions with undecorated names and the default calling
// convention.

#include <cstdint>
#include <new>

#include "GuiModule.h"
#include "Module.h"
#include "se_sdk2/SEAssert.h"
#include "se_sdk2/SERecords.h"

#ifdef _WIN32
#include <windows.h>
#define CHOOSER_EXPORT extern "C" __declspec(dllexport)
#else
#define CHOOSER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

const char kName[] = "QZ_Midi_Vannuk";
const char kId[] = "Midi_Vannuk_QZ2005";
const char kAbout[] =
    "Midi Multi-Vannuk Output\n"
    "Ver:2.90 Copyright the Tamsorel developers\n"
    "\n"
    "Choose which Midi input to route to the Output\n"
    "Option to transmit All Midi data or just one Midi Channel\n"
    "\n"
    "Free to use in any patch or product, for any purpose. Provided as is, without warranty of any "
    "kind.";

// Bits 0x40, 0x80 and 0x800: what the host is to know about the module.
constexpr int32_t kModuleFlags = 0x8C0;

}  // namespace

// [host, any thread, one call at a time] Describes module type index. Only
// the name, id, about and flags words are written.
CHOOSER_EXPORT int32_t getModuleProperties(int32_t index, SEModuleProperties* props) {
  if (index != 0 || props == nullptr) return 0;
  props->name = kName;
  props->id = kId;
  props->about = kAbout;
  props->flags = kModuleFlags;
  return 1;
}

// [host, any thread, one call at a time] Creates a processing object (type 1)
// or a GUI object (type 2) of module type index and answers the address of
// its record, or null.
CHOOSER_EXPORT void* makeModule(int32_t index, int32_t type, SEHostCallback callback,
                                int32_t host_handle) {
  if (index != 0) return nullptr;
  if (type == SE_TYPE_MODULE) {
    Module* module = new (std::nothrow) Module(callback, host_handle);
    return module == nullptr ? nullptr : module->Record();
  }
  if (type == SE_TYPE_GUI) {
    GuiModule* gui = new (std::nothrow) GuiModule(callback, host_handle);
    return gui == nullptr ? nullptr : gui->Record();
  }
  return nullptr;
}

// [any thread] For tests: how many interface contract checks have failed in
// this library since it was loaded, and the text of the latest one. A host
// has no use for it; breaches are otherwise silent.
CHOOSER_EXPORT int32_t chooserAssertionFailures(const char** last_text) {
  return SEAssertionFailures(last_text);
}

#ifdef _WIN32
// Nothing to set up or tear down on load, unload or thread notifications.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
