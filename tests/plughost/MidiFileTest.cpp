// Standard MIDI Files: what plughost writes reads back, and the timing
// forms other programs write are understood.
#include <gtest/gtest.h>

#include "files/MidiFile.h"

using namespace plughost;

// Runs the MIDI file decoder on the encoder's own output, on hand-built bytes with SMPTE timing,
// and on files it must refuse. Decoding turns tick times into frames at the given sample rate and
// packs each message with its status in the lowest byte, so 90 3C 64 becomes 0x643C90.
TEST(MidiFile, WrittenFileReadsBackInOrderWithinATick) {
  // Messages of one, two and three bytes. The pairs at 1000 and at 50000/50001 each fall on one
  // tick, so only the file's order keeps them apart.
  const std::vector<TimedMidi> sent = {
      {0, 0x643C90}, {1000, 0x0005C0}, {1000, 0xF8}, {44100, 0x007BB3}, {50000, 0x2040E0}, {50001, 0xFE}};
  std::vector<TimedMidi> back;
  std::string error;
  ASSERT_TRUE(decodeMidiFile(encodeMidiFile(sent, 44100, 90.0), 44100, back, error)) << error;
  ASSERT_EQ(back.size(), sent.size());
  // 29400 frames a beat over 960 ticks gives 30.625. Rounding to the nearest tick costs at most
  // half of that, and the extra 1 allows for whole frames.
  const double framesPerTick = 44100.0 * 60.0 / 90.0 / 960.0;
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(back[i].message, sent[i].message) << i;
    EXPECT_NEAR(static_cast<double>(back[i].frame), static_cast<double>(sent[i].frame), framesPerTick / 2 + 1) << i;
  }
}

TEST(MidiFile, SmpteDivisionCountsTicksPerSecond) {
  // 25 frames of 40 ticks: 1000 ticks a second; a note at tick 500.
  const std::vector<uint8_t> smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xE7, 40,
                                    'M', 'T', 'r', 'k', 0, 0, 0, 8,  0x83, 0x74, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F};
  std::vector<TimedMidi> out;
  std::string error;
  ASSERT_FALSE(decodeMidiFile(smf, 48000, out, error)) << "the end-of-track event is cut short";
  std::vector<uint8_t> whole = smf;
  // Lowest byte of the track length, after the 14-byte header, "MTrk" and three higher bytes; it
  // must grow with the byte appended next.
  whole[21] = 9;
  whole.push_back(0x00);
  out.clear();
  ASSERT_TRUE(decodeMidiFile(whole, 48000, out, error)) << error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].frame, 24000);
  EXPECT_EQ(out[0].message, 0x643C90u);
}

TEST(MidiFile, MalformedFilesAreRefusedWithAReason) {
  const std::vector<uint8_t> trackWithNote = {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0x90, 0x3C, 0x64};
  auto withHeader = [](std::vector<uint8_t> header, const std::vector<uint8_t>& track) {
    header.insert(header.end(), track.begin(), track.end());
    return header;
  };
  // The remaining entries have a wrong file tag, format 2, a data byte with no status before it,
  // and a track that claims 99 bytes but holds one.
  const std::vector<std::vector<uint8_t>> bad = {
      // SMPTE timing with 0 ticks per frame, and with 7 frames a second.
      withHeader({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xE7, 0}, trackWithNote),
      withHeader({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xF9, 40}, trackWithNote),
      // The slowest tempo at one tick a beat, then the longest delta time:
      // the note lies 4.5 * 10^9 s in.
      withHeader({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 1},
                 {'M', 'T', 'r', 'k', 0, 0, 0, 14, 0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64}),
      {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96},
      {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 0},
      {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 3, 0x00, 0x3C, 0x64},
      {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 99, 0x00},
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    std::vector<TimedMidi> out;
    std::string error;
    EXPECT_FALSE(decodeMidiFile(bad[i], 44100, out, error)) << i;
    EXPECT_FALSE(error.empty()) << i;
    // The first three entries are the timing cases, whose messages share this opening. Keep them
    // in front when adding others.
    if (i < 3) {
      EXPECT_EQ(error.find("MIDI file has "), 0u) << error;
    }
  }
}
