// The process functions: pick the full or the steady frame loop for each
// sub-block (the steady loop's frames are in SteadyFrames.cpp), and let
// voices that stay idle sleep (the owner by swapping in a watcher, a clone by
// asking the host to stop calling it).
//
// [audio thread] No allocation, lock or system call anywhere below: the host
// calls these for every sub-block.

#include <emmintrin.h>

#include "engine/FrameLoopRounding.h"
#include "engine/SamplerModule.h"
#include "engine/WakeScan.h"

bool SamplerModule::controlsSteady(int32_t bufferOffset, int32_t sampleFrames, bool withRecord,
                                   bool* gatesUp) const {
    // The Record test differs by the owner's AutoRec, which holds for the
    // block: each kind has a loop of its own without a test of it per frame.
    if (!withRecord) return controlsSteadyAs<false, false>(bufferOffset, sampleFrames, gatesUp);
    if (pinAutoRec == 1) return controlsSteadyAs<true, true>(bufferOffset, sampleFrames, gatesUp);
    return controlsSteadyAs<true, false>(bufferOffset, sampleFrames, gatesUp);
}

template <bool CheckRecord, bool AutoRecOn>
bool SamplerModule::controlsSteadyAs(int32_t bufferOffset, int32_t sampleFrames, bool* gatesUp) const {
    // Four frames at a time, every test of a frame in one mask, and one
    // branch per four frames: the test of a steady block is most of what a
    // steady block costs besides playing. The comparisons are the scalar
    // ones lane by lane (ordered equality, so a NaN never equals anything).
    // The pins from the block's first frame on, held in locals: the loops
    // keep them in registers rather than reading them from the voice.
    const float* const pitchIn = pinPitch + bufferOffset;
    const float* const startIn = pinStartPoint + bufferOffset;
    const float* const loopIn = pinLoopPoint + bufferOffset;
    const float* const endIn = pinEndPoint + bufferOffset;
    const float* const readPosIn = pinReadPos + bufferOffset;
    const float* const crossfadeIn = pinCrossfade + bufferOffset;
    const float* const gateIn = pinGate + bufferOffset;
    const float* const recordIn = pinRecord + bufferOffset;
    const float* const leftIn = pinLeftIn + bufferOffset;
    const __m128 pitch = _mm_set1_ps(lastPitchPin);
    const __m128 start = _mm_set1_ps(lastStartPointPin);
    const __m128 loop = _mm_set1_ps(lastLoopPointPin);
    const __m128 end = _mm_set1_ps(lastEndPointPin);
    const __m128 readPos = _mm_set1_ps(lastReadPosPin);
    const __m128 crossfade = _mm_set1_ps(lastCrossfadePin);
    const float level = CheckRecord && AutoRecOn ? autoRecStartLevel() : 0.0f;
    const __m128 zero = _mm_setzero_ps();

    // Record 0, or AutoRec On with the left input within the start level
    // (bounds included; a NaN lies within nothing): no take starts in these
    // frames. The input is looked at only where Record is not 0.
    auto noTakeFour = [&](int32_t k, __m128 same) {
        if constexpr (CheckRecord) {
            const __m128 recordOff = _mm_cmpeq_ps(_mm_loadu_ps(recordIn + k), zero);
            if constexpr (AutoRecOn) {
                if (_mm_movemask_ps(recordOff) != 0xF) {
                    const __m128 left = _mm_loadu_ps(leftIn + k);
                    const __m128 within = _mm_and_ps(_mm_cmpge_ps(left, _mm_set1_ps(-level)),
                                                     _mm_cmple_ps(left, _mm_set1_ps(level)));
                    same = _mm_and_ps(same, _mm_or_ps(recordOff, within));
                }
            } else {
                same = _mm_and_ps(same, recordOff);
            }
        }
        return same;
    };
    auto pointsFour = [&](int32_t k) {
        const __m128 same = _mm_and_ps(_mm_cmpeq_ps(_mm_loadu_ps(pitchIn + k), pitch),
                                       _mm_cmpeq_ps(_mm_loadu_ps(startIn + k), start));
        return _mm_and_ps(same, _mm_and_ps(_mm_cmpeq_ps(_mm_loadu_ps(loopIn + k), loop),
                                           _mm_cmpeq_ps(_mm_loadu_ps(endIn + k), end)));
    };
    auto restFour = [&](int32_t k) {
        const __m128 same = _mm_and_ps(_mm_cmpeq_ps(_mm_loadu_ps(readPosIn + k), readPos),
                                       _mm_cmpeq_ps(_mm_loadu_ps(crossfadeIn + k), crossfade));
        return noTakeFour(k, same);
    };
    // Gates above 0, gathered on the way for the steady loop.
    __m128 up = _mm_castsi128_ps(_mm_set1_epi32(-1));

    // From the last frame back: a changed control is most likely late in the
    // block, where a signal has moved furthest.
    int32_t i = sampleFrames;
#if defined(__i386__)
    // With eight vector and six general registers, the one pass's values and
    // pin pointers do not fit and go through the stack four frames at a
    // time, which costs more than a second pass: the point pins and
    // Pitch/Speed first (the ones a host most likely moves), then the rest.
    for (int32_t j = i; j >= 4; j -= 4) {
        if (_mm_movemask_ps(pointsFour(j - 4)) != 0xF) return false;
    }
    for (; i >= 4; i -= 4) {
        up = _mm_and_ps(up, _mm_cmpgt_ps(_mm_loadu_ps(gateIn + i - 4), zero));
        if (_mm_movemask_ps(restFour(i - 4)) != 0xF) return false;
    }
#else
    for (; i >= 4; i -= 4) {
        up = _mm_and_ps(up, _mm_cmpgt_ps(_mm_loadu_ps(gateIn + i - 4), zero));
        if (_mm_movemask_ps(_mm_and_ps(pointsFour(i - 4), restFour(i - 4))) != 0xF) return false;
    }
#endif
    bool allUp = _mm_movemask_ps(up) == 0xF;
    for (; i > 0; --i) {
        const int32_t k = i - 1;
        if (CheckRecord && !(recordIn[k] == 0.0f || (AutoRecOn && leftIn[k] >= -level && leftIn[k] <= level))) {
            return false;
        }
        if (!(pitchIn[k] == lastPitchPin && startIn[k] == lastStartPointPin && loopIn[k] == lastLoopPointPin &&
              endIn[k] == lastEndPointPin && readPosIn[k] == lastReadPosPin && crossfadeIn[k] == lastCrossfadePin)) {
            return false;
        }
        allUp = allUp && gateIn[k] > 0.0f;
    }
    if (gatesUp != nullptr) *gatesUp = allUp;
    return true;
}

