// Identity, pins, opening, pin changes and destruction of the sampler.

#include "engine/SamplerModule.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "engine/SafeConversions.h"

namespace {

const char kModuleName[] = "Tamsorel II";
const char kModuleId[] = "mervask Tamsorel II module!";
const char kModuleAbout[] =
    "Tamsorel II v0.6.2 beta\n"
    "Sampler and looper. Made by the Tamsorel developers; thanks to everyone who "
    "tried the betas and reported what broke.";
constexpr int32_t kModuleFlags = 0x200;

// Passed on to the host unchanged on the three inputs that record.
constexpr int32_t kRecordInputFlag = 0x200;

// Tempo without time information from the host, in beats per minute.
constexpr float kDefaultTempo = 120.0f;
// AutoRec hold when "AutoRec Delay (beats)" is 0, in frames.
constexpr int32_t kHoldWithoutDelay = 400;
// The largest buffer, in seconds of the host's sample rate.
constexpr int64_t kLongestBufferSeconds = 180;
// Host opcode 9 wants this value; its answer's tempo is the fifth double.
constexpr int32_t kTimeInfoRequest = 1536;
constexpr int kTempoSlot = 4;

struct PinRow {
    const char* name;
    int32_t direction;
    int32_t datatype;
    const char* defaultValue;  // null: none
    const char* extraText;     // null: none
    int32_t flags;
};

const PinRow kPins[SamplerModule::kPinCount] = {
    {"L Input (mono)", DR_IN, DT_FSAMPLE, "0", nullptr, kRecordInputFlag},
    {"R Input", DR_IN, DT_FSAMPLE, "0", nullptr, kRecordInputFlag},
    {"Pitch/Speed", DR_IN, DT_FSAMPLE, "5", "10,-10,10,-10", 0},
    {"Gate", DR_IN, DT_FSAMPLE, "0", nullptr, 0},
    {"Record", DR_IN, DT_FSAMPLE, "0", nullptr, kRecordInputFlag},
    {"Loop", DR_IN, DT_LIST, "1", "Off,On,Alternating", 0},
    {"Start Point", DR_IN, DT_FSAMPLE, "0", nullptr, 0},
    {"Loop Point", DR_IN, DT_FSAMPLE, "2", nullptr, 0},
    {"End Point", DR_IN, DT_FSAMPLE, "10", nullptr, 0},
    {"Read Pos", DR_IN, DT_FSAMPLE, "5", nullptr, 0},
    {"Crossfade", DR_IN, DT_FSAMPLE, "2", nullptr, 0},
    {"Find Zero X", DR_IN, DT_LIST, "0", "Off, On", 0},
    {"File Name", DR_IN, DT_TEXT, "Sample.wav", "wav", IO_FILENAME},
    {"Edit", DR_IN, DT_LIST, "0", "Off,On", 0},
    {"Save", DR_IN, DT_LIST, "0", "Off,On", 0},
    {"Reload", DR_IN, DT_LIST, "0", "Off,On", 0},
    {"Rec Mode", DR_IN, DT_LIST, "0", "Replace,Overdub", 0},
    {"AutoRec", DR_IN, DT_LIST, "1", "Off,On", 0},
    {"AutoRec Sensitivity", DR_IN, DT_LIST, "4", "range:0,7", 0},
    {"AutoRec Delay (beats)", DR_IN, DT_LIST, "1", "0,1/4=1,1/2=2,1=4,2=8,3=12,4=16", 0},
    {"L Output (mono)", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
    {"R Output", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
    {"Sync", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
    {"Read Pos (1000s)", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
    {"# Samples (1000s)", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
    {"Max Sample ms", DR_PARAMETER, DT_FLOAT, "15000", nullptr, 0},
    {"Release ms", DR_PARAMETER, DT_FLOAT, "5000", nullptr, 0},
    {"Crossfade Mode", DR_PARAMETER, DT_LIST, "0", "Relative,Absolute", 0},
};

// Frames of release for a "Release ms" value: ms / 1000 x rate, in single
// precision and truncated.
int32_t releaseFrames(float sampleRate, float releaseMs) {
    return truncateToInt32(sampleRate * (releaseMs / 1000.0f));
}

}  // namespace

SamplerModule::SamplerModule(SE1HostCallback callback) : SE1Module_base(callback) {}

SamplerModule::~SamplerModule() {
    // Saves whose snapshots are not yet filled complete them on their own
    // threads: from here on nothing writes the buffers they copy.
    completeSnapshots(true);
    // The owner's buffers go when the last clone lets go of them; a clone
    // that outlives its owner keeps playing them.
    BufferSet* held = heldBuffers;
    holdBuffers(nullptr);
    BufferSet::drop(held);
    SharedRecording* shared = sharedRecording.exchange(nullptr);
    if (shared != nullptr) {
        shared->reclaim();
        shared->release();
    }
    delete[] pitchTable;
    pitchTable = nullptr;
    releaseSampleFile();
    delete[] resolvedFileName;
    resolvedFileName = nullptr;
}

bool SamplerModule::QueryModuleProperties(SE1ModuleProperties* properties) {
    if (properties == nullptr) return false;
    properties->name = kModuleName;
    properties->unique_id = kModuleId;
    properties->about = kModuleAbout;
    properties->flags = kModuleFlags;
    return true;
}

bool SamplerModule::QueryPinProperties(int32_t index, SE1PinProperties* properties) {
    if (index < 0 || index >= kPinCount || properties == nullptr) return false;
    void* variables[kPinCount] = {
        &pinLeftIn,     &pinRightIn,   &pinPitch,       &pinGate,
        &pinRecord,     &pinLoop,      &pinStartPoint,  &pinLoopPoint,
        &pinEndPoint,   &pinReadPos,   &pinCrossfade,   &pinFindZeroX,
        &pinFileName,   &pinEdit,      &pinSave,        &pinReload,
        &pinRecMode,    &pinAutoRec,   &pinAutoRecSensitivity, &pinAutoRecDelay,
        &pinLeftOut,    &pinRightOut,  &pinSync,        &pinReadPosOut,
        &pinSamplesOut, &pinMaxSampleMs, &pinReleaseMs, &pinCrossfadeMode,
    };
    const PinRow& row = kPins[index];
    // Only the fields that apply; the asker cleared the rest.
    properties->value_address = variables[index];
    properties->direction = row.direction;
    properties->datatype = row.datatype;
    properties->name = row.name;
    if (row.defaultValue != nullptr) properties->default_value = row.defaultValue;
    if (row.extraText != nullptr) properties->extra_text = row.extraText;
    if (row.flags != 0) properties->flags = row.flags;
    return true;
}

void SamplerModule::Open() {
    SE1Module_base::Open();
    // The floating-point setting of the frame loops is switched per call by
    // FrameLoopRounding, which keeps whatever the host has in force elsewhere.

    isOwner.store(0);
    SE1Descriptor* first = nullptr;
    CallHost(HC_FIRST_CLONE, 0, 0, &first);
    SamplerModule* firstClone = this;
    if (first != nullptr && first->object != nullptr) {
        firstClone = static_cast<SamplerModule*>(static_cast<SE1Module_base*>(first->object));
    }
    owner = firstClone;
    firstClone->isOwner.store(1);

    // The shared recording lives with the owner: whoever opens first makes it
    // there, and the owner's own reference is the one made with it.
    SharedRecording* shared = firstClone->sharedRecording.load();
    if (shared == nullptr) {
        SharedRecording* fresh = SharedRecording::create();
        if (fresh != nullptr) {
            if (firstClone->sharedRecording.compare_exchange_strong(shared, fresh)) {
                shared = fresh;
            } else {
                fresh->release();
            }
        }
    }
    if (firstClone != this) {
        if (shared != nullptr) shared->retain();
        SharedRecording* before = sharedRecording.exchange(shared);
        if (before != nullptr) before->release();
    }
    // Opened again: start from no buffers rather than keep a stale hold.
    BufferSet* held = heldBuffers;
    holdBuffers(nullptr);
    BufferSet::drop(held);

    blockSizeInt = BlockSize();
    sampleRateFloat = SampleRate();
    sampleRateInt = truncateToInt32(sampleRateFloat);

    if (isOwner.load() != 0) {
        allocateBuffers();
        SetProcessFunction(static_cast<SE1Module_base::ProcessFunction>(&SamplerModule::processOwner));
    } else {
        copyOwnerBuffers();
        SetProcessFunction(static_cast<SE1Module_base::ProcessFunction>(&SamplerModule::processClone));
    }
    readRoutine = &SamplerModule::readStereo;
    releaseSamples = releaseFrames(sampleRateFloat, pinReleaseMs);
    computeAutoRecHold();
    buildPitchTable();
    if (resolvedFileName == nullptr) {
        resolvedFileName = new (std::nothrow) char[kFileNameCapacity];
    }
    if (resolvedFileName != nullptr) resolvedFileName[0] = '\0';
}

void SamplerModule::buildPitchTable() {
    if (pitchTable == nullptr) pitchTable = new (std::nothrow) float[kPitchTableSize + 1];
    if (pitchTable == nullptr) return;
    // 2^(10 (i/256 - 1) - 5): 1/25.6 octave per entry, 1.0 at entry 384.
    for (int32_t i = 0; i < kPitchTableSize; ++i) {
        pitchTable[i] = static_cast<float>(std::exp2(10.0 * (i * (1.0 / 256.0) - 1.0) - 5.0));
    }
    // The spare: a read at the last entry blends it with itself by 0.
    pitchTable[kPitchTableSize] = pitchTable[kPitchTableSize - 1];
}

void SamplerModule::holdBuffers(BufferSet* set) {
    heldBuffers = set;
    leftBuffer = set != nullptr ? set->left : nullptr;
    rightBuffer = set != nullptr ? set->right : nullptr;
    bufferFrames = set != nullptr ? set->frames : 0;
    snapMemo = SnapMemo{};
}

void SamplerModule::allocateBuffers() {
    const int32_t frames = framesForMaxSampleMs();
    SharedRecording* shared = sharedRecording.load();
    // Hosts send a parameter again with the value it has: a room of the same
    // size keeps the recording instead of emptying it.
    if (heldBuffers != nullptr && heldBuffers->frames == frames && shared != nullptr &&
        shared->isCurrent(heldBuffers)) {
        return;
    }
    // Let go of the old buffers first: two pairs of a long buffer may not fit.
    BufferSet* old = heldBuffers;
    holdBuffers(nullptr);
    if (shared != nullptr) {
        if (old != nullptr) {
            if (shared->isCurrent(old)) {
                shared->replaceCurrent(nullptr);
            } else {
                BufferSet::drop(old);
            }
        }
        shared->reclaim();
    } else {
        BufferSet::drop(old);
    }

    // Without a shared object there is nowhere to publish buffers: the
    // instance then has none and neither records nor plays.
    BufferSet* fresh = shared != nullptr ? BufferSet::create(frames) : nullptr;
    holdBuffers(fresh);
    if (shared != nullptr && fresh != nullptr) shared->replaceCurrent(fresh);

    // A take running now goes on in the new buffers: its writes stay inside
    // them and its length within them (Recording.cpp).
    if (sampleLength > bufferFrames) setSampleLength(bufferFrames);
}

int32_t SamplerModule::framesForMaxSampleMs() const {
    // ms x rate x 0.001 in double, the factor as the single-precision value
    // it has always been; what the conversion cannot represent asks for the
    // largest buffer, like a negative request does.
    const double product = static_cast<double>(pinMaxSampleMs) * static_cast<double>(sampleRateFloat) *
                           static_cast<double>(0.001f);
    int64_t frames = truncateOrIndefinite(product);
    const int64_t rate = sampleRateInt > 0 ? sampleRateInt : 0;
    int64_t longest = kLongestBufferSeconds * rate;
    if (longest > INT32_MAX - kSpareFrames) longest = INT32_MAX - kSpareFrames;
    if (frames == 0) frames = rate;
    if (static_cast<uint64_t>(static_cast<uint32_t>(static_cast<int32_t>(frames))) >
        static_cast<uint64_t>(longest)) {
        frames = longest;
    }
    return static_cast<int32_t>(frames);
}

void SamplerModule::copyOwnerBuffers() {
    if (isOwner.load(std::memory_order_relaxed) != 0) return;
    SharedRecording* shared = sharedRecording.load(std::memory_order_relaxed);
    if (shared == nullptr || shared->isCurrent(heldBuffers)) return;
    BufferSet* fresh = shared->acquireCurrent();
    BufferSet* old = heldBuffers;
    holdBuffers(fresh);
    BufferSet::drop(old);
}

void SamplerModule::computeAutoRecHold() {
    float tempo = kDefaultTempo;
    const intptr_t answer = CallHost(HC_TIME_INFO, 0, kTimeInfoRequest);
    if (answer != 0) {
        const double hostTempo = reinterpret_cast<const double*>(answer)[kTempoSlot];
        // A tempo of 0, below 0, infinite or not a number is no tempo at all.
        if (hostTempo > 0.0 && hostTempo <= static_cast<double>(FLT_MAX)) {
            tempo = static_cast<float>(hostTempo);
            if (!(tempo > 0.0f)) tempo = kDefaultTempo;  // too small for single precision
        }
    }
    const int32_t quarterBeats = pinAutoRecDelay;
    if (quarterBeats > 0) {
        const double frames = 60.0 / tempo * sampleRateFloat * quarterBeats * 0.25;
        // Rounded to single precision first, as the value always was; what
        // single precision cannot hold saturates (NaN gives 0).
        if (!(std::fabs(frames) < static_cast<double>(FLT_MAX))) {
            autoRecHold = roundHalfEvenToInt32(frames);
        } else {
            autoRecHold = roundHalfEvenToInt32(static_cast<float>(frames));
        }
    } else {
        autoRecHold = kHoldWithoutDelay;
    }
}

void SamplerModule::setSampleLength(int32_t frames) {
    sampleLength = frames;
    SharedRecording* shared = sharedRecording.load(std::memory_order_relaxed);
    if (shared != nullptr) shared->sampleLength.store(frames, std::memory_order_release);
}

void SamplerModule::setRecordingActive(int32_t active) {
    recordingActive = active;
    SharedRecording* shared = sharedRecording.load(std::memory_order_relaxed);
    if (shared != nullptr) shared->recordingActive.store(active, std::memory_order_release);
}

void SamplerModule::adoptPendingRecording() {
    if (isOwner.load(std::memory_order_relaxed) == 0) return;
    SharedRecording* shared = sharedRecording.load(std::memory_order_relaxed);
    if (shared == nullptr) return;
    BufferSet* prepared = shared->takePending();
    if (prepared == nullptr) return;

    // The preparer's hold becomes ours; the set we had is retired and freed
    // later off this thread.
    shared->replaceCurrent(prepared);
    holdBuffers(prepared);

    int32_t length = prepared->preparedLength;
    if (length < 0) length = 0;
    if (length > bufferFrames) length = bufferFrames;
    setSampleLength(length);
    samplesOutValue = static_cast<float>(length * 0.0001);
    if (prepared->preparedHasPoints) {
        // A file's points need not fit the recording: bring them inside it.
        auto inside = [length](double frame) {
            if (!(frame > 0.0)) return 0.0;
            return frame > length ? static_cast<double>(length) : frame;
        };
        startPoint = inside(prepared->preparedStart);
        loopPoint = inside(prepared->preparedLoop);
        endPoint = inside(prepared->preparedEnd);
        loopPointFrame = truncateToInt32(loopPoint);
        endPointFrame = truncateToInt32(endPoint);
    }
    lastEndPointPin = -1.0f;
}

int32_t SamplerModule::outputStatusAfterChange() {
    if (voiceState != Idle) return ST_STREAMING;
    int32_t status = ST_ONE_CHANGE;
    for (int32_t i = 0; i < 20; ++i) {
        const SE1Pin* pin = PinAt(i);
        if (pin != nullptr && pin->m_status > status) status = pin->m_status;
    }
    return status;
}

void SamplerModule::sendOutputStatus(int32_t pinIndex, uint32_t clock, int32_t status) {
    SE1Pin* pin = PinAt(pinIndex);
    if (pin != nullptr && pin->IsBound()) pin->SendStatus(clock, status);
}

void SamplerModule::OnPinStatus(SE1Pin* pin) {
    if (pin == nullptr) return;
    const bool ownsRecording = isOwner.load(std::memory_order_relaxed) != 0;
    switch (pin->m_index) {
    case 11:  // Find Zero X
        if (pinFindZeroX == 1) lastLoopPointPin = -1.0f;
        break;
    case 12:  // File Name
        if (ownsRecording && pinFileName != nullptr && resolvedFileName != nullptr) {
            CallHost(HC_RESOLVE_FILE_NAME, 12, kFileNameCapacity, resolvedFileName);
            loadSampleFile();
        }
        break;
    case 14:  // Save
        if (ownsRecording && pinSave > 0) startSave();
        break;
    case 15:  // Reload
        if (ownsRecording && pinFileName != nullptr && pinReload > 0) startReload();
        break;
    case 16:  // Rec Mode
        if (pinAutoRec == 1) computeAutoRecHold();
        if (pinRecMode == 0) {
            // A clone's flag is its own: the one every clone tests is the
            // owner's, and only the owner's own change may clear it.
            if (ownsRecording) {
                setRecordingActive(0);
            } else {
                recordingActive = 0;
            }
        }
        break;
    case 19:  // AutoRec Delay (beats)
        if (pinAutoRec == 1) computeAutoRecHold();
        break;
    case 25:  // Max Sample ms
        if (ownsRecording) {
            allocateBuffers();
        } else {
            copyOwnerBuffers();
        }
        break;
    case 26:  // Release ms
        releaseSamples = releaseFrames(SampleRate(), pinReleaseMs);
        break;
    case 27:  // Crossfade Mode
        if (ownerSampleLength() > 0) {
            lastEndPointPin = -1.0f;
            retriggerPending = 1;
        }
        break;
    default:
        break;
    }

    const int32_t status = outputStatusAfterChange();
    const uint32_t clock = SampleClock();
    sendOutputStatus(20, clock, status);
    sendOutputStatus(21, clock, status);
    sendOutputStatus(23, clock, status);
}
