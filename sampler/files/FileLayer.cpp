#include "files/FileLayer.h"

#include <cstddef>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

const FileHandle kInvalidFileHandle = INVALID_HANDLE_VALUE;

namespace {

// A pipe, a console or another device would block a read or a write for as
// long as its other end likes; only files on a disk are sample files.
HANDLE onlyDiskFile(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) return file;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

}  // namespace

FileHandle fileOpenForReading(const char* name) {
  if (name == nullptr) return kInvalidFileHandle;
  // Shared for reading and writing: a sample stays open for as long as it is
  // loaded, and other programs must still be able to edit and save it.
  return onlyDiskFile(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
}

FileHandle fileCreateForWriting(const char* name) {
  if (name == nullptr) return kInvalidFileHandle;
  return onlyDiskFile(CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
}

bool fileRead(FileHandle file, void* bytes, uint32_t count, uint32_t& moved) {
  moved = 0;
  auto* at = static_cast<unsigned char*>(bytes);
  while (moved < count) {
    DWORD got = 0;
    if (!ReadFile(file, at + moved, count - moved, &got, nullptr)) return false;
    if (got == 0) break;  // end of file
    moved += got;
  }
  return true;
}

bool fileWrite(FileHandle file, const void* bytes, uint32_t count, uint32_t& moved) {
  moved = 0;
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (moved < count) {
    DWORD put = 0;
    if (!WriteFile(file, at + moved, count - moved, &put, nullptr)) return false;
    if (put == 0) return false;  // no progress: the disk is full or the device refuses
    moved += put;
  }
  return true;
}

bool fileSeek(FileHandle file, int64_t distance, FileOrigin origin, int64_t& offset) {
  LONG high = static_cast<LONG>(distance >> 32);
  const LONG low = static_cast<LONG>(static_cast<uint32_t>(distance));
  // With a high word the low word of a valid result can equal the failure
  // value, so only the error code tells the two apart.
  SetLastError(NO_ERROR);
  const DWORD result = SetFilePointer(file, low, &high,
                                      origin == FileOrigin::Begin ? FILE_BEGIN : FILE_CURRENT);
  if (result == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  offset = (static_cast<int64_t>(high) << 32) | result;
  return true;
}

bool fileClose(FileHandle file) { return CloseHandle(file) != 0; }

#else  // POSIX

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static_assert(sizeof(off_t) >= 8, "file offsets must be 64-bit so 4 GiB chunk sizes never wrap");

const FileHandle kInvalidFileHandle = -1;

namespace {

int openRetrying(const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opened without blocking, kept only when it is a regular file, and then made
// blocking as files are. Opening a FIFO waits for its other end, and reading
// or writing a FIFO or a device waits for as long as that end likes; a
// directory is no file either (Windows refuses to open one as a file, and so
// do we).
int onlyRegularFile(int fd) {
  if (fd < 0) return -1;
  struct stat info;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FileHandle fileOpenForReading(const char* name) {
  if (name == nullptr) return kInvalidFileHandle;
  return onlyRegularFile(openRetrying(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
}

FileHandle fileCreateForWriting(const char* name) {
  if (name == nullptr) return kInvalidFileHandle;
  // Emptied only once it is known to be a regular file.
  const int fd = onlyRegularFile(openRetrying(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644));
  if (fd < 0) return kInvalidFileHandle;
  int truncated;
  do {
    truncated = ::ftruncate(fd, 0);
  } while (truncated != 0 && errno == EINTR);
  if (truncated != 0) {
    ::close(fd);
    return kInvalidFileHandle;
  }
  return fd;
}

// Linux moves at most about 2 GiB per call; asking for less keeps every
// request within what one call can report.
constexpr uint32_t kMaxBytesPerCall = 1u << 30;

bool fileRead(FileHandle file, void* bytes, uint32_t count, uint32_t& moved) {
  moved = 0;
  auto* at = static_cast<unsigned char*>(bytes);
  while (moved < count) {
    const uint32_t ask = count - moved < kMaxBytesPerCall ? count - moved : kMaxBytesPerCall;
    const ssize_t got = ::read(file, at + moved, ask);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;  // end of file
    moved += static_cast<uint32_t>(got);
  }
  return true;
}

bool fileWrite(FileHandle file, const void* bytes, uint32_t count, uint32_t& moved) {
  moved = 0;
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (moved < count) {
    const uint32_t ask = count - moved < kMaxBytesPerCall ? count - moved : kMaxBytesPerCall;
    const ssize_t put = ::write(file, at + moved, ask);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) return false;  // no progress: treat like a full disk
    moved += static_cast<uint32_t>(put);
  }
  return true;
}

bool fileSeek(FileHandle file, int64_t distance, FileOrigin origin, int64_t& offset) {
  const off_t result =
      ::lseek(file, static_cast<off_t>(distance), origin == FileOrigin::Begin ? SEEK_SET : SEEK_CUR);
  if (result < 0) return false;
  offset = static_cast<int64_t>(result);
  return true;
}

bool fileClose(FileHandle file) {
  // Linux releases the descriptor even when close is interrupted, so it is
  // never retried (a retry could close a descriptor another thread just got).
  return ::close(file) == 0 || errno == EINTR;
}

#endif
