/*
 * Checks that a plug-in file is loaded and its interface generation recognised from the symbols it
 * exports. Three tests offer files that must be refused and look at the error text and the
 * unloaded state; another loads real plug-ins, then tries a failed reload and a move. The binaries
 * are found through TAMSOREL_PLUGIN_DIR and HOST_TEST_PLAIN_LIBRARY, so they must exist before the
 * tests run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "PluginLibrary.h"

using tamsorel::InterfaceGeneration;
using tamsorel::PluginLibrary;
using tamsorel::pluginPath;

namespace {

// compare() clips the count to the text's length, so a text shorter than the prefix is simply
// unequal.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

TEST(PluginLibrary, MissingFileSaysWhichAndWhy) {
  const std::string path = pluginPath("/no/such/folder", "Nothing");
  PluginLibrary library;
  EXPECT_FALSE(library.load(path));
  EXPECT_TRUE(startsWith(library.error(), "cannot load " + path + ": ")) << library.error();
  // The reason's wording depends on the platform, so only its presence is checked.
  EXPECT_GT(library.error().size(), ("cannot load " + path + ": ").size()) << "no reason given";
  EXPECT_FALSE(library.isLoaded());
  EXPECT_EQ(library.generation(), InterfaceGeneration::None);
  EXPECT_EQ(library.symbol("main"), nullptr);
}

TEST(PluginLibrary, FileThatIsNoLibrary) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / pluginPath("", "tamsorel_host_not_a_plugin");
  {
    // The inner scope closes the stream, so the bytes are on disk before load() reads the file.
    std::ofstream out(file, std::ios::binary);
    out << "MZ but nothing a loader would take\n";
  }
  const std::string path = file.string();
  PluginLibrary library;
  EXPECT_FALSE(library.load(path));
  EXPECT_TRUE(startsWith(library.error(), "cannot load " + path + ": ")) << library.error();
  EXPECT_FALSE(library.isLoaded());
  // The checks above are EXPECTs, so a failed one still lets the test reach this removal.
  std::filesystem::remove(file);
}

TEST(PluginLibrary, LibraryWithoutTheExports) {
  // Exports getModuleProperties but not makeModule: half of the pair is no
  // plug-in either.
  const std::string path = HOST_TEST_PLAIN_LIBRARY;
  PluginLibrary library;
  EXPECT_FALSE(library.load(path));
  // The system can load this file; the export check turns it down, hence a message without "cannot
  // load".
  EXPECT_EQ(library.error(), path + " exports neither main nor getModuleProperties/makeModule");
  EXPECT_FALSE(library.isLoaded());
  EXPECT_EQ(library.generation(), InterfaceGeneration::None);
}

TEST(PluginLibrary, TellsTheGenerationByExports) {
  PluginLibrary sampler;
  ASSERT_TRUE(sampler.load(pluginPath(TAMSOREL_PLUGIN_DIR, "TamsorelII"))) << sampler.error();
  EXPECT_EQ(sampler.generation(), InterfaceGeneration::First);
  EXPECT_NE(sampler.symbol("main"), nullptr);
  EXPECT_EQ(sampler.symbol("makeModule"), nullptr);
  EXPECT_TRUE(sampler.error().empty());

  PluginLibrary chooser;
  ASSERT_TRUE(chooser.load(pluginPath(TAMSOREL_PLUGIN_DIR, "Module"))) << chooser.error();
  EXPECT_EQ(chooser.generation(), InterfaceGeneration::Second);
  EXPECT_NE(chooser.symbol("getModuleProperties"), nullptr);
  EXPECT_NE(chooser.symbol("makeModule"), nullptr);

  // A failed load leaves nothing of the earlier file behind.
  EXPECT_FALSE(sampler.load(pluginPath("/no/such/folder", "Nothing")));
  EXPECT_FALSE(sampler.isLoaded());
  EXPECT_EQ(sampler.symbol("main"), nullptr);

  // Moving hands the loaded file over.
  PluginLibrary moved(std::move(chooser));
  EXPECT_TRUE(moved.isLoaded());
  EXPECT_FALSE(chooser.isLoaded());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_NE(moved.symbol("makeModule"), nullptr);
}

TEST(PluginLibrary, PathsCarryThePlatformSuffix) {
#ifdef _WIN32
  const std::string suffix = ".dll";
#else
  const std::string suffix = ".so";
#endif
  // A separator is added only when the folder is not empty and does not already end in one; a
  // backslash counts as one on either platform.
  EXPECT_EQ(pluginPath("/a/b", "TamsorelII"), "/a/b/TamsorelII" + suffix);
  EXPECT_EQ(pluginPath("/a/b/", "TamsorelII"), "/a/b/TamsorelII" + suffix);
  EXPECT_EQ(pluginPath("C:\\plugins\\", "Module"), "C:\\plugins\\Module" + suffix);
  EXPECT_EQ(pluginPath("", "Module"), "Module" + suffix);
}
