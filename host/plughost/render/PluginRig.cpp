/*
 * Chooses the rig implementation by the interface generation the library reports, and hands on
 * whatever that factory answers, its error included.
 */
#include "render/PluginRig.h"

namespace plughost {

std::unique_ptr<PluginRig> makeSe1Rig(const tamsorel::PluginLibrary& library, std::string& error);
std::unique_ptr<PluginRig> makeSe2Rig(const tamsorel::PluginLibrary& library, std::string& error);

std::unique_ptr<PluginRig> PluginRig::make(const tamsorel::PluginLibrary& library, std::string& error) {
  switch (library.generation()) {
    case tamsorel::InterfaceGeneration::First: return makeSe1Rig(library, error);
    case tamsorel::InterfaceGeneration::Second: return makeSe2Rig(library, error);
    default: break;
  }
  // Reached only when the generation is neither First nor Second.
  error = library.path() + " exports neither main nor getModuleProperties/makeModule";
  return nullptr;
}

}  // namespace plughost
