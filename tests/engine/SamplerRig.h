// A small fake host for driving SamplerModule instances through the base
// API: it answers the host calls the sampler makes, owns the pins' sample
// buffers (their addresses go into the variables the module names), records
// the statuses and sleep requests each instance sends, and runs blocks.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/SamplerModule.h"

namespace rig {

constexpr int32_t kPinCount = SamplerModule::kPinCount;
constexpr int32_t kMaxBlock = 1024;
// Written into every output before a block, to see which frames the module wrote.
constexpr float kUntouched = -777.0f;

// Pin numbers, named as the tests use them.
enum Pin : int32_t {
    LeftIn = 0, RightIn, Pitch, Gate, Record, Loop, StartPoint, LoopPoint, EndPoint, ReadPos,
    Crossfade, FindZeroX, FileName, Edit, Save, Reload, RecMode, AutoRec, AutoRecSensitivity,
    AutoRecDelay, LeftOut, RightOut, Sync, ReadPosOut, SamplesOut, MaxSampleMs, ReleaseMs,
    CrossfadeMode,
};

struct Status {
    int32_t pin;
    int32_t status;
    uint32_t clock;
};

struct Frame {
    float left, right, sync, readPos, samples;
};

struct Voice {
    SamplerModule* module = nullptr;
    std::array<std::vector<float>, kPinCount> pins;
    std::vector<Status> statuses;
    int sleeps = 0;
    int resolves = 0;         // HC_RESOLVE_FILE_NAME calls
    void* fileNameVariable = nullptr;
    std::vector<Frame> out;   // every frame produced by run()

    float& at(int32_t pin, int32_t k) { return pins[static_cast<size_t>(pin)][static_cast<size_t>(k)]; }
    void fill(int32_t pin, float value) {
        for (float& v : pins[static_cast<size_t>(pin)]) v = value;
    }
    std::vector<Status> statusesOf(int32_t pin) const {
        std::vector<Status> found;
        for (const Status& s : statuses)
            if (s.pin == pin) found.push_back(s);
        return found;
    }
};

// Called before each block for each frame k of it: set the voice's inputs for
// the frame whose number since the start of run() is `frame`.
using Inputs = std::function<void(Voice& voice, int64_t frame, int32_t k)>;

class SamplerRig {
public:
    float sampleRate = 44100.0f;
    int32_t blockSize = 256;
    uint32_t clock = 0;
    bool hasTimeInfo = true;
    double timeInfo[8] = {0, 0, 0, 0, 120.0, 0, 0, 0};  // tempo at byte offset 32
    const char* hostText = "Sample.wav";
    // The instance HC_FIRST_CLONE names; the first voice added unless set.
    Voice* firstClone = nullptr;
    bool noFirstClone = false;

    SamplerRig() { active() = this; }
    ~SamplerRig() {
        for (auto& v : voices) delete v->module;
        active() = nullptr;
    }

    Voice& add() {
        voices.push_back(std::make_unique<Voice>());
        Voice& v = *voices.back();
        v.module = new SamplerModule(&SamplerRig::callback);
        for (auto& buffer : v.pins) buffer.assign(kMaxBlock, 0.0f);
        if (firstClone == nullptr) firstClone = &v;
        return v;
    }

    // Sample rate, block size, open; then the pin buffers go into the
    // module's variables and the signal inputs get their defaults.
    void open(Voice& v) {
        SamplerModule& m = *v.module;
        m.Dispatch(MD_SET_SAMPLE_RATE, 0, 0, nullptr, sampleRate);
        m.Dispatch(MD_SET_BUFFER_SIZE, 0, blockSize, nullptr, 0.0f);
        m.Dispatch(MD_OPEN, 0, 0, nullptr, 0.0f);
        for (int32_t i = 0; i < kPinCount; ++i) {
            SE1PinProperties p;
            std::memset(&p, 0, sizeof p);
            if (m.Dispatch(MD_PIN_PROPERTIES, i, 0, &p, 0.0f) == 0) continue;
            if (p.datatype == DT_FSAMPLE) {
                float* buffer = v.pins[static_cast<size_t>(i)].data();
                std::memcpy(p.value_address, &buffer, sizeof buffer);
            }
            if (i == FileName) v.fileNameVariable = p.value_address;
        }
        v.fill(Pitch, 0.5f);
        v.fill(LoopPoint, 0.2f);
        v.fill(EndPoint, 1.0f);
        v.fill(ReadPos, 0.5f);
        v.fill(Crossfade, 0.2f);
    }

    Voice& addOpen() {
        Voice& v = add();
        open(v);
        return v;
    }

    // A pin change as the host sends it, due at the voice's next frame.
    void event(Voice& v, int32_t pin, int32_t status, int32_t value) {
        SE1HostEvent e{v.module->SampleClock(), EK_PIN_STATUS, status, value, pin};
        v.module->Dispatch(MD_ADD_EVENT, 0, 0, &e, 0.0f);
    }
    void setList(Voice& v, int32_t pin, int32_t value) { event(v, pin, ST_ONE_CHANGE, value); }
    void setFloat(Voice& v, int32_t pin, float value) {
        int32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        event(v, pin, ST_ONE_CHANGE, bits);
    }
    // Delivers queued events; the one frame it runs takes the inputs the
    // pins' first slots hold.
    void deliver(Voice& v) { process(v, 0, 1); }

