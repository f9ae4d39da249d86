// The index of rising zero crossings against the plain frame-by-frame snaps:
// the same end, start and loop points for every query, over buffers made to
// trip it (crossings on run boundaries, NaN, negative zero, long stretches
// without a crossing) and while frames change one by one and in stretches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "SamplerRig.h"
#include "engine/CrossingIndex.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A channel with its index, built the way writers build it.
struct Channel {
    std::vector<float> frames;
    CrossingIndex index;

    explicit Channel(const std::vector<float>& values) : frames(values) {
        EXPECT_TRUE(index.allocate(static_cast<int32_t>(frames.size())));
        index.refresh(frames.data(), 0, static_cast<int32_t>(frames.size()));
    }
    int32_t size() const { return static_cast<int32_t>(frames.size()); }

    // Every answer the index gives equals the plain search's.
    void expectSame(int32_t e, int32_t from, int32_t end, const std::string& what) const {
        ASSERT_EQ(index.snapEnd(frames.data(), e), crossings::plainSnapEnd(frames.data(), size(), e))
            << what << ", end point from " << e;
        ASSERT_EQ(index.riseAfter(frames.data(), from, end),
                  crossings::plainRiseAfter(frames.data(), size(), from, end))
            << what << ", rise from " << from << " up to " << end;
    }
};

// Values a snap tells apart: both signs, both zeros, NaN, infinities, tiny ones.
float anyValue(std::mt19937& random) {
    static const float kValues[] = {-0.5f, -1e-38f, -0.0f, 0.0f, 1e-38f, 0.5f, kNaN, kInf, -kInf};
    return kValues[std::uniform_int_distribution<size_t>(0, std::size(kValues) - 1)(random)];
}

// Signs that stay put for a while, so crossings are rare and runs without one common.
std::vector<float> stretches(std::mt19937& random, int32_t frames, int32_t longest) {
    std::vector<float> values;
    while (static_cast<int32_t>(values.size()) < frames) {
        const float value = anyValue(random);
        const int32_t length = std::uniform_int_distribution<int32_t>(1, longest)(random);
        for (int32_t i = 0; i < length && static_cast<int32_t>(values.size()) < frames; ++i) values.push_back(value);
    }
    return values;
}

