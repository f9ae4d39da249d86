// "plughost plot FILE -o PICTURE": a picture of any audio or MIDI file, one
// lane per audio channel or one for the MIDI, on a time ruler.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace plughost {

struct PlotSettings {
  std::string input;
  std::string output;
};

CLI::App* addPlotCommand(CLI::App& app, PlotSettings& settings);
int runPlot(const PlotSettings& settings);

}  // namespace plughost
