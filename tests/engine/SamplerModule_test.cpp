// Identity, pins, opening and pin changes of the sampler.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "SamplerRig.h"

using namespace rig;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The module is built without a host and never opened, so its identity has to be available from
// construction alone.
TEST(SamplerIdentity, DescribesItself) {
    SamplerModule m(nullptr);
    SE1ModuleProperties p;
    std::memset(&p, 0, sizeof p);
    EXPECT_EQ(m.Dispatch(MD_MODULE_PROPERTIES, 0, 0, &p, 0.0f), 1);
    EXPECT_STREQ(p.name, "Tamsorel II");
    EXPECT_STREQ(p.unique_id, "mervask Tamsorel II module!");
    EXPECT_EQ(p.flags, 0x200);
    // Only the text before the first line break is compared in full. For what follows, it is
    // enough that it is not empty.
    const std::string about = p.about;
    EXPECT_EQ(about.substr(0, about.find('\n')), "Tamsorel II v0.6.2 beta");
    EXPECT_GT(about.size(), about.find('\n') + 1) << "a credits notice follows the line break";
}

// 28 is the first index past the last pin. The extreme values catch a range check that does
// arithmetic on the index before comparing it.
TEST(SamplerPins, AnswerOnlyForTheirIndicesAndLeaveOtherRecordsAlone) {
    SamplerModule m(nullptr);
    for (int32_t index : {-1, 28, 29, INT32_MIN, INT32_MAX}) {
        SE1PinProperties p;
        // A non-zero fill makes any write visible, even one that only clears a field.
        std::memset(&p, 0xAB, sizeof p);
        SE1PinProperties before = p;
        EXPECT_EQ(m.Dispatch(MD_PIN_PROPERTIES, index, 0, &p, 0.0f), 0) << index;
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << index;
    }
    std::set<void*> variables;
    for (int32_t index = 0; index < 28; ++index) {
        SE1PinProperties p;
        std::memset(&p, 0, sizeof p);
        ASSERT_EQ(m.Dispatch(MD_PIN_PROPERTIES, index, 0, &p, 0.0f), 1) << index;
        ASSERT_NE(p.value_address, nullptr) << index;
        variables.insert(p.value_address);
        EXPECT_EQ(p.reserved, 0);
    }
    // A set drops duplicates, so two pins sharing one variable would bring the count below 28.
    EXPECT_EQ(variables.size(), 28u) << "every pin names a variable of its own";
}

// A null defaultValue or extra means that the reported pointer itself must be null. An empty
// string would not do.
struct PinRowCase {
    int32_t index;
    const char* name;
    int32_t direction;
    int32_t datatype;
    const char* defaultValue;
    const char* extra;
    int32_t flags;
};

