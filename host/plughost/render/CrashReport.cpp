/*
 * Turns a fatal signal into a report and a fixed exit status. Everything the handler needs lies in
 * static storage filled beforehand: installCrashReport stores the plug-in's name and the style
 * before it arms the signals, and the other public functions keep the file list and the current
 * check up to date during the run. The handler itself takes no lock and allocates nothing, since
 * the crash may have struck while either was in use.
 */
#include "render/CrashReport.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "PluginCall.h"
#include "cli/Output.h"

#ifdef _WIN32
#include <io.h>
// Writes go straight to the descriptor, past stdio, whose buffers and locks may be in any state
// after a crash.
#define PLUGHOST_WRITE _write
#define PLUGHOST_UNLINK _unlink
#else
#include <unistd.h>
#define PLUGHOST_WRITE write
#define PLUGHOST_UNLINK unlink
#endif

namespace plughost {

namespace {

constexpr size_t kMaxText = 4096;
constexpr int kMaxFiles = 64;

char g_plugin[kMaxText];      // the plug-in's path, escaped for the style
std::atomic<int> g_style{0};
// Only the pointer is kept, so the name must stay alive until another one is set; a string literal
// does.
std::atomic<const char*> g_check{nullptr};
char g_files[kMaxFiles][kMaxText];
// A slot's text in g_files counts only while its flag here is true.
std::atomic<bool> g_used[kMaxFiles];
std::mutex g_filesMutex;  // between threads that add and forget, never in the handler

void put(int fd, const char* text) {
  // A failed write is dropped, as the handler has nowhere else to report it.
  const size_t n = std::strlen(text);
  if (PLUGHOST_WRITE(fd, text, static_cast<unsigned>(n)) < 0) return;
}

// Formats by hand because the printf family may not be called in a signal handler. Digits come out
// lowest first and are then reversed: 407 is collected as 7, 0, 4.
void putNumber(int fd, int32_t v) {
  char digits[16];
  int n = 0;
  // Widened before negating, since the lowest int32_t has no positive counterpart in 32 bits.
  uint32_t u = v < 0 ? static_cast<uint32_t>(-(int64_t)v) : static_cast<uint32_t>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0 && n < 15);
  if (v < 0) put(fd, "-");
  char text[16];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  put(fd, text);
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "segmentation fault";
    case SIGFPE: return "arithmetic fault";
    case SIGILL: return "illegal instruction";
    case SIGABRT: return "abort";
#ifdef SIGBUS
    case SIGBUS: return "bus error";
#endif
  }
  return "signal";
}

// "in process of voice 1" / "in MD_OPEN" / "on a thread of its own"
void putCall(int fd) {
  const char* what = tamsorel::currentPluginCall().what.load();
  const int32_t voice = tamsorel::currentPluginCall().voice.load();
  if (what == nullptr) {
    put(fd, "outside a call from the host (on a thread of its own)");
    return;
  }
  put(fd, "in ");
  put(fd, what);
  if (voice >= 0) {
    put(fd, " of voice ");
    putNumber(fd, voice);
  }
}

extern "C" void onCrash(int signal) {
  // With the default action back in place, a second signal of this kind ends the process instead
  // of entering the handler again.
  std::signal(signal, SIG_DFL);
  // Files go before the report, so output that blocks or fails cannot leave them behind.
  for (int i = 0; i < kMaxFiles; ++i)
    if (g_used[i].load()) PLUGHOST_UNLINK(g_files[i]);
  const auto style = static_cast<CrashStyle>(g_style.load());
  const char* check = g_check.load();
  switch (style) {
    case CrashStyle::Line:
      put(2, "plughost: the plug-in ");
      put(2, g_plugin);
      put(2, " crashed ");
      putCall(2);
      put(2, ": ");
      put(2, signalName(signal));
      put(2, "\n");
      break;
    case CrashStyle::ValidateText:
      put(1, "FAIL  ");
      put(1, check != nullptr ? check : "validate");
      put(1, ": the plug-in crashed ");
      putCall(1);
      put(1, ": ");
      put(1, signalName(signal));
      put(1, "\nverdict: FAIL (crashed)\n");
      break;
    case CrashStyle::ValidateJson:
      put(1, "{\"plugin\": \"");
      // Already escaped by installCrashReport. The check and call names are written as they are,
      // so they must not contain quotes or backslashes.
      put(1, g_plugin);
      put(1, "\", \"verdict\": \"crashed\", \"crash\": {\"check\": \"");
      put(1, check != nullptr ? check : "");
      put(1, "\", \"call\": \"");
      put(1, tamsorel::currentPluginCall().what.load() != nullptr ? tamsorel::currentPluginCall().what.load() : "");
      put(1, "\", \"signal\": \"");
      put(1, signalName(signal));
      put(1, "\"}}\n");
      break;
  }
  // Leaves without running exit handlers or static destructors, which could touch the state the
  // crash damaged.
  std::_Exit(EXIT_PLUGIN_CRASHED);
}

void copyText(char* to, const std::string& text) {
  const size_t n = text.size() < kMaxText - 1 ? text.size() : kMaxText - 1;
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

}  // namespace

void installCrashReport(const std::string& pluginPath, CrashStyle style) {
  std::string shown = escapeControlBytes(pluginPath);
  if (style == CrashStyle::ValidateJson) {
    std::string json;
    // Runs after the control bytes are escaped, so a backslash from that step is doubled as well:
    // C:\a becomes C:\\a.
    for (char c : shown) {
      if (c == '"' || c == '\\') json += '\\';
      json += c;
    }
    shown = json;
  }
  copyText(g_plugin, shown);
  g_style.store(static_cast<int>(style));
  // Stdout may hold lines a crash would lose; the handler writes directly.
  std::fflush(stdout);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  for (int signal : {SIGSEGV, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, onCrash);
#ifdef SIGBUS
  std::signal(SIGBUS, onCrash);
#endif
#endif
}

void removeOnCrash(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_filesMutex);
  for (int i = 0; i < kMaxFiles; ++i) {
    if (!g_used[i].load()) {
      // The text is complete before the flag is set, so a crash in between never removes a
      // half-copied name. With all slots taken, the path is not recorded.
      copyText(g_files[i], path);
      g_used[i].store(true);
      return;
    }
  }
}

// Compares text, so the path must be spelled as it was when added; if it was added twice, both
// slots are freed.
void forgetOnCrash(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_filesMutex);
  for (int i = 0; i < kMaxFiles; ++i)
    if (g_used[i].load() && path == g_files[i]) g_used[i].store(false);
}

void setCrashCheck(const char* name) { g_check.store(name); }

}  // namespace plughost
