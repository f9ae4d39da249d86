// The sampler and looper module: one instance per voice. All instances the
// host makes from one placed sampler are clones; the first clone, as the host
// names it, is the owner: it alone allocates, records into, loads and saves
// the recording that every clone plays (see SharedRecording.h for how the
// recording is shared and when it is freed).
//
// The engine lives in files named after its parts: Playhead.cpp (rate, read
// routines, loop movement), PlayRegion.cpp (points, zero crossings,
// crossfade), VoiceCycle.cpp (the full frame loops), Recording.cpp (takes),
// BlockScheduling.cpp (process functions, steady blocks, sleep),
// SteadyFrames.cpp (the frames of a steady block), and as inline code
// shared by the frame loops PlayheadSteps.h (one frame's steps),
// FramePairs.h (frames two at a time) and PlayingRun.h (the loop that plays
// runs of frames, steady and full).
//
// Threads: everything here runs on the host's audio thread unless tagged
// otherwise. The data members are public because the engine's parts, the
// sample-file operations and their tests all work on them directly.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/RecordingSnapshot.h"
#include "engine/SharedRecording.h"
#include "files/SampleFileWorker.h"
#include "interface/SE1Module_base.h"

class WavFile;
class SampleFileJob;
class ReloadRequest;

class SamplerModule : public SE1Module_base {
public:
    enum VoiceState : int32_t { Idle = 0, Recording = 1, Playing = 2 };
    enum WrapState : int32_t {
        NotWrapped = 0,  // no wrap into the loop since the last restart
        Wrapped = 1,     // wrapped into the loop at least once (Loop On)
        Finished = 2,    // a Loop Off pass has reached its end
    };
    enum LoopMode : int32_t { LoopOff = 0, LoopOn = 1, LoopAlternating = 2 };

    using ReadRoutine = void (SamplerModule::*)();

    static constexpr int32_t kPinCount = 28;
    static constexpr int32_t kPitchTableSize = 513;
    static constexpr int32_t kFileNameCapacity = 300;
    // A recording this short or shorter never plays.
    static constexpr int32_t kShortestPlayable = 2000;

    // [host, any thread, one call at a time]
    explicit SamplerModule(SE1HostCallback callback);
    // [host, any thread, one call at a time]
    ~SamplerModule() override;

    // --- SE1Module_base overrides ---------------------------------------
    // [audio thread]
    void OnPinStatus(SE1Pin* pin) override;
    // [host, any thread, one call at a time]
    void Open() override;
    // [host, any thread, one call at a time]
    bool QueryModuleProperties(SE1ModuleProperties* properties) override;
    // [host, any thread, one call at a time]
    bool QueryPinProperties(int32_t index, SE1PinProperties* properties) override;

    // --- Life cycle and settings (SamplerModule.cpp) ----------------------
    // Owner: replaces the shared buffers by silent ones sized from
    // "Max Sample ms", unless they already have that size.
    // [host, at open] [audio thread, pin-change path]
    void allocateBuffers();
    // The recording room "Max Sample ms" asks for, in frames.
    int32_t framesForMaxSampleMs() const;
    // Clone: takes the owner's current buffers. [host, at open] [audio thread]
    void copyOwnerBuffers();
    // AutoRec hold from the beat delay, the host tempo and the sample rate.
    // [host, at open] [audio thread, pin-change path]
    void computeAutoRecHold();
    // The owner's length and take flag, as every voice sees them.
    int32_t ownerSampleLength() const {
        if (isOwner.load(std::memory_order_relaxed) != 0) return sampleLength;
        const SharedRecording* shared = sharedRecording.load(std::memory_order_relaxed);
        return shared != nullptr ? shared->sampleLength.load(std::memory_order_acquire) : 0;
    }
    int32_t ownerRecordingActive() const {
        if (isOwner.load(std::memory_order_relaxed) != 0) return recordingActive;
        const SharedRecording* shared = sharedRecording.load(std::memory_order_relaxed);
        return shared != nullptr ? shared->recordingActive.load(std::memory_order_acquire) : 0;
    }
    // Owner: change the length or the take flag, so clones see it too.
    void setSampleLength(int32_t frames);
    void setRecordingActive(int32_t active);
    // Owner: takes a recording that a reload thread left in the shared
    // object. First thing in every owner process call. [audio thread]
    void adoptPendingRecording();

