// The differential harness: one random session of host calls played on the
// shipped plug-in (through its binary interface and the host library) and on
// the reference model, compared after every host block: every frame of every
// output pin of every voice (buffers pre-filled with a marker, so a frame one
// side leaves unwritten counts), every pin status the plug-in reports with
// its clock, and every sleep request, bit for bit.
//
// A session is drawn from an Entropy source: a seeded generator for the
// bounded test runs, or the fuzzer's bytes. It has 1 to 3 voices opened in
// any order with any first clone (or none), some opening late or closing
// early (an owner too), a host block size of 1 to 512, process calls of 0 to
// that many frames at buffer offsets of 0 to 15, any host rounding setting,
// signals that change with an event (splitting the block) or silently
// (streaming control changes), events stamped early or late, MIDI and events
// of no use to the sampler, takes, overdubs, AutoRec, full buffers, "Max
// Sample ms" and "Release ms" changes, every loop mode, Find Zero X, Edit and
// Crossfade Mode changes, list values past their lists, negative and large
// crossfades, Read Pos jumps, NaN and extreme signals, loads of stereo and
// mono files of many chunk layouts with their points (a File Name load
// finishes on the audio thread, so it is as repeatable as the rest), and
// clones that sleep and are resumed by the host. Save and Reload are only
// ever switched Off: switched On they work on the plug-in's own thread, and
// when their results land depends on timing.
#pragma once

#include <cstdint>
#include <string>

#include "se1/Se1Abi.h"

namespace differential {

// Where the session's decisions come from.
class Entropy {
 public:
  virtual ~Entropy() = default;
  virtual uint32_t next() = 0;  // 32 random bits
  // True once a finite source has run out: from then on every choice is the
  // first one and nothing happens by chance.
  virtual bool exhausted() const { return false; }
  // 0 .. n-1
  uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }
  int32_t range(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(below(static_cast<uint32_t>(hi - lo + 1))); }
  bool chance(double p) {
    const uint32_t bits = next();
    return !exhausted() && (bits >> 8) < p * 16777216.0;
  }
  float unit() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }
};

class SeededEntropy : public Entropy {
 public:
  // The seed is scrambled first: neighbouring seeds start far apart in the
  // generator's cycle instead of one draw from each other.
  explicit SeededEntropy(uint64_t seed);
  uint32_t next() override;

 private:
  uint64_t m_state;
};

// Bytes as decisions; once they run out the session plays on without
// changes to its end.
class ByteEntropy : public Entropy {
 public:
  ByteEntropy(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint32_t next() override;
  bool exhausted() const override { return m_at >= m_size; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

struct SessionOptions {
  // Folder with the sample files the sessions load (made by makeSampleFiles).
  std::string sampleFolder;
  // Total frames of a session at most.
  int64_t maxFrames = 40000;
  // Sample rates above this are not drawn (smaller buffers, faster runs).
  float maxSampleRate = 96000.0f;
  // Scales the average time between changes (below 1: busier sessions).
  double pace = 1.0;
};

// Writes the files the sessions load into `folder` (which must exist).
bool makeSampleFiles(const std::string& folder);

// Runs one session; empty when both sides agree, else what differed first:
// the block, the frame, the voice, the pin and both values (or both status
// or sleep sequences), with `label` (the seed) in front.
std::string runSession(tamsorel::se1::MainEntry plugin, Entropy& entropy, const SessionOptions& options,
                       const std::string& label);

}  // namespace differential
