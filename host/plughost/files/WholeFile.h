// Reading and writing a whole file as bytes, for the session, WAV and MIDI
// file code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace plughost {

// Reads the file at `path` into `bytes`, refusing one larger than maxBytes
// (or than memory holds) before it allocates for it. On failure `error` says
// "cannot open PATH", "cannot read PATH", "PATH is larger than N MiB" or
// "not enough memory to read PATH (N MiB)".
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   size_t maxBytes = std::numeric_limits<size_t>::max());

// Creates (or replaces) the file at `path` with `bytes`. On failure `error`
// says "cannot create PATH" or "cannot write PATH" (a full disk, a file-size
// limit).
bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// "12.5 MiB", for messages about sizes.
std::string mebibytes(double bytes);

}  // namespace plughost
