/*
 * Converts between Standard MIDI Files and lists of messages timed in sample frames. Decoding
 * checks the header, has parseTrack collect the events of each track with absolute ticks, merges
 * them by tick and then walks the tempo map to turn ticks into frames. Encoding goes the other way
 * with one fixed tempo and a single track. A message is packed in a 32-bit word with its status
 * byte lowest, and midiMessageLength tells both directions how many of its bytes count.
 */
#include "files/MidiFile.h"
#include "files/WholeFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace plughost {

namespace {

// Written as the division of encoded files. It must stay below 0x8000, because the top bit of that
// field marks an SMPTE division.
constexpr int32_t TICKS_PER_QUARTER = 960;

// The tick counts from the start of the track, not from the previous event. The order is the size
// of the shared event list when the event was added, so events at the same tick of a track keep
// their order in the file.
struct RawEvent {
  uint64_t tick;
  int track;
  size_t order;
  bool isTempo;
  uint32_t value;  // packed message, or microseconds per quarter for a tempo change
};

// Reads a variable-length quantity; answers false when it runs off the end or
// is longer than the four bytes the format allows.
bool readVarLen(const uint8_t* data, size_t size, size_t& pos, uint32_t& value) {
  // Each byte adds seven bits, highest first, and a set top bit says that another follows: 81 48
  // gives (1 << 7) | 0x48 = 200. On success pos stands just after the quantity.
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= size) return false;
    const uint8_t b = data[pos++];
    value = (value << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return false;
}

void putVarLen(std::vector<uint8_t>& out, uint32_t value) {
  // Digits of seven bits come out lowest first and are written back to front: 200 gives 48, then
  // 81, and is stored as 81 48. Five bytes hold any 32-bit value.
  uint8_t buf[5];
  int n = 0;
  buf[n++] = value & 0x7F;
  while (value >>= 7) buf[n++] = static_cast<uint8_t>(0x80 | (value & 0x7F));
  while (n > 0) out.push_back(buf[--n]);
}

// The bytes 90 3C 64 become 0x643C90, whatever the byte order of the machine.
uint32_t packBytes(const uint8_t* bytes, int count) {
  uint32_t m = 0;
  for (int i = 0; i < count; ++i) m |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return m;
}

// Takes the body of one track chunk, without its eight-byte header, and appends to events, which
// the tracks share. Limits are checked against this chunk, so a damaged track cannot read into the
// next one.
bool parseTrack(const uint8_t* data, size_t size, int track, std::vector<RawEvent>& events, std::string& error) {
  size_t pos = 0;
  uint64_t tick = 0;
  // The last channel status, used when an event starts with a data byte; 0 when there is none to
  // repeat.
  uint8_t running = 0;
  while (pos < size) {
    uint32_t delta;
    if (!readVarLen(data, size, pos, delta)) {
      error = "track " + std::to_string(track) + ": bad delta time";
      return false;
    }
    tick += delta;
    if (pos >= size) {
      error = "track " + std::to_string(track) + ": event missing after delta time";
      return false;
    }
    uint8_t status = data[pos];
    if (status == 0xFF) {  // meta event
      if (pos + 2 > size) break;
      const uint8_t type = data[pos + 1];
      pos += 2;
      uint32_t len;
      // After a successful readVarLen pos is at most size, so the subtraction cannot wrap, as pos
      // + len could where size_t has 32 bits.
      if (!readVarLen(data, size, pos, len) || len > size - pos) {
        error = "track " + std::to_string(track) + ": meta event runs past the track";
        return false;
      }
      // The three bytes 07 A1 20 are 500000 microseconds per quarter, or 120 beats a minute. Other
      // meta events are skipped by their length.
      if (type == 0x51 && len == 3) {
        const uint32_t us = (static_cast<uint32_t>(data[pos]) << 16) | (data[pos + 1] << 8) | data[pos + 2];
        events.push_back({tick, track, events.size(), true, us});
      }
      pos += len;
      if (type == 0x2F) return true;  // end of track
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {  // system exclusive, or an escaped packet
      ++pos;
      uint32_t len;
      if (!readVarLen(data, size, pos, len) || len > size - pos) {
        error = "track " + std::to_string(track) + ": system exclusive event runs past the track";
        return false;
      }
      // An escaped packet that holds one complete short message is that message.
      if (status == 0xF7 && len >= 1 && len <= 3 && data[pos] >= 0x80 && data[pos] != 0xF0 &&
          midiMessageLength(data[pos]) == static_cast<int>(len))
        events.push_back({tick, track, events.size(), false, packBytes(data + pos, static_cast<int>(len))});
      pos += len;
      running = 0;
      continue;
    }
    // A status byte is stepped over. With running status pos stays where it is, because the byte
    // there is already the first data byte: after 90 3C 64, the bytes 3E 64 are read as 90 3E 64.
    if (status & 0x80) {
      ++pos;
      if (status < 0xF0) running = status;
      else running = 0;  // system common messages cancel running status
    } else if (running) {
      status = running;
    } else {
      error = "track " + std::to_string(track) + ": data byte without a status byte";
      return false;
    }
    // The length includes the status byte, which is already dealt with in each branch above, so
    // length - 1 data bytes must remain in the track.
    const int length = midiMessageLength(status);
    if (length == 0 || pos + static_cast<size_t>(length - 1) > size) {
      error = "track " + std::to_string(track) + ": truncated message";
      return false;
    }
    uint8_t bytes[3] = {status, 0, 0};
    for (int i = 1; i < length; ++i) bytes[i] = data[pos++];
    events.push_back({tick, track, events.size(), false, packBytes(bytes, length)});
  }
  return true;  // a track without an end-of-track event still counts
}

}  // namespace

// The length includes the status byte: 3 for 0x90, 2 for 0xC5, 1 for 0xF8. It is 0 where the first
// byte cannot tell the length, for a data byte and for 0xF0, whose message runs on to an end
// marker.
int midiMessageLength(uint8_t status) {
  if (status < 0x80) return 0;
  if (status < 0xC0) return 3;
  if (status < 0xE0) return 2;
  if (status < 0xF0) return 3;
  switch (status) {
    case 0xF0: return 0;
    case 0xF1: case 0xF3: return 2;
    case 0xF2: return 3;
    default: return 1;
  }
}

// 0x643C90 gives "90 3C 64". A first byte without a known length is still shown by itself.
std::string midiBytesText(uint32_t message) {
  const int length = std::max(1, midiMessageLength(static_cast<uint8_t>(message & 0xFF)));
  std::string text;
  char buf[4];
  for (int i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", (message >> (8 * i)) & 0xFF);
    if (i) text += ' ';
    text += buf;
  }
  return text;
}

// Appends to out without clearing it, and when it answers false for an event too late in the file,
// the messages before that one are already there.
bool decodeMidiFile(const std::vector<uint8_t>& bytes, int32_t sampleRate, std::vector<TimedMidi>& out,
                    std::string& error) {
  const uint8_t* d = bytes.data();
  const size_t size = bytes.size();
  auto be32 = [&](size_t p) {
    return (static_cast<uint32_t>(d[p]) << 24) | (d[p + 1] << 16) | (d[p + 2] << 8) | d[p + 3];
  };
  // The size is checked first, since be32 and the fixed offsets below read up to byte 13 without
  // checks of their own.
  if (size < 14 || std::memcmp(d, "MThd", 4) != 0 || be32(4) < 6) {
    error = "not a Standard MIDI File";
    return false;
  }
  const uint16_t format = static_cast<uint16_t>((d[8] << 8) | d[9]);
  const uint16_t division = static_cast<uint16_t>((d[12] << 8) | d[13]);
  // The tracks are merged into one timeline below, which does not suit format 2, where each track
  // is a sequence of its own.
  if (format > 1) {
    error = "MIDI file format " + std::to_string(format) + " is not supported (only 0 and 1)";
    return false;
  }
  if (division == 0) {
    error = "MIDI file has a time division of 0";
    return false;
  }
  std::vector<RawEvent> events;
  size_t pos = 8 + be32(4);
  int track = 0;
  while (pos + 8 <= size) {
    const uint32_t len = be32(pos + 4);
    if (len > size - pos - 8) {
      error = "MIDI file chunk runs past the end of the file";
      return false;
    }
    // Chunks of other types are stepped over by their length, as the format asks, and do not count
    // as tracks.
    if (std::memcmp(d + pos, "MTrk", 4) == 0) {
      if (!parseTrack(d + pos + 8, len, track, events, error)) return false;
      ++track;
    }
    pos += 8 + len;
  }
  if (track == 0) {
    error = "MIDI file has no tracks";
    return false;
  }
  // Among events at one tick the lower track comes first, so a tempo change in the first track
  // takes effect before the other tracks' events at that tick.
  std::stable_sort(events.begin(), events.end(), [](const RawEvent& a, const RawEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.track != b.track) return a.track < b.track;
    return a.order < b.order;
  });

