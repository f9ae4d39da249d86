// What "plughost run" tells about a render: the report's figures, each
// warning and --strict, pictures of the run and of files, null tests against
// reference files, and watch mode re-rendering after a change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "PlughostRunner.h"
#include "files/MidiFile.h"
#include "files/WavCodec.h"
#include "report/Plot.h"

#ifdef PLUGHOST_HAVE_CAIRO
#include <cairo.h>
#include <expat.h>
#endif

using namespace plughost_test;
namespace fs = std::filesystem;

namespace {

// A report that cannot be parsed becomes a test failure that shows the output, and the caller gets
// an empty object instead of an exception. warningKinds then finds no warnings in it.
nlohmann::json parseReport(const Result& r) {
  try {
    return nlohmann::json::parse(r.out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not JSON: " << e.what() << "\n" << r.out;
    return nlohmann::json::object();
  }
}

// Keeps the order and the repeats of the report, so comparing with a list also fixes the order in
// which warnings appear. A report without "warnings" gives an empty list, while a warning without
// "kind" throws.
std::vector<std::string> warningKinds(const nlohmann::json& report) {
  std::vector<std::string> kinds;
  for (const auto& w : report.value("warnings", nlohmann::json::array())) kinds.push_back(w.at("kind"));
  return kinds;
}

// Float samples are needed here: NaN, infinity and values beyond 1.0 would not survive in an
// integer format. A failed ASSERT leaves only this helper, and the calling test goes on.
void writeFloatWav(const std::string& path, const std::vector<float>& samples, int32_t rate = 44100) {
  plughost::AudioData a;
  a.channels = 1;
  a.sampleRate = rate;
  a.samples = samples;
  std::string error;
  ASSERT_TRUE(plughost::writeWav(path, a, plughost::SampleFormat::Float32, error)) << error;
}

// The prefix is compared from the first column, so leading spaces belong to it. This is how the
// indented channel lines are told from the others.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : lines(text))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// 1000 frames of the Gate input, 1.5 (15 V) from frame 100 to 199.
const char* const CLIPPING_GATE = R"S(
plugin TamsorelII
length 1000
input Gate steps 0V 15V@100 0V@200
)S";

}  // namespace

