/*
 * Gathers signals and MIDI into lanes and draws them as one SVG or PNG picture with labels, event
 * markers and a time ruler. Samples are folded on arrival into a lowest and a highest value per
 * pixel column, so a signal lane does not grow with the length of the render, while MIDI events
 * are kept one by one. drawPlot goes down the lanes, hands each to the signal or the MIDI drawer
 * and then draws markers and ruler over them. Without cairo, lanes can still be filled, but
 * drawing answers false with an error.
 */
#include "report/Plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>

#ifdef PLUGHOST_HAVE_CAIRO
#include <cairo-svg.h>
#include <cairo.h>
#endif

namespace plughost {

// Each lane brings the gap below it, the last one too, and the ruler comes after that.
int plotHeight(int lanes) { return PLOT_TOP + lanes * (PLOT_LANE_HEIGHT + PLOT_LANE_GAP) + PLOT_RULER_HEIGHT; }
int plotLaneTop(int lane) { return PLOT_TOP + lane * (PLOT_LANE_HEIGHT + PLOT_LANE_GAP); }

PlotLane PlotLane::signal(const std::string& name, int64_t frames, double scale, const std::string& unit, bool audio,
                          bool fullScale) {
  PlotLane lane;
  lane.m_fullScale = fullScale;
  lane.m_kind = Kind::Signal;
  lane.m_name = name;
  lane.m_frames = frames;
  lane.m_scale = scale;
  lane.m_unit = unit;
  lane.m_audio = audio;
  // Low above high marks a column without values: the first finite sample replaces both, and the
  // drawing code skips columns still in this state.
  lane.m_low.assign(PLOT_COLUMNS, std::numeric_limits<float>::infinity());
  lane.m_high.assign(PLOT_COLUMNS, -std::numeric_limits<float>::infinity());
  lane.m_bad.assign(PLOT_COLUMNS, 0);
  return lane;
}

PlotLane PlotLane::midi(const std::string& name, int64_t frames) {
  PlotLane lane;
  lane.m_kind = Kind::Midi;
  lane.m_name = name;
  lane.m_frames = frames;
  return lane;
}

// Scales by integer division, so the middle frame of an even length falls in column PLOT_COLUMNS /
// 2. Frames at or past the end are held in the last column.
int32_t PlotLane::columnOf(int64_t frame) const {
  if (m_frames <= 0 || frame <= 0) return 0;
  const int64_t c = frame * PLOT_COLUMNS / m_frames;
  return static_cast<int32_t>(std::min<int64_t>(c, PLOT_COLUMNS - 1));
}

// start is the lane's frame for values[0], and stride is the distance between two samples of one
// channel, 2 for interleaved stereo. Blocks may come in any order, since a column's extremes only
// ever widen.
void PlotLane::addSamples(const float* values, int64_t count, int64_t start, int32_t stride) {
  if (m_kind != Kind::Signal) return;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t frame = start + i;
    if (frame >= m_frames) break;
    const size_t col = static_cast<size_t>(columnOf(frame));
    const float v = values[static_cast<size_t>(i) * static_cast<size_t>(stride)];
    if (!std::isfinite(v)) {
      // The value itself is kept out of the range, where an infinity would ruin the scale of the
      // whole lane; the column only gets a mark.
      m_bad[col] = 1;
      continue;
    }
    if (v < m_low[col]) m_low[col] = v;
    if (v > m_high[col]) m_high[col] = v;
  }
}

void PlotLane::addMidi(int64_t frame, uint32_t message) {
  // Events outside the lane's frames are dropped, and so are events for a signal lane.
  if (m_kind == Kind::Midi && frame >= 0 && frame < m_frames) m_events.push_back({frame, message});
}

bool canDrawPlot(const std::string& path, std::string& error) {
  if (!plotsAvailable()) {
    error = "plots are not available in this build (it has no cairo); draw them with the Linux build";
    return false;
  }
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".svg" && ext != ".png") {
    error = "a plot is an .svg or .png file, not \"" + path + "\"";
    return false;
  }
  return true;
}

