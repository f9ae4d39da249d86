// Writing: the header byte for byte, the sample conversion, round trips
// through the reader, and what a writer does when things go wrong.

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "WavTestSupport.h"
#include "files/FileLayer.h"
#include "files/WavFile.h"

using namespace wavtest;

namespace {

// The 116-byte header as it must stand in the file, field after field.
Bytes expectedHeader(uint32_t rate, uint32_t frames, uint32_t period, uint32_t loopType,
                     int32_t start, int32_t loopStart, int32_t loopEnd) {
  Bytes h;
  // The RIFF size leaves out its own first 8 bytes: 116 + 4 * frames - 8. Three frames give 120.
  h.id("RIFF").u32(108 + 4 * frames).id("WAVE");
  // 16-bit integer samples in two channels: 4 bytes per frame, and so 4 * rate bytes per second.
  h.id("fmt ").u32(16).u16(1).u16(2).u32(rate).u32(4 * rate).u16(4).u16(16);
  // 64 is nine fixed words (36 bytes), one loop of six words (24) and the start word (4).
  h.id("smpl").u32(64);
  // The last two words say that one loop follows and that 4 bytes of extra data come after it,
  // which is where the start word goes.
  h.u32(0).u32(0).u32(period).u32(0).u32(0).u32(0).u32(0).u32(1).u32(4);
  h.u32(0).u32(loopType).i32(loopStart).i32(loopEnd).u32(0).u32(0);
  h.i32(start);
  h.id("data").u32(4 * frames);
  return h;
}

TEST(WavFileWrite, HeaderBytes) {
  struct Case {
    uint32_t rate, frames, period, loopType;
    int32_t start, loopStart, loopEnd;
  };
  // The period is the length of a frame in nanoseconds, rounded down: 1000000000 / 44100 is
  // 22675.7 and gives 22675. Loop type 99, negative points and an end of 123456789 in a file of 5
  // frames must all reach the file unchanged, since the writer does not hold them against the
  // recording.
  const Case cases[] = {
      {44100, 0, 22675, 0, 0, 0, 0},
      {48000, 3, 20833, 99, 1, 2, 3},
      {96000, 5, 10416, 2, 4, -1, 123456789},
      {0, 1, 0, 1, -5, 0, 0},  // no period for a rate of 0, not a division by zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << ", " << c.frames << " frames");
    ScratchFile file("header.wav");
    std::vector<float> left(c.frames, 0.5f), right(c.frames, -0.25f);
    {
      WavFile wav(c.rate, file.c_str());
      wav.setStartFrame(c.start);
      wav.setLoopStartFrame(c.loopStart);
      wav.setLoopEndFrame(c.loopEnd);
      wav.setLoopType(c.loopType);
      EXPECT_EQ(wav.mode(), WavFileMode::Closed);
      EXPECT_TRUE(readBytes(file.path).empty()) << "the file is made by the first write";
      ASSERT_EQ(wav.writeFrames(left.data(), right.data(), static_cast<int>(c.frames)),
                static_cast<int>(c.frames));
      EXPECT_EQ(wav.mode(), WavFileMode::Writing);
      EXPECT_TRUE(wav.finishWriting());
      EXPECT_EQ(wav.mode(), WavFileMode::Closed);
    }
    const std::vector<uint8_t> bytes = readBytes(file.path);
    ASSERT_EQ(bytes.size(), 116 + 4 * c.frames);
    const Bytes want =
        expectedHeader(c.rate, c.frames, c.period, c.loopType, c.start, c.loopStart, c.loopEnd);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 116), want.data);
    EXPECT_EQ(u32At(bytes, 4), 108 + 4 * c.frames);
    EXPECT_EQ(u32At(bytes, 112), 4 * c.frames);
    for (uint32_t k = 0; k < c.frames; ++k) {
      // 0.5 * 32767 is 16383.5, a tie that goes to the even 16384, or 0x4000. -0.25 * 32767 is
      // -8191.75, which rounds to -8192, or 0xE000. Left comes first in the file and so forms the
      // low half of the word.
      EXPECT_EQ(u32At(bytes, 116 + 4 * k), 0xE0004000u) << "16384 left, -8192 right";
    }
  }
}