    void process(Voice& v, int32_t offset, int32_t frames) {
        for (int32_t pin = LeftOut; pin <= SamplesOut; ++pin)
            for (int32_t k = offset; k < offset + frames; ++k) v.at(pin, k) = kUntouched;
        SE1Descriptor* d = v.module->Descriptor();
        d->process(d, offset, frames);
    }

    // Runs `frames` frames through the voices, each voice in turn per block,
    // and appends every produced frame to the voice's `out`.
    void run(const std::vector<Voice*>& which, int64_t frames, const Inputs& inputs = {},
             int32_t block = 0) {
        if (block <= 0) block = blockSize;
        int64_t done = 0;
        while (done < frames) {
            const int32_t n = static_cast<int32_t>(frames - done < block ? frames - done : block);
            for (Voice* v : which) {
                if (inputs)
                    for (int32_t k = 0; k < n; ++k) inputs(*v, done + k, k);
                process(*v, 0, n);
                for (int32_t k = 0; k < n; ++k)
                    v->out.push_back({v->at(LeftOut, k), v->at(RightOut, k), v->at(Sync, k),
                                      v->at(ReadPosOut, k), v->at(SamplesOut, k)});
            }
            done += n;
            clock += static_cast<uint32_t>(n);
        }
    }
    void run(Voice& v, int64_t frames, const Inputs& inputs = {}, int32_t block = 0) {
        run(std::vector<Voice*>{&v}, frames, inputs, block);
    }

    std::vector<std::unique_ptr<Voice>> voices;

private:
    static SamplerRig*& active() {
        static SamplerRig* rig = nullptr;
        return rig;
    }

    Voice* find(SE1Descriptor* d) {
        for (auto& v : voices)
            if (v->module != nullptr && v->module->Descriptor() == d) return v.get();
        return nullptr;
    }

    static intptr_t callback(SE1Descriptor* d, int32_t opcode, int32_t index, int32_t value, void* ptr,
                             float) {
        SamplerRig* self = active();
        if (self == nullptr) return 0;
        Voice* v = self->find(d);
        switch (opcode) {
        case HC_SEND_PIN_STATUS:
            if (v != nullptr)
                v->statuses.push_back({index, value, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr))});
            return 0;
        case HC_FETCH_PIN_TEXT:
            if (v != nullptr && v->fileNameVariable != nullptr && index == FileName)
                std::memcpy(v->fileNameVariable, &self->hostText, sizeof self->hostText);
            return 0;
        case HC_SAMPLE_TIME:
            return static_cast<intptr_t>(self->clock);
        case HC_TIME_INFO:
            return self->hasTimeInfo ? reinterpret_cast<intptr_t>(self->timeInfo) : 0;
        case HC_SLEEP:
            if (v != nullptr) ++v->sleeps;
            return 0;
        case HC_FIRST_CLONE: {
            SE1Descriptor* first = nullptr;
            if (!self->noFirstClone && self->firstClone != nullptr)
                first = self->firstClone->module->Descriptor();
            std::memcpy(ptr, &first, sizeof first);
            return 0;
        }
        case HC_PIN_COUNT:
            return kPinCount;
        case HC_RESOLVE_FILE_NAME:
            if (v != nullptr) ++v->resolves;
            if (ptr != nullptr && value > 0) std::strncpy(static_cast<char*>(ptr), "/tmp/Sample.wav", static_cast<size_t>(value));
            return 0;
        default:
            return 0;
        }
    }
};

// Inputs of a replace take with AutoRec Off: Record held for `length` frames
// from frame 0, then released. The right input counts frames, (n + 1) / 65536,
// so a played frame tells where it came from; the left input is `left(n)`.
inline Inputs takeInputs(int64_t length, std::function<float(int64_t)> left) {
    return [length, left](Voice& v, int64_t frame, int32_t k) {
        const bool recording = frame < length;
        v.at(Record, k) = recording ? 1.0f : 0.0f;
        v.at(LeftIn, k) = recording ? left(frame) : 0.0f;
        v.at(RightIn, k) = recording ? static_cast<float>(frame + 1) / 65536.0f : 0.0f;
    };
}

// A left channel for a take of `length` frames whose rising zero crossings
// sit at frame 0 and frame 1000 and whose last frame is negative, so the snap
// of a restart gives start 0, loop point 1000 (for a Loop Point asking for
// anything from 1 to 1000) and end point `length`.
inline std::function<float(int64_t)> seamsAt0And1000(int64_t length) {
    return [length](int64_t n) {
        if (n == 0 || n == 1000) return 0.0f;
        return n == length - 1 ? -0.25f : 0.25f;
    };
}

// The frame number a played right output came from (see takeInputs).
inline int64_t frameOf(float right) { return static_cast<int64_t>(right * 65536.0f) - 1; }

}  // namespace rig