#ifndef PLUGHOST_HAVE_CAIRO

bool plotsAvailable() { return false; }

bool drawPlot(const PlotPicture&, const std::string& path, std::string& error) {
  // The check fails on the absent cairo before it looks at the path, so this answers false with
  // that message.
  return canDrawPlot(path, error);
}

#else

bool plotsAvailable() { return true; }

namespace {

constexpr double TRACE_LEFT = PLOT_LABEL_WIDTH;

// Keeps the fraction of a pixel and does not clamp, unlike columnOf(). A picture of no frames puts
// everything at the left edge.
double xOf(const PlotPicture& p, int64_t frame) {
  return TRACE_LEFT + (p.frames > 0 ? static_cast<double>(frame) * PLOT_COLUMNS / static_cast<double>(p.frames) : 0.0);
}

std::string numberText(double v, const std::string& unit) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.4g%s%s", v, unit.empty() ? "" : " ", unit.c_str());
  return buf;
}

// A step of 1, 2 or 5 times a power of ten that gives about `wanted` ticks.
double tickStep(double seconds, int wanted) {
  // For 7 seconds and 10 wanted ticks raw is 0.7 and power 0.1; 0.1, 0.2 and 0.5 are all too
  // small, so the step becomes 1.0.
  const double raw = seconds / wanted;
  // Written as a negation so that NaN is caught along with zero, before the logarithm.
  if (!(raw > 0.0)) return 1.0;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) return m * power;
  return 10.0 * power;
}

// y is the baseline of the text, not its top, and the colour is whatever source the caller has
// set.
void text(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold = false) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s.c_str());
}

