/*
 * Turns the description of one plug-in into a text table or a JSON object and prints it. runInfo
 * finds the file, loads it, has a PluginRig describe it and passes that description to infoText or
 * infoJson. Both take direction, datatype and flag names from the same functions and parse list
 * texts with the same parser. The table folds a list and its default into readable cells, while
 * the JSON keeps the raw text beside the parsed meaning.
 */
#include "cli/InfoCommand.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include "ListText.h"
#include "PluginLibrary.h"
#include "cli/Output.h"
#include "cli/PluginLookup.h"
#include "render/CrashReport.h"

namespace plughost {

using tamsorel::InterfaceGeneration;

namespace {

std::string hex(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<uint32_t>(v));
  return buf;
}

// The hex number already shows the whole value, so bits without a name are left out of the list
// after it. For the second generation 0x108 gives "0x108 repeat-last,private".
std::string flagsText(InterfaceGeneration g, int32_t flags) {
  if (flags == 0) return "0";
  std::string text = hex(flags);
  std::string names;
  for (const std::string& n : pinFlagNames(g, flags))
    if (n.compare(0, 2, "0x") != 0) names += (names.empty() ? "" : ",") + n;
  return names.empty() ? text : text + " " + names;
}

// Module flags have no names the host knows: shown as their bits.
std::string moduleFlagsText(int32_t flags) {
  std::string bits;
  // The unsigned bit becomes 0 once it is shifted past bit 31, which ends the loop after all 32
  // bits.
  for (uint32_t bit = 1; bit != 0; bit <<= 1)
    if (static_cast<uint32_t>(flags) & bit) bits += (bits.empty() ? "" : " + ") + hex(static_cast<int32_t>(bit));
  // A single bit, or none, is not spelled out a second time: 4 gives "0x4", while 5 gives "0x5 =
  // 0x1 + 0x4".
  return bits.empty() || bits == hex(flags) ? hex(flags) : hex(flags) + " = " + bits;
}

// Ranges pass this test too, so callers still have to look at isRange. "{AUTO}" is kept out
// because it is a marker for the host and not a list to parse.
bool isItemList(const PinDescription& p) { return p.datatype == PIN_LIST && p.hasList && p.listText != "{AUTO}"; }

// A list pin's items as "0 Off, 1 On", a range as "0 to 7", the chooser's
// host-filled list in words; other pins' extra text as it stands (a file
// pin's extension, a signal pin's range text).
std::string listCell(const PinDescription& p) {
  if (!p.hasList) return "-";
  if (p.datatype == PIN_LIST && p.listText == "{AUTO}") return "filled by the host ({AUTO})";
  // 0x10 is the bit that pinFlagNames lists as "filename". A list text of "wav" is then shown as
  // ".wav files".
  if (p.datatype == PIN_TEXT && (p.flags & 0x10) != 0) return "." + p.listText + " files";
  if (!isItemList(p)) return "\"" + p.listText + "\"";
  const tamsorel::ListText list = tamsorel::parseListText(p.listText);
  if (list.isRange) return std::to_string(list.rangeMin) + " to " + std::to_string(list.rangeMax);
  std::string items;
  for (const tamsorel::ListItem& item : list.items) items += (items.empty() ? "" : ", ") + std::to_string(item.value) + " " + item.name;
  return items;
}

// A default as the pin takes it: a list item by number and name, a signal
// in volts.
std::string defaultCell(const PinDescription& p) {
  if (!p.hasDefault) return "-";
  if (isItemList(p)) {
    int32_t value;
    const tamsorel::ListText list = tamsorel::parseListText(p.listText);
    // With the items "Off,On" a default of "1" is shown as 1 "On". A default that is no number,
    // matches no item or belongs to a range falls through to the plain text at the end.
    if (tamsorel::parseListNumber(p.defaultText, value) && !list.isRange) {
      const std::string name = list.nameOf(value);
      if (!name.empty()) return std::to_string(value) + " \"" + name + "\"";
    }
  }
  if (p.datatype == PIN_SAMPLE) return p.defaultText + " V";
  if (p.datatype == PIN_TEXT) return "\"" + p.defaultText + "\"";
  return p.defaultText;
}

// What the exports say about the generation.
std::string generationLine(const PluginDescription& d) {
  std::string exports;
  for (const std::string& e : d.exports) exports += (exports.empty() ? "" : " and ") + e;
  return std::string(tamsorel::generationName(d.generation)) + " generation (exports " + exports + ")";
}

}  // namespace

