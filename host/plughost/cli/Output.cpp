/*
 * Prints result lines to standard output and errors, with control bytes escaped, to standard
 * error.
 */
#include "cli/Output.h"

#include <cstdio>

namespace plughost {

std::string escapeControlBytes(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Made unsigned so that bytes from 0x80 up, as in UTF-8 text, do not look negative and get
    // escaped.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      // High half first, then low: a newline becomes \x0A.
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

int fail(const std::string& message) {
  // Results already printed go out before the error when both streams share one terminal.
  std::fflush(stdout);
  const std::string line = escapeControlBytes(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return EXIT_USER_ERROR;
}

}  // namespace plughost