    // --- Sample files (files/SampleFileRequests.cpp) ----------------------
    // File Name changed on the owner; resolvedFileName holds the path.
    // Finishes before it returns. [audio thread, pin-change path]
    void loadSampleFile();
    // Save switched on, on the owner. [audio thread, pin-change path]
    void startSave();
    // Reload switched on, on the owner with a file name. [audio thread, pin-change path]
    void startReload();
    // A load or reload ends the running take without finishing it: the take
    // flags and its quiet run are cleared. [audio thread, pin-change path]
    void endInterruptedTake();
    // Detaches the sample file, if any; it goes when no thread uses it any
    // more. [host, any thread] [audio thread, pin-change path]
    void releaseSampleFile();
    // Owner: takes what a finished reload left: its recording (into the
    // shared object's pending slot, for adoptPendingRecording) or its
    // failure. Allocates and frees nothing. Right before adoptPendingRecording
    // in every owner process call. [audio thread]
    void collectFileOutcome();
    // Owner: copies a slice of every save's snapshot still being filled and
    // hands over those complete. Bounded by the call's length. First thing
    // in every owner process call. [audio thread]
    void fillSnapshots(int32_t sampleFrames);
    // Owner, before a take changes frames first .. first + count - 1 of the
    // buffers: snapshots still being filled copy those frames first.
    // [audio thread, frame loop]
    void protectFromTake(int32_t first, int32_t count) {
        for (RecordingSnapshot* s = fillingSnapshots; s != nullptr; s = s->nextFilling) {
            s->protect(heldBuffers, first, count);
        }
    }
    // Owner: every snapshot still being filled is completed at once and
    // handed over (before a load overwrites the buffers; when `ownerGone`, as
    // the module is destroyed, the save threads complete them instead).
    // [audio thread, pin-change path] [host]
    void completeSnapshots(bool ownerGone);
    // A save is still copying the recording out of heldBuffers: until it has,
    // nothing is written into them (no take starts, a running take stores no
    // frames, a load reads into fresh buffers). [audio thread]
    bool recordingHeldOff() const {
        return heldBuffers != nullptr && heldBuffers->savesCopying.load(std::memory_order_acquire) != 0;
    }

    // --- Playhead (Playhead.cpp) --------------------------------------------
    void setRateFromPitch(float pitch);
    void readStereo();
    void readMono();
    void advancePosition();
    // The read rule of a Playing frame: reads through readRoutine unless the
    // playhead has not moved or stands where nothing is to be heard.
    void readUnderRule();
    // One channel at a fractional frame; frames outside the allocation read 0.
    double interpolate(const float* buffer, double position) const;
    // The "Loop" value as a mode; anything but On or Alternating is Off.
    int32_t loopMode() const {
        if (pinLoop == LoopOn) return LoopOn;
        if (pinLoop == LoopAlternating) return LoopAlternating;
        return LoopOff;
    }

    // --- Play region (PlayRegion.cpp) ----------------------------------------
    void updatePoints(float startValue, float endValue, float loopValue, float readPosValue,
                      float crossfadeValue);
    // Left channel at a whole frame; 0 outside the allocation.
    float leftFrame(int32_t frame) const;

    // --- Voice cycle (VoiceCycle.cpp) ----------------------------------------
    // From frame `first` on; the frames before it were played already.
    void processOwnerFull(int32_t bufferOffset, int32_t sampleFrames, int32_t first = 0);
    void processCloneFull(int32_t bufferOffset, int32_t sampleFrames);
    // Playing steps shared by both full loops, after any restart.
    void playFrame(int32_t index, uint32_t frameClock);
    // Restart of a Playing frame: region, playhead and a Sync pulse.
    void restartPlayback(int32_t index, uint32_t frameClock);
    void pulseSync(int32_t index, uint32_t frameClock);
    // Release count of one frame.
    void countRelease(float gate);
    // A frame of a full loop starts silent (what it plays overwrites that),
    // and ends with the state and gate it leaves and its L and R outputs.
    void openFrame(int32_t k);
    void closeFrame(int32_t k, float gate);
    // After a full loop's last frame: the wait for sleep starts or goes on.
    // Inline: a take's block ends here too, with nothing to do but the first test.
    void endFullBlock(int32_t sampleFrames) {
        if (voiceState != Idle) {
            idleCounting = 0;
        } else {
            idleBookkeeping(sampleFrames, false);
        }
    }

