/*
 * Checks how list texts become named numbers or a number range. parseListText turns a text into a
 * ListText; the first two tests read its fields, the third queries it by name and by number, and
 * the last calls parseListNumber directly. The cases sit in tables of independent rows, and a
 * failing row prints the text that caused it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ListText.h"

using tamsorel::ListItem;
using tamsorel::ListText;
using tamsorel::parseListNumber;
using tamsorel::parseListText;

namespace {

// Puts names, numbers, order and item count into one string, so a single comparison checks them
// together. An item with an empty name shows up as "=1".
std::string describe(const ListText& list) {
  std::string out;
  for (const ListItem& item : list.items) {
    if (!out.empty()) out += ' ';
    out += item.name + "=" + std::to_string(item.value);
  }
  return out;
}

}  // namespace

// An item without a number takes the previous one plus one, starting at 0, so "a=5,b,c=2,d" gives
// 5, 6, 2, 3. Numbers may go down again.
TEST(ListText, ItemsAndTheirNumbers) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Off,On", "Off=0 On=1"},
      {"Off, On", "Off=0 On=1"},  // spaces around names are not part of them
      {"Off,On,Alternating", "Off=0 On=1 Alternating=2"},
      {"All=-1,1=0,2,3", "All=-1 1=0 2=1 3=2"},  // later items count on from the given number
      {"0,1/4=1,1/2=2,1=4,2=8,3=12,4=16", "0=0 1/4=1 1/2=2 1=4 2=8 3=12 4=16"},
      {"a=5,b,c=2,d", "a=5 b=6 c=2 d=3"},
      {"x=y,z", "x=y=0 z=1"},  // "=" not followed by a number is part of the name
      {"One", "One=0"},
      {"a,,b", "a=0 =1 b=2"},  // an empty item still takes its place
      {"big=2147483647,next", "big=2147483647 next=2147483647"},  // saturates, no wrap
      {"", ""},
  };
  for (const auto& c : cases) {
    const ListText list = parseListText(c.text);
    EXPECT_FALSE(list.isRange) << c.text;
    EXPECT_EQ(describe(list), c.expected) << c.text;
  }
}

TEST(ListText, Ranges) {
  const struct {
    const char* text;
    int32_t low, high;
  } cases[] = {
      {"range:0,7", 0, 7},
      {"range:-3, 12", -3, 12},
      {"range:7,0", 0, 7},   // swapped bounds are put in order
      {"range:x,4", 0, 0},   // unreadable bounds give an empty range
      {"range:5", 0, 0},
  };
  for (const auto& c : cases) {
    const ListText list = parseListText(c.text);
    EXPECT_TRUE(list.isRange) << c.text;
    // A range is described by its bounds alone and lists no items.
    EXPECT_TRUE(list.items.empty()) << c.text;
    EXPECT_EQ(list.rangeMin, c.low) << c.text;
    EXPECT_EQ(list.rangeMax, c.high) << c.text;
  }
}

TEST(ListText, LooksUpByNameAndByNumber) {
  const ListText delay = parseListText("0,1/4=1,1/2=2,1=4,2=8,3=12,4=16");
  // Starts at a number no item has, so a lookup that succeeds without writing the result fails the
  // next check.
  int32_t value = -99;
  EXPECT_TRUE(delay.valueOf("1/2", value));
  EXPECT_EQ(value, 2);
  EXPECT_TRUE(delay.valueOf("1", value));  // the item named "1", not item number 1
  EXPECT_EQ(value, 4);
  EXPECT_FALSE(delay.valueOf("5", value));
  EXPECT_TRUE(delay.contains(12));
  EXPECT_FALSE(delay.contains(3));
  EXPECT_EQ(delay.nameOf(16), "4");
  EXPECT_EQ(delay.nameOf(3), "");

  // A range has no item names, so its numbers are looked up by their decimal text. Both bounds
  // belong to it: 7 is found, 8 is not.
  const ListText range = parseListText("range:0,7");
  EXPECT_TRUE(range.valueOf("7", value));
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(range.valueOf("8", value));
  EXPECT_FALSE(range.valueOf("-1", value));
  EXPECT_FALSE(range.valueOf("three", value));
  EXPECT_EQ(range.nameOf(4), "4");
  EXPECT_EQ(range.nameOf(9), "");
}

// The whole text must be one number, with spaces and a sign allowed. A number past the 32-bit
// range is refused here, whereas counting on from an item saturates.
TEST(ListText, NumbersAreWholeAndInRange) {
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"4", true, 4},           {" -12 ", true, -12},       {"+3", true, 3},
      {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0}, {"99999999999999999999", false, 0},
      {"1.5", false, 0},        {"", false, 0},             {"-", false, 0},
      {"12ab", false, 0},
  };
  for (const auto& c : cases) {
    int32_t value = 0;
    EXPECT_EQ(parseListNumber(c.text, value), c.ok) << c.text;
    // After a refusal only the return value is checked; the output is left unspecified.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}