void SamplerModule::processOwner(int32_t bufferOffset, int32_t sampleFrames) {
    // A running take mostly just records, which switching the rounding
    // would cost a good share of (see processOwnerTake).
    if (lastVoiceState == Recording && processOwnerTake(bufferOffset, sampleFrames)) return;
    FrameLoopRounding rounding(hostFloatSetting);
    collectFileOutcome();
    adoptPendingRecording();
    fillSnapshots(sampleFrames);
    if (sampleFrames <= 0 || !pinBuffersReady()) return;

    // A gate edge on the first frame (a Gate event starts a sub-block) and a
    // running take always take the full loop.
    if ((pinGate[bufferOffset] > 0.0f && lastGatePin == 0.0f) || lastVoiceState == Recording) {
        processOwnerFull(bufferOffset, sampleFrames);
        return;
    }

    bool gatesUp = false;
    if (!controlsSteady(bufferOffset, sampleFrames, true, &gatesUp)) {
        processOwnerFull(bufferOffset, sampleFrames);
        return;
    }
    // Every frame was steady and so shows the length; a block that is not
    // gets it from the full loop, which writes every frame.
    float* const samplesOut = pinSamplesOut + bufferOffset;
    const __m128 samples = _mm_set1_ps(samplesOutValue);
    int32_t i = 0;
    for (; i + 4 <= sampleFrames; i += 4) _mm_storeu_ps(samplesOut + i, samples);
    for (; i < sampleFrames; ++i) _mm_store_ss(samplesOut + i, samples);

    processSteady(bufferOffset, sampleFrames, &gatesUp);
}

