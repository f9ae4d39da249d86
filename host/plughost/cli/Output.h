// The lines plughost prints: results on standard output, errors as one line
// on standard error.
#pragma once

#include <string>

namespace plughost {

// Exit statuses: a mistake of the user's (a session, an argument, a file)
// or a failure of plughost itself is 2; a validate check that failed, 1; a
// plug-in that crashed, 3.
constexpr int EXIT_CHECK_FAILED = 1;
constexpr int EXIT_USER_ERROR = 2;
constexpr int EXIT_PLUGIN_CRASHED = 3;

// The text with control bytes (NUL, CR, ESC, ...) written as \xNN, so an
// error line stays one line and shows what the file held.
std::string escapeControlBytes(const std::string& text);

void printLine(const std::string& line);
// Prints the message as one line on standard error; answers EXIT_USER_ERROR.
int fail(const std::string& message);

}  // namespace plughost
