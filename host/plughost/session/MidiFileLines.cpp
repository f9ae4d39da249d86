/*
 * Reads a whole MIDI file while the session is parsed and adds its messages, timed in session
 * frames, to the session's MIDI input.
 */
#include "session/BodyParser.h"

#include <filesystem>

#include "files/MidiFile.h"

namespace plughost::parsing {

namespace fs = std::filesystem;

void BodyParser::midiFileLine(Cursor& c) {
  const int32_t pinIndex = midiInputPin(c);
  const Token& path = c.next("MIDI file name");
  const int32_t voice = voiceOption(c);
  c.end();
  const std::string full = inputPath(path.text);
  std::error_code ec;
  if (!fs::exists(full, ec)) fail(c.at(), "MIDI file \"" + path.text + "\" not found (looked for " + full + ")");
  std::vector<TimedMidi> messages;
  std::string error;
  if (!readMidiFile(full, m_s.sampleRate, messages, error)) fail(c.at(), "cannot read MIDI file \"" + path.text + "\": " + error);
  // A voice of -1 is stored as it is, one entry per message, where signal segments are copied out
  // to every voice.
  for (const TimedMidi& m : messages) m_s.midi.push_back({m.frame, voice, pinIndex, m.message});
  m_s.inputFiles.push_back({c.at(), full, true, 0});
}

}  // namespace plughost::parsing
