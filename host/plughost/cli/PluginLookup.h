// How plughost finds a plug-in named on the command line or in a session.
#pragma once

#include <string>
#include <vector>

namespace plughost {

// A plug-in named by path (anything with a slash or a library extension) is
// taken relative to `base`; a bare name is looked up as NAME.so / NAME.dll in
// the --plugins folders, then in the build's plugins folder beside the
// executable's, then beside the executable. False with a one-line error
// when there is none.
bool findPlugin(const std::string& ref, const std::string& base, const std::vector<std::string>& dirs,
                std::string& path, std::string& error);

}  // namespace plughost
