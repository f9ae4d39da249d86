// Load, save and reload of the sampler's recording, through the built
// plug-in. Most tests look at the recording through a save: the file it
// writes holds the owner's length, points and frames as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "FileOpsSupport.h"

using namespace fileops;

namespace {

constexpr int16_t kA = 8192;   // 0.25: survives the 16-bit round trip exactly
constexpr int16_t kB = 16384;  // 0.5
// A take of 0.75 is saved as 0.75 x 32767, rounded.
constexpr float kTakeLevel = 0.75f;
constexpr int16_t kTakeSaved = 24575;

// Stereo square, right channel the left one inverted.
SampleValue stereoSquare(int16_t amplitude) {
  return [amplitude](int32_t frame, int32_t channel) {
    const int16_t v = square(frame, amplitude);
    return channel == 0 ? v : static_cast<int16_t>(-v);
  };
}
SampleValue monoSquare(int16_t amplitude) {
  return [amplitude](int32_t frame, int32_t) { return square(frame, amplitude); };
}

WavRecipe takeFile(int32_t frames, SamplerPoints points, int16_t amplitude = kA) {
  WavRecipe recipe;
  recipe.frames = frames;
  recipe.value = stereoSquare(amplitude);
  recipe.hasSamplerChunk = true;
  recipe.points = points;
  return recipe;
}

float loudest(const float* samples) {
  float m = 0.0f;
  for (int32_t i = 0; i < kBlock; ++i) m = std::max(m, std::fabs(samples[i]));
  return m;
}

}  // namespace

TEST(SampleFiles, FileNameLoadsOnTheOwnerOnlyAndEveryClonePlaysIt) {
  Scratch scratch;
  writeWav(scratch.file("take.wav"), takeFile(6000, {500, 1200, 5000}));
  SamplerRig rig(scratch, 2);
  ASSERT_TRUE(rig.ready());
  rig.signal(1, kGate, 1.0f);

  // On a clone the name is not even resolved, and there is nothing to play.
  rig.text(1, kFileName, "take.wav");
  for (int i = 0; i < 3; ++i) rig.block();
  EXPECT_EQ(rig.host().callCount(se1::HC_RESOLVE_FILE_NAME, 1), 0);
  EXPECT_EQ(loudest(rig.output(1, kLeftOut)), 0.0f);

  const int32_t statusesBefore = rig.samplesOutStatuses();
  rig.fileName("take.wav");
  rig.block();
  EXPECT_EQ(rig.samplesOutStatuses(), statusesBefore + 1) << "a load reports the new length on pin 24";
  rig.block();
  // The clone plays the file's frames: the square's two levels, nothing else.
  const float* left = rig.output(1, kLeftOut);
  int32_t heard = 0;
  for (int32_t i = 0; i < kBlock; ++i) {
    if (left[i] != 0.0f) ++heard;
    ASSERT_TRUE(left[i] == 0.0f || std::fabs(left[i]) == 0.25f) << i << ": " << left[i];
  }
  EXPECT_GT(heard, kBlock / 2);
}

TEST(SampleFiles, ASavedFileLoadsBackWithItsLengthPointsAndFrames) {
  Scratch scratch;
  const WavRecipe original = takeFile(6000, {500, 1200, 5000});
  writeWav(scratch.file("take.wav"), original);
  std::vector<uint8_t> first;
  {
    SamplerRig rig(scratch);
    ASSERT_TRUE(rig.ready());
    rig.fileName("take.wav");
    const SavedFile saved = saveAs(rig, scratch, "saved.wav");
    ASSERT_EQ(saved.frames(), 6000);
    EXPECT_EQ(saved.u32(4), 108u + 4u * 6000u);
    EXPECT_EQ(saved.u32(112), 4u * 6000u);
    EXPECT_EQ(saved.points(), (SamplerPoints{500, 1200, 5000}));
    EXPECT_EQ(saved.loopType(), 0u) << "Loop On, playing forwards";
    EXPECT_EQ(framesDiffering(saved, 6000, original.value), "");
    first = saved.bytes;
  }
  SamplerRig rig(scratch);
  ASSERT_TRUE(rig.ready());
  rig.fileName("saved.wav");
  EXPECT_EQ(saveAs(rig, scratch, "again.wav").bytes, first);
}

