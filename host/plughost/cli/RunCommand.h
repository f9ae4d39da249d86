// "plughost run SESSION": read the session, load its plug-in, render, print
// the summary. Answers the exit status.
#pragma once

#include <string>
#include <vector>

#include "render/Renderer.h"

namespace plughost {

int runSession(const std::string& file, const RunOptions& options, const std::vector<std::string>& pluginDirs);

}  // namespace plughost
