// Running the plughost executable from a test, as a user would from a shell.
#pragma once

#include <string>
#include <vector>

#include "files/WavCodec.h"

namespace plughost_test {

struct Result {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs plughost with these arguments; `shellPrefix` goes before the command
// in the shell line ("ulimit -f 8;").
Result runPlughost(const std::vector<std::string>& args, const std::string& shellPrefix = "");

// A fresh, empty folder for one test; removed when the object goes.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  const std::string& path() const { return m_path; }
  // path()/name
  std::string file(const std::string& name) const;
  // Writes text to path()/name and answers the full path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string m_path;
};

// The path in the form the executable under test takes (Windows form under
// wine).
std::string hostPath(const std::string& path);
std::string pluginDir();
std::string examplesDir();

// "run --out DIR --plugins PLUGINS SESSION" and the result.
Result runSession(const Scratch& scratch, const std::string& session, const std::vector<std::string>& extra = {});

// Reads a WAV file written by a run; fails the test when it cannot.
plughost::AudioData readAudio(const std::string& path);

// The lines of a text.
std::vector<std::string> lines(const std::string& text);

}  // namespace plughost_test
