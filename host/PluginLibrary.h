// Loading a plug-in file and finding its exports.
//
// A plug-in tells which generation of the module interface it speaks by what
// it exports: "main" for the first generation, "getModuleProperties" together
// with "makeModule" for the second.
#pragma once

#include <string>

namespace tamsorel {

enum class InterfaceGeneration {
  None,    // nothing loaded, or neither set of exports
  First,   // exports "main"
  Second,  // exports "getModuleProperties" and "makeModule"
};

// "first", "second" or "none", for messages and listings.
const char* generationName(InterfaceGeneration generation);

// dir + "/" + name + ".so" (Linux) or ".dll" (Windows). An empty dir gives
// the bare file name.
std::string pluginPath(const std::string& dir, const std::string& name);

// One loaded plug-in file. Not copyable; movable. The file stays loaded until
// unload() or destruction, so every entry point, record and text obtained from
// it must be dropped before then.
// [host, any thread, one call at a time]
class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  PluginLibrary(PluginLibrary&& other) noexcept;
  PluginLibrary& operator=(PluginLibrary&& other) noexcept;

  // Loads the file (unloading whatever this object held before) and works
  // out its generation. Fails, with error() set and nothing left loaded, when
  // the file does not load ("cannot load <path>: <reason>") or exports
  // neither set ("<path> exports neither main nor
  // getModuleProperties/makeModule"). A file that exports both sets is taken
  // as second generation: that pair is the more specific claim.
  bool load(const std::string& path);
  void unload();

  bool isLoaded() const { return m_handle != nullptr; }
  InterfaceGeneration generation() const { return m_generation; }
  const std::string& path() const { return m_path; }
  // Why the last load() failed; empty after a successful one.
  const std::string& error() const { return m_error; }

  // The address of an export, or null when the file has none by that name
  // (or nothing is loaded).
  void* symbol(const char* name) const;

  // symbol() cast to the caller's function type.
  template <typename Function>
  Function entry(const char* name) const {
    return reinterpret_cast<Function>(symbol(name));
  }

 private:
  void* m_handle = nullptr;
  InterfaceGeneration m_generation = InterfaceGeneration::None;
  std::string m_path;
  std::string m_error;
};

}  // namespace tamsorel
