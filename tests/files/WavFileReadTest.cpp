// Reading: crafted files, each assembled byte by byte, against the result
// code, the frames delivered (and nothing written past them) and the points.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "WavTestSupport.h"
#include "files/WavFile.h"

using namespace wavtest;

namespace {

// Builds WAV files chunk by chunk in memory, saves each to a scratch file and opens it with
// WavFile. readCases lists files with the result code, frame count and points expected, and
// CraftedFiles runs every row; the later tests cover long runs of chunks, extreme samples, refused
// opens, empty requests and positioning. pcmFrames lays down the samples and patternValue gives
// the value expected at a frame and channel. Arrays start out as kUntouched where a test must show
// that nothing was written; it lies far outside -1 to 1, so no converted sample can equal it.
constexpr float kUntouched = 12345.0f;

// One row of the table, written as a brace list in field order: WavOk, 2, 100, 6, 5, 10, 20 means
// two channels, 100 frames asked for, 6 delivered, start 5 and loop 10 to 20. The defaults let a
// row for a refused file stop after its result code.
struct ReadCase {
  const char* name;
  Bytes file;
  WavOpenResult result;
  int channels = 2;  // of the data pattern, and the expected channelCount
  int maxFrames = 100;
  int frames = 0;  // expected from readFrames
  int32_t start = 0, loopStart = 0, loopEnd = 0;
};

// A data chunk whose size field matches its samples: data(6) carries 6 * 2 * 2 = 24 bytes.
Bytes data(int frames, int channels = 2) { return chunk("data", pcmFrames(frames, channels)); }

// Cuts the bytes but leaves every size field inside them as it was, so a header goes on claiming
// what is no longer there. It works on a copy, and size must not exceed the present length, since
// resize would then add zeros.
Bytes truncated(Bytes b, size_t size) {
  b.data.resize(size);
  return b;
}

// Rows are grouped by result code. Together they fix the rules of the walk: it skips unknown
// chunks with their pad byte and stops at a zero-size chunk, at an id or size with the top bit
// set, at a tail shorter than a chunk header, or once format, sampler and data are all found. What
// came before the stop still counts, so a stop after format and data opens the file and a stop
// before data is WavBadStructure. An empty data chunk is accepted only as the last thing in the
// file.
std::vector<ReadCase> readCases() {
  const Bytes fmt2 = pcm16Format(2);
  const Bytes listBody = Bytes().id("INFO").id("ISFT").u32(4).id("abc");
  // Frame counts follow from two bytes per channel, not from the block align field. Three stereo
  // frames and one spare word make 14 bytes, and 14 / 4 gives 3 whole frames; block aligns of 0
  // and 1000 change nothing. Asking for 65537 stereo frames takes 262148 bytes, 4 more than one
  // 256 KiB piece, so that read ends one frame into the second piece.
  std::vector<ReadCase> cases = {
      {"stereo with sampler chunk before data",
       riffWave({fmt2, samplerChunk(5, 10, 20), data(6)}), WavOk, 2, 100, 6, 5, 10, 20},
      {"mono fills both arrays", riffWave({pcm16Format(1), data(5, 1)}), WavOk, 1, 100, 5},
      {"more frames than asked gives the first ones", riffWave({fmt2, data(10)}), WavOk, 2, 4, 4},
      {"a chunk after data is not read as samples",
       riffWave({fmt2, data(3), chunk("LIST", listBody)}), WavOk, 2, 100, 3},
      {"data claiming more than the file holds gives what is there",
       riffWave({fmt2, chunk("data", pcmFrames(3, 2), 400)}), WavOk, 2, 100, 3},
      {"data claiming nearly 2 GiB gives what is there",
       riffWave({fmt2, chunk("data", pcmFrames(3, 2), 0x7FFFFFF0)}), WavOk, 2, 100, 3},
      {"stereo data cut inside a frame gives whole frames",
       riffWave({fmt2, chunk("data", pcmFrames(3, 2).u16(77), 400)}), WavOk, 2, 100, 3},
      {"sampler chunk after data is found", riffWave({fmt2, data(4), samplerChunk(1, 2, 3)}),
       WavOk, 2, 100, 4, 1, 2, 3},
      {"sampler chunk with two loops has start 0",
       riffWave({fmt2, chunk("smpl", samplerBody({{0, 10, 20}, {0, 30, 40}}, {7}, 4)), data(3)}),
       WavOk, 2, 100, 3, 0, 10, 20},
      {"sampler chunk without start word keeps start 0",
       riffWave({fmt2, chunk("smpl", samplerBody({{0, 10, 20}}, {}, 0)), data(3)}), WavOk, 2,
       100, 3, 0, 10, 20},
      {"sampler chunk without loops keeps zero points",
       riffWave({chunk("smpl", samplerBody({}, {}, 0)), fmt2, data(3)}), WavOk, 2, 100, 3},
      {"odd chunk is skipped with its pad byte",
       riffWave({chunk("junk", Bytes().u8(1).u8(2).u8(3)), fmt2, data(2)}), WavOk, 2, 100, 2},
      {"odd data chunk is followed after its pad byte",
       riffWave({fmt2, chunk("data", pcmFrames(2, 2).u8(0x55)), samplerChunk(1, 0, 1)}), WavOk, 2,
       100, 2, 1, 0, 1},
      {"zero-size chunk after format and data ends the walk",
       riffWave({fmt2, data(2), chunk("junk", Bytes()), samplerChunk(3, 4, 5)}), WavOk, 2, 100, 2},
      {"chunk id with the top bit set ends the walk",
       riffWave({fmt2, data(2), Bytes().u32(0x80636261).u32(4).u32(0), samplerChunk(3, 4, 5)}),
       WavOk, 2, 100, 2},
      {"trailing bytes shorter than a chunk header end the walk",
       riffWave({fmt2, data(2), Bytes().u8(1).u8(2).u8(3)}), WavOk, 2, 100, 2},
      {"empty data chunk opens with no frames",
       riffWave({fmt2, samplerChunk(1, 2, 3), chunk("data", Bytes())}), WavOk, 2, 100, 0, 1, 2, 3},
      {"sampler chunk after data longer than the walk's buffer is found",
       riffWave({fmt2, data(10000), samplerChunk(7, 8, 9)}), WavOk, 2, 20000, 10000, 7, 8, 9},
      // The reader goes through the file in pieces of 256 KiB (65536 stereo
      // frames).
      {"stereo data over more than one piece, a chunk after it",
       riffWave({fmt2, data(300001), chunk("LIST", listBody)}), WavOk, 2, 310000, 300001},
      {"mono data over more than one piece claiming more than the file holds",
       riffWave({pcm16Format(1), chunk("data", pcmFrames(600001, 1), 1400000)}), WavOk, 1, 610000, 600001},
      {"asking for less than the data ends inside a piece",
       riffWave({fmt2, data(300000)}), WavOk, 2, 65537, 65537},
      {"format chunk with extension size",
       riffWave({chunk("fmt ", formatBody(1, 2, 44100, 4, 16).u16(0)), data(3)}), WavOk, 2, 100, 3},
      {"block align 0 still reads two bytes per channel",
       riffWave({chunk("fmt ", formatBody(1, 2, 44100, 0, 16)), data(3)}), WavOk, 2, 100, 3},
      {"oversized block align never overfills the arrays",
       riffWave({chunk("fmt ", formatBody(1, 2, 44100, 1000, 16)), data(10)}), WavOk, 2, 2, 2},
      {"later format chunk replaces an earlier one",
       riffWave({pcm16Format(1), fmt2, data(3)}), WavOk, 2, 100, 3},
      {"walk stops once format, sampler and data are found",
       riffWave({fmt2, samplerChunk(1, 2, 3), data(3), chunk("fmt ", formatBody(1, 2, 44100, 6, 24))}),
       WavOk, 2, 100, 3, 1, 2, 3},

      {"24-bit", riffWave({chunk("fmt ", formatBody(1, 2, 44100, 6, 24)), data(2)}),
       WavUnsupportedFormat},
      {"32-bit float", riffWave({chunk("fmt ", formatBody(3, 2, 44100, 8, 32)), data(2)}),
       WavUnsupportedFormat},
      {"extensible",
       riffWave({chunk("fmt ", formatBody(0xFFFE, 2, 44100, 4, 16).u16(22).append(Bytes().u32(0).u32(0).u32(0).u32(0).u32(0).u16(0))),
                 data(2)}),
       WavUnsupportedFormat},
      {"three channels", riffWave({chunk("fmt ", formatBody(1, 3, 44100, 6, 16)), data(2)}),
       WavUnsupportedFormat},
      {"8-bit", riffWave({chunk("fmt ", formatBody(1, 1, 44100, 1, 8)), data(2)}),
       WavUnsupportedFormat},

      {"big-endian RIFX", Bytes().id("RIFX").u32(4).id("WAVE"), WavNotRiffWave},
      {"RIFF of another form", Bytes().id("RIFF").u32(4).id("AVI "), WavNotRiffWave},
      {"shorter than 12 bytes", truncated(Bytes().id("RIFF").u32(4).id("WAVE"), 11), WavNotRiffWave},
      {"empty file", Bytes(), WavNotRiffWave},

      // A size of 0 with samples behind it: a save cut short, or a recorder
      // that streams and never comes back to write the size.
      {"empty data chunk with samples after it",
       riffWave({fmt2, samplerChunk(1, 2, 3), Bytes().id("data").u32(0).append(pcmFrames(3, 2))}),
       WavBadStructure},
      {"empty data chunk with another chunk after it",
       riffWave({fmt2, chunk("data", Bytes()), samplerChunk(1, 2, 3)}), WavBadStructure},
      {"data before format", riffWave({data(2), fmt2}), WavBadStructure},
      {"no data chunk", riffWave({fmt2, samplerChunk(1, 2, 3)}), WavBadStructure},
      {"zero-size chunk before data", riffWave({fmt2, chunk("junk", Bytes()), data(2)}),
       WavBadStructure},
      {"chunk size with the top bit set ends the walk before data",
       riffWave({fmt2, chunk("junk", Bytes().u32(0), 0x80000000u), data(2)}), WavBadStructure},
      // The two missing bytes would otherwise be taken from the next
      // chunk's id and judged as bits per sample.
      {"format chunk shorter than 16 bytes",
       riffWave({chunk("fmt ", truncated(formatBody(1, 2, 44100, 4, 16), 14)), data(2)}),
       WavBadStructure},
      {"format chunk cut off by the end of the file",
       truncated(riffWave({fmt2}), 12 + 8 + 10), WavBadStructure},
  };
  return cases;
}

TEST(WavFileRead, CraftedFiles) {
  for (const ReadCase& c : readCases()) {
    SCOPED_TRACE(c.name);
    ScratchFile file("case.wav");
    writeBytes(file.path, c.file);
    WavFile wav;
    ASSERT_EQ(wav.openForReading(file.c_str()), c.result);
    // A file that opened but was refused still leaves the object in Reading mode. WavCannotOpen,
    // which has no row here, leaves it Closed.
    EXPECT_EQ(wav.mode(), WavFileMode::Reading);

    // The 8 extra elements give an overrun room to show up in the check below instead of damaging
    // other memory.
    std::vector<float> left(c.maxFrames + 8, kUntouched), right(c.maxFrames + 8, kUntouched);
    const int n = wav.readFrames(left.data(), right.data(), c.maxFrames);
    // A refused file must deliver nothing and write nothing. Its channel count and points are not
    // checked.
    if (c.result != WavOk) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(left[0], kUntouched);
      continue;
    }
    EXPECT_EQ(wav.channelCount(), c.channels);
    // Fatal, because the loops below use n as an index limit.
    ASSERT_EQ(n, c.frames);
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(left[k], patternValue(k, 0) / 32768.0f) << "frame " << k;
      // A mono file has only channel 0, which must turn up in the right array as well.
      EXPECT_EQ(right[k], patternValue(k, c.channels == 2 ? 1 : 0) / 32768.0f) << "frame " << k;
    }
    for (size_t k = static_cast<size_t>(n); k < left.size(); ++k) {
      ASSERT_EQ(left[k], kUntouched) << "left written past the frames read, at " << k;
      ASSERT_EQ(right[k], kUntouched) << "right written past the frames read, at " << k;
    }
    // Only when the data ran out before the limit. A row that asks for 4 of 10 frames still has 6
    // left, and a second read would rightly deliver some of them.
    if (c.frames < c.maxFrames) {
      EXPECT_EQ(wav.readFrames(left.data(), right.data(), c.maxFrames), 0) << "data exhausted";
    }
    EXPECT_EQ(wav.startFrame(), c.start);
    EXPECT_EQ(wav.loopStartFrame(), c.loopStart);
    EXPECT_EQ(wav.loopEndFrame(), c.loopEnd);
  }
}

