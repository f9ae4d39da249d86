// This process's number as text, for scratch and temporary names that two
// plughost runs at once must not share.
#pragma once

#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace plughost {

inline std::string processIdText() {
#ifdef _WIN32
  return std::to_string(_getpid());
#else
  return std::to_string(getpid());
#endif
}

}  // namespace plughost
