// Reloads, saves, loads and "Max Sample ms" changes requested again and again
// while three voices play and the owner overdubs, with owners destroyed while
// their file threads run. Built with ThreadSanitizer this also shows the
// threads never race on the recording.
//
// The two sample files hold squares of different levels, so every frame of
// a voice's output tells which recording it came from: a block must be
// wholly one of them (or silence, after "Max Sample ms" emptied the buffers).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "FileOpsSupport.h"

using namespace fileops;

namespace {

// With End Point at 0.5 the end point lies at (frames + 1) x 0.5 - 1: a
// whole frame inside the recording.
constexpr int32_t kFrames = 16383;
constexpr float kLevelA = 0.25f;
constexpr float kLevelB = 0.5f;

WavRecipe squareFile(float level) {
  WavRecipe recipe;
  recipe.frames = kFrames;
  const auto amplitude = static_cast<int16_t>(level * 32768.0f);
  recipe.value = [amplitude](int32_t frame, int32_t) { return square(frame, amplitude); };
  recipe.hasSamplerChunk = true;
  recipe.points = {1000, 5000, 15000};
  return recipe;
}

// The one level the block's sounding frames share; 0 for a silent block, -1
// when they differ. (Silent frames amid sounding ones are the voice cycle's:
// a clone falls silent while the owner records and resumes after.)
float levelOf(const float* samples) {
  float level = 0.0f;
  for (int32_t i = 0; i < kBlock; ++i) {
    const float v = std::fabs(samples[i]);
    if (v == 0.0f) continue;
    if (level != 0.0f && v != level) return -1.0f;
    level = v;
  }
  return level;
}

}  // namespace

TEST(SampleFileThreads, EveryBlockComesWhollyFromOneRecording) {
  Scratch scratch;
  writeWav(scratch.file("a.src"), squareFile(kLevelA));
  writeWav(scratch.file("b.src"), squareFile(kLevelB));
  writeWav(scratch.file("current.wav"), squareFile(kLevelA));
  writeWav(scratch.file("other.wav"), squareFile(kLevelB));

  std::minstd_rand random(20261222);
  auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
  int heardA = 0;
  int heardB = 0;

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Saves requested before the close are written after it; the round ends
    // when they are.
    plughost::ThreadWatch threads;
    threads.mark();
    SamplerRig rig(scratch, 3);
    ASSERT_TRUE(rig.ready());
    rig.list(0, kRecMode, 1);  // Overdub: a take adds its input (silence) to the recording
    rig.list(0, kAutoRec, 0);
    // Whole-frame points inside the recording at the normal rate: every
    // frame played is a frame of the recording, never a blend of two.
    rig.signal(tamsorel::Se1Host::kAllVoices, kLoopPoint, 0.0f);
    rig.signal(tamsorel::Se1Host::kAllVoices, kEndPoint, 0.5f);
    rig.signal(tamsorel::Se1Host::kAllVoices, kGate, 1.0f);
    std::string name = "current.wav";
    rig.fileName(name);
    bool recording = false;
    bool longRoom = false;
    int32_t ownerClosesAt = round == 2 ? 150 : -1;
    bool ownerOpen = true;

    for (int block = 0; block < 300; ++block) {
      if (block == ownerClosesAt) {
        // The owner goes while its thread may still work; the clones keep
        // the recording they play.
        rig.host().closeVoice(0);
        ownerOpen = false;
      }
      if (ownerOpen) {
        // Everything at the block's start, so each block is one process call.
        if (chance(30)) rig.reload();
        if (chance(15)) rig.save();
        if (chance(8)) {
          name = name == "current.wav" ? "other.wav" : "current.wav";
          rig.fileName(name);
        }
        if (chance(4)) {
          longRoom = !longRoom;
          rig.parameter(0, kMaxSampleMs, longRoom ? 1500.0f : 1000.0f);
        }
        if (chance(10)) {
          recording = !recording;
          rig.signal(0, kRecord, recording ? 1.0f : 0.0f);
        }
        if (chance(20)) {
          // The file under the name changes in one step (where the system
          // lets a file that is open be replaced), so a reload reads the
          // old file or the new one, never a mix.
          std::error_code ec;
          fs::copy_file(scratch.file(chance(50) ? "a.src" : "b.src"), scratch.file("swap.tmp"),
                        fs::copy_options::overwrite_existing, ec);
          if (!ec) fs::rename(scratch.file("swap.tmp"), scratch.file(name), ec);
        }
      }
      rig.block();
      for (int32_t voice = ownerOpen ? 0 : 1; voice < 3; ++voice) {
        const float level = levelOf(rig.output(voice, kLeftOut));
        ASSERT_TRUE(level == 0.0f || level == kLevelA || level == kLevelB)
            << "block " << block << ", voice " << voice << ": frames of two recordings";
        if (level == kLevelA) ++heardA;
        if (level == kLevelB) ++heardB;
      }
    }
    // Every voice closes now, with requests still running.
    rig.close(false);
    ASSERT_TRUE(threads.waitForNew(std::chrono::seconds(120))) << "a file thread did not end";
  }
  EXPECT_GT(heardA, 0);
  EXPECT_GT(heardB, 0);
}

