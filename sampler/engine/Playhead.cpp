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
    const __m128d out = playhead::readFrame<playhead::ReadKind::Stereo>(
        *this, leftBuffer, rightBuffer, playhead::Room(bufferFrames), readPosition, wrapState, playbackRate,
        loopMode() == LoopOn && crossfadeActive != 0);
    outLeft = _mm_cvtsd_f64(out);
    outRight = _mm_cvtsd_f64(_mm_unpackhi_pd(out, out));
}

void SamplerModule::readMono() {
    const __m128d out = playhead::readFrame<playhead::ReadKind::Mono>(
        *this, leftBuffer, nullptr, playhead::Room(bufferFrames), readPosition, wrapState, playbackRate,
        loopMode() == LoopOn && crossfadeActive != 0);
    outLeft = _mm_cvtsd_f64(out);
    outRight = outLeft;
}

void SamplerModule::readUnderRule() {
    if (!playhead::readsAt(readPosition, lastRenderedPosition, loopPoint < endPoint, loopPoint, wrapState)) return;
    lastRenderedPosition = readPosition;
    if (readRoutine != nullptr) (this->*readRoutine)();
}

void SamplerModule::advancePosition() {
    playhead::Motion motion = playhead::motionOf(*this);
    playhead::advance(loopMode(), motion, playbackRate, startPoint, loopPoint, endPoint);
    playhead::keepMotion(*this, motion);
}
