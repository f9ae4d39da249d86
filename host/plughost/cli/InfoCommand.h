// "plughost info": a plug-in's interface generation, identity and pins, as a
// table for people or as JSON for programs.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/PluginRig.h"

namespace plughost {

// Runs "plughost info" on a plug-in named on the command line; answers the
// exit status.
int runInfo(const std::string& ref, bool json, const std::vector<std::string>& pluginDirs);

std::string infoText(const PluginDescription& d);
nlohmann::ordered_json infoJson(const PluginDescription& d);

// "in", "out" or "parameter"; "list", "text", "midi", "bool", "signal",
// "float" (or "type N").
const char* directionName(PinDirection direction);
std::string datatypeName(int32_t datatype);
// Names of the flag bits the generation gives a meaning to, others in hex:
// "repeat-last", "filename", "0x200".
std::vector<std::string> pinFlagNames(tamsorel::InterfaceGeneration generation, int32_t flags);

}  // namespace plughost