// Saves of a long recording asked for again and again while the owner
// records over it, takes and overdubs alike, with loads, reloads and "Max
// Sample ms" changes between, and the module closed (the owner alone, or
// every voice) while saves still wait for their copy of the recording. Each
// save's copy is made a slice per block and a chunk before each write; built
// with ThreadSanitizer this shows the save threads never race the owner on
// it. Every file a save wrote is whole.
TEST(SampleFileThreads, SavesOverlappingTakesAndOverdubs) {
  constexpr int32_t kLongFrames = 300000;  // copied over some twenty blocks
  Scratch scratch;
  WavRecipe recipe = squareFile(kLevelA);
  recipe.frames = kLongFrames;
  recipe.points = {1000, 5000, kLongFrames - 1000};
  writeWav(scratch.file("long.wav"), recipe);
  // The last two are saved only at the end of a round.
  const std::string saves[] = {"save-0.wav", "save-1.wav", "save-2.wav", "last-0.wav", "last-1.wav"};

  std::minstd_rand random(20261225);
  auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    plughost::ThreadWatch threads;
    threads.mark();
    SamplerRig rig(scratch, 2);
    ASSERT_TRUE(rig.ready());
    rig.list(0, kAutoRec, 0);
    rig.parameter(tamsorel::Se1Host::kAllVoices, kMaxSampleMs, 8000.0f);
    // The owner plays too, so its overdubs start wherever Read Pos puts the
    // playhead, also ahead of the copy.
    rig.signal(tamsorel::Se1Host::kAllVoices, kGate, 1.0f);
    rig.fileName("long.wav");
    bool recording = false;
    bool overdub = false;
    bool longRoom = true;
    const int32_t ownerClosesAt = round == 1 ? 120 : -1;
    bool ownerOpen = true;

    for (int block = 0; block < 240; ++block) {
      if (block == ownerClosesAt) {
        // Saves asked for in this very block still wait for their copy.
        rig.save();
        rig.block();
        rig.host().closeVoice(0);
        ownerOpen = false;
      }
      if (ownerOpen) {
        if (chance(25)) {
          rig.fileName(saves[random() % 3]);
          rig.save();
        }
        if (chance(3)) rig.fileName("long.wav");
        if (chance(3)) rig.reload();
        if (chance(2)) {
          longRoom = !longRoom;
          rig.parameter(0, kMaxSampleMs, longRoom ? 8000.0f : 7000.0f);
        }
        if (chance(5)) {
          overdub = !overdub;
          rig.list(0, kRecMode, overdub ? 1 : 0);
        }
        if (chance(5)) rig.signal(0, kReadPos, static_cast<float>(random() % 10) / 10.0f);
        if (chance(12)) {
          recording = !recording;
          const float level = chance(50) ? 0.125f : 0.0625f;
          rig.signal(0, kLeftIn, level);
          rig.signal(0, kRightIn, -level);
          rig.signal(0, kRecord, recording ? 1.0f : 0.0f);
        }
      }
      rig.block();
    }
    if (ownerOpen) {
      // The long recording again, an overdub over it, two more saves of it,
      // and every voice closes before they are copied.
      rig.signal(0, kRecord, 0.0f);
      rig.fileName("long.wav");
      rig.block();
      rig.list(0, kRecMode, 1);
      rig.signal(0, kRecord, 1.0f);
      rig.fileName(saves[3]);  // nothing there: nothing loads
      rig.save();
      rig.block();
      rig.fileName(saves[4]);
      rig.save();
      rig.block();
    }
    rig.close(false);
    ASSERT_TRUE(threads.waitForNew(std::chrono::seconds(120))) << "a file thread did not end";

    for (const std::string& name : saves) {
      SCOPED_TRACE(name);
      const SavedFile saved(scratch.file(name));
      if (saved.bytes.empty()) continue;  // not saved in this round
      ASSERT_GE(saved.frames(), 0);
      EXPECT_EQ(saved.bytes.size(), 116u + 4u * static_cast<size_t>(saved.frames())) << "an odd size";
      EXPECT_EQ(saved.u32(4), saved.bytes.size() - 8u);
      EXPECT_EQ(saved.u32(112), saved.bytes.size() - 116u);
    }
    if (round != 1) {
      // Asked for as the overdub began: the recording as it was loaded.
      const SavedFile last(scratch.file(saves[3]));
      ASSERT_EQ(last.frames(), kLongFrames);
      EXPECT_EQ(framesDiffering(last, kLongFrames, recipe.value), "");
    }
    for (const std::string& name : saves) fs::remove(scratch.file(name));
    EXPECT_EQ(entriesIn(scratch.path()), 1u) << "nothing left beside the files but the long recording";
  }
}
