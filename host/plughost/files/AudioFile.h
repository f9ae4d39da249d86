// Reading input audio files and writing output files, whatever the build has
// for it: libsndfile on Linux (every format it knows, chosen by the file's
// extension when writing), plughost's own WAV code in the Windows build,
// which has no libsndfile.
#pragma once

#include <string>

#include "files/WavCodec.h"

namespace plughost {

// Reads a whole audio file. error says why when it answers false.
bool readAudioFile(const std::string& path, AudioData& out, std::string& error);

// Writes a whole audio file; the container follows the extension (.wav,
// .aiff, .flac, ... where the build supports it). error says why when it
// answers false.
bool writeAudioFile(const std::string& path, const AudioData& audio, SampleFormat format,
                    std::string& error);

// Can this build write a file with that name? Answers false with error set
// ("FLAC files are not available in this build") otherwise, so a session can
// be refused before anything renders.
bool canWriteAudioFile(const std::string& path, SampleFormat format, std::string& error);

// "libsndfile 1.2.0" or "built-in WAV", for --version.
std::string audioBackendName();

}  // namespace plughost
