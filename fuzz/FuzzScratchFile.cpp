/*
 * Names one file per process on first use, refills it for each input, and aborts on failure rather
 * than leave partial bytes to be read.
 */
#include "FuzzScratchFile.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Scratch {
  std::string path;
  Scratch() {
    struct stat info;
    const char* dir = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
    // The process id keeps parallel fuzzers out of each other's file.
    path = std::string(dir) + "/tamsorel-fuzz-" + std::to_string(getpid()) + ".wav";
  }
  ~Scratch() { unlink(path.c_str()); }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

}  // namespace

const std::string& fuzzScratchPath() { return scratch().path; }

void fuzzWriteScratch(const uint8_t* data, size_t size) {
  const int fd = open(fuzzScratchPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    perror("fuzz scratch file");
    abort();
  }
  // write may take fewer bytes than asked, so the rest follows; size 0 leaves the file empty.
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put <= 0) {
      perror("fuzz scratch file");
      abort();
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  close(fd);
}
