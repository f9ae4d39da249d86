// Writes the fuzzers' seed corpora: a few small, hand-assembled WAV files
// that between them reach every kind of chunk the reader knows, and a few
// recordings for the writer. Usage: make-wav-seeds <corpus-dir>
// (creates <corpus-dir>/wav_reader and <corpus-dir>/wav_writer).

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Byte buffer from which the seed files are built. Appends return the buffer itself, so a chunk is
// written as one chain, and u16 and u32 split their value low half first, which makes the bytes
// little-endian on any host.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) { b.push_back(v); return *this; }
  Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& id(const char* four) { for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(four[i])); return *this; }
  // Copies the bit pattern, so NaN, infinities and the sign of -0.0f reach the file intact.
  Bytes& f32(float v) { uint32_t w; std::memcpy(&w, &v, 4); return u32(w); }
  Bytes& add(const Bytes& o) { b.insert(b.end(), o.b.begin(), o.b.end()); return *this; }
};

// A claimed size of 0 means the body's real size. The pad byte after an odd body is not counted: a
// body of 9 bytes is stored as size 9 followed by 10 bytes.
Bytes chunk(const char* id, const Bytes& body, uint32_t claimed = 0) {
  Bytes c;
  c.id(id).u32(claimed ? claimed : static_cast<uint32_t>(body.b.size())).add(body);
  if (body.b.size() % 2) c.u8(0);
  return c;
}

Bytes wave(const std::vector<Bytes>& chunks) {
  Bytes all;
  for (const Bytes& c : chunks) all.add(c);
  Bytes f;
  // The extra 4 are the WAVE id, which the RIFF size covers along with the chunks' real bytes.
  f.id("RIFF").u32(static_cast<uint32_t>(all.b.size() + 4)).id("WAVE").add(all);
  return f;
}

Bytes fmt(uint16_t tag, uint16_t channels, uint16_t bits, uint16_t extra = 0xFFFF) {
  Bytes b;
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  b.u16(tag).u16(channels).u32(44100).u32(44100u * align).u16(align).u16(bits);
  // 0xFFFF leaves the extension size out, for a 16-byte body; 0 writes it, for 18 bytes.
  if (extra != 0xFFFF) b.u16(extra);
  return chunk("fmt ", b);
}

Bytes smpl(int loops, bool startWord) {
  Bytes b;
  b.u32(0).u32(0).u32(22675).u32(60).u32(0).u32(0).u32(0).u32(static_cast<uint32_t>(loops));
  // Announces the 4 bytes that startWord appends after the loops. With one loop the body is 64
  // bytes, or 60 without them.
  b.u32(startWord ? 4 : 0);
  for (int i = 0; i < loops; ++i) b.u32(0).u32(0).u32(2 + i).u32(5 + i).u32(0).u32(0);
  if (startWord) b.u32(1);
  return chunk("smpl", b);
}

Bytes pcm(int values) {
  Bytes b;
  for (int i = 0; i < values; ++i) b.u16(static_cast<uint16_t>(i * 4099));
  return b;
}

void save(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.b.data(), 1, bytes.b.size(), f) != bytes.b.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-wav-seeds <corpus-dir>\n");
    return 2;
  }
  const std::string reader = std::string(argv[1]) + "/wav_reader/";
  const std::string writer = std::string(argv[1]) + "/wav_writer/";
  // The parent must come first, as mkdir makes one level. Results are ignored so that existing
  // folders do no harm; a folder that could not be made shows up when save fails to open its file.
  mkdir(argv[1], 0755);
  mkdir(reader.c_str(), 0755);
  mkdir(writer.c_str(), 0755);

  save(reader + "stereo-points", wave({fmt(1, 2, 16), smpl(1, true), chunk("data", pcm(8))}));
  save(reader + "mono-list", wave({fmt(1, 1, 16), chunk("data", pcm(5)), chunk("LIST", Bytes().id("INFO"))}));
  save(reader + "sampler-after-odd-data",
       wave({chunk("junk", Bytes().u8(7)), fmt(1, 2, 16), chunk("data", pcm(4).u8(9)), smpl(1, true)}));
  save(reader + "short-sampler", wave({fmt(1, 2, 16), smpl(1, false), chunk("data", pcm(6))}));
  save(reader + "two-loops", wave({smpl(2, true), fmt(1, 1, 16, 0), chunk("data", pcm(3))}));
  // Claims 4000 bytes where 8 follow.
  save(reader + "data-claims-more", wave({fmt(1, 2, 16), chunk("data", pcm(4), 4000)}));
  // The 8 data bytes make one stereo frame of 32-bit values, matching the fact count of 1.
  save(reader + "float-fact", wave({fmt(3, 2, 32, 0), chunk("fact", Bytes().u32(1)), chunk("data", pcm(4))}));
  save(reader + "zero-size-end", wave({fmt(1, 2, 16), chunk("data", pcm(4)), chunk("junk", Bytes())}));

  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The ^ is exclusive or, not a power: the third word is 44110.
  Bytes points = Bytes().u32(10).u32(20).u32(44100 ^ 10);
  Bytes edges = points;
  for (float v : {1.0f, -1.0f, 0.5f, -0.5f, 0.25f, 1.5f, -1.5f, inf, -inf, nan, 0.0f, -0.0f}) edges.f32(v);
  save(writer + "edges", edges);
  Bytes sine = points;
  for (int i = 0; i < 32; ++i) sine.f32(std::sin(i * 0.3f)).f32(std::cos(i * 0.3f));
  save(writer + "sine", sine);
  // Just the three leading words, 12 bytes with no values after them.
  save(writer + "empty", points);
  return 0;
}
