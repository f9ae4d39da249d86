/*
 * Reads what feeds a signal pin and turns it into timeline segments. A source is first read with
 * starts counted from 0, then addSegments moves it to the line's start and copies it to each voice
 * meant. The segments are only appended here; finishTimeline sorts them and settles overlaps once
 * all lines are read. The source reader also serves "generate", so it stops at the first word it
 * does not know and leaves that to its caller.
 */
#include "session/BodyParser.h"

#include <filesystem>

namespace plughost::parsing {

namespace fs = std::filesystem;

// A plain "input" line passes 0 as the start; another start shifts the whole source, steps
// included. The voice option comes after the source's own words, and the end check then refuses
// anything the source did not take.
void BodyParser::inputLine(Cursor& c, int64_t start) {
  const PinDescription p = pin(c);
  requireSignalInput(c, p, "input");
  std::vector<SignalSegment> segments;
  source(c, segments);
  const int32_t voice = voiceOption(c);
  c.end();
  addSegments(voice, p.index, start, segments);
}

// A source and its optional words; appends one or more segments whose
// starts count from 0.
void BodyParser::source(Cursor& c, std::vector<SignalSegment>& out) {
  const Token& kind = c.next("source (const, steps, sine, ramp, noise, silence or file)");
  const std::string& k = kind.text;
  if (k == "silence") {
    out.push_back({0, makeConstant(0.0f)});
  } else if (k == "const") {
    out.push_back({0, makeConstant(parseVolts(c.next("voltage"), c.at()))});
  } else if (k == "steps") {
    out.push_back({0, makeConstant(parseVolts(c.next("first voltage"), c.at()))});
    while (const Token* t = c.peek()) {
      const size_t atSign = t->text.find('@');
      // A word without @ ends the steps, which leaves options such as "voice" for the caller. The
      // token is only peeked at until it is known to be a step; "5@100" is then split into the
      // voltage "5" and the time "100".
      if (t->quoted || atSign == std::string::npos) break;
      Token volts{t->text.substr(0, atSign), false};
      Token time{t->text.substr(atSign + 1), false};
      c.next("step");
      const int64_t start = parseTime(time, m_s.sampleRate, c.at());
      // The first voltage holds from frame 0, so a step at frame 0 is refused as well, and so are
      // two steps that round to the same frame.
      if (start <= out.back().start) fail(c.at(), "steps must be in time order, each after the one before");
      out.push_back({start, makeConstant(parseVolts(volts, c.at()))});
    }
  } else if (k == "sine") {
    const double cycles = parseFrequency(c.next("frequency"), m_s.sampleRate, c.at());
    const double amplitude = parseVolts(c.next("amplitude"), c.at());
    // The phase is kept in radians: 90 degrees become about 1.5708. Offset and phase may come in
    // either order, and the last of a repeated option counts.
    double offset = 0, phase = 0;
    for (;;) {
      if (c.accept("offset")) offset = parseVolts(c.next("offset voltage"), c.at());
      else if (c.accept("phase")) phase = parsePlainNumber(c.next("phase in degrees"), c.at(), "phase in degrees") * 3.14159265358979323846 / 180.0;
      else break;
    }
    out.push_back({0, makeSine(cycles, amplitude, offset, phase)});
  } else if (k == "ramp") {
    const double from = parseVolts(c.next("start voltage"), c.at());
    const double to = parseVolts(c.next("end voltage"), c.at());
    const int64_t period = parseTime(c.next("ramp period"), m_s.sampleRate, c.at());
    // A short time can come out as zero frames, which would leave the ramp no length to run over.
    if (period < 1) fail(c.at(), "a ramp period must be at least one frame");
    out.push_back({0, makeRamp(from, to, period)});
  } else if (k == "noise") {
    const double amplitude = parseVolts(c.next("amplitude"), c.at());
    double offset = 0;
    // A fixed default, so a session that names no seed passes the same one to makeNoise on every
    // run.
    uint64_t seed = 1;
    for (;;) {
      if (c.accept("offset")) {
        offset = parseVolts(c.next("offset voltage"), c.at());
      } else if (c.accept("seed")) {
        int64_t s;
        const Token& t = c.next("seed");
        // Refusing negative numbers keeps the cast to unsigned from turning them into huge seeds.
        if (t.quoted || !parseWhole(t.text, s) || s < 0) fail(c.at(), "\"" + t.text + "\" is not a seed (a whole number)");
        seed = static_cast<uint64_t>(s);
      } else {
        break;
      }
    }
    out.push_back({0, makeNoise(amplitude, offset, seed)});
  } else if (k == "file") {
    const Token& path = c.next("file name");
    // The samples are loaded while the session is parsed, so a missing file or a wrong channel is
    // reported with its line. The player is given the shared pointer that the cache also holds.
    auto audio = audioFile(c, path.text);
    int32_t channel = 0;
    bool loop = false;
    for (;;) {
      if (c.accept("channel")) {
        int64_t ch;
        const Token& t = c.next("channel number");
        if (t.quoted || !parseWhole(t.text, ch)) fail(c.at(), "\"" + t.text + "\" is not a channel number");
        // Channels count from 0: a stereo file has 0 and 1, and 2 is refused.
        if (ch < 0 || ch >= audio->channels)
          fail(c.at(), "channel " + t.text + " is out of range: \"" + path.text + "\" has " +
                           std::to_string(audio->channels) + " channel" + (audio->channels == 1 ? " (0)" : "s (0 to " + std::to_string(audio->channels - 1) + ")"));
        channel = static_cast<int32_t>(ch);
      } else if (c.accept("loop")) {
        loop = true;
      } else {
        break;
      }
    }
    out.push_back({0, makeFilePlayer(audio, channel, loop)});
  } else {
    fail(c.at(), "unknown source \"" + k + "\"" +
                     suggestion(k, {"const", "steps", "sine", "ramp", "noise", "silence", "file"}) +
                     " (use const, steps, sine, ramp, noise, silence or file)");
  }
}

void BodyParser::requireSignalInput(Cursor& c, const PinDescription& p, const char* verb) {
  if (p.datatype != PIN_SAMPLE)
    fail(c.at(), "\"" + p.name + "\" is not a signal pin, so it cannot be fed by \"" + verb + "\"; use \"set\"");
  if (!p.isInput()) fail(c.at(), "\"" + p.name + "\" is an output; only inputs can be fed");
}

void BodyParser::addSegments(int32_t voice, int32_t pin, int64_t start, const std::vector<SignalSegment>& segments) {
  // Each voice has its own timeline for the pin, so "all" writes the segments once per voice. They
  // are appended in line order, which finishTimeline relies on when two lines start at the same
  // frame.
  for (int32_t v : voicesOf(voice)) {
    auto& timeline = m_s.signals[{v, pin}];
    // Taken by value, since the start is moved and the caller's segments must still count from 0
    // for the next voice.
    for (SignalSegment s : segments) {
      s.start += start;
      // The limit is tested after the shift; a segment starting exactly at MAX_FRAMES is still
      // kept.
      if (s.start > MAX_FRAMES) continue;
      timeline.push_back(s);
    }
  }
}

}  // namespace plughost::parsing