TEST(SamplerPins, RowsAsTabled) {
    // A selection of the 28 pins. The texts are compared character by character, so the blank in
    // "Off, On" of Find Zero X counts.
    const PinRowCase rows[] = {
        {0, "L Input (mono)", DR_IN, DT_FSAMPLE, "0", nullptr, 0x200},
        {2, "Pitch/Speed", DR_IN, DT_FSAMPLE, "5", "10,-10,10,-10", 0},
        {4, "Record", DR_IN, DT_FSAMPLE, "0", nullptr, 0x200},
        {5, "Loop", DR_IN, DT_LIST, "1", "Off,On,Alternating", 0},
        {11, "Find Zero X", DR_IN, DT_LIST, "0", "Off, On", 0},
        {12, "File Name", DR_IN, DT_TEXT, "Sample.wav", "wav", IO_FILENAME},
        {18, "AutoRec Sensitivity", DR_IN, DT_LIST, "4", "range:0,7", 0},
        {19, "AutoRec Delay (beats)", DR_IN, DT_LIST, "1", "0,1/4=1,1/2=2,1=4,2=8,3=12,4=16", 0},
        {24, "# Samples (1000s)", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
        {25, "Max Sample ms", DR_PARAMETER, DT_FLOAT, "15000", nullptr, 0},
        {26, "Release ms", DR_PARAMETER, DT_FLOAT, "5000", nullptr, 0},
        {27, "Crossfade Mode", DR_PARAMETER, DT_LIST, "0", "Relative,Absolute", 0},
    };
    SamplerModule m(nullptr);
    for (const PinRowCase& row : rows) {
        SE1PinProperties p;
        std::memset(&p, 0, sizeof p);
        ASSERT_TRUE(m.QueryPinProperties(row.index, &p));
        EXPECT_STREQ(p.name, row.name);
        EXPECT_EQ(p.direction, row.direction) << row.name;
        EXPECT_EQ(p.datatype, row.datatype) << row.name;
        if (row.defaultValue == nullptr) {
            EXPECT_EQ(p.default_value, nullptr) << row.name;
        } else {
            EXPECT_STREQ(p.default_value, row.defaultValue);
        }
        if (row.extra == nullptr) {
            EXPECT_EQ(p.extra_text, nullptr) << row.name;
        } else {
            EXPECT_STREQ(p.extra_text, row.extra);
        }
        EXPECT_EQ(p.flags, row.flags) << row.name;
    }
    // The variables the host writes are the engine's fields.
    SE1PinProperties p;
    // The host writes pin values through value_address, so comparing addresses proves that a write
    // to pin 5 lands in pinLoop.
    std::memset(&p, 0, sizeof p);
    m.QueryPinProperties(5, &p);
    EXPECT_EQ(p.value_address, &m.pinLoop);
    m.QueryPinProperties(25, &p);
    EXPECT_EQ(p.value_address, &m.pinMaxSampleMs);
}

// Expects the pin defaults at 44100 Hz: 15000 ms give 661500 frames and a release of 5000 ms gives
// 220500.
TEST(SamplerOpen, OwnerGetsBuffersTableAndSettings) {
    SamplerRig host;
    Voice& v = host.addOpen();
    SamplerModule& m = *v.module;
    EXPECT_EQ(m.isOwner.load(), 1);
    EXPECT_EQ(m.owner, &m);
    EXPECT_EQ(m.bufferFrames, 661500);
    ASSERT_NE(m.leftBuffer, nullptr);
    ASSERT_NE(m.rightBuffer, nullptr);
    EXPECT_EQ(m.leftBuffer[0], 0.0f);
    // The last of the 16 spare frames behind the recording area, which must be allocated and
    // silent as well.
    EXPECT_EQ(m.rightBuffer[661500 + 15], 0.0f);
    EXPECT_EQ(m.releaseSamples, 220500);
    EXPECT_EQ(m.sampleRateInt, 44100);
    EXPECT_EQ(m.blockSizeInt, 256);
    ASSERT_NE(m.pitchTable, nullptr);
    EXPECT_EQ(m.pitchTable[0], std::ldexp(1.0f, -15));
    EXPECT_EQ(m.pitchTable[256], 1.0f / 32.0f);
    // Entry i holds 2 to the power (i - 384) x 5 / 128. Entry 256 is 0 volts, 384 is 5 volts at
    // the recorded speed, and 512 is 10 volts, five octaves up.
    EXPECT_EQ(m.pitchTable[384], 1.0f);
    EXPECT_EQ(m.pitchTable[512], 32.0f);
    ASSERT_NE(m.resolvedFileName, nullptr);
    EXPECT_STREQ(m.resolvedFileName, "");
    EXPECT_TRUE(m.readRoutine == &SamplerModule::readStereo);
}

// Without the host's answer about the first clone, no instance can find an owner to share with.
// Each then becomes its own owner, and the two must not end up with the same buffer.
TEST(SamplerOpen, HostWithoutFirstCloneMakesItsOwnOwner) {
    SamplerRig host;
    host.noFirstClone = true;
    Voice& a = host.addOpen();
    Voice& b = host.addOpen();
    EXPECT_EQ(a.module->isOwner.load(), 1);
    EXPECT_EQ(b.module->isOwner.load(), 1);
    EXPECT_NE(a.module->leftBuffer, b.module->leftBuffer);
}

// The destructor has to cope with the state the constructor leaves, since no open has run.
TEST(SamplerOpen, NeverOpenedInstanceIsDestroyedCleanly) {
    SamplerModule* m = new SamplerModule(nullptr);
    delete m;  // nothing allocated, nothing to free
}

struct SizeCase {
    float maxSampleMs;
    float sampleRate;
    int32_t frames;
};

// A result of zero frames falls back to one second, as with 0.01 ms, which is 0.441 of a frame.
// Negative and unrepresentable values go to the cap of 180 x 44100 = 7938000 frames instead.
TEST(SamplerBuffers, SizesFromMaxSampleMs) {
    const SizeCase cases[] = {
        {15000.0f, 44100.0f, 661500},
        {0.0f, 44100.0f, 44100},         // nothing asked: one second
        {0.01f, 44100.0f, 44100},        // less than a frame: one second
        {200000.0f, 44100.0f, 7938000},  // capped at 180 seconds
        {-5.0f, 44100.0f, 7938000},      // negative: the cap
        {kInf, 44100.0f, 7938000},
        {-kInf, 44100.0f, 7938000},
        {kNaN, 44100.0f, 7938000},       // like every value the conversion cannot hold
        {1000.0f, 48000.0f, 48000},
        {1000.0f, 0.0f, 0},              // no sample rate: no room, but no fault
    };
    for (const SizeCase& c : cases) {
        SamplerRig host;
        // The rate has to be set before addOpen, because the module takes it over when it opens.
        // Hence a new rig for each case.
        host.sampleRate = c.sampleRate;
        Voice& v = host.addOpen();
        host.setFloat(v, MaxSampleMs, c.maxSampleMs);
        host.deliver(v);
        SamplerModule& m = *v.module;
        EXPECT_EQ(m.bufferFrames, c.frames) << c.maxSampleMs << " ms at " << c.sampleRate;
        // Holds for the case with zero frames too: the spare frames are still allocated, so index
        // 15 can be read.
        ASSERT_NE(m.leftBuffer, nullptr);
        EXPECT_EQ(m.leftBuffer[c.frames + 15], 0.0f);
    }
}

// A resize does not carry the recording over. The length is cut to the new size, yet each frame
// within it reads as silence.
TEST(SamplerBuffers, ShrinkingBelowTheRecordingLeavesSilentBuffersAndAShorterLength) {
    SamplerRig host;
    Voice& v = host.addOpen();
    SamplerModule& m = *v.module;
    host.setList(v, AutoRec, 0);
    host.run(v, 3001, takeInputs(3000, [](int64_t) { return 0.5f; }));
    ASSERT_EQ(m.sampleLength, 3000);
    // Record is kept low so that delivering the new size cannot start another take, which would
    // change the length.
    v.fill(Record, 0.0f);
    host.setFloat(v, MaxSampleMs, 50.0f);  // 2205 frames
    host.deliver(v);
    EXPECT_EQ(m.bufferFrames, 2205);
    EXPECT_EQ(m.sampleLength, 2205);
    for (int32_t i = 0; i < 2205 + kSpareFrames; ++i) ASSERT_EQ(m.leftBuffer[i], 0.0f) << i;
}

// Frames are ms x 44.1, so 10 ms are 441. The sign is kept, not a number gives 0 and infinity
// saturates, unlike the buffer size, where such values mean the cap.
TEST(SamplerSettings, ReleaseFramesFromReleaseMs) {
    const std::pair<float, int32_t> cases[] = {
        {5000.0f, 220500}, {10.0f, 441}, {0.0f, 0}, {-10.0f, -441}, {kNaN, 0}, {kInf, INT32_MAX},
    };
    for (const auto& c : cases) {
        SamplerRig host;
        Voice& v = host.addOpen();
        host.setFloat(v, ReleaseMs, c.first);
        host.deliver(v);
        EXPECT_EQ(v.module->releaseSamples, c.second) << c.first;
    }
}

// The hold is delay / 4 beats x 60 / tempo x sample rate. A delay of 4 at 120 is one beat of half
// a second, 22050 frames. A delay of 0 gives a fixed 400 frames.
struct HoldCase {
    int32_t delay;      // quarter beats
    bool timeInfo;
    double tempo;
    int32_t hold;
};

// Zero, negative, infinite and not-a-number tempos are replaced by 120, and so is the finite but
// absurd 1e300. All of them must therefore match the case without time information.
TEST(SamplerSettings, AutoRecHoldFromDelayTempoAndRate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const HoldCase cases[] = {
        {1, true, 120.0, 5512},   // 5512.5, halves to even
        {4, true, 120.0, 22050},
        {16, true, 60.0, 176400},
        {0, true, 120.0, 400},
        {1, false, 0.0, 5512},    // no time information: 120
        {1, true, 0.0, 5512},     // unusable tempos count as none
        {1, true, -90.0, 5512},
        {1, true, nan, 5512},
        {1, true, inf, 5512},
        {1, true, 1e300, 5512},
    };
    for (const HoldCase& c : cases) {
        SamplerRig host;
        host.hasTimeInfo = c.timeInfo;
        // Element 4 of the time information is the tempo in beats per minute.
        host.timeInfo[4] = c.tempo;
        Voice& v = host.addOpen();
        host.setList(v, AutoRecDelay, c.delay);  // AutoRec is On from the start
        host.deliver(v);
        EXPECT_EQ(v.module->autoRecHold, c.hold) << c.delay << " at " << c.tempo;
    }
}

// A tempo change alone goes unnoticed until a pin recomputes the hold. The test changes the tempo
// first and then sees which pin picks it up.
TEST(SamplerSettings, HoldFollowsRecModeOnlyWhileAutoRecIsOn) {
    SamplerRig host;
    Voice& v = host.addOpen();
    SamplerModule& m = *v.module;
    ASSERT_EQ(m.autoRecHold, 5512);
    host.timeInfo[4] = 60.0;
    host.setList(v, AutoRec, 1);  // AutoRec itself recomputes nothing
    host.deliver(v);
    EXPECT_EQ(m.autoRecHold, 5512);
    host.setList(v, RecMode, 1);
    host.deliver(v);
    // A quarter beat at 60 is a quarter of a second: 11025 frames, twice the 5512 from before.
    EXPECT_EQ(m.autoRecHold, 11025);
    host.timeInfo[4] = 120.0;
    host.setList(v, AutoRec, 0);
    host.setList(v, RecMode, 0);
    // If either pin still recomputed, the hold would become 5512 or 22050 here, so the old 11025
    // tells them apart.
    host.setList(v, AutoRecDelay, 4);
    host.deliver(v);
    EXPECT_EQ(m.autoRecHold, 11025) << "AutoRec Off: neither pin recomputes";
}

TEST(SamplerPinChanges, FlagsSetByListPins) {
    SamplerRig host;
    Voice& v = host.addOpen();
    SamplerModule& m = *v.module;

    // A marker value, so that the next two deliveries show which setting overwrites it.
    m.lastLoopPointPin = 0.3f;
    host.setList(v, FindZeroX, 0);
    host.deliver(v);
    EXPECT_EQ(m.lastLoopPointPin, 0.3f);
    host.setList(v, FindZeroX, 1);
    host.deliver(v);
    // The remembered pin value is replaced by one that a loop point between 0 and 10 volts never
    // matches. The next region update then sees a change and snaps.
    EXPECT_EQ(m.lastLoopPointPin, -1.0f);

    // Crossfade Mode re-triggers only once there is something recorded.
    host.setList(v, CrossfadeMode, 1);
    host.deliver(v);
    EXPECT_EQ(m.retriggerPending, 0);
    // Sets only the length, with no take behind it; that is what the Crossfade Mode change looks
    // at.
    m.setSampleLength(5000);
    host.setList(v, CrossfadeMode, 0);
    host.deliver(v);
    EXPECT_EQ(m.retriggerPending, 1);
    EXPECT_EQ(m.lastEndPointPin, -1.0f);

    // Switching to overdub lets a running take continue, while switching back to replace ends it.
    m.setRecordingActive(1);
    host.setList(v, RecMode, 1);
    host.deliver(v);
    EXPECT_EQ(m.recordingActive, 1);
    host.setList(v, RecMode, 0);
    host.deliver(v);
    EXPECT_EQ(m.recordingActive, 0);
}

// Both voices receive the same change, but only the owner asks the host to resolve the name.
TEST(SamplerPinChanges, FileNameIsResolvedOnTheOwnerOnly) {
    SamplerRig host;
    Voice& owner = host.addOpen();
    Voice& clone = host.addOpen();
    for (Voice* v : {&owner, &clone}) {
        host.setList(*v, FileName, 7);
        host.deliver(*v);
    }
    EXPECT_EQ(owner.resolves, 1);
    EXPECT_STREQ(owner.module->resolvedFileName, "/tmp/Sample.wav");
    EXPECT_EQ(clone.resolves, 0);

    // With no text to resolve, the host must not be asked again, so the count stays at 1.
    host.hostText = nullptr;  // the pin holds no text
    host.setList(owner, FileName, 8);
    host.deliver(owner);
    EXPECT_EQ(owner.resolves, 1);
}

// Each delivered change is answered with one status for each of these three outputs, in this
// order, and an idle voice with static inputs reports a single change.
TEST(SamplerPinChanges, OutputStatusesAfterEveryChange) {
    SamplerRig host;
    Voice& v = host.addOpen();
    host.setList(v, Edit, 1);
    host.deliver(v);
    ASSERT_EQ(v.statuses.size(), 3u);
    const int32_t outputs[] = {LeftOut, RightOut, ReadPosOut};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(v.statuses[i].pin, outputs[i]);
        EXPECT_EQ(v.statuses[i].status, ST_ONE_CHANGE);
        EXPECT_EQ(v.statuses[i].clock, 0u);
    }

    // A streaming input raises what the idle voice reports.
    host.event(v, Gate, ST_STREAMING, 0);
    host.deliver(v);
    EXPECT_EQ(v.statuses.back().status, ST_STREAMING);

    // While the voice records or plays, always streaming.
    v.statuses.clear();
    // The gate goes back to static, so the streaming status expected below can come only from the
    // voice being active, not from an input.
    host.event(v, Gate, ST_STATIC, 0);
    host.setList(v, AutoRec, 0);
    v.fill(Record, 1.0f);
    host.run(v, 10);
    host.setList(v, Edit, 0);
    host.run(v, 1);
    ASSERT_GE(v.statuses.size(), 3u);
    const Status last = v.statuses.back();
    EXPECT_EQ(last.pin, 23);
    EXPECT_EQ(last.status, ST_STREAMING);
    // The last run starts at clock 12: ten frames from the run before it and two from the earlier
    // deliver calls.
    EXPECT_EQ(last.clock, 12u);
}