// Renders a signal simple enough to work out each figure by hand, then checks the figures as JSON
// and as text.
TEST(PlughostReport, FiguresOfAKnownSignal) {
  Scratch scratch;
  const std::string session = scratch.write("figures.session", std::string(CLIPPING_GATE) + "output Gate to out/gate.wav\n");
  const Result json = runSession(scratch, session, {"--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json report = parseReport(json);
  ASSERT_EQ(report["outputs"].size(), 1u) << json.out;
  const nlohmann::json& ch = report["outputs"][0]["channels"][0];
  EXPECT_EQ(ch["pin"], "Gate");
  // 10 V is 1.0 in a file, so the 15 V step has a peak of 1.5.
  EXPECT_DOUBLE_EQ(ch["peak"].get<double>(), 1.5);
  // 20 * log10(1.5) is 3.52 dB above full scale.
  EXPECT_NEAR(ch["peakDb"].get<double>(), 3.52, 0.005);
  // 100 of the 1000 frames have the square 2.25 and the others 0, so the mean square is 0.225 and
  // the root about 0.474.
  EXPECT_NEAR(ch["rms"].get<double>(), std::sqrt(100 * 2.25 / 1000), 1e-9);
  // Counts the frames above full scale, here each frame of the step from 100 to 199.
  EXPECT_EQ(ch["beyondFullScale"], 100);
  EXPECT_EQ(ch["nan"], 0);
  EXPECT_EQ(ch["infinite"], 0);
  EXPECT_EQ(ch["firstSoundFrame"], 100);
  // The last frame that sounds, not the one after it; the step ends at 200.
  EXPECT_EQ(ch["lastSoundFrame"], 199);
  EXPECT_DOUBLE_EQ(ch["firstSound"].get<double>(), 100.0 / 44100);
  // The sampler resolves its default File Name; in an empty folder it finds nothing.
  ASSERT_EQ(report["resolvedFiles"].size(), 1u) << json.out;
  EXPECT_EQ(report["resolvedFiles"][0]["asked"], "Sample.wav");
  EXPECT_EQ(report["resolvedFiles"][0]["fromDefault"], true);
  EXPECT_EQ(report["resolvedFiles"][0]["existed"], false);
  EXPECT_GT(report["hostCalls"]["total"].get<int64_t>(), 0);
  // The default file name that finds nothing is listed under resolvedFiles but is no warning.
  // Compare the "missing" case in the next test, where the session itself names the file.
  EXPECT_EQ(warningKinds(report), std::vector<std::string>{"beyond-full-scale"});

  // The same figures as text, one line per channel under its file.
  const Result text = runSession(scratch, session);
  ASSERT_EQ(text.status, 0) << text.err;
  const auto channelLines = linesStartingWith(text.out, "  channel 0 \"Gate\": ");
  ASSERT_EQ(channelLines.size(), 1u) << text.out;
  EXPECT_NE(channelLines[0].find("peak +3.5 dBFS (1.5)"), std::string::npos) << channelLines[0];
  EXPECT_NE(channelLines[0].find("beyond full scale 100, NaN 0, infinite 0"), std::string::npos) << channelLines[0];
  // Both ends are frames divided by 44100: 100 gives 0.002268 s and 199 gives 0.004512 s.
  EXPECT_NE(channelLines[0].find("sound 0.002268s to 0.004512s"), std::string::npos) << channelLines[0];
}

// Runs each case twice: with --strict as JSON for status and kinds, and without it as text, where
// the same warnings leave the status at 0.
TEST(PlughostReport, EachWarningIsOneLineAndStrictFailsOnIt) {
  Scratch scratch;
  // One NaN and one infinity among ordinary samples, so that each of the two gets a warning of its
  // own.
  std::vector<float> bad(100, 0.1f);
  bad[5] = std::numeric_limits<float>::quiet_NaN();
  bad[7] = std::numeric_limits<float>::infinity();
  writeFloatWav(scratch.file("bad.wav"), bad);
  // The only input whose rate is 48000 Hz and not 44100 Hz, for the "input-rate" case.
  writeFloatWav(scratch.file("r48.wav"), std::vector<float>(100, 0.1f), 48000);
  const std::string gate = "plugin TamsorelII\nlength 1000\n";
  const std::string out = "output Gate to out/gate.wav\n";
  // The same 15 V step appears four times to show how the output decides. Without a format it is
  // kept and reported as beyond full scale, and in pcm16 it is clipped. With cv the high level is
  // accepted, but cv in pcm24 is clipped again and so still warned about. In "late" the render
  // covers frames 0 to 999, and a single warning is expected although the session has two settings
  // from frame 1000 on.
  const struct {
    const char* name;
    std::string session;
    std::vector<std::string> kinds;
  } cases[] = {
      {"clean", gate + "input Gate const 5V\n" + out, {}},
      {"clipping", std::string(CLIPPING_GATE) + "output Gate to out/gate.wav format pcm16\n", {"clipping"}},
      {"beyond", std::string(CLIPPING_GATE) + out, {"beyond-full-scale"}},
      {"a control signal", std::string(CLIPPING_GATE) + "output Gate to out/gate.wav cv\n", {}},
      {"a clipped control signal", std::string(CLIPPING_GATE) + "output Gate to out/gate.wav cv format pcm24\n", {"clipping"}},
      {"nonfinite", gate + "input Gate file bad.wav\n" + out, {"nan", "infinite"}},
      {"late", gate + "at 1000 set Gate 1V\nat 5000 set Gate 2V\n" + out, {"event-after-end"}},
      {"rate", gate + "input Gate file r48.wav\n" + out, {"input-rate"}},
      {"missing", gate + "at 0 set \"File Name\" \"nothere.wav\"\n" + out, {"missing-file"}},
      {"nothing", gate, {"no-outputs"}},
  };
  // All cases share one folder. Sample.wav may therefore be written only after this loop, because
  // the sampler's default file name would find it and add a warning to the cases above.
  for (const auto& c : cases) {
    const std::string session = scratch.write(std::string(c.name) + ".session", c.session);
    const Result json = runSession(scratch, session, {"--json", "--strict"});
    // --strict turns a warning into status 1, but the report is still printed in full, so the next
    // line can read it.
    EXPECT_EQ(json.status, c.kinds.empty() ? 0 : 1) << c.name << ": " << json.err;
    EXPECT_EQ(warningKinds(parseReport(json)), c.kinds) << c.name;
    const Result text = runSession(scratch, session);
    EXPECT_EQ(text.status, 0) << c.name << ": " << text.err;
    // One line for each kind, so the text and the JSON report agree in number.
    EXPECT_EQ(linesStartingWith(text.out, "warning: ").size(), c.kinds.size()) << c.name << ":\n" << text.out;
  }

  // A file left in the folder that the sampler's default File Name picks
  // up: the render changes, and the report says why.
  writeFloatWav(scratch.file("Sample.wav"), std::vector<float>(100, 0.1f));
  // A session without any warning in the "clean" sense: it sets no file name, so what is reported
  // comes from the file in the folder alone.
  const std::string session = scratch.write("default.session", gate + out);
  const Result r = runSession(scratch, session, {"--json", "--strict"});
  EXPECT_EQ(r.status, 1) << r.err;
  const nlohmann::json report = parseReport(r);
  EXPECT_EQ(warningKinds(report), std::vector<std::string>{"default-file-name"});
  ASSERT_EQ(report["resolvedFiles"].size(), 1u);
  // With the file in place, the entry that said false in the test above now says true.
  EXPECT_EQ(report["resolvedFiles"][0]["existed"], true);
  // Only the Linux build can tell reads.
#ifdef __linux__
  EXPECT_EQ(report["resolvedFiles"][0]["read"], true);
#else
  EXPECT_TRUE(report["resolvedFiles"][0]["read"].is_null());
#endif
}

#ifdef PLUGHOST_HAVE_CAIRO

namespace {

// What the tests need to know of an SVG picture: the name and size of its outermost element and
// how many path elements it has.
struct Svg {
  std::string root;
  double width = 0, height = 0;
  int paths = 0;
};

// Reads the picture with expat, which also proves that it is well-formed XML. The handler has no
// captures, as a C callback must not, so it reaches the result through the user data pointer.
Svg parseSvg(const std::string& path) {
  Svg svg;
  std::ifstream in(path, std::ios::binary);
  // The extra brackets around the first iterator are needed; without them the line would declare a
  // function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &svg);
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** attributes) {
    Svg& s = *static_cast<Svg*>(data);
    // The root name is still empty only at the first element, so the size is taken from there and
    // a later width or height cannot replace it.
    if (s.root.empty()) {
      s.root = name;
      // expat passes names and values in turn and ends the array with a null pointer, hence steps
      // of two.
      for (int i = 0; attributes[i]; i += 2) {
        // atof stops at the first character that is no part of a number, so a unit after the width
        // does no harm.
        if (std::string(attributes[i]) == "width") s.width = std::atof(attributes[i + 1]);
        if (std::string(attributes[i]) == "height") s.height = std::atof(attributes[i + 1]);
      }
    }
    if (std::string(name) == "path") ++s.paths;
  });
  // The final 1 says that this is the whole document, so an element left open is an error too. The
  // error text has to be fetched before the parser is freed.
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  EXPECT_TRUE(ok) << path << ": " << XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return svg;
}

// The topmost row of a lane where the column shows the trace's blue (no
// other colour of the picture is much bluer than red).
int traceTop(cairo_surface_t* png, int lane, int x) {
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  const int top = plughost::plotLaneTop(lane);
  // Goes from the top of the lane downwards, so the first hit is the highest point of the trace in
  // this column.
  for (int y = top; y < top + plughost::PLOT_LANE_HEIGHT; ++y) {
    // Rows are stride bytes apart, which may be more than four times the width. Each pixel is a
    // 32-bit word with red in bits 16 to 23 and blue in bits 0 to 7.
    const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
    const int r = (pixel >> 16) & 0xFF, b = pixel & 0xFF;
    if (b - r > 50) return y;  // blue, also where an edge blends it with the background
  }
  // No trace in this column; a real row is never negative, so callers can test for 0 or more.
  return -1;
}

}  // namespace