void SamplerModule::processClone(int32_t bufferOffset, int32_t sampleFrames) {
    FrameLoopRounding rounding(hostFloatSetting);
    // Follow the owner onto new buffers before touching any.
    copyOwnerBuffers();
    if (sampleFrames <= 0 || !pinBuffersReady()) return;

    if (sampleLength != ownerSampleLength() ||
        (pinGate[bufferOffset] > 0.0f && lastGatePin == 0.0f)) {
        processCloneFull(bufferOffset, sampleFrames);
        return;
    }
    bool gatesUp = false;
    if (!controlsSteady(bufferOffset, sampleFrames, false, &gatesUp)) {
        processCloneFull(bufferOffset, sampleFrames);
        return;
    }

    processSteady(bufferOffset, sampleFrames, &gatesUp);
}

void SamplerModule::idleBookkeeping(int32_t sampleFrames, bool fromSteady) {
    releaseLeft = 0;
    if (idleCounting != 0) {
        // Saturating: a host may hand over absurd counts.
        const int64_t left = static_cast<int64_t>(idleLeft) - sampleFrames;
        idleLeft = left < INT32_MIN ? INT32_MIN : static_cast<int32_t>(left);
    } else {
        idleLeft = blockSizeInt;  // the first idle block itself does not count
        idleCounting = 1;
    }
    if (idleLeft > 0 || EventsPending()) return;

    idleCounting = 0;
    const uint32_t clock = SampleClock();
    sendOutputStatus(20, clock, ST_ONE_CHANGE);
    sendOutputStatus(21, clock, ST_ONE_CHANGE);
    if (isOwner.load(std::memory_order_relaxed) != 0) {
        sendOutputStatus(23, clock, ST_ONE_CHANGE);
        SetProcessFunction(static_cast<SE1Module_base::ProcessFunction>(&SamplerModule::processAsleep));
    } else {
        if (fromSteady) sendOutputStatus(23, clock, ST_ONE_CHANGE);
        CallHost(HC_SLEEP);
    }
}

void SamplerModule::processAsleep(int32_t bufferOffset, int32_t sampleFrames) {
    // A reload's outcome, a recording waiting to be adopted or a save's
    // snapshot to fill: one test for all of them, which a sleeping owner's
    // blocks mostly pass.
    const SharedRecording* shared = sharedRecording.load(std::memory_order_relaxed);
    if (awaitedReload != nullptr || fillingSnapshots != nullptr || (shared != nullptr && shared->hasPending())) {
        asleepFileWork(sampleFrames);
    }
    if (sampleFrames <= 0 || !pinBuffersReady()) return;

    // A reason to wake needs a gate or Record above 0, and a sleeping owner's
    // blocks mostly have none: those are told at once.
    const float* const gate = pinGate + bufferOffset;
    if (!wake::anyAboveZero(gate, pinRecord + bufferOffset, sampleFrames)) {
        lastGatePin = gate[sampleFrames - 1];
        return;
    }
    watchForWake(bufferOffset, sampleFrames);
}

[[gnu::noinline]] void SamplerModule::asleepFileWork(int32_t sampleFrames) {
    // The watch only compares values, which no rounding changes, so it runs
    // without switching the rounding; a reload's outcome is taken under it
    // (its length becomes an output value), and waking plays the block
    // under processOwner's own.
    const SharedRecording* shared = sharedRecording.load(std::memory_order_relaxed);
    if (awaitedReload != nullptr || (shared != nullptr && shared->hasPending())) {
        FrameLoopRounding rounding(hostFloatSetting);
        collectFileOutcome();
        adoptPendingRecording();
    }
    fillSnapshots(sampleFrames);
}

