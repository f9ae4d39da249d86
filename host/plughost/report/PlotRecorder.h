// Gathers the lanes of "run --plot" while a session renders: the signal
// pins asked for block by block (min/max per pixel column, so nothing grows
// with the run's length), then the output files, the value and MIDI pins
// and the session's events when the run is over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/WavCodec.h"
#include "report/Plot.h"
#include "session/Session.h"

namespace plughost {

class PlotRecorder {
 public:
  // pinSpecs: names from --plot-pins, each a pin name or #N, optionally
  // followed by @V for voice V (default 0); several may share one argument,
  // separated by commas. Throws SessionError (located at "--plot-pins") for
  // a pin or voice the session does not have, or a text pin.
  PlotRecorder(const Session& session, const PinTable& pins, const std::vector<std::string>& pinSpecs);

  // After a block of n frames from frame `start` was processed: takes the
  // signal pins' values from their buffers. [render thread]
  void addBlock(const std::function<const float*(int32_t voice, int32_t pin)>& buffer, int64_t start, int32_t n);

  // A lane for each channel of an output file.
  void addOutputFile(const std::string& name, const AudioData& audio, const std::vector<std::string>& channelNames);

  struct SentMessage {
    int64_t frame;
    int32_t voice;
    int32_t pin;
    uint32_t message;
  };
  // The picture: audio output files first, then MIDI outputs, then the
  // pins in the order asked.
  PlotPicture finish(const std::string& title, const std::vector<SentMessage>& sent);

 private:
  struct PinLane {
    std::string label;
    PinDescription pin;
    int32_t voice = 0;
    PlotLane lane;
  };
  const Session& m_session;
  std::vector<PlotLane> m_fileLanes;
  std::vector<PinLane> m_pinLanes;
};

}  // namespace plughost
