/*
 * Reads the timeline lines of a session and stores what they ask for. atLine takes the time or
 * time span, then passes control by the verb to inputLine, setLine or midiLine. Signal pins get
 * timeline segments through addSegments, other settable pins get a ValueChange, and MIDI bytes are
 * packed into one message. setLine and midiLine read the voice option and check for the line's end
 * before they store anything, so a faulty line adds nothing of its own.
 */
#include "session/BodyParser.h"

#include <cstdlib>
#include <filesystem>

#include "ListText.h"
#include "files/MidiFile.h"

namespace plughost::parsing {

namespace fs = std::filesystem;

void BodyParser::atLine(Cursor& c) {
  const Token& when = c.next("time");
  std::string from, to;
  // -1 stands for no span. It cannot clash with a real end, since parseTime refuses negative
  // times.
  int64_t start, spanEnd = -1;
  if (!when.quoted && splitSpan(when.text, from, to)) {
    // The halves are wrapped as unquoted tokens because parseTime refuses quoted ones.
    start = parseTime({from, false}, m_s.sampleRate, c.at());
    spanEnd = parseTime({to, false}, m_s.sampleRate, c.at());
    // Equal times are refused too, so a span is at least one frame long when setLine subtracts.
    if (spanEnd <= start) fail(c.at(), "a time span must end after it starts");
  } else {
    start = parseTime(when, m_s.sampleRate, c.at());
  }
  const Token& verb = c.next("what happens (set, input or midi)");
  if (verb.text == "input" && !verb.quoted) {
    if (spanEnd >= 0) fail(c.at(), "\"input\" starts at one time; it takes no time span");
    inputLine(c, start);
  } else if (verb.text == "set" && !verb.quoted) {
    setLine(c, start, spanEnd);
  } else if (verb.text == "midi" && !verb.quoted) {
    if (spanEnd >= 0) fail(c.at(), "a MIDI message happens at one time; it takes no time span");
    midiLine(c, start);
  } else {
    fail(c.at(), "unknown action \"" + verb.text + "\" after the time" + suggestion(verb.text, {"set", "input", "midi"}) +
                     " (use set, input or midi)");
  }
}

void BodyParser::setLine(Cursor& c, int64_t start, int64_t spanEnd) {
  const PinDescription p = pin(c);
  if (p.direction == PinDirection::Out) fail(c.at(), "\"" + p.name + "\" is an output; only inputs can be set");
  const Token& value = c.next("value for \"" + p.name + "\"");
  if (p.datatype == PIN_SAMPLE) {
    std::string a, b;
    const bool isSpan = !value.quoted && splitSpan(value.text, a, b);
    // Time span and value span come together or not at all; one without the other would leave the
    // ramp's length or its end value open.
    if (isSpan && spanEnd < 0) fail(c.at(), "a value span FROM..TO needs a time span: at T1..T2 set ...");
    if (!isSpan && spanEnd >= 0) fail(c.at(), "a time span needs a value span: set PIN FROM..TO");
    std::vector<SignalSegment> segments;
    if (isSpan) {
      const float v0 = parseVolts({a, false}, c.at());
      const float v1 = parseVolts({b, false}, c.at());
      // The source counts from the start of the span, so it needs the length: 1s..2s at 44100
      // gives 44100 frames. The segment's own start is 0, and the line's time goes to addSegments
      // separately.
      SignalSegment s{0, makeSpan(v0, v1, spanEnd - start)};
      s.isSpan = true;
      s.spanFrames = spanEnd - start;
      // Already in sample units like the source's values: a span ending at 5V keeps 0.5 here.
      s.spanEnd = v1;
      segments.push_back(s);
    } else {
      segments.push_back({0, makeConstant(parseVolts(value, c.at()))});
    }
    const int32_t voice = voiceOption(c);
    c.end();
    addSegments(voice, p.index, start, segments);
    return;
  }
  // From here on spanEnd is known to be absent, and the change happens at start alone.
  if (spanEnd >= 0) fail(c.at(), "only signal pins change over a time span; \"" + p.name + "\" takes one value at a time");
  ValueChange change;
  change.frame = start;
  change.pin = p.index;
  change.datatype = p.datatype;
  switch (p.datatype) {
    case PIN_LIST: change.item = listValue(c, p, value); break;
    case PIN_FLOAT: change.number = static_cast<float>(parsePlainNumber(value, c.at(), "value of \"" + p.name + "\"")); break;
    case PIN_BOOL: change.item = boolValue(c, p, value); break;
    case PIN_TEXT: change.text = value.text; break;
    // fail does not return, so this case cannot run on into the next.
    case PIN_MIDI: fail(c.at(), "\"" + p.name + "\" is a MIDI pin: send it messages with \"at TIME midi\"");
    default: fail(c.at(), "pins of data type " + std::to_string(p.datatype) + " (\"" + p.name + "\") cannot be set");
  }
  change.voice = voiceOption(c);
  c.end();
  m_s.changes.push_back(change);
}

// Finds the item number for a value, trying the readings in a fixed order: "=N" as a number, then
// valueOf, then item names in any case, and a plain number last. So an item named "2" is found
// before the item numbered 2, and "=2" asks for the number outright.
int32_t BodyParser::listValue(Cursor& c, const PinDescription& p, const Token& value) {
  const std::string& text = value.text;
  int32_t n;
  if (p.listText == "{AUTO}") {
    // The host fills such a list itself (the chooser's inputs); any number
    // goes, and the plug-in keeps it in range.
    if (!tamsorel::parseListNumber(text, n) || n < -32768 || n > 32767)
      fail(c.at(), "\"" + text + "\" is not a number for \"" + p.name + "\"");
    return n;
  }
  const tamsorel::ListText list = tamsorel::parseListText(p.listText);
  // Gathered up front for the error messages below; it plays no part in the match.
  std::string choices;
  if (list.isRange) {
    choices = std::to_string(list.rangeMin) + " to " + std::to_string(list.rangeMax);
  } else {
    for (const auto& item : list.items) choices += (choices.empty() ? "" : ", ") + item.name;
  }
  // Quoting turns this form off, so an item whose name starts with "=" can still be written in
  // quotes.
  if (!value.quoted && text.size() > 1 && text[0] == '=') {
    if (!tamsorel::parseListNumber(text.substr(1), n) || !list.contains(n))
      fail(c.at(), "\"" + p.name + "\" has no item numbered " + text.substr(1) + " (items: " + choices + ")");
    return n;
  }
  if (list.valueOf(text, n)) return n;
  for (const auto& item : list.items)
    if (lower(item.name) == lower(text)) return item.value;
  if (tamsorel::parseListNumber(text, n) && list.contains(n)) return n;
  fail(c.at(), "\"" + text + "\" does not fit \"" + p.name + "\" (" + (list.isRange ? "a number from " : "items: ") + choices + ")");
}

int32_t BodyParser::boolValue(Cursor& c, const PinDescription& p, const Token& value) {
  const std::string v = lower(value.text);
  if (v == "on" || v == "true" || v == "yes" || v == "1") return 1;
  if (v == "off" || v == "false" || v == "no" || v == "0") return 0;
  fail(c.at(), "\"" + value.text + "\" is not on or off (\"" + p.name + "\" is a switch)");
}

// The pin of a MIDI input named by number (0 = the first MIDI input) or by
// pin name.
int32_t BodyParser::midiInputPin(Cursor& c) {
  const Token* t = c.peek();
  int64_t k;
  // A bare whole number is always taken as the count of a MIDI input; a pin whose name is a number
  // has to be quoted.
  if (t && !t->quoted && parseWhole(t->text, k)) {
    c.next("MIDI input");
    // The range is tested before the cast, as parseWhole allows values up to 2^40: 4294967296
    // would be cut to 32 bits and come out as input 0.
    const int32_t index = k < 0 || k > 0x7FFF ? -1 : m_pins.midiInput(static_cast<int32_t>(k));
    if (index < 0) fail(c.at(), "the plug-in has no MIDI input " + t->text);
    usePin(c, index);
    return index;
  }
  const PinDescription p = pin(c);
  if (p.datatype != PIN_MIDI || !p.isInput()) fail(c.at(), "\"" + p.name + "\" is not a MIDI input");
  return p.index;
}

void BodyParser::midiLine(Cursor& c, int64_t frame) {
  const int32_t pinIndex = midiInputPin(c);
  uint8_t bytes[3] = {0, 0, 0};
  int count = 0;
  while (const Token* t = c.peek()) {
    // The word "voice" ends the bytes and is left in place for voiceOption; anything else up to
    // the line's end must be a byte.
    if (!t->quoted && t->text == "voice") break;
    std::string hex = t->text;
    if (hex.size() > 2 && (hex.compare(0, 2, "0x") == 0 || hex.compare(0, 2, "0X") == 0)) hex = hex.substr(2);
    char* end = nullptr;
    // Empty or overlong text gives -1 without calling strtol, and end stays null. The test below
    // must therefore look at v before it reads *end.
    const long v = hex.empty() || hex.size() > 2 ? -1 : std::strtol(hex.c_str(), &end, 16);
    if (t->quoted || v < 0 || *end != '\0') fail(c.at(), "\"" + t->text + "\" is not a MIDI byte (two hex digits, like 90)");
    // Has to come before the store, as bytes holds just three.
    if (count == 3) fail(c.at(), "a MIDI message has at most three bytes");
    bytes[count++] = static_cast<uint8_t>(v);
    c.next("byte");
  }
  if (count == 0) fail(c.at(), "missing MIDI bytes (like 90 3C 64)");
  if (bytes[0] < 0x80) fail(c.at(), "a MIDI message starts with a status byte (80 to FF), not " + hexByte(bytes[0]));
  // The status byte alone decides how many bytes the message must have, and a length of 0 marks
  // one that cannot be sent.
  const int length = midiMessageLength(bytes[0]);
  if (length == 0) fail(c.at(), "system exclusive messages (F0) cannot be sent");
  if (count != length)
    fail(c.at(), "a message with status " + hexByte(bytes[0]) + " has " + std::to_string(length) + " byte" +
                     (length == 1 ? "" : "s") + ", not " + std::to_string(count));
  // Data bytes are 7 bits wide; a set top bit would mark a status byte.
  for (int i = 1; i < count; ++i)
    if (bytes[i] >= 0x80) fail(c.at(), "data byte " + hexByte(bytes[i]) + " is above 7F");
  const int32_t voice = voiceOption(c);
  c.end();
  // The status goes in the lowest byte: 90 3C 64 becomes 0x643C90. Bytes not given are still 0, so
  // C0 05 becomes 0x05C0.
  const uint32_t message = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
  m_s.midi.push_back({frame, voice, pinIndex, message});
}

}  // namespace plughost::parsing