    // --- Recording (Recording.cpp) -------------------------------------------
    // Frames of a running Replace take from `from` on that just record
    // (Record up, room left, AutoRec not about to end it), all at once;
    // stops before the first frame that is anything else, untouched, and
    // answers it. Outputs and state as recordFrame leaves them frame by frame.
    // `rounded`: called under the frame loops' rounding; without it, frames
    // are only taken while the Read Pos output kept for the standing playhead
    // holds (takeReadPosition).
    int32_t replaceTakeRun(int32_t bufferOffset, int32_t from, int32_t sampleFrames, bool rounded = true);
    // A process call of the owner in a running take: the frames that just
    // record go without switching the rounding (they compute nothing it
    // changes), the rest under it through the full loop. False, having done
    // nothing, when the call has file work to take first; processOwner does.
    bool processOwnerTake(int32_t bufferOffset, int32_t sampleFrames);
    void recordFrame(int32_t index, uint32_t frameClock);
    void finishTake();
    // An input frame is loud beyond these levels (signal units, 10 V per
    // unit), indexed by "AutoRec Sensitivity"; a higher setting needs a
    // louder input. Quiet is strictly within half the level.
    static constexpr float kAutoRecStartLevel[8] = {2e-8f, 2e-6f, 2e-5f, 2e-4f, 0.002f, 0.008f, 0.02f, 0.08f};
    static constexpr float kAutoRecQuietLevel[8] = {1e-8f, 1e-6f, 1e-5f, 1e-4f, 0.001f, 0.004f, 0.01f, 0.04f};
    int32_t sensitivityIndex() const {
        if (pinAutoRecSensitivity < 0) return 0;
        if (pinAutoRecSensitivity > 7) return 7;
        return pinAutoRecSensitivity;
    }
    // The level beyond which the left input is loud, for "AutoRec Sensitivity".
    float autoRecStartLevel() const { return kAutoRecStartLevel[sensitivityIndex()]; }
    float autoRecQuietLevel() const { return kAutoRecQuietLevel[sensitivityIndex()]; }
    bool isLoud(float leftInput) const {
        const float level = autoRecStartLevel();
        return leftInput < -level || leftInput > level;
    }
    bool isQuiet(float leftInput) const {
        const float level = autoRecQuietLevel();
        return -level < leftInput && leftInput < level;
    }

    // --- Block scheduling (BlockScheduling.cpp) --------------------------------
    void processOwner(int32_t bufferOffset, int32_t sampleFrames);
    void processClone(int32_t bufferOffset, int32_t sampleFrames);
    // `gatesUp`, when given, tells whether every Gate value of the block is
    // above 0 (the steady test can find that out on its way).
    void processSteady(int32_t bufferOffset, int32_t sampleFrames, const bool* gatesUp = nullptr);
    // The first of a steady block's own loops, on frames that play as a
    // steady block's every frame does (SteadyFrames.cpp): as many of them
    // from the first on as it plays, in pairs forwards short of the end point
    // and the crossfade zone; the rest is playingRun's.
    int32_t steadyPairsAhead(int32_t bufferOffset, int32_t sampleFrames);
    void processAsleep(int32_t bufferOffset, int32_t sampleFrames);
    // The sleeping owner's rarer work, out of its way: the file work
    // processAsleep found waiting, and the frame-by-frame look at a block
    // whose Gate or Record rose above 0 somewhere.
    void asleepFileWork(int32_t sampleFrames);
    void watchForWake(int32_t bufferOffset, int32_t sampleFrames);
    // The steady test of a block: every frame's Pitch/Speed and point pins
    // equal their last seen values, and (withRecord, the owner) Record is 0
    // or a quiet input keeps an armed AutoRec from starting.
    // `gatesUp`, when given, is set to whether every Gate value is above 0;
    // it means something only when the answer is true.
    bool controlsSteady(int32_t bufferOffset, int32_t sampleFrames, bool withRecord, bool* gatesUp = nullptr) const;
    // The same for one kind of Record test: none (a clone), Record 0 alone
    // (AutoRec Off), or Record 0 or a quiet input (AutoRec On).
    template <bool CheckRecord, bool AutoRecOn>
    bool controlsSteadyAs(int32_t bufferOffset, int32_t sampleFrames, bool* gatesUp) const;
    void idleBookkeeping(int32_t sampleFrames, bool fromSteady);
    // Every pin buffer the frame loops use is there. Inline: every process
    // call asks, a sleeping owner's among them, whose whole block is a few
    // comparisons more.
    bool pinBuffersReady() const {
        return pinLeftIn != nullptr && pinRightIn != nullptr && pinPitch != nullptr && pinGate != nullptr &&
               pinRecord != nullptr && pinLeftOut != nullptr && pinRightOut != nullptr &&
               pinStartPoint != nullptr && pinLoopPoint != nullptr && pinEndPoint != nullptr &&
               pinReadPos != nullptr && pinCrossfade != nullptr && pinSync != nullptr &&
               pinReadPosOut != nullptr && pinSamplesOut != nullptr;
    }
    void sendOutputStatus(int32_t pinIndex, uint32_t clock, int32_t status);

