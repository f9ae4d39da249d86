#include "files/FileLayer.h"

#include <atomic>
#include <cstddef>
#include <cstdio>

namespace {

// Bytes left before writes fail, for tests; negative: no limit.
std::atomic<int64_t> writeAllowance{-1};

// How many of `count` bytes the seam lets through (all of them when off).
uint32_t allowedBytes(uint32_t count) {
  int64_t left = writeAllowance.load(std::memory_order_relaxed);
  for (;;) {
    if (left < 0) return count;
    const int64_t granted = left < count ? left : count;
    if (writeAllowance.compare_exchange_weak(left, left - granted, std::memory_order_relaxed)) {
      return static_cast<uint32_t>(granted);
    }
  }
}

// Process-wide count of temporary files made, so two saves never pick one name.
std::atomic<uint32_t> temporaryFiles{0};

// Where the folder part of `path` ends: just after its last separator, 0
// for a name without one.
size_t folderLength(const char* path) {
  size_t length = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
#ifdef _WIN32
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') length = i + 1;
#else
    if (path[i] == '/') length = i + 1;
#endif
  }
  return length;
}

// The name of a new file beside `target` into `out`; false when it does not
// fit. The first form, `target` + ".save-<process>-<n>.tmp", tells whoever
// finds one left behind whose file it stood in for. It can be too long for
// the system where the target's name is close to the longest a name may
// be; the short form, "~tsv<process>-<n>.tmp" in the target's folder, then
// still fits. Either way the file is created only when no file has the name
// (a user's file of that name is never touched), and another name is tried.
bool temporaryNameFor(const char* target, bool shortForm, unsigned long process, char* out, uint32_t capacity) {
  const uint32_t n = temporaryFiles.fetch_add(1, std::memory_order_relaxed);
  int written;
  if (shortForm) {
    const size_t folder = folderLength(target);
    if (folder >= capacity) return false;
    written = std::snprintf(out, capacity, "%.*s~tsv%lx-%x.tmp", static_cast<int>(folder), target, process, n);
  } else {
    written = std::snprintf(out, capacity, "%s.save-%lu-%u.tmp", target, process, n);
  }
  return written > 0 && static_cast<uint32_t>(written) < capacity;
}

// The empty name names no file: nothing is made for it (not even a new file
// beside it in the current folder, which nothing could take the place of).
bool namesAFile(const char* target) { return target != nullptr && target[0] != '\0'; }

// Names tried before giving up when others are taken already.
constexpr int kTemporaryNameTries = 16;

}  // namespace

void fileFailWritesAfter(int64_t bytes) { writeAllowance.store(bytes < 0 ? -1 : bytes); }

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

FileHandle fileCreateBeside(const char* target, char* temporaryName, uint32_t capacity) {
  if (temporaryName != nullptr && capacity > 0) temporaryName[0] = '\0';
  if (!namesAFile(target) || temporaryName == nullptr || capacity == 0) return kInvalidFileHandle;
  // A folder or a device is no sample file; a read-only file stays as it is,
  // as when a save wrote into it.
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY)) != 0) {
    return kInvalidFileHandle;
  }
  bool shortForm = false;
  for (int i = 0; i < kTemporaryNameTries; ++i) {
    HANDLE file = INVALID_HANDLE_VALUE;
    if (temporaryNameFor(target, shortForm, GetCurrentProcessId(), temporaryName, capacity)) {
      file = CreateFileA(temporaryName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        if (GetFileType(file) == FILE_TYPE_DISK) return file;
        CloseHandle(file);
        break;
      }
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
    }
    // The long form does not fit (or names nothing the system can make):
    // the short one next, and only once.
    if (shortForm) break;
    shortForm = true;
  }
  temporaryName[0] = '\0';
  return kInvalidFileHandle;
}