  // Seconds per tick: SMPTE divisions fix it; otherwise it follows the tempo
  // map, 120 beats per minute until the first tempo event.
  const bool smpte = (division & 0x8000) != 0;
  double secondsPerTick;
  if (smpte) {
    // The high byte is the negative frame rate and the low byte the ticks per frame: 0xE728 has
    // -25 and 40, so 25 frames a second and 1000 ticks a second.
    const int fps = -static_cast<int8_t>(division >> 8);
    if (fps != 24 && fps != 25 && fps != 29 && fps != 30) {
      error = "MIDI file has an SMPTE division of " + std::to_string(fps) + " frames a second (24, 25, 29 or 30)";
      return false;
    }
    if ((division & 0xFF) == 0) {
      error = "MIDI file has an SMPTE division of 0 ticks per frame";
      return false;
    }
    // 29 stands for the 29.97 frames a second of drop-frame time code.
    const double rate = fps == 29 ? 29.97 : fps;
    secondsPerTick = 1.0 / (rate * (division & 0xFF));
  } else {
    secondsPerTick = 0.5 / division;
  }
  double seconds = 0.0;
  uint64_t lastTick = 0;
  for (const RawEvent& e : events) {
    // The ticks up to an event pass at the old tempo, so they are added before a tempo event
    // changes the rate. With 480 ticks per quarter and a change to 250000 microseconds at tick
    // 480, an event at tick 960 falls at 0.5 + 0.25 = 0.75 s, frame 36000 at 48000 Hz.
    seconds += static_cast<double>(e.tick - lastTick) * secondsPerTick;
    lastTick = e.tick;
    if (e.isTempo) {
      if (!smpte) secondsPerTick = e.value / 1e6 / division;
      continue;
    }
    const double frame = std::nearbyint(seconds * sampleRate);
    // Tested as a double, because the cast to int64_t below is undefined for a value that does not
    // fit.
    if (!(frame <= static_cast<double>(MAX_MIDI_FILE_FRAME))) {  // NaN too
      char text[160];
      std::snprintf(text, sizeof text, "MIDI file has an event at tick %llu, %.0f s in, beyond the longest run (%lld frames)",
                    static_cast<unsigned long long>(e.tick), seconds, static_cast<long long>(MAX_MIDI_FILE_FRAME));
      error = text;
      return false;
    }
    out.push_back({static_cast<int64_t>(frame), e.value});
  }
  return true;
}

