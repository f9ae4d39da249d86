// The list text of a list pin: which item names a pin offers and which number
// each stands for.
//
//   "Off,On"                  Off = 0, On = 1 (the item's position)
//   "All=-1,1=0,2,3"          All = -1, "1" = 0, then "2" = 1, "3" = 2: an item
//                             without "=" counts on from the one before it
//   "range:0,7"               every whole number from 0 to 7, named by itself
//
// Item names are trimmed of the spaces around them ("Off, On").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamsorel {

struct ListItem {
  std::string name;
  int32_t value = 0;
};

struct ListText {
  bool isRange = false;  // a "range:" text; items stays empty
  int32_t rangeMin = 0;  // for ranges: the smallest allowed value
  int32_t rangeMax = 0;  // for ranges: the largest allowed value
  std::vector<ListItem> items;

  // The number an item name stands for. For a range, a number inside the
  // range names itself. False when nothing matches.
  bool valueOf(const std::string& name, int32_t& value) const;
  // True when some item (or the range) stands for this number.
  bool contains(int32_t value) const;
  // The first item standing for this number ("" when none); for a range, the
  // number itself when inside it.
  std::string nameOf(int32_t value) const;
};

// Never fails: an empty text gives no items; a "range:" text whose bounds do
// not read as numbers gives the range 0..0, and swapped bounds are put in
// order. Item numbers saturate at the 32-bit limits rather than wrap.
ListText parseListText(const std::string& text);

// Reads a whole decimal integer, optionally signed and surrounded by spaces.
// False for anything else (empty, trailing letters, out of 32-bit range).
bool parseListNumber(const std::string& text, int32_t& value);

}  // namespace tamsorel