void drawSignal(cairo_t* cr, const PlotLane& lane, double top) {
  const auto& low = lane.low();
  const auto& high = lane.high();
  double lo = 0.0, hi = 0.0;
  bool any = false;
  for (int c = 0; c < PLOT_COLUMNS; ++c) {
    if (low[c] > high[c]) continue;
    // The first column with values is measured against 0, so the range takes in zero and the zero
    // line is in view.
    lo = any ? std::min<double>(lo, low[c]) : std::min<double>(0.0, low[c]);
    hi = any ? std::max<double>(hi, high[c]) : std::max<double>(0.0, high[c]);
    any = true;
  }
  // Audio shows at least -1 to 1, so a quiet channel looks quiet instead of being stretched to
  // fill its lane.
  if (lane.audio()) {
    lo = std::min(lo, -1.0);
    hi = std::max(hi, 1.0);
  }
  // This also keeps yOf from dividing by zero.
  if (hi - lo < 1e-9) {  // a lane of zeros: show it in the middle
    hi += 0.5;
    lo -= 0.5;
  }
  // Five percent of air on both sides: -1 to 1 becomes -1.1 to 1.1.
  const double pad = (hi - lo) * 0.05;
  hi += pad;
  lo -= pad;
  // y grows downwards, so hi lands on the lane's top edge and lo on its bottom edge.
  auto yOf = [&](double v) { return top + (hi - v) / (hi - lo) * PLOT_LANE_HEIGHT; };

  // Range labels, in the lane's units.
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
  // The pad is taken off again, so that the labels give the range before the padding.
  text(cr, 8, top + 44, "max " + numberText(lane.scale() * (hi - pad), lane.unit()), 10);
  text(cr, 8, top + PLOT_LANE_HEIGHT - 4, "min " + numberText(lane.scale() * (lo + pad), lane.unit()), 10);

  // Nothing of the trace leaves its lane.
  cairo_save(cr);
  cairo_rectangle(cr, TRACE_LEFT, top, PLOT_COLUMNS, PLOT_LANE_HEIGHT);
  cairo_clip(cr);

  // Zero line, and full scale where the values go beyond it.
  cairo_set_line_width(cr, 1.0);
  cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
  // The half pixel puts a line of width 1 on the centre of a pixel row; on the boundary it would
  // smear over two.
  cairo_move_to(cr, TRACE_LEFT, std::round(yOf(0.0)) + 0.5);
  cairo_line_to(cr, TRACE_LEFT + PLOT_COLUMNS, std::round(yOf(0.0)) + 0.5);
  cairo_stroke(cr);
  // lo and hi already include the pad, so this asks whether the range before padding goes beyond
  // -1 or 1.
  if (lane.showsFullScale() && (lo < -1.0 - pad || hi > 1.0 + pad)) {
    const double dash = 4.0;
    cairo_set_dash(cr, &dash, 1, 0.0);
    cairo_set_source_rgb(cr, 0.85, 0.2, 0.2);
    for (double v : {1.0, -1.0}) {
      cairo_move_to(cr, TRACE_LEFT, std::round(yOf(v)) + 0.5);
      cairo_line_to(cr, TRACE_LEFT + PLOT_COLUMNS, std::round(yOf(v)) + 0.5);
    }
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
  }

  // The trace: one bar per column from its smallest to its largest value,
  // stretched to meet the previous column so that steep edges stay joined.
  cairo_set_source_rgb(cr, 0.10, 0.30, 0.75);
  bool havePrevious = false;
  double prevTop = 0.0, prevBottom = 0.0;
  for (int c = 0; c < PLOT_COLUMNS; ++c) {
    if (low[c] > high[c]) continue;
    double yTop = yOf(high[c]), yBottom = yOf(low[c]);
    if (havePrevious) {
      // With the previous bar from y 10 to 20 and this one from 40 to 50, the bar is drawn from 20
      // to 50 and the two touch.
      yTop = std::min(yTop, prevBottom);
      yBottom = std::max(yBottom, prevTop);
    }
    // The unstretched ends are remembered; otherwise one steep edge would stretch the following
    // bars as well.
    prevTop = yOf(high[c]);
    prevBottom = yOf(low[c]);
    havePrevious = true;
    // A flat stretch has no height and would vanish, so it is widened to one pixel around its
    // middle.
    if (yBottom - yTop < 1.0) {
      const double mid = (yTop + yBottom) / 2.0;
      yTop = mid - 0.5;
      yBottom = mid + 0.5;
    }
    cairo_rectangle(cr, TRACE_LEFT + c, yTop, 1.0, yBottom - yTop);
  }
  cairo_fill(cr);

  // Columns with NaN or infinite values.
  cairo_set_source_rgb(cr, 0.9, 0.0, 0.0);
  for (int c = 0; c < PLOT_COLUMNS; ++c)
    if (lane.bad()[c]) cairo_rectangle(cr, TRACE_LEFT + c, top + PLOT_LANE_HEIGHT - 5, 1.0, 5.0);
  cairo_fill(cr);
  cairo_restore(cr);
}

