// Pictures of a render: lanes of signals and MIDI over one time axis, with
// the session's events as markers and a time ruler, drawn with cairo as an
// SVG or PNG file.
//
// A lane keeps only the smallest and largest value of each pixel column, so
// the picture of a three-minute render costs no more to draw than that of a
// second, and the samples need not be kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

// Layout, fixed so that pictures of different runs line up.
constexpr int PLOT_WIDTH = 1200;        // pixels
constexpr int PLOT_LABEL_WIDTH = 190;   // the lane names, left of the traces
constexpr int PLOT_RIGHT_MARGIN = 10;
constexpr int PLOT_COLUMNS = PLOT_WIDTH - PLOT_LABEL_WIDTH - PLOT_RIGHT_MARGIN;
constexpr int PLOT_TOP = 30;            // the title
constexpr int PLOT_LANE_HEIGHT = 90;
constexpr int PLOT_LANE_GAP = 8;
constexpr int PLOT_RULER_HEIGHT = 36;

// Picture height for this many lanes.
int plotHeight(int lanes);
// Top pixel row of lane k's trace area (PLOT_LANE_HEIGHT rows from there).
int plotLaneTop(int lane);

// One lane: a signal (min/max per column) or a MIDI stream.
class PlotLane {
 public:
  enum class Kind { Signal, Midi };

  // A signal lane over `frames` frames. `scale` multiplies the values for
  // the labels and `unit` follows them: 10 and "V" for a pin, 1 and "" for an
  // audio file. Full scale (+-1.0 before scaling) is drawn as dashed lines
  // when the values reach beyond it.
  // `audio` lanes always show full scale; other lanes fit their values.
  // `fullScale`: the values are samples, so +-1.0 is drawn where they go
  // beyond it (not for list or float values).
  static PlotLane signal(const std::string& name, int64_t frames, double scale, const std::string& unit, bool audio,
                         bool fullScale = true);
  static PlotLane midi(const std::string& name, int64_t frames);

  // Adds count consecutive frames starting at frame `start`. Frames beyond
  // the lane's length are ignored; NaN and infinite values mark their
  // column. [render loop] Allocates nothing.
  void addSamples(const float* values, int64_t count, int64_t start, int32_t stride = 1);
  // A MIDI message at a frame.
  void addMidi(int64_t frame, uint32_t message);

  struct Event {
    int64_t frame;
    uint32_t message;
  };

  Kind kind() const { return m_kind; }
  const std::string& name() const { return m_name; }
  // A second line under the name (the channel's pin for a file lane).
  const std::string& subtitle() const { return m_subtitle; }
  void setSubtitle(const std::string& text) { m_subtitle = text; }
  int64_t frames() const { return m_frames; }
  double scale() const { return m_scale; }
  const std::string& unit() const { return m_unit; }
  bool audio() const { return m_audio; }
  bool showsFullScale() const { return m_fullScale; }
  const std::vector<float>& low() const { return m_low; }
  const std::vector<float>& high() const { return m_high; }
  const std::vector<uint8_t>& bad() const { return m_bad; }
  const std::vector<Event>& events() const { return m_events; }
  // The column a frame falls in.
  int32_t columnOf(int64_t frame) const;

 private:

  Kind m_kind = Kind::Signal;
  std::string m_name;
  std::string m_subtitle;
  int64_t m_frames = 0;
  double m_scale = 1.0;
  std::string m_unit;
  bool m_audio = false;
  bool m_fullScale = true;
  std::vector<float> m_low, m_high;  // per column; low > high: nothing yet
  std::vector<uint8_t> m_bad;        // per column: a NaN or infinite value
  std::vector<Event> m_events;
};

struct PlotPicture {
  std::string title;
  int32_t sampleRate = 44100;
  int64_t frames = 0;
  std::vector<PlotLane> lanes;
  std::vector<int64_t> markers;  // frames of the session's events
};

// Can this build draw pictures? The Windows build cannot (Debian has no
// Windows build of cairo).
bool plotsAvailable();

// Is the name one drawPlot can write (.svg or .png)? error says why not.
bool canDrawPlot(const std::string& path, std::string& error);

// Draws the picture to path, SVG or PNG by its extension. Answers false with
// error set when the file cannot be made or the build draws no pictures.
bool drawPlot(const PlotPicture& picture, const std::string& path, std::string& error);

}  // namespace plughost