bool readMidiFile(const std::string& path, int32_t sampleRate, std::vector<TimedMidi>& out, std::string& error) {
  std::vector<uint8_t> bytes;
  return readWholeFile(path, bytes, error) && decodeMidiFile(bytes, sampleRate, out, error);
}

// Expects messages in order of time, and a tempo and sample rate above 0, as both are divided by.
// Status bytes are written in full each time, without running status.
std::vector<uint8_t> encodeMidiFile(const std::vector<TimedMidi>& messages, int32_t sampleRate, double tempo) {
  std::vector<uint8_t> track;
  // Tempo meta event at tick 0.
  const uint32_t us = static_cast<uint32_t>(std::llround(60e6 / tempo));
  track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03});
  track.push_back(static_cast<uint8_t>(us >> 16));
  track.push_back(static_cast<uint8_t>(us >> 8));
  track.push_back(static_cast<uint8_t>(us));
  // At 120 beats a minute and 48000 Hz this is 960 * 120 / 60 / 48000 = 0.04, so frame 24000 lands
  // on tick 960.
  const double ticksPerFrame = TICKS_PER_QUARTER * tempo / 60.0 / sampleRate;
  int64_t lastTick = 0;
  for (const TimedMidi& m : messages) {
    // Each tick is rounded from the absolute frame and the difference is taken afterwards, so
    // rounding errors do not add up along the file.
    int64_t tick = std::llround(static_cast<double>(m.frame) * ticksPerFrame);
    // A message earlier than its predecessor is moved to the same tick; a negative difference
    // would turn into a huge unsigned delta.
    if (tick < lastTick) tick = lastTick;
    putVarLen(track, static_cast<uint32_t>(tick - lastTick));
    lastTick = tick;
    const uint8_t status = static_cast<uint8_t>(m.message & 0xFF);
    const int length = std::max(1, midiMessageLength(status));
    // System messages have no plain form in a file, where 0xFF would start a meta event. They go
    // into an escaped packet, so F8 is stored as F7 01 F8, which parseTrack unpacks again.
    if (status >= 0xF0) {
      track.push_back(0xF7);
      putVarLen(track, static_cast<uint32_t>(length));
    }
    for (int i = 0; i < length; ++i) track.push_back(static_cast<uint8_t>(m.message >> (8 * i)));
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});

  // A header of 6 bytes with format 0, one track and the division 960, which is 03 C0.
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                              static_cast<uint8_t>(TICKS_PER_QUARTER >> 8), static_cast<uint8_t>(TICKS_PER_QUARTER & 0xFF),
                              'M', 'T', 'r', 'k'};
  // The chunk length precedes the data, highest byte first, which is why the track is built
  // completely before the header is put in front of it.
  const uint32_t len = static_cast<uint32_t>(track.size());
  out.push_back(static_cast<uint8_t>(len >> 24));
  out.push_back(static_cast<uint8_t>(len >> 16));
  out.push_back(static_cast<uint8_t>(len >> 8));
  out.push_back(static_cast<uint8_t>(len));
  out.insert(out.end(), track.begin(), track.end());
  return out;
}

bool writeMidiFile(const std::string& path, const std::vector<TimedMidi>& messages, int32_t sampleRate,
                   double tempo, std::string& error) {
  return writeWholeFile(path, encodeMidiFile(messages, sampleRate, tempo), error);
}

}  // namespace plughost