TEST(SampleFiles, PointsFromAFileLieWithinTheLoadedFrames) {
  struct Case {
    const char* name;
    bool samplerChunk;
    SamplerPoints inFile;
    float maxSampleMs;  // 0: the default room
    int32_t length;
    SamplerPoints loaded;
  };
  const Case cases[] = {
      {"inside", true, {500, 1200, 5000}, 0, 6000, {500, 1200, 5000}},
      {"no sampler chunk", false, {0, 0, 0}, 0, 6000, {0, 0, 6000}},
      {"loop end 0 is the whole take", true, {300, 700, 0}, 0, 6000, {300, 700, 6000}},
      {"beyond the take", true, {-50, 9000, 12000}, 0, 6000, {0, 6000, 6000}},
      // Each point within the take, in the file's order.
      {"out of order", true, {4000, 1000, 3000}, 0, 6000, {4000, 1000, 3000}},
      {"out of order beyond the take", true, {9000, -5, 7000}, 0, 6000, {6000, 0, 6000}},
      // 100 ms at 44100 Hz: a room of 4410 frames.
      {"longer than the buffer", true, {100, 2000, 5500}, 100.0f, 4410, {100, 2000, 4410}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    WavRecipe recipe = takeFile(6000, c.inFile);
    recipe.hasSamplerChunk = c.samplerChunk;
    writeWav(scratch.file("take.wav"), recipe);
    SamplerRig rig(scratch);
    ASSERT_TRUE(rig.ready());
    if (c.maxSampleMs > 0) {
      rig.parameter(0, kMaxSampleMs, c.maxSampleMs);
      rig.block();
    }
    rig.fileName("take.wav");
    const SavedFile saved = saveAs(rig, scratch, "saved.wav");
    EXPECT_EQ(saved.frames(), c.length);
    EXPECT_EQ(saved.points(), c.loaded);
    EXPECT_EQ(framesDiffering(saved, c.length, recipe.value), "") << "the file's first frames";
  }
}

TEST(SampleFiles, ARegionWithItsStartBeyondItsEndSurvivesSaveAndLoad) {
  // Left channel: frame 0 below zero, 1 to 99 above, the rest below. With
  // Edit On a restart snaps the end point down to frame 1, while the start
  // and loop points, asked for beyond it, stay at 600 and 1200.
  Scratch scratch;
  WavRecipe recipe;
  recipe.frames = 6000;
  recipe.value = [](int32_t frame, int32_t) {
    return frame >= 1 && frame < 100 ? kA : static_cast<int16_t>(-kA);
  };
  writeWav(scratch.file("take.wav"), recipe);
  const SamplerPoints snapped{600, 1200, 1};
  std::vector<uint8_t> first;
  {
    SamplerRig rig(scratch);
    ASSERT_TRUE(rig.ready());
    rig.list(0, kEdit, 1);
    rig.fileName("take.wav");
    // Point values a third of a frame above 600, 1200 and 3000.
    rig.signal(0, kStartPoint, 600.34f / 6001.0f);
    rig.signal(0, kLoopPoint, 1200.34f / 6001.0f);
    rig.signal(0, kEndPoint, 3001.34f / 6001.0f);
    rig.block();
    rig.signal(0, kGate, 1.0f);
    rig.block();
    rig.block();
    rig.signal(0, kGate, 0.0f);
    const SavedFile saved = saveAs(rig, scratch, "first.wav");
    ASSERT_EQ(saved.points(), snapped);
    first = saved.bytes;
  }
  SamplerRig rig(scratch);
  ASSERT_TRUE(rig.ready());
  rig.fileName("first.wav");
  const SavedFile again = saveAs(rig, scratch, "again.wav");
  EXPECT_EQ(again.points(), snapped);
  EXPECT_TRUE(again.bytes == first) << "the same file, byte for byte";
}

TEST(SampleFiles, AFileThatDoesNotLoadLeavesTheRecordingAndDetachesTheFile) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // empty: no file at all
    bool loads;
  };
  WavRecipe eightBit = takeFile(4000, {0, 0, 0}, kB);
  std::vector<uint8_t> eightBitBytes = wavBytes(eightBit);
  eightBitBytes[34] = 8;  // bits per sample
  std::vector<uint8_t> dataFirst = wavBytes(takeFile(4000, {0, 0, 0}, kB));
  // "data" where "fmt " should be: samples before any format.
  std::copy_n("data", 4, dataFirst.begin() + 12);
  // A save cut short: the data chunk's size is still 0, the samples follow.
  std::vector<uint8_t> unfinished = wavBytes(takeFile(4000, {0, 0, 0}, kB));
  std::fill_n(unfinished.begin() + 112, 4, uint8_t{0});
  const Case cases[] = {
      {"the same file again (loads)", wavBytes(takeFile(6000, {500, 1200, 5000})), true},
      {"data size 0 with samples after it", unfinished, false},
      {"missing", {}, false},
      {"not RIFF", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, false},
      {"8-bit", eightBitBytes, false},
      {"data before format", dataFirst, false},
  };
  const WavRecipe original = takeFile(6000, {500, 1200, 5000});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    writeWav(scratch.file("take.wav"), original);
    if (!c.bytes.empty()) writeFile(scratch.file("second.wav"), c.bytes);
    SamplerRig rig(scratch);
    ASSERT_TRUE(rig.ready());
    rig.fileName("take.wav");
    rig.block();

    const int32_t statuses = rig.samplesOutStatuses();
    rig.fileName("second.wav");
    rig.block();
    EXPECT_EQ(rig.samplesOutStatuses(), statuses + (c.loads ? 1 : 0));
    // Playing updates the points: with Edit Off they stay the file's only
    // while a file is attached.
    rig.signal(0, kGate, 1.0f);
    rig.block();
    rig.block();
    EXPECT_GT(loudest(rig.output(0, kLeftOut)), 0.0f) << "the recording plays on";
    rig.signal(0, kGate, 0.0f);

    const SavedFile saved = saveAs(rig, scratch, "saved.wav");
    EXPECT_EQ(saved.frames(), 6000);
    EXPECT_EQ(framesDiffering(saved, 6000, original.value), "");
    if (c.loads) {
      EXPECT_EQ(saved.points(), (SamplerPoints{500, 1200, 5000}));
    } else {
      EXPECT_NE(saved.points().start, 500) << "the points followed the pins again";
    }
  }
}