// Each value times 32767 in single precision, rounded to nearest with ties
// to even, saturated; NaN is silence.
TEST(WavFileWrite, SampleConversionWhateverTheCallersRoundingMode) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    int16_t out;
  };
  // 0.75 gives 24575.25, which rounding upward would turn into 24576, and 2e-5 gives 0.655, which
  // cutting off would turn into 0, so a wrong mode shows. -1.00002 gives -32767.66 and rounds to
  // -32768, one step below what -1.0 reaches.
  const Case cases[] = {
      {1.0f, 32767},      {-1.0f, -32767},         {0.25f, 8192},     {0.0f, 0},
      {-0.0f, 0},         {0.5f, 16384},           {-0.5f, -16384},   {0.75f, 24575},
      {0.1f, 3277},       {-0.1f, -3277},          {1e-5f, 0},        {2e-5f, 1},
      {1.0001f, 32767},   {-1.00002f, -32768},     {2.0f, 32767},     {-2.0f, -32768},
      {inf, 32767},       {-inf, -32768},          {std::numeric_limits<float>::max(), 32767},
      {std::numeric_limits<float>::quiet_NaN(), 0}, {-std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::denorm_min(), 0},
  };
  const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
  std::vector<float> left(n), right(n);
  for (int k = 0; k < n; ++k) {
    left[k] = cases[k].in;
    // The right channel holds the same list backwards, so each input passes through both channels
    // and swapped channels would show.
    right[k] = cases[n - 1 - k].in;
  }
  for (int mode : {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
    SCOPED_TRACE(testing::Message() << "rounding mode " << mode);
    ScratchFile file("convert.wav");
    {
      WavFile wav(44100, file.c_str());
      ASSERT_EQ(std::fesetround(mode), 0);
      const int written = wav.writeFrames(left.data(), right.data(), n);
      const int modeAfter = std::fegetround();
      // Set back before the first ASSERT that follows, which would otherwise leave the test with
      // the mode still changed for the tests after it. The mode left by writeFrames has to be read
      // before this.
      std::fesetround(FE_TONEAREST);
      ASSERT_EQ(written, n);
      EXPECT_EQ(modeAfter, mode) << "the caller's rounding mode is given back";
      wav.finishWriting();
    }
    const std::vector<uint8_t> bytes = readBytes(file.path);
    ASSERT_EQ(bytes.size(), 116u + 4u * n);
    for (int k = 0; k < n; ++k) {
      // The low byte comes first. The cast brings back the sign, so 0x8000 becomes -32768.
      const auto l = static_cast<int16_t>(bytes[116 + 4 * k] | bytes[117 + 4 * k] << 8);
      const auto r = static_cast<int16_t>(bytes[118 + 4 * k] | bytes[119 + 4 * k] << 8);
      EXPECT_EQ(l, cases[k].out) << "input " << cases[k].in;
      EXPECT_EQ(r, cases[n - 1 - k].out) << "input " << cases[n - 1 - k].in;
    }
  }
}

