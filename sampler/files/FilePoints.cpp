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
    points.end = file.loopEndFrame() == 0 ? frames : within(file.loopEndFrame(), 0.0, frames);
    // Where the file's points disagree, the end point stands, the start point
    // gives way to it, and the loop point lies between the two.
    points.start = within(file.startFrame(), 0.0, points.end);
    points.loop = within(file.loopStartFrame(), points.start, points.end);
    return points;
}
