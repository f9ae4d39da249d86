// The play region of one voice: start, loop and end point from the point
// pins, optionally moved onto rising zero crossings of the left channel; the
// Read Pos jump; the loop crossfade (its blend is in PlayheadSteps.h).
//
// [audio thread] All of it runs inside the frame loops.

#include <cmath>
#include <cstring>

#include "engine/PlayheadSteps.h"
#include "engine/SafeConversions.h"
#include "engine/SamplerModule.h"

namespace {

uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A point value that is not a number positions like 0 volts.
float orZero(float value) { return value == value ? value : 0.0f; }

// Read Pos and Crossfade only make sense as finite values.
float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// CrossingIndex::snapEnd and riseAfter through the voice's memo.
int32_t snapEnd(const CrossingIndex& index, SamplerModule::SnapMemo& memo, const float* left, int32_t e) {
    if (e <= 0) return e;
    if (!(memo.endLow <= e && e <= memo.endHigh)) {
        memo.endAt = index.lastEndRise(left, e);
        memo.endHigh = e;
        memo.endLow = memo.endAt >= 0 ? memo.endAt : INT32_MIN;
    }
    return memo.endAt >= 0 ? memo.endAt : (index.frameAt(left, 1) < 0.0f ? 0 : 1);
}

int32_t riseAfter(const CrossingIndex& index, SamplerModule::SnapMemo& memo, int32_t k, const float* left,
                  int32_t from, int32_t end) {
    if (!(from < end)) return from;
    const int32_t lo = from + 1;
    // The other point's answer serves too where it covers this query (a
    // loop point at the start point, or both in one stretch).
    const int32_t other = 1 - k;
    if (!(memo.riseLow[k] <= lo && lo <= memo.riseHigh[k]) && memo.riseLow[other] <= lo &&
        lo <= memo.riseHigh[other]) {
        return memo.riseAt[other] <= end ? memo.riseAt[other] - 1 : end;
    }
    if (!(memo.riseLow[k] <= lo && lo <= memo.riseHigh[k])) {
        memo.riseAt[k] = index.firstStartRise(left, lo);
        memo.riseLow[k] = lo;
        memo.riseHigh[k] = memo.riseAt[k];
    }
    return memo.riseAt[k] <= end ? memo.riseAt[k] - 1 : end;
}

}  // namespace

float SamplerModule::leftFrame(int32_t frame) const {
    if (leftBuffer == nullptr || frame < 0 || frame >= bufferFrames + kSpareFrames) return 0.0f;
    return leftBuffer[frame];
}

void SamplerModule::updatePoints(float startValue, float endValue, float loopValue,
                                 float readPosValue, float crossfadeValue) {
    const int32_t length = ownerSampleLength();
    const double lengthPlusOne = static_cast<double>(length) + 1.0;

    // Step A, the region: the point pins rule unless a sample file is
    // attached and Edit is Off, in which case the file's points stand.
    if (pinEdit != 0 || sampleFile == nullptr) {
        float e = orZero(endValue);
        if (e > 1.0f) e = 1.0f;
        // A restart always snaps; otherwise only with Find Zero X On and a
        // changed Loop Point or End Point.
        const bool snap = retriggerPending != 0 ||
                          (pinFindZeroX == 1 && (loopValue != lastLoopPointPin || e != lastEndPointPin));
        // The index of the crossings, where the snaps can use it.
        const CrossingIndex* index =
            snap && heldBuffers != nullptr && leftBuffer == heldBuffers->left && heldBuffers->crossings.ready()
                ? &heldBuffers->crossings
                : nullptr;
        if (index != nullptr && snapMemo.pointsKnown && snapMemo.index == index &&
            snapMemo.version == index->version() && snapMemo.length == length &&
            snapMemo.startBits == floatBits(startValue) && snapMemo.endBits == floatBits(e)) {
            // Start Point, End Point and the recording as at the last snap:
            // its start and end point stand, and only the loop point is
            // worked out and snapped again.
            lastEndPointPin = e;
            lastLoopPointPin = loopValue;
            loopPoint = orZero(loopValue) * lengthPlusOne;
            if (loopPoint < snapMemo.rawStart) {
                loopPoint = snapMemo.rawStart;
            } else if (loopPoint > snapMemo.rawEnd) {
                loopPoint = snapMemo.rawEnd;
            }
            const int32_t en = snapMemo.endSnap;
            const int32_t l = riseAfter(*index, snapMemo, 1, leftBuffer, truncateToInt32(loopPoint), en);
            endPointFrame = en;
            loopPointFrame = l;
            endPoint = en;
            startPoint = snapMemo.startAt;
            loopPoint = l;
        } else {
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
            // non-negative frame after a negative one. Start and loop point:
            // forward to the last non-positive frame before a positive one,
            // never beyond the end point. The index of the crossings finds
            // them without walking the frames in between.
            if (index != nullptr) {
                if (snapMemo.index != index || snapMemo.version != index->version()) {
                    snapMemo = SnapMemo{};
                    snapMemo.index = index;
                    snapMemo.version = index->version();
                }
                en = snapEnd(*index, snapMemo, leftBuffer, en);
                s = riseAfter(*index, snapMemo, 0, leftBuffer, s, en);
                l = riseAfter(*index, snapMemo, 1, leftBuffer, l, en);
                snapMemo.pointsKnown = true;
                snapMemo.startBits = floatBits(startValue);
                snapMemo.endBits = floatBits(e);
                snapMemo.length = length;
                snapMemo.rawStart = startPoint;
                snapMemo.rawEnd = endPoint;
                snapMemo.startAt = s;
                snapMemo.endSnap = en;
            } else {
                const int32_t frames = leftBuffer != nullptr ? bufferFrames + kSpareFrames : 0;
                en = crossings::plainSnapEnd(leftBuffer, frames, en);
                s = crossings::plainRiseAfter(leftBuffer, frames, s, en);
                l = crossings::plainRiseAfter(leftBuffer, frames, l, en);
            }
            endPointFrame = en;
            loopPointFrame = l;
            endPoint = en;
            startPoint = s;
            loopPoint = l;
        }
        }
    }

    // Step B, the read position; a restart places the playhead itself.
    if (retriggerPending == 0) {
        if (readPosValue == lastReadPosPin) {
            // advancePosition, in line: a moving Loop Point takes this step in every frame.
            playhead::Motion motion = playhead::motionOf(*this);
            playhead::advance(loopMode(), motion, playbackRate, startPoint, loopPoint, endPoint);
            playhead::keepMotion(*this, motion);
        } else {
            lastReadPosPin = readPosValue;
            // Not offset by the start point: 0.5 is half the region's
            // length from frame 0.
            readPosition = (endPoint - startPoint) * finiteOrZero(readPosValue);
        }
    }

    // Step C, the crossfade, for the region as it now stands.
    fadeInputs.start = startPoint;
    fadeInputs.loop = loopPoint;
    fadeInputs.end = endPoint;
    fadeInputs.length = sampleLength;
    fadeInputs.mode = pinCrossfadeMode;
    fadeInputs.value = crossfadeValue;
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
