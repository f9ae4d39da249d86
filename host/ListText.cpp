/*
 * Turns text into either an inclusive integer range or an ordered list of named values, then looks
 * up values by name and names by value. A "range:" prefix picks the form, and the lookups branch
 * on the isRange flag set then. List parts are split at commas, and an item without its own number
 * continues from the item before it.
 */
#include "ListText.h"

#include <cstdint>
#include <limits>

namespace tamsorel {

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    if (comma == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

// Holds at the largest int32_t, where adding one would be signed overflow; further unnumbered
// items then share that value.
int32_t nextValue(int32_t value) {
  return value == std::numeric_limits<int32_t>::max() ? value : value + 1;
}

}  // namespace

// Writes value only on success, so a caller's earlier value survives a failed parse.
bool parseListNumber(const std::string& text, int32_t& value) {
  const std::string t = trimmed(text);
  if (t.empty()) return false;
  std::string::size_type i = 0;
  bool negative = false;
  if (t[0] == '-' || t[0] == '+') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) return false;
  int64_t magnitude = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    magnitude = magnitude * 10 + (t[i] - '0');
    // Checked after each digit, so a long run of digits cannot overflow the int64_t. The limit
    // still lets 2147483648 through, which is needed for the lowest int32_t.
    if (magnitude > int64_t{1} << 32) return false;
  }
  const int64_t result = negative ? -magnitude : magnitude;
  if (result < std::numeric_limits<int32_t>::min() || result > std::numeric_limits<int32_t>::max())
    return false;
  value = static_cast<int32_t>(result);
  return true;
}

ListText parseListText(const std::string& text) {
  ListText list;
  if (text.compare(0, 6, "range:") == 0) {
    list.isRange = true;
    const auto parts = splitCommas(text.substr(6));
    int32_t low = 0;
    int32_t high = 0;
    if (parts.size() == 2 && parseListNumber(parts[0], low) && parseListNumber(parts[1], high)) {
      list.rangeMin = low < high ? low : high;
      list.rangeMax = low < high ? high : low;
    }
    return list;
  }
  if (trimmed(text).empty()) return list;

  int32_t value = 0;
  bool first = true;
  for (const std::string& part : splitCommas(text)) {
    ListItem item;
    // The last '=' counts, so "a=b=3" is the name "a=b" with value 3. Without a number after it,
    // the whole part is the name.
    const auto equals = part.rfind('=');
    int32_t given = 0;
    if (equals != std::string::npos && parseListNumber(part.substr(equals + 1), given)) {
      item.name = trimmed(part.substr(0, equals));
      value = given;
    } else {
      item.name = trimmed(part);
      // "a,b=5,c" gives 0, 5 and 6.
      if (!first) value = nextValue(value);
    }
    item.value = value;
    list.items.push_back(item);
    first = false;
  }
  return list;
}

bool ListText::valueOf(const std::string& name, int32_t& value) const {
  if (isRange) {
    int32_t number = 0;
    if (!parseListNumber(name, number) || number < rangeMin || number > rangeMax) return false;
    value = number;
    return true;
  }
  const std::string wanted = trimmed(name);
  for (const ListItem& item : items) {
    if (item.name == wanted) {
      value = item.value;
      return true;
    }
  }
  return false;
}

bool ListText::contains(int32_t value) const {
  if (isRange) return value >= rangeMin && value <= rangeMax;
  for (const ListItem& item : items) {
    if (item.value == value) return true;
  }
  return false;
}

std::string ListText::nameOf(int32_t value) const {
  if (isRange) return contains(value) ? std::to_string(value) : std::string();
  // With duplicate values the earliest item wins: "a=1,b=1" gives "a" for 1.
  for (const ListItem& item : items) {
    if (item.value == value) return item.name;
  }
  return std::string();
}

}  // namespace tamsorel
