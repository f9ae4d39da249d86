// A plug-in that crashes takes plughost with it, since it runs in plughost's
// process. What plughost can still do is say so in one line, naming the
// plug-in, the call it was in and the signal, remove what the run had begun
// to write, and end with exit status 3 instead of a bare "Segmentation
// fault" and a core dump.
//
// Only what is safe in a signal handler happens after the crash: writes of
// texts prepared before, and file removals. On Windows the C runtime turns
// an access violation and the other hardware exceptions into the same
// signals. The sanitizer builds keep their own handlers, which say more.
#pragma once

#include <string>

namespace plughost {

enum class CrashStyle {
  Line,          // "plughost: the plug-in PATH crashed in CALL: SIGNAL" on standard error
  ValidateText,  // a FAIL line for the running check, then the verdict, on standard output
  ValidateJson,  // the validate JSON document with the crash, on standard output
};

// Installs the handlers for the plug-in at `pluginPath`.
void installCrashReport(const std::string& pluginPath, CrashStyle style);

// Files to remove if the plug-in crashes (outputs begun, inputs the run
// made); forgotten again with forgetOnCrash. At most a few dozen are kept.
void removeOnCrash(const std::string& path);
void forgetOnCrash(const std::string& path);

// The check running now, for the validate styles; null between checks.
void setCrashCheck(const char* name);

}  // namespace plughost