const char* directionName(PinDirection direction) {
  switch (direction) {
    case PinDirection::In: return "in";
    case PinDirection::Out: return "out";
    case PinDirection::Parameter: return "parameter";
  }
  return "?";
}

std::string datatypeName(int32_t datatype) {
  switch (datatype) {
    case PIN_LIST: return "list";
    case PIN_TEXT: return "text";
    case PIN_MIDI: return "midi";
    case PIN_BOOL: return "bool";
    case PIN_SAMPLE: return "signal";
    case PIN_FLOAT: return "float";
  }
  return "type " + std::to_string(datatype);
}

// Named bits come first, in table order, and each is cleared from rest as it is taken, so the
// final loop adds only the bits left over, in hex. The same flags read differently by generation:
// 0x18 gives "repeat-last", "filename" for the first and "repeat-last", "0x10" for the second.
std::vector<std::string> pinFlagNames(InterfaceGeneration generation, int32_t flags) {
  struct Named {
    int32_t bit;
    const char* name;
  };
  static const Named first[] = {{0x8, "repeat-last"}, {0x10, "filename"}};
  static const Named second[] = {{0x8, "repeat-last"},        {0x100, "private"},
                                 {0x400, "ui-communication"}, {0x8000, "ui-with-pin"},
                                 {0x10000, "patch-store"}};
  std::vector<std::string> names;
  uint32_t rest = static_cast<uint32_t>(flags);
  auto take = [&](const Named* table, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (rest & static_cast<uint32_t>(table[i].bit)) {
        names.push_back(table[i].name);
        rest &= ~static_cast<uint32_t>(table[i].bit);
      }
    }
  };
  if (generation == InterfaceGeneration::First) take(first, 2);
  else take(second, 5);
  for (uint32_t bit = 1; bit != 0; bit <<= 1)
    if (rest & bit) names.push_back(hex(static_cast<int32_t>(bit)));
  return names;
}

std::string infoText(const PluginDescription& d) {
  std::ostringstream out;
  out << "file:       " << d.path << "\n";
  out << "interface:  " << generationLine(d) << "\n";
  if (d.hasIdentity) {
    out << "name:       " << d.name << "\n";
    out << "id:         " << d.id << "\n";
    out << "flags:      " << moduleFlagsText(d.flags) << "\n";
    out << "about:      ";
    std::istringstream about(d.about);
    std::string line;
    bool first = true;
    while (std::getline(about, line)) {
      // getline splits at "\n" only, so text with Windows line ends would leave a carriage return
      // in the output.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The first line follows the label; later ones are indented by the label's twelve columns to
      // line up under it.
      out << (first ? "" : "            ") << line << "\n";
      first = false;
    }
    // An empty text never enters the loop, so the label's line still has to be ended.
    if (first) out << "\n";
  } else {
    out << "identity:   (the plug-in describes no identity)\n";
  }

  const auto& pins = d.pins.described;
  out << "\npins (" << pins.size() << "):\n";
  // The headings are an ordinary row, so they count towards the column widths, and rows[0] exists
  // even for a plug-in without pins.
  std::vector<std::vector<std::string>> rows = {{"#", "name", "direction", "type", "default", "list or range", "flags"}};
  for (const PinDescription& p : pins) {
    rows.push_back({std::to_string(p.index), "\"" + p.name + "\"", directionName(p.direction), datatypeName(p.datatype),
                    defaultCell(p), listCell(p), flagsText(d.generation, p.flags)});
  }
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  for (const auto& row : rows) {
    std::string line = "  ";
    for (size_t c = 0; c < row.size(); ++c) {
      std::string cell = row[c];
      if (c == 0) cell = std::string(width[c] - cell.size(), ' ') + cell;  // numbers to the right
      else if (c + 1 < row.size()) cell += std::string(width[c] - cell.size(), ' ');
      line += cell + (c + 1 < row.size() ? "  " : "");
    }
    out << line << "\n";
  }
  // The empty check also guards pins.back(), which needs at least one pin.
  if (d.pins.lastRepeats && !pins.empty())
    out << "\nThe last pin repeats: a host may give an instance any number of further \"" << pins.back().name
        << "\" pins (a session sets how many with \"repeat\").\n";
  return out.str();
}