    // --- Fields, in the order of the module's own table ------------------------
    float* pinLeftIn = nullptr;          // pin 0
    float* pinRightIn = nullptr;         // pin 1
    float* pinPitch = nullptr;           // pin 2
    float lastPitchPin = 0.5f;
    float* pinGate = nullptr;            // pin 3
    float lastGatePin = 0.0f;
    float* pinRecord = nullptr;          // pin 4
    float* pinLeftOut = nullptr;         // pin 20
    float* pinRightOut = nullptr;        // pin 21
    float* pinStartPoint = nullptr;      // pin 6
    float lastStartPointPin = 0.0f;
    float* pinLoopPoint = nullptr;       // pin 7
    float lastLoopPointPin = 0.0f;
    float* pinEndPoint = nullptr;        // pin 8
    // -1.0 makes the next point update take the End Point pin as changed.
    float lastEndPointPin = 1.0f;
    float* pinReadPos = nullptr;         // pin 9
    float lastReadPosPin = 0.5f;
    float* pinCrossfade = nullptr;       // pin 10
    float lastCrossfadePin = 0.02f;
    float* pinSync = nullptr;            // pin 22
    float* pinReadPosOut = nullptr;      // pin 23
    float* pinSamplesOut = nullptr;      // pin 24
    double crossfadeSlope = 1.0;
    double forwardFadeStart = 0.0;
    double reverseFadeEnd = 0.0;
    double crossfadeLength = 0.0;
    // What the crossfade above was last worked out from. With a file attached
    // and Edit Off a frame skips the region step but works the fade out
    // again; when these still hold, it comes out as it stands, so the full
    // loop may play such frames in runs.
    struct FadeInputs {
        double start = 0.0;
        double loop = 0.0;
        double end = 0.0;
        int32_t length = -1;  // no fade worked out yet
        int16_t mode = 0;
        float value = 0.0f;
    };
    FadeInputs fadeInputs;
    double endPoint = 0.0;
    int32_t endPointFrame = 0;
    double loopPoint = 0.2;  // above endPoint: a voice without a region plays nothing
    int32_t loopPointFrame = 0;
    double outLeft = 0.0;
    double outRight = 0.0;
    double readPosition = 0.0;
    double lastRenderedPosition = 0.0;
    double startPoint = 0.0;
    float playbackRate = 1.0f;
    float samplesOutValue = 0.0f;  // driven on "# Samples (1000s)"
    // kPitchTableSize entries and a spare copy of the last one after them
    // (so rateFromPitchFour may read entry n + 1 in every lane), made at open.
    float* pitchTable = nullptr;
    float sampleRateFloat = 0.0f;
    float pinReleaseMs = 5000.0f;    // pin 26
    float pinMaxSampleMs = 15000.0f; // pin 25
    float alternateSign = 1.0f;
    float* leftBuffer = nullptr;   // of heldBuffers
    float* rightBuffer = nullptr;  // of heldBuffers
    int32_t bufferFrames = 0;      // recording room of heldBuffers; 0 without buffers
    int32_t voiceState = Idle;
    int32_t lastVoiceState = Idle;
    int32_t autoRecHold = 11025;
    int32_t crossfadeActive = 0;
    int32_t sampleLength = 0;  // owner: the recording's length; clone: its copy of it
    int32_t sampleRateInt = 0;
    int32_t blockSizeInt = 0;
    int32_t pinLoop = 0;  // pin 5: the pin writes the low 16 bits
    int16_t pinFindZeroX = 0;           // pin 11
    int16_t pinEdit = 0;                // pin 13
    int16_t pinSave = 0;                // pin 14
    int16_t pinReload = 0;              // pin 15
    int16_t pinRecMode = 0;             // pin 16
    int16_t pinAutoRec = 1;             // pin 17
    int16_t pinAutoRecSensitivity = 4;  // pin 18
    int16_t pinAutoRecDelay = 1;        // pin 19, quarter beats
    int16_t pinCrossfadeMode = 0;       // pin 27
    int32_t writeIndex = 0;
    // The Read Pos output of the playhead standing through a take, worked
    // out under the frame loops' rounding, and the position it belongs to.
    double takeReadPosition = 0.0;
    float takeReadPosOutput = 0.0f;
    int32_t releaseSamples = 220500;
    int32_t releaseLeft = 0;
    int32_t idleLeft = 0;
    int32_t quietRun = 0;
    int32_t syncPending = 0;
    int32_t bufferFull = 0;
    int32_t idleCounting = 0;
    // Written by a clone that opens before its owner, so atomic.
    std::atomic<int32_t> isOwner{0};
    int32_t recordingActive = 0;
    int32_t freshTake = 0;
    int32_t retriggerPending = 0;
    int32_t wrapState = NotWrapped;
    // The caller's MXCSR as the last process call found it (FrameLoopRounding).
    unsigned hostFloatSetting = 0x1F80u;
    const char* pinFileName = nullptr;  // pin 12: the host's text, or null
    char* resolvedFileName = nullptr;   // kFileNameCapacity bytes, made at open
    WavFile* sampleFile = nullptr;      // owner only: the WavFile of attachedJob, or none
    // The first clone. A clone uses it only while it opens: the owner may go first.
    SamplerModule* owner = nullptr;
    ReadRoutine readRoutine = &SamplerModule::readStereo;

