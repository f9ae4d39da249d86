// The play region of one voice: start, loop and end point from the point
// pins, optionally moved onto rising zero crossings of the left channel; the
// Read Pos jump; the loop crossfade and its blend.
//
// [audio thread] All of it runs inside the frame loops.

#include <cmath>

#include "engine/PlayheadSteps.h"
#include "engine/SafeConversions.h"
#include "engine/SamplerModule.h"

namespace {

// A point value that is not a number positions like 0 volts.
float orZero(float value) { return value == value ? value : 0.0f; }

// Read Pos and Crossfade only make sense as finite values.
float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

float SamplerModule::leftFrame(int32_t frame) const {
    if (leftBuffer == nullptr || frame < 0 || frame >= bufferFrames + kSpareFrames) return 0.0f;
    return leftBuffer[frame];
}

void SamplerModule::updatePoints(float startValue, float endValue, float loopValue,
                                 float readPosValue, float crossfadeValue) {
    const double lengthPlusOne = static_cast<double>(ownerSampleLength()) + 1.0;

    // Step A, the region: the point pins rule unless a sample file is
    // attached and Edit is Off, in which case the file's points stand.
    if (pinEdit != 0 || sampleFile == nullptr) {
        float e = orZero(endValue);
        if (e > 1.0f) e = 1.0f;
        const float start = orZero(startValue);
        const float loop = orZero(loopValue);
        endPoint = e * lengthPlusOne - 1.0;
        startPoint = start * lengthPlusOne;
        loopPoint = loop * lengthPlusOne;
        if (startPoint < 0.0) startPoint = 0.0;
        if (endPoint < 0.0) endPoint = 0.0;
        if (startPoint > endPoint) startPoint = endPoint;
        if (loopPoint < startPoint) {
            loopPoint = startPoint;
        } else if (loopPoint > endPoint) {
            loopPoint = endPoint;
        }

        // A restart always snaps; otherwise only with Find Zero X On and a
        // changed Loop Point or End Point.
        const bool snap = retriggerPending != 0 ||
                          (pinFindZeroX == 1 && (loopValue != lastLoopPointPin || e != lastEndPointPin));
        lastEndPointPin = e;
        lastLoopPointPin = loopValue;

        if (!snap) {
            loopPointFrame = truncateToInt32(loopPoint);
            endPointFrame = truncateToInt32(endPoint);
        } else {
            int32_t s = truncateToInt32(startPoint);
            int32_t l = truncateToInt32(loopPoint);
            int32_t en = truncateToInt32(endPoint);
            // End point: back over negative frames, then to the first
            // non-negative frame after a negative one.
            while (en > 0 && leftFrame(en) < 0.0f) --en;
            while (en > 1 && leftFrame(en - 1) >= 0.0f) --en;
            // Start and loop point: forward to the last non-positive frame
            // before a positive one, never beyond the end point.
            auto riseAfter = [this, en](int32_t from) {
                if (from < en) {
                    while (from < en && leftFrame(from) > 0.0f) ++from;
                    while (from < en && leftFrame(from + 1) <= 0.0f) ++from;
                }
                return from;
            };
            s = riseAfter(s);
            l = riseAfter(l);
            endPointFrame = en;
            loopPointFrame = l;
            endPoint = en;
            startPoint = s;
            loopPoint = l;
        }
    }

    // Step B, the read position; a restart places the playhead itself.
    if (retriggerPending == 0) {
        if (readPosValue == lastReadPosPin) {
            advancePosition();
        } else {
            lastReadPosPin = readPosValue;
            // Not offset by the start point: 0.5 is half the region's
            // length from frame 0.
            readPosition = (endPoint - startPoint) * finiteOrZero(readPosValue);
        }
    }

    // Step C, the crossfade, for the region as it now stands.
    crossfadeActive = 1;
    const double x = finiteOrZero(crossfadeValue);
    if (x == 0.0) {
        forwardFadeStart = endPoint;
        crossfadeLength = 0.0;
        crossfadeSlope = 1.0;
        reverseFadeEnd = loopPoint;
        crossfadeActive = 0;
    } else if (pinCrossfadeMode != 1) {
        // Relative: the share x of the stretch before the loop point.
        crossfadeLength = (loopPoint - startPoint + 1.0) * x;
        crossfadeSlope = 1.0 / crossfadeLength;
        forwardFadeStart = endPoint - crossfadeLength;
        reverseFadeEnd = loopPoint + crossfadeLength;
    } else {
        // Absolute: x frames, at most this voice's length.
        const double n = static_cast<double>(sampleLength);
        crossfadeLength = x < n ? x : n;
        crossfadeSlope = 1.0 / crossfadeLength;
        forwardFadeStart = endPoint - crossfadeLength;
        if (forwardFadeStart < 0.0) forwardFadeStart = 0.0;
        reverseFadeEnd = loopPoint + crossfadeLength;
        if (reverseFadeEnd > n) reverseFadeEnd = n;
    }
}

void SamplerModule::blendLoopSeam(double& left, double& right, bool stereo) const {
    playhead::blendLoopSeam(*this, readPosition, wrapState, playbackRate, left, right, stereo);
}
