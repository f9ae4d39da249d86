#include "files/WholeFile.h"

#include <cstdio>
#include <filesystem>
#include <new>

namespace plughost {

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, size_t maxBytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  bytes.clear();
  // A regular file says its size, so the whole buffer is asked for at once
  // (and refused with a message when it cannot be had). Devices and pipes
  // ("/dev/zero") are read in chunks up to the limit.
  long long size = -1;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    const std::uintmax_t n = std::filesystem::file_size(path, ec);
    if (!ec) size = static_cast<long long>(n);
  }
  const auto tooLarge = [&](double n) {
    std::fclose(f);
    error = path + " is larger than " + mebibytes(static_cast<double>(maxBytes)) + " (" + mebibytes(n) + " or more)";
    return false;
  };
  if (size > 0 && static_cast<unsigned long long>(size) > maxBytes) return tooLarge(static_cast<double>(size));
  try {
    if (size > 0) {
      if (static_cast<unsigned long long>(size) > bytes.max_size()) throw std::bad_alloc();
      bytes.reserve(static_cast<size_t>(size));
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
      if (n > maxBytes - bytes.size()) return tooLarge(static_cast<double>(bytes.size() + n));
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    bytes = std::vector<uint8_t>();
    error = "not enough memory to read " + path + (size > 0 ? " (" + mebibytes(static_cast<double>(size)) + ")" : "");
    return false;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot create " + path;
    return false;
  }
  // fwrite loops over partial writes itself; a short count means an error.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

std::string mebibytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return text;
}

}  // namespace plughost