// Queries all over the channel, past its end and before its start.
void expectSameEverywhere(const Channel& channel, std::mt19937& random, const std::string& what, int32_t queries) {
    const int32_t n = channel.size();
    std::uniform_int_distribution<int32_t> anywhere(-3, n + 80);
    for (int32_t q = 0; q < queries; ++q) {
        const int32_t e = anywhere(random);
        const int32_t from = anywhere(random);
        const int32_t end = q % 3 == 0 ? e : anywhere(random);
        channel.expectSame(e, from, end, what);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(CrossingIndex, FindsWhatThePlainSearchFinds) {
    std::mt19937 random(14);
    std::vector<float> rise100(200000, 0.5f);  // the one crossing at frame 100 of a long DC take
    for (int32_t i = 0; i < 100; ++i) rise100[static_cast<size_t>(i)] = -0.5f;
    std::vector<float> rectified(5000);  // zero and above only: start rises everywhere, end rises nowhere
    for (size_t i = 0; i < rectified.size(); ++i) rectified[i] = std::max(0.0f, std::sin(static_cast<float>(i) * 0.3f));
    std::vector<float> onBoundaries(1000, -0.25f);  // rises straddling the runs' edges
    for (int32_t at : {62, 63, 64, 65, 127, 128, 191, 192, 193, 255, 256, 640}) {
        onBoundaries[static_cast<size_t>(at)] = 0.25f;
    }
    const struct {
        const char* what;
        std::vector<float> values;
    } cases[] = {
        {"silence", std::vector<float>(3000, 0.0f)},
        {"negative zeros", std::vector<float>(3000, -0.0f)},
        {"positive DC", std::vector<float>(3000, 0.5f)},
        {"negative DC", std::vector<float>(3000, -0.5f)},
        {"NaN", std::vector<float>(700, kNaN)},
        {"one rise at frame 100", rise100},
        {"half-wave rectified", rectified},
        {"rises on run boundaries", onBoundaries},
        {"short stretches", stretches(random, 4000, 3)},
        {"long stretches", stretches(random, 20000, 900)},
        {"tiny", {0.5f, -0.5f, 0.5f}},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        Channel channel(c.values);
        expectSameEverywhere(channel, random, c.what, 3000);
        if (HasFatalFailure()) return;
        // Every end point and start of a short channel, exhaustively.
        if (channel.size() <= 1000) {
            for (int32_t e = -1; e <= channel.size() + 2; ++e) channel.expectSame(e, e, channel.size() + 1, c.what);
        }
    }
}

TEST(CrossingIndex, FollowsFramesWrittenOneByOneAndInStretches) {
    std::mt19937 random(1414);
    Channel channel(stretches(random, 60000, 3000));  // long stretches: many runs hold no crossing
    std::uniform_int_distribution<int32_t> frame(0, channel.size() - 1);
    // The runs around frames [from, to) hold the counts of an index made
    // afresh: a count that is off shows in no snap until later changes take
    // it to 0 or from it.
    auto expectFreshCounts = [&channel](int32_t from, int32_t to, int32_t step) {
        const Channel fresh(channel.frames);
        for (int32_t run = std::max(0, (from >> 6) - 1); run <= std::min(channel.size() >> 6, (to >> 6) + 1); ++run) {
            for (int32_t kind : {0, 1}) {
                ASSERT_EQ(channel.index.runCount(kind, run), fresh.index.runCount(kind, run))
                    << "run " << run << ", kind " << kind << ", step " << step;
            }
        }
    };
    for (int32_t step = 0; step < 3000; ++step) {
        if (step % 4 == 0) {
            // A stretch, as a take or a load writes it: written first, then refreshed.
            // Ends on the edge of a run of the index half the time, starts on one
            // every eighth step.
            int32_t from = frame(random);
            int32_t to = std::min(channel.size(), from + std::uniform_int_distribution<int32_t>(1, 300)(random));
            if (step % 8 == 0 || step % 8 == 4) to = std::max(from + 1, to & ~63);
            if (step % 16 == 8 || step % 16 == 12) from = std::min(to - 1, (from + 63) & ~63);
            // Half of them as a take does it, with the pair at the stretch's end taken before.
            const bool withEdge = step % 8 >= 4;
            const CrossingIndex::Edge edge = channel.index.edgeBefore(channel.frames.data(), to);
            const float value = anyValue(random);
            for (int32_t i = from; i < to; ++i) {
                channel.frames[static_cast<size_t>(i)] = (i - from) % 5 == 0 ? anyValue(random) : value;
            }
            if (withEdge) {
                channel.index.refresh(channel.frames.data(), from, to, edge);
            } else {
                channel.index.refresh(channel.frames.data(), from, to);
            }
            expectFreshCounts(from, to, step);
            if (HasFatalFailure()) return;
            // The pairs that straddle the stretch's ends.
            for (int32_t e : {from - 1, from, from + 1, to - 1, to, to + 1}) {
                channel.expectSame(e, e - 1, channel.size(), "at a stretch's end, step " + std::to_string(step));
            }
        } else {
            const int32_t at = frame(random);
            channel.index.store(channel.frames.data(), at, anyValue(random));
            expectFreshCounts(at, at + 1, step);
            if (HasFatalFailure()) return;
            for (int32_t e : {at - 1, at, at + 1, at + 2}) {
                channel.expectSame(e, e - 1, channel.size(), "at a stored frame, step " + std::to_string(step));
            }
        }
        expectSameEverywhere(channel, random, "after step " + std::to_string(step), 20);
        if (HasFatalFailure()) return;
    }
}

// Through the voice, whose snaps remember their last answers: a Loop Point
// moving every frame with Find Zero X On, over a channel an overdub keeps
// changing, lands where the plain search says.
TEST(CrossingIndex, TheVoicesSnapsFollowTheRecording) {
    rig::SamplerRig host;
    SamplerModule* m = host.addOpen().module;
    std::mt19937 random(77);
    const std::vector<float> values = stretches(random, 30000, 400);
    for (size_t i = 0; i < values.size(); ++i) m->leftBuffer[i] = values[i];
    m->heldBuffers->leftWritten(0, static_cast<int32_t>(values.size()));
    m->setSampleLength(static_cast<int32_t>(values.size()));
    m->pinFindZeroX = 1;
    const int32_t frames = m->bufferFrames + kSpareFrames;
    std::uniform_int_distribution<int32_t> frame(0, 30000);
    float loop = 0.3f;
    for (int32_t step = 0; step < 4000; ++step) {
        loop += step % 700 < 350 ? 1e-4f : -1e-4f;
        if (step % 50 == 49) m->heldBuffers->crossings.store(m->leftBuffer, frame(random), anyValue(random));
        m->updatePoints(0.1f, 0.9f, loop, m->lastReadPosPin, 0.0f);
        const int32_t length = 30000;
        const int32_t e = crossings::plainSnapEnd(m->leftBuffer, frames, static_cast<int32_t>(0.9f * (length + 1.0) - 1.0));
        const double start = 0.1f * (length + 1.0);
        double wanted = loop * (length + 1.0);
        if (wanted < start) wanted = start;
        if (wanted > 0.9f * (length + 1.0) - 1.0) wanted = 0.9f * (length + 1.0) - 1.0;
        ASSERT_EQ(m->endPointFrame, e) << step;
        ASSERT_EQ(m->loopPointFrame, crossings::plainRiseAfter(m->leftBuffer, frames, static_cast<int32_t>(wanted), e))
            << step;
        ASSERT_DOUBLE_EQ(m->startPoint,
                         crossings::plainRiseAfter(m->leftBuffer, frames, static_cast<int32_t>(start), e))
            << step;
    }
}

}  // namespace
