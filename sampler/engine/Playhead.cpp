// The playhead of one voice: the rate "Pitch/Speed" gives, reading one frame
// at a fractional position, and moving through the loop modes.
//
// [audio thread] All of it runs inside the frame loops.

#include "engine/PlayheadSteps.h"
#include "engine/SamplerModule.h"

void SamplerModule::setRateFromPitch(float pitch) { playbackRate = playhead::rateFromPitch(pitchTable, pitch); }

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
