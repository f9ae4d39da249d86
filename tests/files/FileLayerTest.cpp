// The file layer: 64-bit positions, end of file, whole transfers over
// partial ones, and what cannot be opened.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "WavTestSupport.h"
#include "files/FileLayer.h"

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#endif

using namespace wavtest;

namespace {

TEST(FileLayer, WriteReadAndSeekBeyondFourGiB) {
  ScratchFile file("layer.bin");
  FileHandle out = fileCreateForWriting(file.c_str());
  ASSERT_NE(out, kInvalidFileHandle);
  uint32_t moved = 0;
  ASSERT_TRUE(fileWrite(out, "abcdefgh", 8, moved));
  EXPECT_EQ(moved, 8u);
  ASSERT_TRUE(fileClose(out));

  FileHandle in = fileOpenForReading(file.c_str());
  ASSERT_NE(in, kInvalidFileHandle);
  int64_t at = -1;
  const int64_t far = 5LL << 30;  // past what a 32-bit offset can hold
  ASSERT_TRUE(fileSeek(in, far, FileOrigin::Begin, at));
  EXPECT_EQ(at, far);
  ASSERT_TRUE(fileSeek(in, 0, FileOrigin::Current, at));
  EXPECT_EQ(at, far);
  char buf[8] = {};
  ASSERT_TRUE(fileRead(in, buf, 8, moved)) << "reading past the end is not an error";
  EXPECT_EQ(moved, 0u);

  ASSERT_TRUE(fileSeek(in, 3 - far, FileOrigin::Current, at));
  EXPECT_EQ(at, 3);
  ASSERT_TRUE(fileRead(in, buf, 8, moved));
  EXPECT_EQ(moved, 5u) << "stops at the end of the file";
  EXPECT_EQ(std::memcmp(buf, "defgh", 5), 0);

  EXPECT_FALSE(fileSeek(in, -100, FileOrigin::Current, at)) << "before the start";
  EXPECT_TRUE(fileClose(in));
}

TEST(FileLayer, WhatCannotBeOpened) {
  ScratchFile missing("missing.bin");
  EXPECT_EQ(fileOpenForReading(missing.c_str()), kInvalidFileHandle);
  EXPECT_EQ(fileOpenForReading(nullptr), kInvalidFileHandle);
  EXPECT_EQ(fileCreateForWriting(nullptr), kInvalidFileHandle);
  EXPECT_EQ(fileOpenForReading(::testing::TempDir().c_str()), kInvalidFileHandle);
  EXPECT_EQ(fileCreateForWriting(::testing::TempDir().c_str()), kInvalidFileHandle);
  // Nothing is made beside a folder, nor for no name at all.
  char made[64] = "untouched";
  EXPECT_EQ(fileCreateBeside(::testing::TempDir().c_str(), made, sizeof made), kInvalidFileHandle);
  EXPECT_STREQ(made, "");
  EXPECT_EQ(fileCreateBeside("", made, sizeof made), kInvalidFileHandle);
  EXPECT_EQ(fileCreateBeside(nullptr, made, sizeof made), kInvalidFileHandle);
}

#ifndef _WIN32
// A pipe hands over at most its capacity (64 KiB) per call, so one request for
// a megabyte only arrives whole if the layer keeps reading.
TEST(FileLayer, ReadLoopsOverPartialTransfers) {
  ScratchFile fifo("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // If the reader gives up early the writer must see a broken pipe, not die
  // of it or block forever.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<unsigned char> sent(1 << 20);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<unsigned char>(i * 31 + (i >> 12));

  std::thread writer([&] {
    FILE* f = std::fopen(fifo.c_str(), "wb");
    if (!f) return;
    std::fwrite(sent.data(), 1, sent.size(), f);
    std::fclose(f);
  });
  // The layer opens regular files only, so the descriptor is made here.
  FileHandle in = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(in, kInvalidFileHandle);
  std::vector<unsigned char> got(sent.size() + 100);
  uint32_t moved = 0;
  EXPECT_TRUE(fileRead(in, got.data(), static_cast<uint32_t>(got.size()), moved));
  fileClose(in);
  writer.join();
  ASSERT_EQ(moved, sent.size());
  got.resize(moved);
  EXPECT_TRUE(got == sent);
}
#endif

}  // namespace
