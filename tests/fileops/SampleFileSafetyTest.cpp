// A recording is never lost to a file operation: special files fail at once
// instead of hanging, a save replaces its file only when the new one is
// whole, and a requested save is written also when the module is closed (and
// the library unloaded) right after the request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "FileOpsSupport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace fileops;

namespace {

constexpr int16_t kA = 8192;  // 0.25: survives the 16-bit round trip exactly

WavRecipe squareFile(int32_t frames, int16_t amplitude = kA) {
  WavRecipe recipe;
  recipe.frames = frames;
  recipe.value = [amplitude](int32_t frame, int32_t channel) {
    const int16_t v = square(frame, amplitude);
    return channel == 0 ? v : static_cast<int16_t>(-v);
  };
  recipe.hasSamplerChunk = true;
  recipe.points = {0, 0, frames};
  return recipe;
}

// Loads `take` (as take.wav) and then names `target`, where no file is yet:
// nothing loads, so the take stays, to be saved there.
void holdTakeNaming(SamplerRig& rig, const Scratch& scratch, const WavRecipe& take, const std::string& target) {
  writeWav(scratch.file("take.wav"), take);
  rig.fileName("take.wav");
  rig.block();
  rig.fileName(target);
  rig.block();
}

// As holdTakeNaming, with an older file already at `target` (half the take's
// length, another square); answers its bytes, which a failed save must keep.
std::vector<uint8_t> holdTakeOverOldFile(SamplerRig& rig, const Scratch& scratch, const WavRecipe& take,
                                         const std::string& target) {
  holdTakeNaming(rig, scratch, take, target);
  writeWav(target, squareFile(3000, 4096));
  return readFile(target);
}

// Where a sample file should be, something that is no file: a FIFO on POSIX
// systems, a named pipe on Windows. Opening or using it blocks until its
// other end acts; unblock() plays that other end, so a test of a plug-in
// that does block ends anyway (and fails).
class SpecialFile {
 public:
  explicit SpecialFile([[maybe_unused]] const Scratch& scratch) {
#ifdef _WIN32
    m_path = "\\\\.\\pipe\\tamsorel-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(GetTickCount());
    m_server = CreateNamedPipeA(m_path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    m_made = m_server != INVALID_HANDLE_VALUE;
#else
    // A writer whose reader goes away must get an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    m_path = scratch.file("fifo.wav");
    m_made = ::mkfifo(m_path.c_str(), 0600) == 0;
#endif
  }
  ~SpecialFile() {
#ifdef _WIN32
    if (m_server != INVALID_HANDLE_VALUE) CloseHandle(m_server);
#endif
  }
  bool made() const { return m_made; }
  const std::string& path() const { return m_path; }
  bool stillSpecial() const {
#ifdef _WIN32
    return true;  // the pipe namespace holds no files
#else
    struct stat info;
    return ::stat(m_path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
#endif
  }
  // [watchdog thread]
  void unblock() {
#ifdef _WIN32
    if (m_server != INVALID_HANDLE_VALUE) {
      DisconnectNamedPipe(m_server);
    }
#else
    // Both ends at once, and gone again: a reader sees the end of the file,
    // a writer an error.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
#endif
  }

 private:
  std::string m_path;
  bool m_made = false;
#ifdef _WIN32
  HANDLE m_server = INVALID_HANDLE_VALUE;
#endif
};

// Plays the other end of a special file if the test is still waiting after a
// few seconds, so that a plug-in that hangs on it fails the test rather than
// hanging it.
class Watchdog {
 public:
  explicit Watchdog(SpecialFile& file)
      : m_thread([this, &file] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (!m_done.load()) {
            if (std::chrono::steady_clock::now() >= deadline) {
              m_fired = true;
              file.unblock();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~Watchdog() { stop(); }
  // Answers whether the test had to be unblocked.
  bool stop() {
    m_done = true;
    if (m_thread.joinable()) m_thread.join();
    return m_fired;
  }

 private:
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_fired{false};
  std::thread m_thread;
};

#ifndef _WIN32
// A small file system of its own in the scratch folder, where the system
// lets the test mount one.
class SmallDisk {
 public:
  SmallDisk(const Scratch& scratch, int32_t kibibytes) : m_path(scratch.file("disk")) {
    fs::create_directories(m_path);
    const std::string options = "size=" + std::to_string(kibibytes) + "k";
    m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(m_path)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  // Fills what is left with a file of its own.
  void fill() const {
    std::ofstream out(file("filler"), std::ios::binary);
    const std::vector<char> piece(4096, 'x');
    while (out.write(piece.data(), static_cast<std::streamsize>(piece.size()))) {
    }
  }

 private:
  std::string m_path;
  bool m_mounted = false;
};
#endif

}  // namespace

// Load, reload and save of a name that is no regular file fail as a file that
// cannot be opened or created, at once; the recording plays on and saves
// whole afterwards.
TEST(SampleFileSafety, SpecialFilesFailAtOnce) {
  enum Request { Load, Reload, Save };
  for (const Request request : {Load, Reload, Save}) {
    SCOPED_TRACE(request == Load ? "load" : request == Reload ? "reload" : "save");
    Scratch scratch;
    const WavRecipe original = squareFile(6000);
    writeWav(scratch.file("take.wav"), original);
    SpecialFile special(scratch);
    if (!special.made()) GTEST_SKIP() << "cannot make a FIFO or pipe here";
    {
      SamplerRig rig(scratch);
      ASSERT_TRUE(rig.ready());
      rig.fileName("take.wav");
      rig.block();

      Watchdog watchdog(special);
      rig.fileName(special.path());
      if (request == Reload) rig.reload();
      if (request == Save) rig.save();
      rig.settle();
      if (request != Save) {
        rig.fileName("saved.wav");
        rig.save();
        rig.settle();
      }
      EXPECT_FALSE(watchdog.stop()) << "the plug-in waited for the other end";
    }
    EXPECT_TRUE(special.stillSpecial()) << "a save replaced it by a file";
    if (request != Save) {
      const SavedFile saved(scratch.file("saved.wav"));
      EXPECT_EQ(saved.frames(), 6000);
      EXPECT_EQ(framesDiffering(saved, 6000, original.value), "") << "the recording played on";
    }
  }
}

// Save, then close at once: every save that was asked for is written whole,
// one or two of them, a short recording or a long one, also when the host
// unloads the library right after the close.
TEST(SampleFileSafety, EverySaveAskedForIsWrittenWhenTheModuleClosesAtOnce) {
  struct Case {
    int32_t saves;
    int32_t frames;
    bool unload;
  };
  const Case cases[] = {{1, 6000, false}, {2, 6000, false}, {1, 441000, false},
                        {2, 441000, false}, {1, 6000, true}, {2, 441000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.saves) + " saves of " + std::to_string(c.frames) + " frames" +
                 (c.unload ? ", library unloaded" : ""));
    Scratch scratch;
    const WavRecipe original = squareFile(c.frames);
    writeWav(scratch.file("take.wav"), original);
    const std::string names[] = {"first.wav", "second.wav"};
    {
      SamplerRig rig(scratch);
      ASSERT_TRUE(rig.ready());
      rig.fileName("take.wav");
      rig.block();

      plughost::ThreadWatch threads;
      threads.mark();
      for (int32_t i = 0; i < c.saves; ++i) {
        rig.fileName(names[i]);
        rig.save();
      }
      rig.block();
      rig.close(c.unload);
      ASSERT_TRUE(threads.waitForNew(std::chrono::seconds(60))) << "a file thread did not end";
    }
    for (int32_t i = 0; i < c.saves; ++i) {
      SCOPED_TRACE(names[i]);
      const SavedFile saved(scratch.file(names[i]));
      ASSERT_EQ(saved.frames(), c.frames);
      EXPECT_EQ(saved.u32(4), 108u + 4u * static_cast<uint32_t>(c.frames));
      EXPECT_EQ(saved.u32(112), 4u * static_cast<uint32_t>(c.frames));
      EXPECT_EQ(framesDiffering(saved, c.frames, original.value), "");
    }
  }
}

// A save onto a disk that fills up leaves the old file byte for byte and
// nothing beside it, whether some of the new file fit or none of it.
TEST(SampleFileSafety, ASaveOntoAFullDiskLeavesTheOldFileWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a small file system of its own (the file layer's own tests fail writes on purpose)";
#else
  for (const bool room : {true, false}) {
    SCOPED_TRACE(room ? "room for part of the new file" : "no room at all");
    Scratch scratch;
    SmallDisk disk(scratch, 256);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
    const WavRecipe old = squareFile(20000);
    writeWav(disk.file("take.wav"), old);
    const std::vector<uint8_t> oldBytes = readFile(disk.file("take.wav"));
    if (!room) disk.fill();
    const std::vector<std::string> before = disk.names();

    SamplerRig rig(scratch);
    ASSERT_TRUE(rig.ready());
    rig.list(0, kAutoRec, 0);
    rig.fileName(disk.file("take.wav"));
    // A take of 50000 frames or so: more than the disk holds beside the old one.
    rig.signal(0, kLeftIn, 0.5f);
    rig.signal(0, kRecord, 1.0f);
    for (int i = 0; i < 200; ++i) rig.block();
    rig.signal(0, kRecord, 0.0f);
    rig.block();
    rig.save();
    rig.settle();

    EXPECT_TRUE(readFile(disk.file("take.wav")) == oldBytes) << "the old file changed";
    EXPECT_EQ(disk.names(), before) << "something was left beside it";
  }
#endif
}

// A name about as long as the system allows (a file name of 250 bytes on
// POSIX systems, a path of 255 characters on Windows) still saves: the new
// file is filled under a shorter name beside it, and nothing is left there.
TEST(SampleFileSafety, LongNames) {
  Scratch scratch;
  // A folder with a short path of its own, so the long name fits the
  // module's 300 bytes of resolved name.
#ifdef _WIN32
  const int pid = _getpid();
#else
  const int pid = static_cast<int>(::getpid());
#endif
  const fs::path folder = fs::temp_directory_path() / ("tsl-" + std::to_string(pid));
  fs::remove_all(folder);
  fs::create_directories(folder);
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } removeFolder{folder};
#ifdef _WIN32
  const size_t length = 255 - folder.string().size() - 1;
#else
  const size_t length = 250;
#endif
  const std::string target = (folder / (std::string(length - 4, 'n') + ".wav")).string();
  ASSERT_LT(target.size(), 300u);

  const WavRecipe take = squareFile(6000);
  SamplerRig rig(scratch);
  ASSERT_TRUE(rig.ready());
  holdTakeNaming(rig, scratch, take, target);
  writeWav(target, squareFile(3000, 4096));
  rig.save();
  rig.settle();

  const SavedFile saved(target);
  ASSERT_EQ(saved.frames(), 6000);
  EXPECT_EQ(saved.u32(112), 4u * 6000u);
  EXPECT_EQ(framesDiffering(saved, 6000, take.value), "");
  EXPECT_EQ(entriesIn(folder.string()), 1u) << "the saved file, nothing beside it";
}

#ifndef _WIN32
// A save under a symbolic link replaces the file the link leads to; the link
// stays a link.
TEST(SampleFileSafety, ASaveThroughALinkReplacesTheFileItLeadsTo) {
  Scratch scratch;
  fs::create_directories(scratch.file("takes"));
  const std::string real = scratch.file("takes/real.wav");
  const WavRecipe take = squareFile(6000);
  SamplerRig rig(scratch);
  ASSERT_TRUE(rig.ready());
  holdTakeNaming(rig, scratch, take, scratch.file("link.wav"));
  writeWav(real, squareFile(3000, 4096));
  fs::create_symlink("takes/real.wav", scratch.file("link.wav"));
  rig.save();
  rig.settle();

  EXPECT_TRUE(fs::is_symlink(scratch.file("link.wav")));
  const SavedFile saved(real);
  ASSERT_EQ(saved.frames(), 6000);
  EXPECT_EQ(framesDiffering(saved, 6000, take.value), "");
  EXPECT_EQ(entriesIn(scratch.file("takes")), 1u) << "the saved file, nothing beside it";
}
#endif

// A file the user made read-only is not replaced by a save: the save fails
// and the file stays byte for byte, nothing beside it.
TEST(SampleFileSafety, AReadOnlyFileStays) {
#ifndef _WIN32
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
#endif
  Scratch scratch;
  const WavRecipe take = squareFile(6000);
  SamplerRig rig(scratch);
  ASSERT_TRUE(rig.ready());
  const std::vector<uint8_t> oldBytes = holdTakeOverOldFile(rig, scratch, take, scratch.file("kept.wav"));
  fs::permissions(scratch.file("kept.wav"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  rig.save();
  rig.settle();
  EXPECT_TRUE(readFile(scratch.file("kept.wav")) == oldBytes) << "the old file changed";
  EXPECT_EQ(entriesIn(scratch.path()), 2u) << "the take and the kept file, nothing beside them";
  fs::permissions(scratch.file("kept.wav"), fs::perms::owner_write, fs::perm_options::add);
}

// Another program has the file open while a save replaces it. On POSIX
// systems the new file simply takes the name. Windows will not move a file
// over one that is open without shared deletion: a holder that shares writing
// gets the new bytes written in place, one that shares only reading keeps
// the old file whole (the save fails rather than tear it).
TEST(SampleFileSafety, ASaveOverAFileAnotherProgramHoldsOpen) {
#ifdef _WIN32
  constexpr bool kReadOnlyHolderBlocks = true;
#else
  constexpr bool kReadOnlyHolderBlocks = false;
#endif
  for (const bool sharesWriting : {true, false}) {
    SCOPED_TRACE(sharesWriting ? "the holder shares writing" : "the holder shares reading only");
    Scratch scratch;
    const WavRecipe take = squareFile(6000);
    SamplerRig rig(scratch);
    ASSERT_TRUE(rig.ready());
    const std::vector<uint8_t> oldBytes = holdTakeOverOldFile(rig, scratch, take, scratch.file("held.wav"));
#ifdef _WIN32
    HANDLE holder = CreateFileA(scratch.file("held.wav").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | (sharesWriting ? FILE_SHARE_WRITE : 0), nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
#else
    const int holder = ::open(scratch.file("held.wav").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
#endif
    rig.save();
    rig.settle();
#ifdef _WIN32
    CloseHandle(holder);
#else
    ::close(holder);
#endif
    const SavedFile saved(scratch.file("held.wav"));
    if (!sharesWriting && kReadOnlyHolderBlocks) {
      EXPECT_TRUE(saved.bytes == oldBytes) << "the old file changed";
    } else {
      ASSERT_EQ(saved.frames(), 6000);
      EXPECT_EQ(saved.u32(112), 4u * 6000u);
      EXPECT_EQ(framesDiffering(saved, 6000, take.value), "");
    }
    EXPECT_EQ(entriesIn(scratch.path()), 2u) << "the take and the saved file, nothing beside them";
  }
}

// Save a long recording and at once start a take (or an overdub) that runs
// while the save copies and writes: the file holds the recording of the
// moment Save came on, and the take keeps every one of its frames.
TEST(SampleFileSafety, ATakeOrAnOverdubDuringASaveKeepsEveryFrame) {
  constexpr int32_t kFrames = 30 * kRate;
  constexpr int32_t kTakeBlocks = 200;
  constexpr int32_t kTakeFrames = kTakeBlocks * kBlock;
  constexpr float kInput = 0.125f;       // 4096 / 32768
  constexpr int16_t kInputSaved = 4096;  // 0.125 x 32767, rounded
  for (const bool overdub : {false, true}) {
    SCOPED_TRACE(overdub ? "an overdub" : "a take");
    Scratch scratch;
    const WavRecipe original = squareFile(kFrames);
    SamplerRig rig(scratch);
    ASSERT_TRUE(rig.ready());
    rig.list(0, kAutoRec, 0);
    rig.list(0, kRecMode, overdub ? 1 : 0);
    rig.parameter(0, kMaxSampleMs, 40000.0f);
    rig.block();
    holdTakeNaming(rig, scratch, original, scratch.file("saved.wav"));

    plughost::ThreadWatch threads;
    threads.mark();
    rig.save();
    rig.signal(0, kLeftIn, kInput);
    rig.signal(0, kRightIn, kInput);
    rig.signal(0, kRecord, 1.0f);
    for (int32_t i = 0; i < kTakeBlocks; ++i) rig.block();
    rig.signal(0, kRecord, 0.0f);
    rig.block();
    ASSERT_TRUE(threads.waitForNew(std::chrono::seconds(60))) << "the save did not end";

    const SavedFile saved(scratch.file("saved.wav"));
    ASSERT_EQ(saved.frames(), kFrames);
    EXPECT_EQ(framesDiffering(saved, kFrames, original.value), "") << "the recording of the request";

    // The take, as the owner holds it now: an overdub adds to the frames
    // from the playhead (frame 0) on, a take replaces the recording.
    if (overdub) {
      const SavedFile after = saveAs(rig, scratch, "after.wav");
      ASSERT_EQ(after.frames(), kFrames);
      EXPECT_EQ(framesDiffering(after, kFrames,
                                [&](int32_t frame, int32_t channel) {
                                  const int16_t v = original.value(frame, channel);
                                  return frame < kTakeFrames ? static_cast<int16_t>(v + kInputSaved) : v;
                                }),
                "");
    } else {
      const SavedFile after = saveAs(rig, scratch, "after.wav");
      ASSERT_EQ(after.frames(), kTakeFrames);
      EXPECT_EQ(framesDiffering(after, kTakeFrames, [](int32_t, int32_t) { return kInputSaved; }), "");
    }
  }
}

// A save of a long recording, which is copied over many blocks, holds the
// recording, its length and its points as they were when Save came on,
// whatever the owner does while the copy is made: a replace take (which
// empties the length and the points at once), an overdub far along the
// recording (ahead of the copy), a new room too short for it (silent
// buffers), a load of another long file, a second save, or closing.
TEST(SampleFileSafety, ASaveHoldsTheMomentOfItsRequestWhateverFollows) {
  enum Next { Take, OverdubFarAlong, NewRoom, Load, SecondSave, Close };
  constexpr int32_t kFrames = 300000;
  const SamplerPoints points{1000, 5000, kFrames - 1000};
  for (const Next next : {Take, OverdubFarAlong, NewRoom, Load, SecondSave, Close}) {
    SCOPED_TRACE(next);
    Scratch scratch;
    WavRecipe original = squareFile(kFrames);
    original.points = points;
    writeWav(scratch.file("other.wav"), squareFile(200000, 4096));
    plughost::ThreadWatch threads;
    {
      SamplerRig rig(scratch);
      ASSERT_TRUE(rig.ready());
      rig.list(0, kAutoRec, 0);
      rig.parameter(0, kMaxSampleMs, 8000.0f);
      rig.block();
      holdTakeNaming(rig, scratch, original, scratch.file("saved.wav"));
      if (next == OverdubFarAlong) {
        // The playhead moved to 80 % of the region, where the overdub starts.
        rig.list(0, kRecMode, 1);
        rig.signal(0, kGate, 1.0f);
        rig.block();
        rig.signal(0, kReadPos, 0.8f);
        rig.block();
      }

      threads.mark();
      rig.save();
      rig.block();
      switch (next) {
      case Take:
      case OverdubFarAlong:
        rig.signal(0, kLeftIn, 0.125f);
        rig.signal(0, kRecord, 1.0f);
        break;
      case NewRoom:
        rig.parameter(0, kMaxSampleMs, 5000.0f);  // 220500 frames: shorter than the recording
        break;
      case Load:
        rig.fileName("other.wav");
        break;
      case SecondSave:
        rig.fileName("second.wav");
        rig.save();
        break;
      case Close:
        rig.close(false);
        break;
      }
      for (int32_t i = 0; next != Close && i < 10000 && !threads.waitForNew(std::chrono::milliseconds(0)); ++i) {
        rig.block();
      }
    }
    ASSERT_TRUE(threads.waitForNew(std::chrono::seconds(60))) << "the save did not end";

    for (const char* name : {"saved.wav", "second.wav"}) {
      if (next != SecondSave && std::string(name) == "second.wav") continue;
      SCOPED_TRACE(name);
      const SavedFile saved(scratch.file(name));
      ASSERT_EQ(saved.frames(), kFrames);
      // Playing, with no file attached, the region follows the point pins
      // (0 V, 2 V, 10 V): that is the one the overdub's save asked for.
      const SamplerPoints asked = next == OverdubFarAlong ? SamplerPoints{0, kFrames / 5, kFrames} : points;
      EXPECT_EQ(saved.points(), asked);
      EXPECT_EQ(framesDiffering(saved, kFrames, original.value), "");
    }
  }
}
