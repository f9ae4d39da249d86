#include "files/FilePoints.h"

#include "files/WavFile.h"

namespace {

double within(double value, double low, double high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

}  // namespace

FilePoints pointsFromFile(const WavFile& file, int32_t length) {
    const double frames = length > 0 ? static_cast<double>(length) : 0.0;
    FilePoints points;
    // Each point on its own: their order is kept as the file has it. This
    // system saves regions whose start and loop lie beyond the end (a
    // restart's snap can leave them there), and loading one must restore
    // what was saved; playback copes with any order.
    points.start = within(file.startFrame(), 0.0, frames);
    points.loop = within(file.loopStartFrame(), 0.0, frames);
    points.end = file.loopEndFrame() == 0 ? frames : within(file.loopEndFrame(), 0.0, frames);
    return points;
}
