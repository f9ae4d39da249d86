/*
 * Runs the plughost executable through the shell and hands its exit status and both output streams
 * back to a test. runSession builds the command line from a Scratch folder and a session path, and
 * runPlughost quotes it, runs it and collects the result. Process id plus a counter keep temporary
 * names apart between test processes and between calls in one process. A Scratch must outlive the
 * reads of files written into it, since its destructor deletes the folder.
 */
#include "PlughostRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace plughost_test {

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string quote(const std::string& arg) {
#ifdef _WIN32
  // cmd.exe strips a leading quote from its command line, so quote only
  // where a blank makes it necessary.
  return arg.find_first_of(" \t") == std::string::npos ? arg : "\"" + arg + "\"";
#else
  // Inside single quotes the shell expands nothing, so only the quote itself needs care: it's
  // becomes 'it'\''s'.
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
#endif
}

}  // namespace

std::string hostPath(const std::string& path) {
#ifdef _WIN32
  // Build paths are Unix paths; under wine the root of the Unix tree is Z:.
  std::string p = path;
  // /tmp/a becomes Z:\tmp\a; a path without a leading slash only has its separators changed.
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  return fs::path(p).make_preferred().string();
#else
  return path;
#endif
}

std::string pluginDir() { return hostPath(TAMSOREL_PLUGIN_DIR); }
std::string examplesDir() { return hostPath(PLUGHOST_EXAMPLES); }

Result runPlughost(const std::vector<std::string>& args, const std::string& shellPrefix) {
  static std::atomic<int> counter{0};
  const std::string errFile =
      (fs::temp_directory_path() / ("plughost-stderr-" + std::to_string(getpid()) + "-" + std::to_string(counter++))).string();
  // The prefix goes in unquoted so that the shell interprets it; it has to bring its own
  // separator, such as a semicolon.
  std::string command = shellPrefix + quote(hostPath(PLUGHOST_EXE));
  for (const std::string& a : args) command += " " + quote(a);
  // The pipe carries standard output only, so standard error takes a detour through a file.
  command += " 2>" + quote(errFile);
  Result r;
#ifdef _WIN32
  FILE* pipe = _popen(command.c_str(), "r");
#else
  FILE* pipe = popen(command.c_str(), "r");
#endif
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return r;
  }
  // Drain the pipe to its end before closing it, so the child never blocks on a full pipe while
  // its exit is awaited.
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
#ifdef _WIN32
  r.status = _pclose(pipe);
#else
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  r.err = readFile(errFile);
  std::error_code ec;
  fs::remove(errFile, ec);
  // Text-mode pipes on Windows may leave carriage returns behind.
  for (std::string* s : {&r.out, &r.err}) {
    std::string clean;
    for (char c : *s)
      if (c != '\r') clean += c;
    *s = clean;
  }
  return r;
}

Scratch::Scratch() {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "-" + info->name() : "plughost";
  // Test names can hold a slash, which would otherwise split the folder name into two levels.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  m_path = (fs::temp_directory_path() /
            ("plughost-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
               .string();
  fs::remove_all(m_path);
  fs::create_directories(m_path);
}

Scratch::~Scratch() {
  // With an error code a failed removal is ignored; an exception leaving a destructor would end
  // the test program.
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

std::string Scratch::file(const std::string& name) const { return (fs::path(m_path) / name).string(); }

std::string Scratch::write(const std::string& name, const std::string& text) const {
  const std::string p = file(name);
  fs::create_directories(fs::path(p).parent_path());
  // Binary mode keeps bytes such as 0x0A in a MIDI file unchanged on Windows. The temporary stream
  // closes at the end of this statement, before the path is returned.
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

Result runSession(const Scratch& scratch, const std::string& session, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"run", "--no-progress", "--out", scratch.path(), "--plugins", pluginDir()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(session);
  return runPlughost(args);
}

plughost::AudioData readAudio(const std::string& path) {
  plughost::AudioData audio;
  std::string error;
  EXPECT_TRUE(plughost::readWav(path, audio, error)) << path << ": " << error;
  return audio;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

}  // namespace plughost_test
