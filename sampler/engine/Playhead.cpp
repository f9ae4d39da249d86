// The playhead of one voice: the rate "Pitch/Speed" gives, reading one frame
// at a fractional position, and moving through the loop modes.
//
// [audio thread] All of it runs inside the frame loops.

#include <cmath>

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
    if (buffer == nullptr) return 0.0;
    // Before the start (and a position that is not a number) reads frame 0.
    const double p = position > 0.0 ? position : 0.0;
    // Frames past the allocation, the spare ones included, read as silence:
    // the playhead may overshoot the end by a step, and a Read Pos jump can
    // put it anywhere.
    const double allocated = static_cast<double>(bufferFrames) + kSpareFrames;
    if (!(p < allocated)) return 0.0;
    const int32_t n = static_cast<int32_t>(p);
    const double f = p - n;
    const float here = buffer[n];
    const float next = n + 1 < bufferFrames + kSpareFrames ? buffer[n + 1] : 0.0f;
    return here + (next - here) * f;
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
    double pos = readPosition;
    const float rate = playbackRate;

    switch (loopMode()) {
    case LoopOff:
        if (wrapState != NotWrapped) return;
        if ((rate > 0.0f && pos >= endPoint) || (rate < 0.0f && pos <= startPoint)) {
            wrapState = Finished;
            syncPending = 1;
            return;
        }
        pos += rate;
        break;

    case LoopOn: {
        // A zero-crossing snap can leave the loop point beyond the end point.
        // Wrapping by that inverted loop would push the playhead further out
        // with every wrap; it wraps by an empty loop at the end point instead.
        const double wrapLoop = loopPoint < endPoint ? loopPoint : endPoint;
        if (loopPoint < pos && pos < endPoint) {
            pos += rate;
        } else if (rate >= 0.0f && pos >= endPoint) {
            pos = pos - endPoint + wrapLoop;  // the overshoot carries over
            wrapState = Wrapped;
            syncPending = 1;
        } else if (rate >= 0.0f) {
            pos += rate;  // still before the loop point
        } else if (pos > loopPoint) {
            pos += rate;  // backwards from at or beyond the end point
        } else if (wrapState == Wrapped) {
            pos = endPoint - (wrapLoop - pos);
            syncPending = 1;
        } else {
            // Backward play first runs the stretch before the loop point
            // forwards, then enters the loop at its end without a pulse.
            pos -= rate;
            if (pos >= loopPoint) {
                pos = endPoint;
                wrapState = Wrapped;
            }
        }
        break;
    }

    case LoopAlternating: {
        const float step = rate * alternateSign;
        bool turn = false;
        if (loopPoint < pos && pos < endPoint) {
            pos += step;
        } else if (step >= 0.0f) {
            if (pos >= endPoint) {
                turn = true;
            } else {
                pos += step;
            }
        } else if (pos > loopPoint) {
            pos += step;
        } else {
            turn = true;
        }
        if (turn) {
            alternateSign = -alternateSign;
            pos -= step;  // one step back the way it came
            syncPending = 1;
        }
        break;
    }
    default:
        break;
    }
    readPosition = pos;
}