void drawMidi(cairo_t* cr, const PlotPicture& p, const PlotLane& lane, double top) {
  // Notes as bars at their key's height, everything else as ticks along the top.
  struct Note {
    int64_t on, off;
    int key;
  };
  std::vector<Note> notes;
  std::map<int, size_t> sounding;  // channel * 128 + key -> note
  std::vector<int64_t> others;
  int lowKey = 127, highKey = 0;
  for (const PlotLane::Event& e : lane.events()) {
    const uint32_t status = e.message & 0xF0;
    const int key = static_cast<int>((e.message >> 8) & 0x7F);
    const int velocity = static_cast<int>((e.message >> 16) & 0x7F);
    // One number for channel and key: channel 2, key 60 gives 316, and 316 / 128 gives the channel
    // back.
    const int slot = static_cast<int>(e.message & 0x0F) * 128 + key;
    if (status == 0x90 && velocity > 0) {
      auto it = sounding.find(slot);
      // The same key struck again ends the earlier bar here, so each slot has one open note at
      // most.
      if (it != sounding.end()) notes[it->second].off = e.frame;
      sounding[slot] = notes.size();
      // The end starts out as the picture's end, so a note that is never released runs to the
      // right edge.
      notes.push_back({e.frame, p.frames, key});
      lowKey = std::min(lowKey, key);
      highKey = std::max(highKey, key);
    } else if (status == 0xB0 && (key == 120 || key == 123)) {
      // All Sound Off and All Notes Off end every note of their channel.
      const int channel = static_cast<int>(e.message & 0x0F);
      for (auto it = sounding.begin(); it != sounding.end();) {
        if (it->first / 128 == channel) {
          notes[it->second].off = e.frame;
          it = sounding.erase(it);
        } else {
          ++it;
        }
      }
      others.push_back(e.frame);
    } else if (status == 0x80 || status == 0x90) {
      // A release without a sounding note is passed over and gets no tick.
      auto it = sounding.find(slot);
      if (it != sounding.end()) {
        notes[it->second].off = e.frame;
        sounding.erase(it);
      }
    } else {
      others.push_back(e.frame);
    }
  }
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
  if (!notes.empty()) {
    text(cr, 8, top + 44, "keys " + std::to_string(lowKey) + " to " + std::to_string(highKey), 10);
  }
  text(cr, 8, top + PLOT_LANE_HEIGHT - 4,
       std::to_string(lane.events().size()) + (lane.events().size() == 1 ? " message" : " messages"), 10);
  // Leaves a spare row above the highest and below the lowest key: with only key 60 there are 3
  // rows and the bar takes the middle one. Without notes the value is negative, but then no bar
  // uses it.
  const double keyRows = highKey - lowKey + 3;
  const double keyHeight = std::max(1.0, (PLOT_LANE_HEIGHT - 8) / keyRows);
  cairo_set_source_rgb(cr, 0.10, 0.30, 0.75);
  for (const Note& n : notes) {
    // A very short note still gets a full pixel of width.
    const double x0 = xOf(p, n.on), x1 = std::max(xOf(p, n.off), x0 + 1.0);
    const double y = top + 8 + (highKey + 1 - n.key) * (PLOT_LANE_HEIGHT - 8) / keyRows;
    cairo_rectangle(cr, x0, y, x1 - x0, keyHeight);
  }
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.2, 0.55, 0.2);
  for (int64_t f : others) cairo_rectangle(cr, std::floor(xOf(p, f)), top, 1.0, 6.0);
  cairo_fill(cr);
}

}  // namespace

