// Region from the point pins, zero-crossing snaps, Read Pos jumps and the
// loop crossfade.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "SamplerRig.h"
#include "engine/SafeConversions.h"

using namespace rig;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Region : ::testing::Test {
    SamplerRig host;
    SamplerModule* m = nullptr;

    void SetUp() override { m = host.addOpen().module; }

    // Left channel: the first values as given, silence after them.
    void left(const std::vector<float>& values) {
        for (size_t i = 0; i < values.size(); ++i) m->leftBuffer[i] = values[i];
        m->heldBuffers->leftWritten(0, static_cast<int32_t>(values.size()));
        m->setSampleLength(static_cast<int32_t>(values.size()));
    }
    // A region update that neither jumps nor restarts unless asked.
    void update(float start, float end, float loop, float crossfade = 0.0f) {
        m->updatePoints(start, end, loop, m->lastReadPosPin, crossfade);
    }
};

TEST_F(Region, ScalesThePinsByTheLengthPlusOne) {
    m->setSampleLength(44100);
    update(0.0f, 1.0f, 0.2f);
    EXPECT_DOUBLE_EQ(m->endPoint, 44100.0);
    EXPECT_DOUBLE_EQ(m->startPoint, 0.0);
    EXPECT_NEAR(m->loopPoint, 8820.2, 0.001);
    EXPECT_EQ(m->loopPointFrame, 8820);
    EXPECT_EQ(m->endPointFrame, 44100);
}

struct ClampCase {
    float start, end, loop;
    double startPoint, loopPoint, endPoint;
};

TEST_F(Region, ClampsOutOfOrderAndHostileValues) {
    m->setSampleLength(999);  // points scale by 1000
    const ClampCase cases[] = {
        {0.5f, 1.0f, 0.25f, 500, 500, 999},  // loop before start: at the start
        {0.8f, 0.5f, 0.9f, 499, 499, 499},   // start beyond end: all at the end
        {0.0f, 1.5f, 2.0f, 0, 999, 999},     // above 10 volts acts as 10 volts
        {-0.5f, -0.5f, -1.0f, 0, 0, 0},
        {kNaN, 1.0f, kNaN, 0, 0, 999},       // not a number: 0 volts
        {0.0f, kNaN, 0.5f, 0, 0, 0},
        {-kInf, kInf, kInf, 0, 999, 999},
        {kInf, 1.0f, -kInf, 999, 999, 999},
    };
    for (const ClampCase& c : cases) {
        update(c.start, c.end, c.loop);
        EXPECT_NEAR(m->startPoint, c.startPoint, 1e-3) << c.start << " " << c.end << " " << c.loop;
        EXPECT_NEAR(m->loopPoint, c.loopPoint, 1e-3) << c.start << " " << c.end << " " << c.loop;
        EXPECT_NEAR(m->endPoint, c.endPoint, 1e-3) << c.start << " " << c.end << " " << c.loop;
    }
}