[[gnu::noinline]] void SamplerModule::watchForWake(int32_t bufferOffset, int32_t sampleFrames) {
    // A reason to wake in any frame: a gate that rises from exactly 0 (the
    // frame before's gate; lastGatePin before the first) with a length that
    // plays, or a take that is wanted. Four frames at a time; which frame it
    // is does not matter, the whole block is played again awake.
    const float* const gate = pinGate + bufferOffset;
    const float* const record = pinRecord + bufferOffset;
    const float* const left = pinLeftIn + bufferOffset;
    const bool lengthPlays = sampleLength > kShortestPlayable;
    const bool autoRecOn = pinAutoRec == 1;
    const __m128 zero = _mm_setzero_ps();
    // Four frames where a gate or Record is up; only then is it looked at
    // whether the gate rose there or a take is wanted.
    auto maybeWakes = [&](int32_t i) {
        return _mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(gate + i), zero), _mm_cmpgt_ps(_mm_loadu_ps(record + i), zero));
    };
    auto wakesIn = [&](int32_t i, __m128 before) {
        const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
        const __m128 risesCount = lengthPlays ? all : zero;
        const __m128 anyTake = autoRecOn ? zero : all;
        const float level = autoRecStartLevel();
        const __m128 above = _mm_set1_ps(level);
        const __m128 below = _mm_set1_ps(-level);
        const __m128 now = _mm_loadu_ps(gate + i);
        const __m128 rises = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(now, zero), _mm_cmpeq_ps(before, zero)), risesCount);
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 loud = _mm_or_ps(_mm_cmplt_ps(l, below), _mm_cmpgt_ps(l, above));
        const __m128 take = _mm_and_ps(_mm_cmpgt_ps(_mm_loadu_ps(record + i), zero), _mm_or_ps(loud, anyTake));
        return _mm_movemask_ps(_mm_or_ps(rises, take)) != 0;
    };
    bool wake = false;
    int32_t i = 0;
    if (sampleFrames >= 4) {
        const __m128 now = _mm_loadu_ps(gate);
        const __m128 before = _mm_move_ss(_mm_shuffle_ps(now, now, _MM_SHUFFLE(2, 1, 0, 0)), _mm_set_ss(lastGatePin));
        wake = _mm_movemask_ps(maybeWakes(0)) != 0 && wakesIn(0, before);
        i = 4;
    }
    for (; !wake && i + 16 <= sampleFrames; i += 16) {
        const __m128 maybe = _mm_or_ps(_mm_or_ps(maybeWakes(i), maybeWakes(i + 4)),
                                       _mm_or_ps(maybeWakes(i + 8), maybeWakes(i + 12)));
        if (_mm_movemask_ps(maybe) != 0) {
            for (int32_t j = i; !wake && j < i + 16; j += 4) wake = wakesIn(j, _mm_loadu_ps(gate + j - 1));
        }
    }
    for (; !wake && i + 8 <= sampleFrames; i += 8) {
        if (_mm_movemask_ps(_mm_or_ps(maybeWakes(i), maybeWakes(i + 4))) != 0) {
            wake = wakesIn(i, _mm_loadu_ps(gate + i - 1)) || wakesIn(i + 4, _mm_loadu_ps(gate + i + 3));
        }
    }
    for (; !wake && i + 4 <= sampleFrames; i += 4) {
        wake = _mm_movemask_ps(maybeWakes(i)) != 0 && wakesIn(i, _mm_loadu_ps(gate + i - 1));
    }
    for (; !wake && i < sampleFrames; ++i) {
        const float before = i == 0 ? lastGatePin : gate[i - 1];
        const bool gateRises = gate[i] > 0.0f && before == 0.0f && lengthPlays;
        const bool takeWanted = record[i] > 0.0f && (isLoud(left[i]) || !autoRecOn);
        wake = gateRises || takeWanted;
    }
    if (wake) {
        SetProcessFunction(static_cast<SE1Module_base::ProcessFunction>(&SamplerModule::processOwner));
        lastGatePin = 0.0f;
        processOwner(bufferOffset, sampleFrames);
        const uint32_t clock = SampleClock();
        sendOutputStatus(20, clock, ST_STREAMING);
        sendOutputStatus(21, clock, ST_STREAMING);
        sendOutputStatus(23, clock, ST_STREAMING);
        return;
    }
    // Still asleep: no output is written.
    lastGatePin = gate[sampleFrames - 1];
}
