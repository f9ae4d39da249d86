// Standard MIDI Files, read into and written from packed messages.
//
// A packed message is one 32-bit word: status byte in bits 0 to 7, first data
// byte in bits 8 to 15, second in bits 16 to 23, the form in which MIDI
// crosses the plug-in interface. System exclusive messages do not fit in it
// and are skipped on reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

struct TimedMidi {
  int64_t frame = 0;     // sample frame from the start of the run
  uint32_t message = 0;  // packed message
};

// Bytes a message with this status byte has, status included (1 to 3); 0 for
// a data byte or a system exclusive start.
int midiMessageLength(uint8_t status);

// "90 3C 64": the message's bytes in hex.
std::string midiBytesText(uint32_t message);

// The latest frame a file's event may fall on: the longest run plughost
// renders (the plug-ins' sample clock is 32 bits wide).
constexpr int64_t MAX_MIDI_FILE_FRAME = 0x7FFFFFFF;

// Reads every track of a format 0 or 1 file, follows its tempo map (or
// SMPTE timing) and converts each message's time to frames at sampleRate,
// rounded to the nearest frame. Messages come out in time order; messages at
// the same time keep the order of their tracks, then of the file. Answers
// false with error set for a file that is missing or malformed, and for an
// event past MAX_MIDI_FILE_FRAME.
bool readMidiFile(const std::string& path, int32_t sampleRate, std::vector<TimedMidi>& out,
                  std::string& error);
bool decodeMidiFile(const std::vector<uint8_t>& bytes, int32_t sampleRate, std::vector<TimedMidi>& out,
                    std::string& error);

// Writes a format 0 file at 960 ticks per quarter note and the given tempo,
// each frame rounded to the nearest tick. System messages (0xF1 to 0xFF)
// travel as escaped (0xF7) events, since 0xFF starts a meta event in a file.
std::vector<uint8_t> encodeMidiFile(const std::vector<TimedMidi>& messages, int32_t sampleRate, double tempo);
bool writeMidiFile(const std::string& path, const std::vector<TimedMidi>& messages, int32_t sampleRate,
                   double tempo, std::string& error);

}  // namespace plughost