// Points become frames by truncation toward zero, defined for every value:
// NaN is frame 0 and everything beyond the range saturates, right at its
// edges too.
TEST(PointFrames, TruncateTowardZeroSaturatingAndNaNAtZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        int32_t frame;
    } cases[] = {
        {0.0, 0}, {-0.0, 0}, {0.99, 0}, {-0.99, 0}, {1.5, 1}, {-1.5, -1}, {12345.75, 12345}, {4.9e-324, 0},
        {2147483646.5, 2147483646}, {2147483647.0, INT32_MAX}, {2147483647.9, INT32_MAX},
        {2147483648.0, INT32_MAX}, {1e300, INT32_MAX}, {inf, INT32_MAX},
        {-2147483647.5, -2147483647}, {-2147483648.0, INT32_MIN}, {-2147483648.9, INT32_MIN},
        {-2147483649.0, INT32_MIN}, {-1e300, INT32_MIN}, {-inf, INT32_MIN}, {nan, 0}, {-nan, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(truncateToInt32(c.x), c.frame) << c.x;
}

// Rising zero crossings at 10 and 50 (the first non-negative frames after
// negative ones), falling ones at 30 and 70.
std::vector<float> twoRises() {
    std::vector<float> v(100);
    for (int i = 0; i < 100; ++i) v[static_cast<size_t>(i)] = (i < 10 || (i >= 30 && i < 50) || i >= 70) ? -0.5f : 0.5f;
    return v;
}

TEST_F(Region, RestartSnapsPointsOntoRisingZeroCrossings) {
    left(twoRises());
    m->retriggerPending = 1;
    update(0.0f, 0.6f, 0.25f);  // asks for 0, 25.25 and 59.6
    EXPECT_DOUBLE_EQ(m->endPoint, 50.0) << "first non-negative frame of the rise";
    EXPECT_DOUBLE_EQ(m->startPoint, 9.0) << "last non-positive frame before a rise";
    EXPECT_DOUBLE_EQ(m->loopPoint, 49.0);
    EXPECT_EQ(m->endPointFrame, 50);
    EXPECT_EQ(m->loopPointFrame, 49);
}

TEST_F(Region, FindZeroXSnapsOnlyWhenLoopOrEndChange) {
    left(twoRises());
    m->pinFindZeroX = 1;
    update(0.0f, 0.6f, 0.25f);
    EXPECT_DOUBLE_EQ(m->endPoint, 50.0);
    m->pinFindZeroX = 0;
    update(0.0f, 0.6f, 0.3f);
    EXPECT_NEAR(m->loopPoint, 30.3, 1e-4) << "Off: no snap";
    m->pinFindZeroX = 1;
    update(0.0f, 0.6f, 0.3f);
    EXPECT_NEAR(m->endPoint, 59.6, 1e-4) << "On, nothing changed: no snap";
    update(0.1f, 0.6f, 0.3f);
    EXPECT_NEAR(m->startPoint, 10.1, 1e-4) << "a changed start alone does not snap";
}

TEST_F(Region, SnapWithoutCrossingsStopsAtItsBounds) {
    // Negative from the requested end down to frame 0: the end goes to 0,
    // start and loop points stay beyond it.
    left(std::vector<float>(100, -0.25f));
    m->retriggerPending = 1;
    update(0.3f, 0.99f, 0.5f);  // asks for 98.99
    EXPECT_DOUBLE_EQ(m->endPoint, 0.0);
    EXPECT_DOUBLE_EQ(m->startPoint, 30.0);
    EXPECT_DOUBLE_EQ(m->loopPoint, 50.0);

    // All positive or all zero: the region collapses onto frame 1.
    for (float value : {0.25f, 0.0f}) {
        left(std::vector<float>(100, value));
        for (size_t i = 100; i < 120; ++i) m->leftBuffer[i] = value;
        m->heldBuffers->leftWritten(100, 120);
        update(0.0f, 1.0f, 0.0f);
        EXPECT_DOUBLE_EQ(m->endPoint, 1.0) << value;
        EXPECT_DOUBLE_EQ(m->startPoint, 1.0) << value;
        EXPECT_DOUBLE_EQ(m->loopPoint, 1.0) << value;
    }
}

TEST_F(Region, ReadPosJumpsOnceAndIsAbsorbedByARestart) {
    m->setSampleLength(40000);
    m->lastReadPosPin = 0.5f;
    m->readPosition = 123.0;
    m->playbackRate = 1.0f;
    m->updatePoints(0.0f, 1.0f, 0.2f, 0.25f, 0.0f);
    EXPECT_DOUBLE_EQ(m->readPosition, 10000.0) << "(end - start) x Read Pos, instead of moving";
    m->updatePoints(0.0f, 1.0f, 0.2f, 0.25f, 0.0f);
    EXPECT_DOUBLE_EQ(m->readPosition, 10001.0) << "held: moves on";

    m->updatePoints(0.0f, 1.0f, 0.2f, kInf, 0.0f);
    EXPECT_DOUBLE_EQ(m->readPosition, 0.0) << "an infinite Read Pos jumps like 0 volts";

    m->retriggerPending = 1;
    m->readPosition = 77.0;
    m->updatePoints(0.0f, 1.0f, 0.2f, 0.75f, 0.0f);
    EXPECT_DOUBLE_EQ(m->readPosition, 77.0) << "a restart places the playhead itself";
}

TEST_F(Region, CrossfadeLengths) {
    m->setSampleLength(999);
    update(0.0f, 1.0f, 0.999f, 0.2f);  // start 0, loop 999
    EXPECT_EQ(m->crossfadeActive, 1);
    EXPECT_NEAR(m->crossfadeLength, 200.0, 0.01);
    EXPECT_DOUBLE_EQ(m->forwardFadeStart, m->endPoint - m->crossfadeLength);
    EXPECT_DOUBLE_EQ(m->reverseFadeEnd, m->loopPoint + m->crossfadeLength);

    m->pinCrossfadeMode = 1;
    m->setSampleLength(80000);
    update(0.0f, 1.0f, 0.5f, 500.0f);
    EXPECT_DOUBLE_EQ(m->crossfadeLength, 500.0);
    EXPECT_DOUBLE_EQ(m->crossfadeSlope, 1.0 / 500.0);
    update(0.0f, 1.0f, 0.5f, 90000.0f);
    EXPECT_DOUBLE_EQ(m->crossfadeLength, 80000.0) << "at most the length";
    EXPECT_DOUBLE_EQ(m->forwardFadeStart, 0.0);
    EXPECT_DOUBLE_EQ(m->reverseFadeEnd, 80000.0);

    for (float off : {0.0f, kNaN}) {
        update(0.0f, 1.0f, 0.5f, off);
        EXPECT_EQ(m->crossfadeActive, 0) << off;
        EXPECT_DOUBLE_EQ(m->crossfadeSlope, 1.0);
        EXPECT_DOUBLE_EQ(m->forwardFadeStart, m->endPoint);
    }
}

// Left channel = frame number, a loop 1000..2000 with a 100-frame crossfade.
struct Seam : Region {
    void SetUp() override {
        Region::SetUp();
        for (int i = 0; i < 2100; ++i) m->leftBuffer[i] = static_cast<float>(i);
        m->heldBuffers->leftWritten(0, 2100);
        m->setSampleLength(2000);
        m->pinLoop = SamplerModule::LoopOn;
        m->startPoint = 0.0;
        m->loopPoint = 1000.0;
        m->endPoint = 2000.0;
        m->crossfadeActive = 1;
        m->crossfadeLength = 100.0;
        m->crossfadeSlope = 0.01;
        m->forwardFadeStart = 1900.0;
        m->reverseFadeEnd = 1100.0;
    }
    double at(double position, float rate, int32_t wrap = SamplerModule::NotWrapped) {
        m->readPosition = position;
        m->playbackRate = rate;
        m->wrapState = wrap;
        m->readMono();
        return m->outLeft;
    }
};

TEST_F(Seam, ForwardBlendFadesInWhatLiesBeforeTheLoopPoint) {
    EXPECT_DOUBLE_EQ(at(1900.0, 1.0f), 1900.0);
    EXPECT_DOUBLE_EQ(at(1950.0, 1.0f), 1450.0);  // half of 1950, half of 950
    EXPECT_DOUBLE_EQ(at(1999.0, 1.0f), 1009.0);
    EXPECT_DOUBLE_EQ(at(1950.0, -1.0f), 1950.0) << "forward blend only when playing forwards";
}

TEST_F(Seam, BlendWeightStaysWithinZeroAndOne) {
    // Overshooting the end point by 3 before the wrap: weight 1.03, taken as 1.
    EXPECT_DOUBLE_EQ(at(2003.0, 4.0f), 1003.0) << "the source frame alone";
    // A negative fade length (a negative Crossfade) gives negative weights:
    // no blend at all.
    m->crossfadeLength = -100.0;
    m->crossfadeSlope = -0.01;
    m->forwardFadeStart = 2100.0 - 50.0;
    EXPECT_DOUBLE_EQ(at(2075.0, 1.0f), 2075.0);
}

TEST_F(Seam, BackwardBlendMirrorsAboutTheSeamOnceWrapped) {
    EXPECT_DOUBLE_EQ(at(1050.0, -1.0f, SamplerModule::Wrapped), 1500.0);
    EXPECT_DOUBLE_EQ(at(1000.0, -1.0f, SamplerModule::Wrapped), 2000.0) << "the end point's frame";
    EXPECT_DOUBLE_EQ(at(1050.0, -1.0f, SamplerModule::NotWrapped), 1050.0);
}

TEST_F(Seam, OnlyLoopOnBlends) {
    for (int32_t mode : {SamplerModule::LoopOff, SamplerModule::LoopAlternating}) {
        m->pinLoop = mode;
        EXPECT_DOUBLE_EQ(at(1950.0, 1.0f), 1950.0) << mode;
    }
}

}  // namespace