TEST(WavFileRead, ManySmallChunksBeforeTheRecording) {
  // Runs of small chunks of every size from 1 to 7 bytes (odd ones with their
  // pad byte) before the format, sampler and data chunks, so that headers
  // and bodies straddle the walk's buffer at every offset; and a million
  // 2-byte chunks, which the walk must get through without a file access
  // per chunk.
  for (int chunks : {1, 1000, 2047, 2048, 2049, 5001, 1000000}) {
    SCOPED_TRACE(std::to_string(chunks) + " chunks");
    Bytes junk;
    // 16 bytes is the largest chunk made here: 8 of header, 7 of body and 1 of padding.
    junk.data.reserve(static_cast<size_t>(chunks) * 16);
    for (int k = 0; k < chunks; ++k) {
      // Sizes go round from 1 to 7, which with header and pad byte makes chunks of 10, 10, 12, 12,
      // 14, 14 and 16 bytes, so chunk starts drift against any fixed buffer size.
      const int size = chunks == 1000000 ? 2 : 1 + k % 7;
      junk.id("junk").u32(static_cast<uint32_t>(size));
      for (int b = 0; b < size; ++b) junk.u8(static_cast<uint8_t>(k + b));
      // The pad byte is not counted in the size field. Without it the walk would look for the next
      // header one byte too late.
      if (size % 2) junk.u8(0);
    }
    ScratchFile file("many.wav");
    // The junk already holds its own chunk headers, so it goes in as one block ahead of the real
    // chunks.
    writeBytes(file.path, riffWave({junk, pcm16Format(2), samplerChunk(4, 5, 6), data(3)}));
    WavFile wav;
    ASSERT_EQ(wav.openForReading(file.c_str()), WavOk);
    float left[8], right[8];
    ASSERT_EQ(wav.readFrames(left, right, 8), 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(left[k], patternValue(k, 0) / 32768.0f) << "frame " << k;
    EXPECT_EQ(wav.startFrame(), 4);
    EXPECT_EQ(wav.loopStartFrame(), 5);
    EXPECT_EQ(wav.loopEndFrame(), 6);
  }
}

TEST(WavFileRead, ExtremeValuesConvertExactly) {
  ScratchFile file("extremes.wav");
  // As signed words these are 32767, -32768, 1 and -1. Divided by 32768 each is exact in a float,
  // so the checks below can compare for equality; only the negative side reaches a full 1.0.
  writeBytes(file.path, riffWave({pcm16Format(2), chunk("data", Bytes().u16(0x7FFF).u16(0x8000).u16(1).u16(0xFFFF))}));
  WavFile wav;
  ASSERT_EQ(wav.openForReading(file.c_str()), WavOk);
  float left[2], right[2];
  ASSERT_EQ(wav.readFrames(left, right, 2), 2);
  EXPECT_EQ(left[0], 0.999969482421875f);
  EXPECT_EQ(right[0], -1.0f);
  EXPECT_EQ(left[1], 1.0f / 32768);
  EXPECT_EQ(right[1], -1.0f / 32768);
}

TEST(WavFileRead, FilesThatCannotBeOpened) {
  ScratchFile missing("missing.wav");
  WavFile wav;
  // One object serves for all these opens. That works because a failed open leaves it Closed; an
  // object with a file open would answer WavCannotOpen whatever the path.
  EXPECT_EQ(wav.openForReading(missing.c_str()), WavCannotOpen);
  EXPECT_EQ(wav.mode(), WavFileMode::Closed);
  EXPECT_EQ(wav.openForReading(nullptr), WavCannotOpen);
  EXPECT_EQ(wav.openForReading(""), WavCannotOpen);
  EXPECT_EQ(wav.openForReading(::testing::TempDir().c_str()), WavCannotOpen) << "a directory";
  EXPECT_EQ(wav.mode(), WavFileMode::Closed);
}

TEST(WavFileRead, AnOpenObjectRefusesASecondFile) {
  ScratchFile first("first.wav"), second("second.wav");
  writeBytes(first.path, riffWave({pcm16Format(2), samplerChunk(1, 2, 3), data(2)}));
  // Differs from the first file in everything checked below: one channel, no start point and 5
  // frames, against 2 channels, start 1 and 2 frames. Any state taken over from it would show.
  writeBytes(second.path, riffWave({pcm16Format(1), data(5, 1)}));
  WavFile wav;
  ASSERT_EQ(wav.openForReading(first.c_str()), WavOk);
  EXPECT_EQ(wav.openForReading(second.c_str()), WavCannotOpen);
  EXPECT_EQ(wav.channelCount(), 2);
  EXPECT_EQ(wav.startFrame(), 1);
  float left[8], right[8];
  EXPECT_EQ(wav.readFrames(left, right, 8), 2);
}

TEST(WavFileRead, CallsThatAskForNothingChangeNothing) {
  ScratchFile file("args.wav");
  writeBytes(file.path, riffWave({pcm16Format(2), data(4)}));
  WavFile wav;
  ASSERT_EQ(wav.openForReading(file.c_str()), WavOk);
  float left[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  float right[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  EXPECT_EQ(wav.readFrames(left, right, 0), 0);
  EXPECT_EQ(wav.readFrames(left, right, -7), 0);
  // One missing array is enough to refuse the whole call; the array that was given must stay
  // untouched too.
  EXPECT_EQ(wav.readFrames(nullptr, right, 4), 0);
  EXPECT_EQ(wav.readFrames(left, nullptr, 4), 0);
  EXPECT_EQ(left[0], kUntouched);
  EXPECT_EQ(right[0], kUntouched);
  EXPECT_EQ(wav.tellFrame(), 0) << "nothing was consumed";

  // Successive reads continue where the last one stopped, then run dry.
  ASSERT_EQ(wav.readFrames(left, right, 3), 3);
  // Only one of the 4 frames is left, frame 3, and it lands at the start of the arrays, not behind
  // the earlier ones.
  ASSERT_EQ(wav.readFrames(left, right, 3), 1);
  EXPECT_EQ(left[0], patternValue(3, 0) / 32768.0f);
  EXPECT_EQ(wav.readFrames(left, right, 3), 0);
}

TEST(WavFileRead, AFailedOpenGivesNoFrames) {
  ScratchFile file("bad.wav");
  // The chunks are well formed and agree with each other, so the six channels are the only cause
  // for refusal.
  writeBytes(file.path, riffWave({chunk("fmt ", formatBody(1, 6, 44100, 12, 16)), data(4, 6)}));
  WavFile wav;
  ASSERT_EQ(wav.openForReading(file.c_str()), WavUnsupportedFormat);
  std::vector<float> left(4, kUntouched), right(4, kUntouched);
  EXPECT_EQ(wav.readFrames(left.data(), right.data(), 4), 0);
  EXPECT_EQ(left[0], kUntouched);
  // Samples do follow in the file, but after a refusal there is no data range to move in, so
  // seekFrame gives -1 and rewind fails.
  EXPECT_EQ(wav.seekFrame(1), -1);
  EXPECT_FALSE(wav.rewind());
}

TEST(WavFileRead, PositioningStaysInsideTheDataChunk) {
  ScratchFile file("seek.wav");
  // The chunk behind the data gives a read that runs too far something to return, so the limit is
  // really tested.
  const Bytes wave = riffWave({pcm16Format(2), samplerChunk(0, 0, 0), data(6), chunk("LIST", Bytes().u32(1))});
  writeBytes(file.path, wave);
  // RIFF header 12, format chunk 8 + 16, sampler chunk 8 + 64 and the data chunk's own header 8
  // make 116.
  const int64_t dataStart = 12 + 24 + 72 + 8;
  WavFile wav;
  ASSERT_EQ(wav.openForReading(file.c_str()), WavOk);
  float left[8], right[8];

  // seekFrame returns a byte position in the file, while tellFrame counts frames from the start of
  // the data. Frame 4 lies 4 * 4 = 16 bytes in, at byte 132.
  EXPECT_EQ(wav.seekFrame(4), dataStart + 16);
  EXPECT_EQ(wav.tellFrame(), 4);
  // Reading starts at frame 4 of 6, so 2 frames remain although 8 were asked for.
  ASSERT_EQ(wav.readFrames(left, right, 8), 2);
  EXPECT_EQ(left[0], patternValue(4, 0) / 32768.0f);
  EXPECT_EQ(wav.tellFrame(), 6);

  ASSERT_TRUE(wav.rewind());
  EXPECT_EQ(wav.tellFrame(), 0);
  ASSERT_EQ(wav.readFrames(left, right, 1), 1);
  EXPECT_EQ(left[0], patternValue(0, 0) / 32768.0f);

  EXPECT_EQ(wav.seekFrame(-3), dataStart) << "clamped to the first frame";
  // Six stereo frames take 24 bytes, so the end is byte 140. That is a valid position, but one
  // with nothing left to read.
  EXPECT_EQ(wav.seekFrame(1000), dataStart + 24) << "clamped to the end of the data";
  EXPECT_EQ(wav.readFrames(left, right, 8), 0) << "the list chunk is not samples";
}

}  // namespace
