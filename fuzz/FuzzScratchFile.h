#pragma once
// One scratch file per fuzzer process, rewritten for every input: the code
// under test reads real files through the same layer the plug-in uses.

#include <cstddef>
#include <cstdint>
#include <string>

// The scratch file's name (in /dev/shm when it exists, so runs stay in memory).
const std::string& fuzzScratchPath();

// Replaces the scratch file's content with the given bytes.
void fuzzWriteScratch(const uint8_t* data, size_t size);
