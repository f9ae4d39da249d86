#pragma once
// The only door to the file system in the sampler library: a handful of
// synchronous calls that behave the same on Windows and on POSIX systems.
// Everything above this layer (WavFile) thinks in whole requests: a read or a
// write either moves everything asked for, stops at end of file, or fails, and
// always says exactly how many bytes moved.
//
// [any thread, one call at a time per handle] These are system calls: they
// never run inside a frame loop.

#include <cstdint>

#ifdef _WIN32
using FileHandle = void*;  // a Windows HANDLE
#else
using FileHandle = int;    // a POSIX file descriptor
#endif

// The value every failed open returns and every unused handle holds.
extern const FileHandle kInvalidFileHandle;

enum class FileOrigin {
  Begin = 0,    // distance counts from the first byte of the file
  Current = 1,  // distance counts from the current position
};

// Opens an existing file for reading. Other programs may go on reading and
// writing the file while it is open here. Only regular files (files on a
// disk) open: a directory, a FIFO, a pipe or a device fails at once.
FileHandle fileOpenForReading(const char* name);

// Creates a file for writing, replacing (truncating) an existing one. Others
// may read it while it is being written, but not write it. Only regular files,
// as above: anything else fails at once and is left as it was.
FileHandle fileCreateForWriting(const char* name);

// Creates a new, empty file for writing beside `target` (in the same folder,
// so it can later take the target's place in one step) under a name of its
// own, which it stores in `temporaryName` (`capacity` bytes): the target's
// name with a suffix, or a short name in the target's folder where that
// would be too long. Never a name some file already has. Shared as
// fileCreateForWriting. Fails, creating nothing, when `target` exists and is
// no regular file or one this process may not write, or when no name fits. On POSIX systems the new file takes
// the permissions of an existing target, and a symbolic link under the name
// is followed: the new file is made beside, and later replaces, the file the
// link leads to, and the link stays.
FileHandle fileCreateBeside(const char* target, char* temporaryName, uint32_t capacity);

// Puts the closed file `temporary` in the place of `target` (followed as
// fileCreateBeside follows it) in one step, so
// that anyone opening `target` finds the old file or the new one, whole.
// Windows refuses while another program has the target open without sharing
// its deletion: the move is retried for a moment, and if the target stays
// locked but shares writing, the new file's bytes are written into it in
// place instead. Returns whether the target now holds the new bytes; the
// temporary file is gone then, and left to the caller otherwise.
bool fileReplace(const char* temporary, const char* target);

// Deletes a file. [any thread]
bool fileRemove(const char* name);

// Test seam: after `bytes` more bytes, every write fails as on a full disk
// (the write that crosses the limit moves the bytes up to it). A negative
// value, the default, never fails. Process-wide. [any thread]
void fileFailWritesAfter(int64_t bytes);

// Reads up to `count` bytes. Loops over partial transfers and interruptions
// until everything arrived, the file ended or an error occurred. `moved` is
// the number of bytes stored in `bytes` in every case; reading at the end of
// the file succeeds with 0. Returns false only on an error.
bool fileRead(FileHandle file, void* bytes, uint32_t count, uint32_t& moved);

// Writes `count` bytes, looping as fileRead does. Returns false when fewer
// than `count` bytes could be written; `moved` tells how many were.
bool fileWrite(FileHandle file, const void* bytes, uint32_t count, uint32_t& moved);

// Moves the position by a signed 64-bit distance and stores the new offset.
// A distance of 0 from the current position asks for the current offset.
// Positions past the end of the file are allowed (reads there give 0 bytes);
// positions before the start are not.
bool fileSeek(FileHandle file, int64_t distance, FileOrigin origin, int64_t& offset);

// Has the system put every byte written through the handle on the disk, so
// that a file moved into place after it is whole also after a power cut.
bool fileFlush(FileHandle file);

// Closes the handle; it must not be used again whatever the result.
bool fileClose(FileHandle file);