bool drawPlot(const PlotPicture& p, const std::string& path, std::string& error) {
  if (!canDrawPlot(path, error)) return false;
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool svg = ext == ".svg";
  const int height = plotHeight(static_cast<int>(p.lanes.size()));
  // The SVG surface is bound to its file from here on, while the PNG is drawn in memory and
  // written at the end.
  cairo_surface_t* surface = svg ? cairo_svg_surface_create(path.c_str(), PLOT_WIDTH, height)
                                 : cairo_image_surface_create(CAIRO_FORMAT_RGB24, PLOT_WIDTH, height);
  // cairo reports failure through a surface in an error state, not through null, so the status has
  // to be asked.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    error = "cannot write " + path + ": " + cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  text(cr, 8, 20, p.title, 13, true);

  // Takes off the gap that follows the last lane.
  const double lanesBottom = plotLaneTop(static_cast<int>(p.lanes.size())) - PLOT_LANE_GAP;
  for (size_t k = 0; k < p.lanes.size(); ++k) {
    const PlotLane& lane = p.lanes[k];
    const double top = plotLaneTop(static_cast<int>(k));
    cairo_set_source_rgb(cr, 0.96, 0.96, 0.97);
    cairo_rectangle(cr, TRACE_LEFT, top, PLOT_COLUMNS, PLOT_LANE_HEIGHT);
    cairo_fill(cr);
    // The name, kept inside the label column.
    cairo_save(cr);
    cairo_rectangle(cr, 0, top, PLOT_LABEL_WIDTH - 6, PLOT_LANE_HEIGHT);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    text(cr, 8, top + 14, lane.name(), 12, true);
    if (!lane.subtitle().empty()) text(cr, 8, top + 28, lane.subtitle(), 10);
    cairo_restore(cr);
    if (lane.kind() == PlotLane::Kind::Signal) {
      drawSignal(cr, lane, top);
    } else {
      drawMidi(cr, p, lane, top);
    }
  }

  // The session's events, across every lane and on the ruler.
  std::vector<int> markerColumns;
  for (int64_t f : p.markers) {
    if (f < 0 || f >= p.frames) continue;
    markerColumns.push_back(static_cast<int>(std::floor(xOf(p, f))));
  }
  // Events that share a pixel become one marker; unique() drops only neighbours, hence the sort.
  std::sort(markerColumns.begin(), markerColumns.end());
  markerColumns.erase(std::unique(markerColumns.begin(), markerColumns.end()), markerColumns.end());
  // Half transparent, so the traces stay visible under the markers.
  cairo_set_source_rgba(cr, 0.95, 0.55, 0.0, 0.45);
  for (int x : markerColumns) cairo_rectangle(cr, x, PLOT_TOP, 1.0, lanesBottom - PLOT_TOP);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.95, 0.55, 0.0);
  for (int x : markerColumns) {
    cairo_move_to(cr, x + 0.5, lanesBottom + 1);
    cairo_line_to(cr, x - 3.5, lanesBottom + 7);
    cairo_line_to(cr, x + 4.5, lanesBottom + 7);
    cairo_close_path(cr);
  }
  cairo_fill(cr);

  // The time ruler.
  const double seconds = p.sampleRate > 0 ? static_cast<double>(p.frames) / p.sampleRate : 0.0;
  const double rulerY = lanesBottom + 8;
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  cairo_set_line_width(cr, 1.0);
  cairo_move_to(cr, TRACE_LEFT, rulerY + 0.5);
  cairo_line_to(cr, TRACE_LEFT + PLOT_COLUMNS, rulerY + 0.5);
  cairo_stroke(cr);
  if (seconds > 0.0) {
    const double step = tickStep(seconds, 10);
    // As many decimals as the step needs: 0.5 gives 1, 0.05 gives 2, and 1 or more gives none. The
    // small addition keeps a logarithm that comes out just under a whole number from costing an
    // extra digit.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    for (int i = 0;; ++i) {
      // Multiplied afresh for each tick, so rounding errors do not add up along the ruler.
      const double t = i * step;
      // The small allowance keeps a tick that falls exactly on the end.
      if (t > seconds + step * 1e-6) break;
      const double x = std::round(TRACE_LEFT + t / seconds * PLOT_COLUMNS) + 0.5;
      cairo_move_to(cr, x, rulerY);
      cairo_line_to(cr, x, rulerY + 6);
      cairo_stroke(cr);
      char label[32];
      std::snprintf(label, sizeof label, "%.*fs", decimals, t);
      cairo_text_extents_t ext;
      // The extents depend on the font size, so it is set before measuring.
      cairo_set_font_size(cr, 10);
      cairo_text_extents(cr, label, &ext);
      // Labels are centred under their tick, but one near the right edge is moved left to stay
      // inside the picture.
      const double lx = std::min(x - ext.width / 2, static_cast<double>(PLOT_WIDTH) - ext.width - 2);
      text(cr, lx, rulerY + 18, label, 10);
    }
  }

  cairo_destroy(cr);
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (svg) {
    // Finishing completes the SVG output, so a failed write can show up only in the status read
    // after it.
    cairo_surface_finish(surface);
    status = cairo_surface_status(surface);
  } else {
    status = cairo_surface_write_to_png(surface, path.c_str());
  }
  // The status was taken before this, as the surface must not be used afterwards.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = "cannot write " + path + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

#endif

}  // namespace plughost
