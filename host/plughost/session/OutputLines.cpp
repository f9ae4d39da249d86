/*
 * Reads the lines that name files the run writes, generates or removes, and the MIDI output that
 * is printed instead. Settings are collected in a local record that joins the session only after
 * the line's checks have passed. Each file path is claimed first, so two lines of one session
 * cannot name the same file.
 */
#include "session/BodyParser.h"

#include <filesystem>

#include "files/AudioFile.h"

namespace plughost::parsing {

namespace fs = std::filesystem;

void BodyParser::outputLine(Cursor& c) {
  AudioOutput out;
  out.at = c.at();
  while (!c.accept("to")) {
    // Tested before each pin, so a line without "to" gets this message and not one about a missing
    // pin name.
    if (c.done()) fail(c.at(), "missing \"to FILE\" after the output pins");
    const PinDescription p = pin(c);
    if (p.datatype != PIN_SAMPLE) fail(c.at(), "\"" + p.name + "\" carries no audio signal, so it cannot go to an audio file");
    out.pins.push_back(p.index);
    if (out.pins.size() > 2) fail(c.at(), "an audio file takes one pin (mono) or two (a stereo pair)");
  }
  if (out.pins.empty()) fail(c.at(), "name the pin (or two pins) to write before \"to\"");
  out.path = c.next("output file name").text;
  // Options come in any order; of "mix", "per-voice" and "voice" the last one decides how voices
  // are written.
  for (;;) {
    if (c.accept("mix")) {
      out.mix = VoiceMix::Mix;
    } else if (c.accept("per-voice")) {
      out.mix = VoiceMix::PerVoice;
    } else if (c.accept("voice")) {
      out.mix = VoiceMix::OneVoice;
      out.voice = voiceNumber(c, c.next("voice number"));
    } else if (c.accept("format")) {
      out.format = parseFormat(c);
    } else if (c.accept("cv")) {
      out.controlSignal = true;
    } else {
      break;
    }
  }
  c.end();
  std::string error;
  // Asked now so that a path or format that cannot be written fails during parsing, not after a
  // long render.
  if (!canWriteAudioFile(out.path, out.format, error)) fail(c.at(), error);
  if (out.mix == VoiceMix::PerVoice) {
    // The names claimed are those of the single files: "mix.wav" with 2 voices claims "mix-v0.wav"
    // and "mix-v1.wav", but not "mix.wav" itself.
    for (int32_t v = 0; v < m_s.voices; ++v) claimPath(c, perVoicePath(out.path, v));
  } else {
    claimPath(c, out.path);
  }
  m_s.outputs.push_back(out);
}

void BodyParser::midiOutLine(Cursor& c) {
  MidiOutput out;
  out.at = c.at();
  bool hasOutput = false;
  // One MIDI output pin is enough; the line names no pin, so it can only be refused when there is
  // none at all.
  for (const PinDescription& p : m_pins.described) hasOutput |= p.datatype == PIN_MIDI && p.direction == PinDirection::Out;
  if (!hasOutput) fail(c.at(), "the plug-in has no MIDI output");
  if (c.accept("print")) {
    out.print = true;
  } else {
    c.expect("to");
    out.path = c.next("MIDI file name").text;
    claimPath(c, out.path);
  }
  out.voice = voiceOption(c);
  c.end();
  m_s.midiOutputs.push_back(out);
}

void BodyParser::generateLine(Cursor& c) {
  GeneratedFile g;
  g.at = c.at();
  g.path = c.next("file name to generate").text;
  g.frames = parseTime(c.next("length of the generated file"), m_s.sampleRate, c.at());
  std::vector<SignalSegment> segments;
  source(c, segments);
  // Counts segments, not keywords: "steps" with just its first voltage gives one segment and
  // passes. Only the source is kept, as a single segment starts at 0 anyway.
  if (segments.size() != 1) fail(c.at(), "\"generate\" takes one source without steps");
  g.source = segments[0].source;
  // The format has to follow the source and its options, because source() leaves this word unread.
  if (c.accept("format")) g.format = parseFormat(c);
  c.end();
  std::string error;
  if (!canWriteAudioFile(g.path, g.format, error)) fail(c.at(), error);
  claimPath(c, g.path);
  m_s.generated.push_back(g);
}

void BodyParser::removeLine(Cursor& c) {
  const Token& path = c.next("file to remove before the run");
  c.end();
  // A removal claims its path too, so a file cannot be both removed and written by the same
  // session.
  claimPath(c, path.text);
  m_s.removed.push_back({c.at(), path.text});
}

}  // namespace plughost::parsing
