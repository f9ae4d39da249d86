// The playhead of one voice: the rate "Pitch/Speed" gives, reading one frame
// at a fractional position, and moving through the loop modes.
//
// [audio thread] All of it runs inside the frame loops.

#include <cmath>

#include "engine/PlayheadSteps.h"
#include "engine/SamplerModule.h"

namespace {

// One pitch-table entry computed on the spot, for a voice whose table could
// not be allocated: the same value the table would hold.
float pitchEntry(const float* table, int32_t i) {
    if (table != nullptr) return table[i];
    return static_cast<float>(std::exp2(10.0 * (i * (1.0 / 256.0) - 1.0) - 5.0));
}

}  // namespace

int32_t SamplerModule::loopMode() const {
    if (pinLoop == LoopOn) return LoopOn;
    if (pinLoop == LoopAlternating) return LoopAlternating;
    return LoopOff;
}

void SamplerModule::setRateFromPitch(float pitch) {
    float direction = 1.0f;
    float magnitude = pitch;
    if (pitch < 0.0f) {
        direction = -1.0f;
        magnitude = -pitch;
    }
    // Beyond +-10 volts, and not a number, play at the normal rate.
    if (magnitude > 1.0f || pitch != pitch) magnitude = 0.5f;

    const double v = (magnitude + 1.0) * 256.0;
    const int32_t n = static_cast<int32_t>(v);  // 256..512
    const double f = v - n;
    float rate;
    if (n >= kPitchTableSize - 1) {
        rate = pitchEntry(pitchTable, kPitchTableSize - 1);
    } else {
        const float low = pitchEntry(pitchTable, n);
        const float high = pitchEntry(pitchTable, n + 1);
        rate = static_cast<float>(low + (high - low) * f);
    }
    playbackRate = direction * rate;
}

double SamplerModule::interpolate(const float* buffer, double position) const {
    return playhead::interpolate(buffer, bufferFrames, position);
}

void SamplerModule::readStereo() {
    double left = interpolate(leftBuffer, readPosition);
    double right = interpolate(rightBuffer, readPosition);
    if (loopMode() == LoopOn && crossfadeActive != 0) blendLoopSeam(left, right, true);
    outLeft = left;
    outRight = right;
}

void SamplerModule::readMono() {
    double left = interpolate(leftBuffer, readPosition);
    double unused = 0.0;
    if (loopMode() == LoopOn && crossfadeActive != 0) blendLoopSeam(left, unused, false);
    outLeft = left;
    outRight = left;
}

void SamplerModule::readUnderRule() {
    if (readPosition == lastRenderedPosition) return;  // a playhead that stands still is silent
    if (!(loopPoint < endPoint || (readPosition < loopPoint && wrapState == NotWrapped))) return;
    lastRenderedPosition = readPosition;
    if (readRoutine != nullptr) (this->*readRoutine)();
}

void SamplerModule::advancePosition() {
    playhead::Motion motion{readPosition, alternateSign, wrapState, syncPending};
    playhead::advance(loopMode(), motion, playbackRate, startPoint, loopPoint, endPoint);
    readPosition = motion.position;
    alternateSign = motion.alternateSign;
    wrapState = motion.wrapState;
    syncPending = motion.syncPending;
}
