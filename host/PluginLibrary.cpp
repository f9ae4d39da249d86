/*
 * Opens a plug-in file through the system loader, works out from its exports which interface it
 * speaks, and owns the handle until it is unloaded. Each platform supplies the same three helpers,
 * openFile, closeFile and findSymbol, so the class itself has no platform code. A load first lets
 * go of the old library, then looks at the file's leading bytes, then calls the loader, then
 * checks the exports. The handle is stored only after the last check, so a failed load leaves the
 * object empty with its error text set.
 */
#include "PluginLibrary.h"

#include <cstring>
#include <fstream>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tamsorel {

namespace {

#ifdef _WIN32
// FormatMessageA allocates the text itself, so it is copied and then released with LocalFree. When
// there is no text, or trimming leaves nothing, the code number stands in, as in "error 126".
std::string lastErrorText() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result;
  if (length != 0 && text != nullptr) {
    result.assign(text, length);
    // System messages end in ".\r\n"; a one-line error reads better without.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.')) {
      result.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  if (result.empty()) result = "error " + std::to_string(code);
  return result;
}

void* openFile(const std::string& path, std::string& reason) {
  // No message boxes from the loader for a broken file: the caller reports.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(path.c_str());
  // Read straight after the failed load, because a later system call may replace the thread's last
  // error code.
  if (module == nullptr) reason = lastErrorText();
  SetErrorMode(oldMode);
  return reinterpret_cast<void*>(module);
}

void closeFile(void* handle) { FreeLibrary(reinterpret_cast<HMODULE>(handle)); }

void* findSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}
#else
void* openFile(const std::string& path, std::string& reason) {
  // RTLD_LOCAL: two plug-ins carry frameworks with the same symbol names and
  // must not bind to each other's.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message once it has been read, so it is called a single time and the
    // pointer kept.
    const char* text = dlerror();
    reason = text != nullptr ? text : "unknown error";
  }
  return handle;
}

void closeFile(void* handle) { dlclose(handle); }

void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
#endif

// The loader's own words for a file that is no library at all ("invalid ELF
// header", "Bad EXE format") tell a user little; the first bytes tell what
// the file is. Empty when it may be a library for this build.
std::string notALibrary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";  // the loader says why it cannot be opened
  char head[4] = {0, 0, 0, 0};
  in.read(head, sizeof head);
  // A file of fewer than four bytes never counts as ELF. The literal is split because E is a hex
  // digit and would otherwise be taken into the \x7F escape.
  const bool elf = in.gcount() == 4 && std::memcmp(head, "\x7F" "ELF", 4) == 0;
  const bool windows = in.gcount() >= 2 && head[0] == 'M' && head[1] == 'Z';
#ifdef _WIN32
  if (windows) return "";
  if (elf) return "it is a Linux shared object; this plughost.exe loads Windows DLLs (use the Linux build's plughost)";
  return "it is not a plug-in (not a DLL: a plug-in is a .dll file built for Windows)";
#else
  if (elf) return "";
  if (windows) return "it is a Windows DLL; this plughost loads Linux shared objects (use plughost.exe under wine)";
  return "it is not a plug-in (not a shared library: a plug-in is a .so file built for Linux)";
#endif
}

}  // namespace

const char* generationName(InterfaceGeneration generation) {
  switch (generation) {
    case InterfaceGeneration::First:
      return "first";
    case InterfaceGeneration::Second:
      return "second";
    case InterfaceGeneration::None:
      break;
  }
  return "none";
}

std::string pluginPath(const std::string& dir, const std::string& name) {
#ifdef _WIN32
  const char* suffix = ".dll";
#else
  const char* suffix = ".so";
#endif
  std::string path;
  if (!dir.empty()) {
    path = dir;
    // Either kind of slash at the end is accepted, so on Linux both "plugins" and "plugins/" with
    // the name "echo" give "plugins/echo.so".
    if (path.back() != '/' && path.back() != '\\') path += '/';
  }
  return path + name + suffix;
}

PluginLibrary::~PluginLibrary() { unload(); }

// The source is left with a null handle, so its destructor does not close the library that now
// belongs to this object.
PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)),
      m_generation(std::exchange(other.m_generation, InterfaceGeneration::None)),
      m_path(std::move(other.m_path)),
      m_error(std::move(other.m_error)) {}

PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
  // Without this test a self-assignment would unload the library and then keep nothing.
  if (this != &other) {
    unload();
    m_handle = std::exchange(other.m_handle, nullptr);
    m_generation = std::exchange(other.m_generation, InterfaceGeneration::None);
    m_path = std::move(other.m_path);
    m_error = std::move(other.m_error);
  }
  return *this;
}

bool PluginLibrary::load(const std::string& path) {
  unload();
  m_path = path;
  m_error.clear();
  // Runs before the loader so that a file of the wrong kind gets a plain explanation. A file that
  // cannot be opened passes here with an empty reason, and openFile then fills in the loader's
  // own.
  std::string reason = notALibrary(path);
  if (!reason.empty()) {
    m_error = "cannot load " + path + ": " + reason;
    return false;
  }
  void* handle = openFile(path, reason);
  if (handle == nullptr) {
    m_error = "cannot load " + path + ": " + reason;
    return false;
  }
  const bool second = findSymbol(handle, "getModuleProperties") != nullptr &&
                      findSymbol(handle, "makeModule") != nullptr;
  const bool first = findSymbol(handle, "main") != nullptr;
  if (!first && !second) {
    // m_handle is not set yet, so unload() would not close this handle; it has to be closed here.
    closeFile(handle);
    m_error = path + " exports neither main nor getModuleProperties/makeModule";
    return false;
  }
  m_handle = handle;
  m_generation = second ? InterfaceGeneration::Second : InterfaceGeneration::First;
  return true;
}

// Can be called repeatedly, since a null handle is skipped. The path and error text are kept, so
// they can still be read after a failed load.
void PluginLibrary::unload() {
  if (m_handle != nullptr) closeFile(m_handle);
  m_handle = nullptr;
  m_generation = InterfaceGeneration::None;
}

void* PluginLibrary::symbol(const char* name) const {
  if (m_handle == nullptr || name == nullptr) return nullptr;
  return findSymbol(m_handle, name);
}

}  // namespace tamsorel
