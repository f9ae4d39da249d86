// Reading and writing a whole file as bytes, for the WAV and MIDI file code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

// Reads the file at `path` into `bytes`. On failure `error` says
// "cannot open PATH" or "cannot read PATH".
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Creates (or replaces) the file at `path` with `bytes`. On failure `error`
// says "cannot create PATH" or "cannot write PATH".
bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace plughost