TEST(SampleFiles, ReloadTakesTheFilesPointsOnlyWithEditOff) {
  const SamplerPoints firstPoints{500, 1200, 5000};
  // In the file's order: the loop point before the start point.
  const SamplerPoints reloadedPoints{2000, 800, 7000};
  for (int32_t edit : {0, 1}) {
    SCOPED_TRACE(edit == 0 ? "Edit Off" : "Edit On");
    Scratch scratch;
    WavRecipe mono = takeFile(6000, firstPoints);
    mono.channels = 1;
    mono.value = monoSquare(kA);
    writeWav(scratch.file("take.wav"), mono);
    SamplerRig rig(scratch);
    ASSERT_TRUE(rig.ready());
    rig.list(0, kEdit, edit);
    rig.fileName("take.wav");
    rig.block();

    // The file changes on disk; Reload reads it again under the same name.
    const WavRecipe stereo = takeFile(8000, reloadedPoints, kB);
    writeWav(scratch.file("take.wav"), stereo);
    const int32_t statuses = rig.samplesOutStatuses();
    rig.reload();
    rig.settle();
    EXPECT_EQ(rig.samplesOutStatuses(), statuses + 1) << "Reload reports on pin 24 when it starts";

    const SavedFile saved = saveAs(rig, scratch, "saved.wav");
    EXPECT_EQ(saved.frames(), 8000);
    EXPECT_EQ(framesDiffering(saved, 8000, stereo.value), "") << "both channels of the reloaded file";
    EXPECT_EQ(saved.points(), edit == 0 ? reloadedPoints : firstPoints);

    // The mono load chose the mono read routine, and the reload kept it.
    rig.signal(0, kGate, 1.0f);
    rig.block();
    rig.block();
    const float* left = rig.output(0, kLeftOut);
    const float* right = rig.output(0, kRightOut);
    EXPECT_GT(loudest(left), 0.0f);
    for (int32_t i = 0; i < kBlock; ++i) ASSERT_EQ(right[i], left[i]) << i;
  }
}