    // The recording shared with the other clones; this instance holds one
    // reference. A clone that opens before its owner stores it into the owner.
    std::atomic<SharedRecording*> sharedRecording{nullptr};
    // The set leftBuffer, rightBuffer and bufferFrames come from; held.
    BufferSet* heldBuffers = nullptr;

    // The last answers of the snaps' crossing searches in heldBuffers, each
    // with the stretch of queries it answers, while the index keeps its
    // version: a Loop Point that moves every frame with Find Zero X On asks
    // again in every frame, mostly within the same stretch. Forgotten when
    // the voice takes other buffers.
    struct SnapMemo {
        const CrossingIndex* index = nullptr;
        uint32_t version = 0;
        // lastEndRise(hi) is endAt for every hi in endLow..endHigh.
        int32_t endLow = 1, endHigh = 0, endAt = -1;
        // firstStartRise(lo) is riseAt[k] for every lo in riseLow[k]..riseHigh[k];
        // k 0 for the start point, 1 for the loop point.
        int32_t riseLow[2] = {1, 1}, riseHigh[2] = {0, 0}, riseAt[2] = {0, 0};
        // The last snap's start and end point, and the unsnapped ones the
        // loop point is kept between, for the Start Point and (clamped) End
        // Point values and the length they came from, while pointsKnown: a
        // Loop Point that moves alone leaves them as they were.
        bool pointsKnown = false;
        uint32_t startBits = 0, endBits = 0;
        int32_t length = 0;
        double rawStart = 0.0, rawEnd = 0.0;
        int32_t startAt = 0, endSnap = 0;
    };
    SnapMemo snapMemo;

    // Owner's sample-file work: the job sampleFile belongs to (one reference
    // held), the reload among them whose outcome is still to be taken, and
    // the thread that runs reloads and saves one after another. Destroying
    // the worker waits for the operation it runs; saves queued behind it are
    // still written after the module is gone.
    SampleFileJob* attachedJob = nullptr;
    // Snapshots of saves that the owner still fills (RecordingSnapshot).
    RecordingSnapshot* fillingSnapshots = nullptr;
    ReloadRequest* awaitedReload = nullptr;
    SampleFileWorker fileWorker;

private:
    void holdBuffers(BufferSet* set);
    void buildPitchTable();
    int32_t outputStatusAfterChange();
};