// Collects the rates with the table present, removes both allocations by hand, then repeats the
// same calls and expects identical floats.
TEST(SamplerWithoutItsSmallAllocations, NeitherTableNorNameBufferIsTouched) {
    SamplerRig host;
    Voice& v = host.addOpen();
    SamplerModule& m = *v.module;
    std::vector<float> rates;
    // 0.3 and 0.77 fall between two entries (0.3 x 256 = 76.8), so the path without the table must
    // interpolate in the same way. An exact power of two would differ there.
    for (float pitch : {0.0f, 0.3f, 0.5f, 0.77f, 1.0f}) {
        m.setRateFromPitch(pitch);
        rates.push_back(m.playbackRate);
    }
    // As if neither could be allocated at open.
    delete[] m.pitchTable;
    // Null is what the module tests for. A pointer left dangling would be read by the next call.
    m.pitchTable = nullptr;
    delete[] m.resolvedFileName;
    m.resolvedFileName = nullptr;
    size_t i = 0;
    // Has to list the same pitches in the same order as the loop above, because i pairs each one
    // with its stored rate.
    for (float pitch : {0.0f, 0.3f, 0.5f, 0.77f, 1.0f}) {
        m.setRateFromPitch(pitch);
        EXPECT_EQ(m.playbackRate, rates[i++]) << "the same rates without the table, " << pitch;
    }
    host.setList(v, FileName, 1);
    host.deliver(v);
    EXPECT_EQ(v.resolves, 0) << "no buffer to resolve the name into";
}

}  // namespace