// Goes from pictures of a run, as PNG and SVG, to refused options and then to pictures of existing
// files. Heights are checked through plotHeight, which makes them a count of lanes.
TEST(PlughostPlot, PicturesShowTheLanesAskedFor) {
  Scratch scratch;
  // Gate rises to 10 V halfway; Record falls from 10 V to 0 halfway.
  const std::string session = scratch.write("plot.session", R"S(
plugin TamsorelII
length 2000
input Gate steps 0V 10V@1000
input Record steps 10V 0V@1000
at 500 set Loop On
output "L Output (mono)" to out/out.wav
)S");
  const Result png = runSession(scratch, session, {"--plot", scratch.file("run.png"), "--plot-pins", "Gate,Record"});
  ASSERT_EQ(png.status, 0) << png.err;
  std::ifstream in(scratch.file("run.png"), std::ios::binary);
  char signature[8] = {};
  in.read(signature, 8);
  EXPECT_EQ(std::string(signature, 8), "\x89PNG\r\n\x1a\n");
  cairo_surface_t* image = cairo_image_surface_create_from_png(scratch.file("run.png").c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(image), plughost::PLOT_WIDTH);
  EXPECT_EQ(cairo_image_surface_get_height(image), plughost::plotHeight(3));  // the output, Gate, Record
  // Columns at one eighth and seven eighths of the time axis, about frames 250 and 1750 of 2000,
  // both well away from the step at 1000. The axis starts to the right of the labels.
  const int early = plughost::PLOT_LABEL_WIDTH + plughost::PLOT_COLUMNS / 8;
  const int late = plughost::PLOT_LABEL_WIDTH + plughost::PLOT_COLUMNS * 7 / 8;
  // Lane 0 is the rendered output; the pins asked for follow from lane 1 in the order given. Both
  // points must show a trace before their heights can be compared, since -1 would pass as very
  // high.
  for (int lane = 1; lane <= 2; ++lane) {
    EXPECT_GE(traceTop(image, lane, early), 0) << "lane " << lane;
    EXPECT_GE(traceTop(image, lane, late), 0) << "lane " << lane;
  }
  // Rows count downwards, so the higher level has the smaller row number.
  EXPECT_LT(traceTop(image, 1, late), traceTop(image, 1, early)) << "Gate rises";
  EXPECT_GT(traceTop(image, 2, late), traceTop(image, 2, early)) << "Record falls";
  cairo_surface_destroy(image);

  // SVG, with pins named by number and voice too.
  const Result svg = runSession(scratch, session, {"--plot", scratch.file("run.svg"), "--plot-pins", "Gate", "--plot-pins", "#0@0,Loop"});
  ASSERT_EQ(svg.status, 0) << svg.err;
  const Svg parsed = parseSvg(scratch.file("run.svg"));
  EXPECT_EQ(parsed.root, "svg");
  EXPECT_EQ(parsed.width, plughost::PLOT_WIDTH);
  EXPECT_EQ(parsed.height, plughost::plotHeight(4));
  EXPECT_GT(parsed.paths, 0);

  // MIDI outputs get a lane each, and MIDI and list pins can be asked for.
  const std::string chooser = scratch.write("chooser.session", R"S(
plugin Module
length 1s
at 0.1s midi 0 90 3C 64
at 0.5s set Choice 1
midiout to out/chosen.mid
midiout print
)S");
  const Result midi = runSession(scratch, chooser, {"--plot", scratch.file("midi.svg"), "--plot-pins", "#0,Choice"});
  ASSERT_EQ(midi.status, 0) << midi.err;
  // Two midiout lines and two pins asked for make four lanes.
  EXPECT_EQ(parseSvg(scratch.file("midi.svg")).height, plughost::plotHeight(4));

  // Mistakes stop the run before anything is drawn.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } mistakes[] = {
      {{"--plot", scratch.file("bad.png"), "--plot-pins", "Gait"}, "unknown pin \"Gait\""},
      {{"--plot", scratch.file("bad.png"), "--plot-pins", "Gate@3"}, "voice 3 is out of range"},
      {{"--plot", scratch.file("bad.gif")}, "an .svg or .png file"},
      {{"--plot-pins", "Gate"}, "--plot-pins needs --plot"},
  };
  // Each mistake is a matter of usage, so the status is 2 and no picture is left behind.
  for (const auto& m : mistakes) {
    const Result r = runSession(scratch, session, m.args);
    EXPECT_EQ(r.status, 2) << m.message;
    EXPECT_NE(r.err.find(m.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(scratch.file("bad.png")));
  }

  // Any file: a lane per audio channel, one for MIDI.
  plughost::AudioData stereo;
  stereo.channels = 2;
  stereo.sampleRate = 44100;
  // A tenth of a second: a sine on the left, and on the right silence that changes to a constant
  // level halfway.
  for (int i = 0; i < 4410; ++i) {
    stereo.samples.push_back(std::sin(i * 0.05f));
    stereo.samples.push_back(i < 2205 ? 0.0f : 0.5f);
  }
  std::string error;
  ASSERT_TRUE(plughost::writeWav(scratch.file("stereo.wav"), stereo, plughost::SampleFormat::Pcm16, error));
  // Messages are packed with the status in the lowest byte: 0x643C90 stands for the bytes 90 3C
  // 64, and 0x7F07B0 for B0 07 7F. Their times are frames at 44100 Hz.
  ASSERT_TRUE(plughost::writeMidiFile(scratch.file("notes.mid"), {{0, 0x643C90}, {22050, 0x3C80}, {30000, 0x7F07B0}}, 44100,
                                      120.0, error));
  const struct {
    const char* input;
    const char* picture;
    int lanes;
  } files[] = {{"stereo.wav", "stereo.svg", 2}, {"notes.mid", "notes.svg", 1}};
  for (const auto& f : files) {
    const Result r = runPlughost({"plot", scratch.file(f.input), "-o", scratch.file(f.picture)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parseSvg(scratch.file(f.picture)).height, plughost::plotHeight(f.lanes)) << f.input;
  }
  const Result png2 = runPlughost({"plot", scratch.file("stereo.wav"), "-o", scratch.file("stereo.png")});
  ASSERT_EQ(png2.status, 0) << png2.err;
  cairo_surface_t* stereoImage = cairo_image_surface_create_from_png(scratch.file("stereo.png").c_str());
  EXPECT_EQ(cairo_image_surface_get_height(stereoImage), plughost::plotHeight(2));
  cairo_surface_destroy(stereoImage);
}

#else

// In a build without cairo, both ways of asking for a picture must be refused with a clear
// message, and the run must not start rendering.
TEST(PlughostPlot, NotAvailableInThisBuild) {
  Scratch scratch;
  const std::string session = scratch.write("plot.session", "plugin TamsorelII\nlength 100\noutput Gate to out/g.wav\n");
  writeFloatWav(scratch.file("in.wav"), std::vector<float>(100, 0.1f));
  for (const Result& r : {runSession(scratch, session, {"--plot", scratch.file("run.png")}),
                          runPlughost({"plot", scratch.file("in.wav"), "-o", scratch.file("in.svg")})}) {
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("plots are not available in this build"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(scratch.file("out/g.wav"))) << "refused before rendering";
}

#endif

TEST(PlughostCompare, PassesOnTheSameRenderAndFailsAtTheFirstChangedFrame) {
  Scratch scratch;
  // Record is tapped but never fed, so it gives a second output that is the same in each session.
  // It shows that a difference in one file is not blamed on another.
  const std::string base = "plugin TamsorelII\nlength 1000\noutput Gate to out/gate.wav\noutput Record to out/record.wav\n";
  const std::string reference = scratch.write("a.session", base + "input Gate steps 0V 5V@100\n");
  // The references are rendered by the same program into ref, where the outputs keep their
  // relative path and land in ref/out.
  const Result made = runPlughost({"run", "--no-progress", "--out", scratch.file("ref"), "--plugins", pluginDir(), reference});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string changed = scratch.write("b.session", base + "input Gate steps 0V 5V@100 6V@300\n");
  // 0.00001 V is 0.000001 of full scale, which is -120 dB: a difference for the exact comparison,
  // but below a tolerance of -110 dB.
  const std::string nudged = scratch.write("c.session", base + "input Gate steps 0V 5.00001V@100\n");
  const std::string refs = scratch.file("ref/out");
  // --compare takes the base folder and finds each reference by the output's relative path, while
  // --compare-to names one file for each output, in the order of the output lines.
  const struct {
    const char* what;
    std::string session;
    std::vector<std::string> args;
    int status;
    int64_t first;  // of out/gate.wav; -1: the same
  } cases[] = {
      {"the same session", reference, {"--compare", scratch.file("ref")}, 0, -1},
      {"a changed step", changed, {"--compare", scratch.file("ref")}, 1, 300},
      {"a change of -120 dB, bit-exact", nudged, {"--compare", scratch.file("ref")}, 1, 100},
      {"a change of -120 dB within -110 dB", nudged, {"--compare", scratch.file("ref"), "--tolerance", "-110dB"}, 0, -1},
      {"named references", changed,
       {"--compare-to", refs + "/gate.wav", "--compare-to", refs + "/record.wav"}, 1, 300},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const Result r = runSession(scratch, c.session, args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    const nlohmann::json report = parseReport(r);
    // Fatal, because both entries are read by index below.
    ASSERT_EQ(report["comparisons"].size(), 2u) << c.what << r.out;
    const nlohmann::json& gate = report["comparisons"][0];
    EXPECT_EQ(gate["passed"], c.first < 0) << c.what;
    if (c.first < 0) {
      // Within the tolerance there is no first difference, and the field is null instead of
      // holding some frame number.
      EXPECT_TRUE(gate["firstDifferenceFrame"].is_null()) << c.what;
    } else {
      EXPECT_EQ(gate["firstDifferenceFrame"], c.first) << c.what;
    }
    EXPECT_EQ(report["comparisons"][1]["passed"], true) << c.what << ": Record is the same";
  }

  // The text says where, and the failure is one line on standard error.
  const Result text = runSession(scratch, changed, {"--compare", scratch.file("ref")});
  EXPECT_EQ(text.status, 1);
  const auto differs = linesStartingWith(text.out, "differs from ");
  ASSERT_EQ(differs.size(), 1u) << text.out;
  EXPECT_NE(differs[0].find("first difference at frame 300"), std::string::npos) << differs[0];
  // 6 V against 5 V is a difference of 0.1, which is -20 dB.
  EXPECT_NE(differs[0].find("largest difference -20.0 dBFS"), std::string::npos) << differs[0];
  EXPECT_NE(text.err.find("did not pass"), std::string::npos) << text.err;

  // A missing reference fails; wrong usage is status 2.
  const Result missing = runSession(scratch, reference, {"--compare", scratch.file("nowhere")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("no reference file"), std::string::npos) << missing.out;
  // One reference for two outputs, and a tolerance that is no number: both are mistakes in the
  // call and not failed comparisons, so the status is 2 and not 1.
  for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
           {"--compare-to", refs + "/gate.wav"}, {"--compare", refs, "--tolerance", "loud"}}) {
    EXPECT_EQ(runSession(scratch, reference, usage).status, 2) << usage[0];
  }
}

// Runs the program in a second thread, changes its input from this one, and reads the whole output
// once the program has ended after its second render.
TEST(PlughostWatch, RendersAgainAfterAnInputChanges) {
  Scratch scratch;
  writeFloatWav(scratch.file("material.wav"), std::vector<float>(500, 0.25f));
  const std::string session = scratch.write("watch.session", R"S(
plugin TamsorelII
length 500
input Gate file material.wav
output Gate to out/gate.wav
)S");
  // Polled here while the other thread sets it, so it has to be atomic. The result r is a plain
  // variable and may be read only after the join.
  std::atomic<bool> done{false};
  Result r;
  std::thread watcher([&] {
    // Blocks until two renders are done, which is why it needs a thread of its own.
    r = runSession(scratch, session, {"--watch", "--watch-count", "2"});
    done = true;
  });
  // Once the first render is written, change the input, and touch it again
  // until the second render ends the run (the first touch may come before
  // plughost has looked at the file).
  const auto start = std::chrono::steady_clock::now();
  while (!done && !fs::exists(scratch.file("out/gate.wav")) && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<float> changed(500, 0.25f);
  // A single changed sample, so the frame named in the report can be checked exactly.
  changed[123] = 0.5f;
  writeFloatWav(scratch.file("material.wav"), changed);
  for (int touch = 1; !done && std::chrono::steady_clock::now() - start < std::chrono::seconds(120); ++touch) {
    std::error_code ec;
    // Each touch sets the time one second further ahead than the count before, so it differs even
    // where file times are coarse. The error code form is used because an exception here would
    // destroy a thread that is still joinable, which ends the whole test program.
    fs::last_write_time(scratch.file("material.wav"), fs::file_time_type::clock::now() + std::chrono::seconds(touch), ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  watcher.join();
  ASSERT_EQ(r.status, 0) << r.err;
  // However often the file was touched, --watch-count allows exactly two renders.
  EXPECT_EQ(linesStartingWith(r.out, "rendered ").size(), 2u) << r.out;
  const auto again = linesStartingWith(r.out, "render 2 after a change of ");
  ASSERT_EQ(again.size(), 1u) << r.out;
  EXPECT_NE(again[0].find("material.wav"), std::string::npos) << again[0];
  const auto change = linesStartingWith(r.out, "  " + scratch.file("out/gate.wav") + " channel 0 \"Gate\": ");
  ASSERT_EQ(change.size(), 1u) << r.out;
  // 0.25 is -12.0 dB and 0.5 is -6.0 dB, so the changed sample alone sets the new peak.
  EXPECT_NE(change[0].find("peak -12.0 dBFS -> -6.0 dBFS"), std::string::npos) << change[0];
  EXPECT_NE(change[0].find("first difference at frame 123"), std::string::npos) << change[0];
}