TEST(WavFileWrite, RoundTripThroughTheReader) {
  ScratchFile file("roundtrip.wav");
  // More than one of the writer's 1 MiB pieces (262144 frames), and not a
  // whole number of them.
  const int frames = 300003;
  std::vector<float> left(frames), right(frames);
  for (int k = 0; k < frames; ++k) {
    left[k] = std::sin(k * 0.05f) * 0.9f;
    right[k] = (k % 7) / 3.5f - 1.0f;  // exactly -1 .. +0.714
  }
  {
    WavFile wav(44100, file.c_str());
    wav.setStartFrame(17);
    wav.setLoopStartFrame(250);
    wav.setLoopEndFrame(999);
    wav.setLoopType(1);
    // Later calls append without another header.
    ASSERT_EQ(wav.writeFrames(left.data(), right.data(), 300), 300);
    // An empty call in the middle must neither write nor move the position, so that frame 300
    // still follows directly on frame 299.
    ASSERT_EQ(wav.writeFrames(left.data() + 300, right.data() + 300, 0), 0);
    // 299703 frames in one call are more than one piece holds, so the writer has to split them
    // itself.
    ASSERT_EQ(wav.writeFrames(left.data() + 300, right.data() + 300, frames - 300), frames - 300);
    ASSERT_TRUE(wav.finishWriting());
  }
  // 116 + 1200012 bytes: one header in all, although writeFrames was called three times.
  EXPECT_EQ(readBytes(file.path).size(), 116u + 4u * frames);

  WavFile wav;
  ASSERT_EQ(wav.openForReading(file.c_str()), WavOk);
  EXPECT_EQ(wav.channelCount(), 2);
  EXPECT_EQ(wav.startFrame(), 17);
  EXPECT_EQ(wav.loopStartFrame(), 250);
  EXPECT_EQ(wav.loopEndFrame(), 999);
  std::vector<float> gotLeft(frames + 10), gotRight(frames + 10);
  ASSERT_EQ(wav.readFrames(gotLeft.data(), gotRight.data(), frames + 10), frames);
  for (int k = 0; k < frames; ++k) {
    // A round trip does not give the input back exactly, since writing scales by 32767 and reading
    // by 1/32768: -1.0 returns as -32767/32768. So the stored integers are compared.
    ASSERT_EQ(gotLeft[k] * 32768.0f, std::nearbyint(left[k] * 32767.0f)) << k;
    ASSERT_EQ(gotRight[k] * 32768.0f, std::nearbyint(right[k] * 32767.0f)) << k;
  }
}

TEST(WavFileWrite, EmptyRecordingMakesA116ByteFileThatLoads) {
  ScratchFile file("empty.wav");
  {
    WavFile wav(44100, file.c_str());
    wav.setStartFrame(3);
    wav.setLoopStartFrame(4);
    wav.setLoopEndFrame(5);
    // Null arrays are allowed when there is nothing to take from them. The call still makes the
    // file and its header.
    EXPECT_EQ(wav.writeFrames(nullptr, nullptr, 0), 0);
    EXPECT_EQ(wav.mode(), WavFileMode::Writing);
    EXPECT_TRUE(wav.finishWriting());
  }
  const std::vector<uint8_t> bytes = readBytes(file.path);
  ASSERT_EQ(bytes.size(), 116u);
  EXPECT_EQ(u32At(bytes, 4), 108u);
  EXPECT_EQ(u32At(bytes, 112), 0u);

  WavFile wav;
  ASSERT_EQ(wav.openForReading(file.c_str()), WavOk);
  float left[4], right[4];
  EXPECT_EQ(wav.readFrames(left, right, 4), 0);
  // The points come from the sampler chunk and do not depend on there being samples: an end of 5
  // is kept in a recording of 0 frames.
  EXPECT_EQ(wav.startFrame(), 3);
  EXPECT_EQ(wav.loopStartFrame(), 4);
  EXPECT_EQ(wav.loopEndFrame(), 5);
}

TEST(WavFileWrite, NegativeCountWritesOnlyTheHeader) {
  ScratchFile file("negative.wav");
  float one[1] = {0.5f};
  {
    WavFile wav(44100, file.c_str());
    // A negative count is taken as 0, not as an error: the header is written and finishing
    // succeeds.
    EXPECT_EQ(wav.writeFrames(one, one, -4), 0);
    EXPECT_TRUE(wav.finishWriting());
  }
  EXPECT_EQ(readBytes(file.path).size(), 116u);
}