TEST(SampleFiles, AReloadThatFailsKeepsTheRecordingAndDetachesTheFile) {
  Scratch scratch;
  const WavRecipe original = takeFile(6000, {500, 1200, 5000});
  writeWav(scratch.file("take.wav"), original);
  SamplerRig rig(scratch);
  ASSERT_TRUE(rig.ready());
  rig.fileName("take.wav");
  rig.block();
  // No longer a WAV file. (The loaded file stays open, so it can be
  // rewritten but, on Windows, not removed.)
  writeFile(scratch.file("take.wav"), {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', '!', '!'});
  rig.reload();
  rig.settle();

  rig.signal(0, kGate, 1.0f);
  rig.block();
  EXPECT_GT(loudest(rig.output(0, kLeftOut)), 0.0f) << "the recording plays on";
  rig.signal(0, kGate, 0.0f);
  const SavedFile saved = saveAs(rig, scratch, "saved.wav");
  EXPECT_EQ(saved.frames(), 6000);
  EXPECT_EQ(framesDiffering(saved, 6000, original.value), "");
  EXPECT_NE(saved.points().start, 500) << "no file attached: the points followed the pins";
}

TEST(SampleFiles, SaveWritesTheLoopTypeOfLoopAndDirection) {
  struct Case {
    int32_t loop;  // 0 Off, 1 On, 2 Alternating
    float pitch;   // 0.5 plays forwards at the normal rate
    uint32_t type;
  };
  const Case cases[] = {{1, 0.5f, 0}, {1, -0.5f, 2}, {2, 0.5f, 1}, {2, -0.5f, 1}, {0, 0.5f, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE("Loop " + std::to_string(c.loop) + ", pitch " + std::to_string(c.pitch));
    Scratch scratch;
    writeWav(scratch.file("take.wav"), takeFile(6000, {500, 1200, 5000}));
    SamplerRig rig(scratch);
    ASSERT_TRUE(rig.ready());
    rig.fileName("take.wav");
    rig.list(0, kLoop, c.loop);
    rig.signal(0, kPitch, c.pitch);
    rig.signal(0, kGate, 1.0f);  // the rate follows the pitch while it plays
    rig.block();
    rig.block();
    EXPECT_EQ(saveAs(rig, scratch, "saved.wav").loopType(), c.type);
  }
}

TEST(SampleFiles, SavingAnEmptyRecordingWritesTheHeaderAlone) {
  Scratch scratch;
  SamplerRig rig(scratch);
  ASSERT_TRUE(rig.ready());
  const SavedFile saved = saveAs(rig, scratch, "empty.wav");
  ASSERT_EQ(saved.bytes.size(), 116u);
  EXPECT_EQ(saved.u32(4), 108u);
  EXPECT_EQ(saved.u32(112), 0u);
  EXPECT_EQ(saved.u32(24), static_cast<uint32_t>(kRate));
  EXPECT_EQ(saved.bytes[22], 2) << "stereo";
}

TEST(SampleFiles, SaveAndReloadSwitchedOffDoNothing) {
  Scratch scratch;
  const WavRecipe original = takeFile(6000, {500, 1200, 5000});
  writeWav(scratch.file("take.wav"), original);
  SamplerRig rig(scratch);
  ASSERT_TRUE(rig.ready());
  rig.fileName("take.wav");
  rig.block();
  rig.fileName("off.wav");
  rig.block();
  const int32_t statuses = rig.samplesOutStatuses();
  rig.list(0, kSave, 0);
  rig.list(0, kReload, 0);
  rig.block();
  EXPECT_EQ(rig.samplesOutStatuses(), statuses);

  // The file thread runs requests in order: once this save is written, one
  // made by the Off above would have been too.
  const SavedFile saved = saveAs(rig, scratch, "saved.wav");
  EXPECT_EQ(saved.frames(), 6000);
  EXPECT_EQ(framesDiffering(saved, 6000, original.value), "");
  EXPECT_FALSE(fs::exists(scratch.file("off.wav")));
}

TEST(SampleFiles, ANameThatFillsTheWholeBufferNamesNoFile) {
  Scratch scratch;
  const WavRecipe original = takeFile(6000, {500, 1200, 5000});
  writeWav(scratch.file("take.wav"), original);
  SamplerRig rig(scratch);
  ASSERT_TRUE(rig.ready());
  rig.fileName("take.wav");
  rig.block();

  // A host that fills all 300 bytes with a path into the scratch folder and
  // leaves no terminating NUL. Cut to 299 bytes it would name a file there.
  const std::string folder = scratch.path() + "/";
  ASSERT_LT(folder.size(), 200u);
  const std::string filled = folder + std::string(300 - folder.size(), 'x');
  bool fill = true;
  rig.host().setCallObserver([&](const tamsorel::Se1HostCall& call) {
    if (fill && call.opcode == se1::HC_RESOLVE_FILE_NAME && call.ptr != 0 && call.value == 300)
      std::memcpy(reinterpret_cast<char*>(call.ptr), filled.data(), 300);
  });
  rig.fileName("whatever.wav");
  rig.save();
  rig.settle();
  fill = false;

  std::error_code ec;
  EXPECT_FALSE(fs::exists(filled.substr(0, 299), ec)) << "a save under the name cut short";
  const SavedFile saved = saveAs(rig, scratch, "saved.wav");
  EXPECT_EQ(framesDiffering(saved, 6000, original.value), "") << "the recording stayed";
}

// A save writes the recording as it was when Save came on, while the owner
// goes on with a take or a load that would overwrite the buffers it reads.
TEST(SampleFiles, ASaveIsASnapshotOfTheMomentItWasAskedFor) {
  for (const bool take : {true, false}) {
    SCOPED_TRACE(take ? "a take right after Save" : "a load right after Save");
    Scratch scratch;
    const WavRecipe original = takeFile(6000, {500, 1200, 5000});
    const WavRecipe other = takeFile(7000, {0, 0, 0}, kB);
    writeWav(scratch.file("take.wav"), original);
    writeWav(scratch.file("other.wav"), other);
    SamplerRig rig(scratch);
    ASSERT_TRUE(rig.ready());
    rig.list(0, kAutoRec, 0);
    rig.fileName("take.wav");
    rig.block();
    rig.fileName("saved.wav");
    rig.block();

    plughost::ThreadWatch threads;
    threads.mark();
    rig.save();
    if (take) {
      rig.signal(0, kLeftIn, kTakeLevel);
      rig.signal(0, kRightIn, kTakeLevel);
      rig.signal(0, kRecord, 1.0f);
    } else {
      rig.fileName("other.wav");
    }
    // Blocks go on while the save runs, and a few after it.
    int32_t blocks = 0;
    do {
      rig.block();
      ASSERT_LT(++blocks, 100000) << "the save did not end";
    } while (!threads.waitForNew(std::chrono::milliseconds(0)));
    for (int i = 0; i < 10; ++i) rig.block();
    rig.signal(0, kRecord, 0.0f);
    rig.block();

    const SavedFile saved(scratch.file("saved.wav"));
    EXPECT_EQ(saved.frames(), 6000);
    EXPECT_EQ(framesDiffering(saved, 6000, original.value), "");

    // What came after the save was not lost either.
    const SavedFile after = saveAs(rig, scratch, "after.wav");
    if (take) {
      ASSERT_GT(after.frames(), 0);
      EXPECT_EQ(framesDiffering(after, after.frames(), [](int32_t, int32_t) { return kTakeSaved; }), "");
    } else {
      EXPECT_EQ(after.frames(), 7000);
      EXPECT_EQ(framesDiffering(after, 7000, other.value), "");
    }
  }
}

// Hosts send a parameter again with the value it already has. A room of the
// same size keeps the take; only a new size empties it.
TEST(SampleFiles, MaxSampleMsOfTheSameRoomKeepsTheRecording) {
  struct Case {
    float maxSampleMs;
    bool kept;
  };
  // 15000 ms is the default: 661500 frames at 44100 Hz.
  const Case cases[] = {{15000.0f, true}, {15000.01f, true}, {14000.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxSampleMs);
    Scratch scratch;
    const WavRecipe original = takeFile(6000, {500, 1200, 5000});
    writeWav(scratch.file("take.wav"), original);
    SamplerRig rig(scratch, 2);
    ASSERT_TRUE(rig.ready());
    rig.fileName("take.wav");
    rig.block();
    rig.parameter(tamsorel::Se1Host::kAllVoices, kMaxSampleMs, c.maxSampleMs);
    rig.block();
    rig.signal(1, kGate, 1.0f);
    rig.block();
    rig.block();
    EXPECT_EQ(loudest(rig.output(1, kLeftOut)) > 0.0f, c.kept) << "what the clone plays";

    const SavedFile saved = saveAs(rig, scratch, "saved.wav");
    ASSERT_EQ(saved.frames(), 6000) << "the length stays either way";
    if (c.kept) {
      EXPECT_EQ(framesDiffering(saved, 6000, original.value), "");
    } else {
      EXPECT_EQ(framesDiffering(saved, 6000, [](int32_t, int32_t) { return int16_t{0}; }), "");
    }
  }
}

// A load ends the take it interrupts for good: the overdub that follows is
// an overdub, not the end of that take, so the loaded recording keeps its
// length (and the quiet tail of the interrupted take is not cut off it).
TEST(SampleFiles, ALoadDuringATakeKeepsItsLengthThroughTheNextOverdub) {
  for (const int32_t autoRec : {0, 1}) {
    SCOPED_TRACE(autoRec);
    Scratch scratch;
    writeWav(scratch.file("take.wav"), takeFile(6000, {500, 1200, 5000}));
    SamplerRig rig(scratch);
    ASSERT_TRUE(rig.ready());
    rig.list(0, kAutoRec, 0);
    rig.list(0, kRecMode, 1);  // Overdub; the first take into an empty buffer replaces
    rig.signal(0, kLeftIn, autoRec == 1 ? 0.0f : 0.25f);
    rig.signal(0, kRecord, 1.0f);
    rig.block();
    rig.fileName("take.wav");  // in the middle of the take
    rig.list(0, kAutoRec, autoRec);
    rig.block();
    rig.signal(0, kRecord, 0.0f);
    rig.block();
    rig.signal(0, kLeftIn, 0.25f);  // loud: an automatic take starts too
    rig.signal(0, kRecord, 1.0f);
    rig.block();
    rig.signal(0, kRecord, 0.0f);
    rig.block();
    EXPECT_EQ(saveAs(rig, scratch, "saved.wav").frames(), 6000);
  }
}