namespace {

// The target is open elsewhere without sharing deletion: a move over it
// fails until that program lets go.
bool lockedAgainstMoving(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Writes the bytes of `source` over those of `target` and cuts it to their
// length. Used only where the target cannot be replaced: the target is not
// whole until this returns true.
bool copyInPlace(const char* source, const char* target) {
  HANDLE in = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  // Sharing what the other program may be doing with it: it keeps it open.
  HANDLE out = onlyDiskFile(CreateFileA(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return false;
  }
  static constexpr uint32_t kPiece = 1u << 16;
  unsigned char piece[kPiece];
  bool ok = true;
  for (;;) {
    uint32_t got = 0;
    if (!fileRead(in, piece, kPiece, got)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    uint32_t put = 0;
    if (!fileWrite(out, piece, got, put)) {
      ok = false;
      break;
    }
  }
  ok = ok && SetEndOfFile(out) != 0;
  ok = CloseHandle(out) != 0 && ok;
  CloseHandle(in);
  return ok;
}

}  // namespace

bool fileReplace(const char* temporary, const char* target) {
  if (temporary == nullptr || target == nullptr) return false;
  // Another program (or a reload of this one) may hold the file for a moment.
  constexpr int kTries = 20;
  constexpr DWORD kPauseMs = 10;
  DWORD error = NO_ERROR;
  for (int i = 0; i < kTries; ++i) {
    if (MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING)) return true;
    error = GetLastError();
    if (!lockedAgainstMoving(error)) return false;
    Sleep(kPauseMs);
  }
  // Still locked: rather than lose the save, write it in place where the
  // holder shares writing, as a save did before files were replaced whole.
  if (!copyInPlace(temporary, target)) return false;
  DeleteFileA(temporary);
  return true;
}

bool fileRemove(const char* name) { return name != nullptr && DeleteFileA(name) != 0; }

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

namespace {

bool writeAll(FileHandle file, const void* bytes, uint32_t count, uint32_t& moved) {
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

}  // namespace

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

bool fileFlush(FileHandle file) { return FlushFileBuffers(file) != 0; }

bool fileClose(FileHandle file) { return CloseHandle(file) != 0; }

#else  // POSIX

#include <cerrno>
#include <climits>
#include <cstdlib>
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

// The file a save of `target` replaces: where the name is a symbolic link,
// the file it leads to, so the link stays a link and the file it names gets
// the new bytes, as it did when a save wrote into the file it opened. The
// name itself otherwise, also for a link that leads nowhere. `resolved`
// holds PATH_MAX bytes. [save thread]
const char* placeOf(const char* target, char* resolved) {
  struct stat link;
  if (::lstat(target, &link) == 0 && S_ISLNK(link.st_mode) && ::realpath(target, resolved) != nullptr) {
    return resolved;
  }
  return target;
}

FileHandle fileCreateBeside(const char* name, char* temporaryName, uint32_t capacity) {
  if (temporaryName != nullptr && capacity > 0) temporaryName[0] = '\0';
  if (!namesAFile(name) || temporaryName == nullptr || capacity == 0) return kInvalidFileHandle;
  char resolved[PATH_MAX];
  const char* const target = placeOf(name, resolved);
  // A FIFO, a device or a folder under the name stays what it is: a save
  // there fails rather than put a file in its place.
  struct stat existing;
  const bool exists = ::stat(target, &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return kInvalidFileHandle;
  // A file we may not write stays as it is, as when a save wrote into it: a
  // rename would replace it all the same.
  if (exists && ::access(target, W_OK) != 0) return kInvalidFileHandle;
  bool shortForm = false;
  for (int i = 0; i < kTemporaryNameTries; ++i) {
    if (temporaryNameFor(target, shortForm, static_cast<unsigned long>(::getpid()), temporaryName, capacity)) {
      const int fd = openRetrying(temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        // The new file stands in for the old one, so it gets its permissions.
        if (exists) (void)::fchmod(fd, existing.st_mode & 07777);
        return fd;
      }
      if (errno == EEXIST) continue;
      if (errno != ENAMETOOLONG) break;
    }
    // The long form does not fit: the short one next, and only once.
    if (shortForm) break;
    shortForm = true;
  }
  temporaryName[0] = '\0';
  return kInvalidFileHandle;
}

bool fileReplace(const char* temporary, const char* target) {
  if (temporary == nullptr || target == nullptr) return false;
  char resolved[PATH_MAX];
  return ::rename(temporary, placeOf(target, resolved)) == 0;
}

bool fileRemove(const char* name) { return name != nullptr && ::unlink(name) == 0; }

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

namespace {

bool writeAll(FileHandle file, const void* bytes, uint32_t count, uint32_t& moved) {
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

}  // namespace

bool fileSeek(FileHandle file, int64_t distance, FileOrigin origin, int64_t& offset) {
  const off_t result =
      ::lseek(file, static_cast<off_t>(distance), origin == FileOrigin::Begin ? SEEK_SET : SEEK_CUR);
  if (result < 0) return false;
  offset = static_cast<int64_t>(result);
  return true;
}

bool fileFlush(FileHandle file) {
  while (::fsync(file) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool fileClose(FileHandle file) {
  // Linux releases the descriptor even when close is interrupted, so it is
  // never retried (a retry could close a descriptor another thread just got).
  return ::close(file) == 0 || errno == EINTR;
}

#endif

// The system's writeAll, above, behind the test seam.
bool fileWrite(FileHandle file, const void* bytes, uint32_t count, uint32_t& moved) {
  const uint32_t allowed = allowedBytes(count);
  if (allowed < count) {
    writeAll(file, bytes, allowed, moved);
    return false;
  }
  return writeAll(file, bytes, count, moved);
}