TEST(WavFileWrite, FileThatCannotBeCreated) {
  // The folder does not exist, so neither the target nor a working file beside it can be made.
  const std::string path = scratchPath("no-such-folder") + "/x.wav";
  float one[1] = {0.5f};
  WavFile wav(44100, path.c_str());
  EXPECT_EQ(wav.writeFrames(one, one, 1), 0);
  EXPECT_EQ(wav.mode(), WavFileMode::Closed);
  EXPECT_FALSE(wav.finishWriting());
  // A failed start is not made good by calling again: this write also reports 0 frames.
  EXPECT_EQ(wav.writeFrames(one, one, 1), 0);
  EXPECT_TRUE(readBytes(path).empty());

  WavFile reader;  // an object made for reading has nothing to create
  EXPECT_EQ(reader.writeFrames(one, one, 1), 0);
  EXPECT_EQ(reader.mode(), WavFileMode::Closed);
  EXPECT_FALSE(reader.finishWriting());
}

TEST(WavFileWrite, AFinishedWriterMakesNoMoreFile) {
  ScratchFile file("finished.wav");
  float one[1] = {0.5f};
  WavFile wav(44100, file.c_str());
  ASSERT_EQ(wav.writeFrames(one, one, 1), 1);
  ASSERT_TRUE(wav.finishWriting());
  const std::vector<uint8_t> before = readBytes(file.path);
  EXPECT_FALSE(wav.finishWriting());
  // Starting over here would replace the finished recording with a new one, so a finished writer
  // must refuse further frames.
  EXPECT_EQ(wav.writeFrames(one, one, 1), 0);
  EXPECT_EQ(wav.mode(), WavFileMode::Closed);
  EXPECT_EQ(readBytes(file.path), before);
}

// A writer fills a file of its own beside the target; these are the names
// beginning with the target's, the target itself not counted.
std::vector<std::string> filesBeside(const std::string& target) {
  namespace fs = std::filesystem;
  // Despite its name, stem keeps the extension, so a working file is found only if its name goes
  // on after the whole target name.
  const fs::path path(target);
  const std::string stem = path.filename().string();
  std::vector<std::string> found;
  // Directory order is not defined, so callers may rely on the number of names but not on their
  // order.
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    const std::string name = entry.path().filename().string();
    // Searching backwards from position 0 can only match at position 0, which makes this a test
    // for a prefix.
    if (name != stem && name.rfind(stem, 0) == 0) found.push_back(name);
  }
  return found;
}

TEST(WavFileWrite, AnUnfinishedWriterLeavesTheOldFileAndNoOther) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "no file before");
    ScratchFile file("unfinished.wav");
    const Bytes old = pcmFrames(500, 2);
    if (existing) writeBytes(file.path, old);
    float two[2] = {0.5f, 0.5f};
    {
      WavFile wav(44100, file.c_str());
      // finishWriting is never called, so the end of this block leaves it to the destructor to
      // remove the working file without touching the target.
      ASSERT_EQ(wav.writeFrames(two, two, 2), 2);
      EXPECT_EQ(readBytes(file.path), existing ? old.data : std::vector<uint8_t>())
          << "the target is untouched while the writer works";
    }
    EXPECT_EQ(readBytes(file.path), existing ? old.data : std::vector<uint8_t>());
    EXPECT_EQ(filesBeside(file.path), std::vector<std::string>());
  }
}