// The ordered type writes keys in the order they are set here. Identity keys are present even when
// the plug-in gives none, as null, so a reader can tell "not described" from an empty text.
nlohmann::ordered_json infoJson(const PluginDescription& d) {
  nlohmann::ordered_json j;
  j["file"] = d.path;
  j["generation"] = tamsorel::generationName(d.generation);
  j["exports"] = d.exports;
  if (d.hasIdentity) {
    j["name"] = d.name;
    j["id"] = d.id;
    j["about"] = d.about;
    j["flags"] = d.flags;
  } else {
    j["name"] = nullptr;
    j["id"] = nullptr;
    j["about"] = nullptr;
    j["flags"] = nullptr;
  }
  j["last_pin_repeats"] = d.pins.lastRepeats;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PinDescription& p : d.pins.described) {
    nlohmann::ordered_json pin;
    pin["index"] = p.index;
    pin["name"] = p.name;
    pin["direction"] = directionName(p.direction);
    pin["datatype"] = datatypeName(p.datatype);
    pin["default"] = p.hasDefault ? nlohmann::ordered_json(p.defaultText) : nlohmann::ordered_json(nullptr);
    // The raw text, and for list pins what it means: items with their
    // numbers, or the range, and the default's item.
    pin["list_text"] = p.hasList ? nlohmann::ordered_json(p.listText) : nlohmann::ordered_json(nullptr);
    // A list pin carries either "list" or "range", and "list_from_host" tells a list the host
    // fills from one that is simply empty. Other pins have only the raw "list_text".
    if (p.datatype == PIN_LIST && p.hasList && p.listText == "{AUTO}") {
      pin["list"] = nlohmann::ordered_json::array();  // the host fills it
      pin["list_from_host"] = true;
    } else if (isItemList(p)) {
      const tamsorel::ListText list = tamsorel::parseListText(p.listText);
      if (list.isRange) {
        pin["range"] = {{"min", list.rangeMin}, {"max", list.rangeMax}};
      } else {
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        for (const tamsorel::ListItem& item : list.items) items.push_back({{"name", item.name}, {"value", item.value}});
        pin["list"] = items;
      }
      int32_t value;
      // Ranges come through here as well, and nameOf answers the number itself when it lies
      // inside. For "range:0,7" a default of "3" gives default_value 3 and default_item "3", while
      // "9" gives the value alone.
      if (p.hasDefault && tamsorel::parseListNumber(p.defaultText, value)) {
        pin["default_value"] = value;
        const std::string name = list.nameOf(value);
        if (!name.empty()) pin["default_item"] = name;
      }
    }
    pin["flags"] = p.flags;
    pin["flag_names"] = pinFlagNames(d.generation, p.flags);
    list.push_back(pin);
  }
  j["pins"] = list;
  return j;
}

// The order matters. Crash reporting is installed before the library is loaded, because loading a
// file can already run code in it. The rig is declared after the library, so it is destroyed
// first, while the plug-in's code is still in memory.
int runInfo(const std::string& ref, bool json, const std::vector<std::string>& pluginDirs) {
  std::string path, error;
  if (!findPlugin(ref, ".", pluginDirs, path, error)) return fail("plughost: " + error);
  installCrashReport(path, CrashStyle::Line);
  tamsorel::PluginLibrary library;
  if (!library.load(path)) return fail("plughost: " + library.error());
  std::unique_ptr<PluginRig> rig = PluginRig::make(library, error);
  if (!rig) return fail("plughost: " + path + ": " + error);
  if (json) {
    // Plug-in texts need not be valid UTF-8. With the replace handler bad bytes become the
    // replacement character, where the default handler would throw.
    printLine(infoJson(rig->description()).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } else {
    std::fputs(infoText(rig->description()).c_str(), stdout);
  }
  return 0;
}

}  // namespace plughost
