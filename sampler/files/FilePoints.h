// The start, loop and end point a sample file carries, brought within the
// frames that were loaded from it.
#pragma once

#include <cstdint>

class WavFile;

struct FilePoints {
    double start = 0.0;  // frames
    double loop = 0.0;   // frames
    double end = 0.0;    // frames
};

// The points of an opened reader after `length` frames were loaded: the
// sampler chunk's start, loop start and loop end, a loop end of 0 meaning the
// whole recording. Nothing in a file promises that they fit, and playback
// reads the buffers at them, so each comes back within the recording
// (0..length); their order is the file's. A file without a sampler chunk
// gives 0, 0 and length. [audio thread, pin-change path] [reload thread]
FilePoints pointsFromFile(const WavFile& file, int32_t length);