// The disk fills up (the file layer's seam makes every write fail after so
// many bytes) anywhere in a save: the old file stays byte for byte, nothing
// is left beside it. With room for everything the new file takes its place.
TEST(WavFileWrite, AFailedWriteLeavesTheOldFileWhole) {
  constexpr int kFrames = 1000;
  struct Case {
    const char* where;
    int64_t room;  // bytes that can still be written; negative: no limit
    bool replaced;
  };
  // The whole file takes 4116 bytes. Room for 1116 ends after 250 frames. Room for exactly 4116
  // lets the header and all samples through and fails afterwards, when the size fields are written
  // again with the final counts.
  const Case cases[] = {
      {"no room at all", 0, false},
      {"inside the header", 50, false},
      {"inside the samples", 116 + 1000, false},
      {"at the size fields", 116 + 4 * kFrames, false},
      {"room enough", -1, true},
  };
  std::vector<float> left(kFrames, 0.25f);
  std::vector<float> right(kFrames, -0.25f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ScratchFile file("full.wav");
    // 12000 bytes, longer than the new file, so neither a cut nor a partly overwritten old file
    // could pass for the whole one.
    const Bytes old = pcmFrames(3000, 2);
    writeBytes(file.path, old);
    fileFailWritesAfter(c.room);
    bool finished = false;
    {
      WavFile wav(44100, file.c_str());
      // The count returned is not checked; a save is judged by finishWriting, which must also
      // report a write that failed earlier.
      wav.writeFrames(left.data(), right.data(), kFrames);
      finished = wav.finishWriting();
    }
    // The limit belongs to the file layer, not to the writer, so it would carry over into the next
    // tests. It is lifted only after the writer is destroyed, so cleaning up has to work on a full
    // disk too, and no ASSERT stands in between that could skip this line.
    fileFailWritesAfter(-1);
    EXPECT_EQ(finished, c.replaced);
    const std::vector<uint8_t> now = readBytes(file.path);
    if (c.replaced) {
      EXPECT_EQ(now.size(), 116u + 4u * kFrames);
    } else {
      EXPECT_TRUE(now == old.data) << "the old file changed";
    }
    EXPECT_EQ(filesBeside(file.path), std::vector<std::string>());
  }
}

TEST(WavFileWrite, ReplacesALongerExistingFile) {
  ScratchFile file("replace.wav");
  writeBytes(file.path, Bytes().append(pcmFrames(500, 2)));
  float one[1] = {0.5f};
  {
    WavFile wav(44100, file.c_str());
    ASSERT_EQ(wav.writeFrames(one, one, 1), 1);
    ASSERT_TRUE(wav.finishWriting());
  }
  // 116 + 4 bytes for one frame; nothing of the 2000 bytes that stood there before may remain
  // behind it.
  EXPECT_EQ(readBytes(file.path).size(), 120u);
}

// A loaded sample stays open while other programs may edit it; a file being
// written may be read by others but not written.
TEST(WavFileWrite, SharingWhileOpen) {
  ScratchFile file("shared.wav");
  float one[1] = {0.5f};
  {
    WavFile writer(44100, file.c_str());
    ASSERT_EQ(writer.writeFrames(one, one, 1), 1);
    // The file being written is the one beside the target.
    const std::vector<std::string> beside = filesBeside(file.path);
    // Fatal, because beside[0] is used next.
    ASSERT_EQ(beside.size(), 1u);
    // filesBeside returns bare names, so the folder has to be put back in front.
    const std::string writing =
        (std::filesystem::path(file.path).parent_path() / beside[0]).string();
    FILE* reader = std::fopen(writing.c_str(), "rb");
    EXPECT_NE(reader, nullptr) << "others may read a file being written";
    // Closed before finishWriting, because on Windows a handle still open elsewhere can keep a
    // file from being moved into place.
    if (reader) std::fclose(reader);
#ifdef _WIN32
    // The mode r+b asks for write access without emptying the file. Only Windows refuses this
    // through sharing modes, so it is checked there alone.
    FILE* other = std::fopen(writing.c_str(), "r+b");
    EXPECT_EQ(other, nullptr) << "others may not write a file being written";
    if (other) std::fclose(other);
#endif
    ASSERT_TRUE(writer.finishWriting());
  }
  WavFile wav;
  ASSERT_EQ(wav.openForReading(file.c_str()), WavOk);
  // wav still has the file open at this point, which is what makes this a test of sharing.
  FILE* editor = std::fopen(file.c_str(), "r+b");
  ASSERT_NE(editor, nullptr) << "others may write a file that is loaded";
  std::fclose(editor);
}

}  // namespace
