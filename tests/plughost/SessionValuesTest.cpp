// How a session writes times and voltages.
#include <gtest/gtest.h>

#include "session/SessionParser.h"

using namespace plughost;

TEST(SessionValues, Times) {
  const Location at{"t.session", 3};
  const struct {
    const char* text;
    // A number with a unit is multiplied by this rate, 1.5 s * 44100 = 66150, and one without a
    // unit is a frame count. Fractions of a frame are dropped: 0.00001 s is 0.441 frames and gives
    // 0.
    int32_t rate;
    int64_t frames;
  } good[] = {{"0", 44100, 0},        {"1000", 44100, 1000}, {"1.5s", 44100, 66150}, {"250ms", 44100, 11025},
              {"0.5ms", 48000, 24},  {"1s", 8000, 8000},    {"0.00001s", 44100, 0}, {"2.5e-1s", 44100, 11025}};
  for (const auto& c : good) EXPECT_EQ(parseTime({c.text, false}, c.rate, at), c.frames) << c.text;
  // "1.5" has no unit and is no whole frame count. "1e12s" would be 4.41e16 frames, refused
  // although 64 bits could hold it.
  for (const char* bad : {"1.5", "-1s", "fast", "1x", "s", "", "1e12s", "nans"}) {
    try {
      parseTime({bad, false}, 44100, at);
      ADD_FAILURE() << bad << " was taken";
    } catch (const SessionError& e) {
      EXPECT_EQ(e.at.line, 3) << bad;
      EXPECT_FALSE(e.message.empty());
    }
  }
  EXPECT_THROW(parseTime({"100", true}, 44100, at), SessionError) << "a quoted text is no time";
}

TEST(SessionValues, VoltsAreTenthsOfFullScale) {
  const Location at{"v.session", 1};
  const struct {
    const char* text;
    float value;
  } good[] = {{"5V", 0.5f}, {"5", 0.5f}, {"-2.5v", -0.25f}, {"10V", 1.0f}, {"0", 0.0f}, {"12V", 1.2f}};
  // Ten volts are 1.0. The unit may be missing or in either case, and 12 V gives 1.2 because
  // nothing is clamped.
  for (const auto& c : good) EXPECT_EQ(parseVolts({c.text, false}, at), c.value) << c.text;
  for (const char* bad : {"V", "five", "5VV", "inf", "nanV"}) EXPECT_THROW(parseVolts({bad, false}, at), SessionError) << bad;
}

TEST(SessionValues, TokensQuotesAndComments) {
  const auto lines = tokenizeSession("plugin TamsorelII # the sampler\n\n  at 0 set \"File Name\" \"a \\\"b\\\".wav\"\r\n#only\n", "x");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].number, 1);
  ASSERT_EQ(lines[0].tokens.size(), 2u);
  EXPECT_EQ(lines[1].number, 3);
  ASSERT_EQ(lines[1].tokens.size(), 5u);
  EXPECT_EQ(lines[1].tokens[3].text, "File Name");
  EXPECT_TRUE(lines[1].tokens[3].quoted);
  EXPECT_EQ(lines[1].tokens[4].text, "a \"b\".wav");
  EXPECT_THROW(tokenizeSession("at 0 set \"File Name\n", "x"), SessionError);
}

TEST(SessionValues, PinNumbersAndByteOrderMark) {
  const auto lines = tokenizeSession("\xEF\xBB\xBFplugin x\nat 0 set #5 1V # a comment #6\nat 0 set Gate 1V #7\n", "x");
  ASSERT_EQ(lines.size(), 3u);
  // The three bytes of the byte order mark must go, or they would stick to the first keyword.
  EXPECT_EQ(lines[0].tokens[0].text, "plugin");
  // A hash followed by a space opens the comment, which swallows #6 as well.
  ASSERT_EQ(lines[1].tokens.size(), 5u) << "#5 is a pin, the rest a comment";
  EXPECT_EQ(lines[1].tokens[3].text, "#5");
  ASSERT_EQ(lines[2].tokens.size(), 6u) << "#7 after the value is a pin number, not a comment";
  EXPECT_EQ(lines[2].tokens[5].text, "#7");
}

TEST(SessionValues, HeaderMistakes) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"voices 3 open 0,1,2,", "the open order is a list of voice numbers"},
      {"voices 3 open ,0,1,2", "the open order is a list of voice numbers"},
      {"voices 3 open 0,1", "the open order must name every voice once"},
      {"\"length\" 1s", "the keyword \"length\" is written without quotes"},
  };
  for (const auto& c : cases) {
    Session s;
    try {
      SessionParser("h.session", std::string("plugin x\nlength 1s\n") + c.text + "\n").parseHeader(s);
      ADD_FAILURE() << c.text << " was taken";
    } catch (const SessionError& e) {
      EXPECT_EQ(e.at.line, 3) << c.text;
      EXPECT_NE(e.message.find(c.message), std::string::npos) << c.text << ": " << e.message;
    }
  }
}

