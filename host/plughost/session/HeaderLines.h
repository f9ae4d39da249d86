// The session header: one reader per keyword. The header is read before the
// plug-in is loaded, since it names the plug-in.
#pragma once

#include <string>
#include <vector>

#include "session/ParseHelpers.h"
#include "session/Session.h"

namespace plughost::parsing {

const std::vector<std::string>& headerKeywords();
// One header line; the cursor stands after its keyword `k`. "rate" is read
// before every other line (a length may be given in seconds), so it has its
// own reader and headerLine skips it.
void headerLine(const std::string& k, Cursor& c, Session& s);
void rateLine(Cursor& c, Session& s);

}  // namespace plughost::parsing
