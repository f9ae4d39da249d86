/*
 * Resolves what the user typed for a plug-in to an existing file. A reference that looks like a
 * path is checked in one place, relative to the base folder; a bare name is tried in a list of
 * folders, and the first hit wins. A failure names the places searched.
 */
#include "cli/PluginLookup.h"

#include <filesystem>

#include "PluginLibrary.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace plughost {

namespace fs = std::filesystem;

namespace {

std::string executableFolder() {
#ifdef _WIN32
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  // A result that fills the buffer has been cut short, so it is treated like a failure and the
  // current folder is used.
  if (n == 0 || n >= MAX_PATH) return ".";
  return fs::path(std::string(buf, n)).parent_path().string();
#else
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
#endif
}

bool looksLikePath(const std::string& ref) {
  if (ref.find('/') != std::string::npos || ref.find('\\') != std::string::npos) return true;
  // The suffix alone is enough: "echo.so" is looked up as a file, while "echo" is searched for by
  // name.
  const std::string ext = fs::path(ref).extension().string();
  return ext == ".so" || ext == ".dll" || ext == ".DLL";
}

}  // namespace

bool findPlugin(const std::string& ref, const std::string& base, const std::vector<std::string>& dirs,
                std::string& path, std::string& error) {
  std::error_code ec;
  if (looksLikePath(ref)) {
    const fs::path p = fs::path(ref).is_absolute() ? fs::path(ref) : fs::path(base) / ref;
    if (!fs::exists(p, ec)) {
      error = "plug-in file \"" + ref + "\" not found (looked for " + p.string() + ")";
      return false;
    }
    path = p.string();
    return true;
  }
  // The caller's folders come first, so they win over a plug-in of the same name in the plugins
  // folder beside the executable's own, or next to the executable.
  std::vector<std::string> folders = dirs;
  const std::string exe = executableFolder();
  folders.push_back((fs::path(exe) / ".." / "plugins").lexically_normal().string());
  folders.push_back(exe);
  std::string looked;
  for (const std::string& folder : folders) {
    const std::string candidate = fs::path(tamsorel::pluginPath(folder, ref)).make_preferred().string();
    if (fs::exists(candidate, ec)) {
      path = candidate;
      return true;
    }
    looked += (looked.empty() ? "" : ", ") + folder;
  }
  error = "cannot find plug-in \"" + ref + "\" (looked in " + looked + "; give a path or --plugins DIR)";
  return false;
}

}  // namespace plughost
