// The plug-in's one export. The host calls `main` once per placed module
// (and once per clone of a polyphonic voice) with its callback and keeps the
// descriptor it gets back. C++ reserves the name main for a program's entry,
// so the function has another name in the source and is exported as main:
// through an assembler label on ELF, through TamsorelII.def on Windows.
//
// This file is built into the plug-in only: a test executable has a main of
// its own.

#include <new>

#include "engine/SamplerModule.h"
#include "interface/SE1Records.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

extern "C" {

#ifdef _WIN32
SE1Descriptor* TamsorelMain(SE1HostCallback callback);
#else
__attribute__((visibility("default"))) SE1Descriptor* TamsorelMain(SE1HostCallback callback)
    __asm__("main");
#endif

// Creates one independent sampler instance; null when it cannot be made.
// [host, any thread, one call at a time]
SE1Descriptor* TamsorelMain(SE1HostCallback callback) {
    // No exception may cross into the host.
    try {
        SamplerModule* module = new (std::nothrow) SamplerModule(callback);
        return module != nullptr ? module->Descriptor() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

#ifdef _WIN32
// Loading and unloading need no work of the library's own.
// [host, loader thread]
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

}  // extern "C"
