// An independent model of the sampler, kept as plain as the behaviour it
// describes: one frame at a time, every rule written out once, no fast path,
// no bulk work and nothing shared with the plug-in's engine. It exists to be
// compared with the shipped plug-in (tests/differential), so every one of the
// plug-in's optimised loops has something to be checked against.
//
// The model plays the module base as well (event list, block loop, pin
// storage), so a harness hands it exactly what a host hands the plug-in:
// status events with their stamps and process calls over pin buffers. What
// the plug-in would ask of the host goes through ReferenceHostCalls. It has
// no threads: every call runs on the caller's thread, one at a time. A File
// Name change loads its file as the plug-in does; Save and Reload, which the
// plug-in runs on a thread of its own, are not modelled (their pins are only
// kept), so the harness never switches them On.
//
// Deliberate departures from the plain rules, each one a mend the product
// made and the model follows (so that a difference always means a fault):
//  - A process call of 0 frames runs nothing and delivers no event.
//  - The piece before an event is the signed 32-bit distance from the clock
//    to the stamp (at most what is left of the block), so events across the
//    clock's wrap are handled at their own frame; stale events count as due.
//  - Reads at or past bufferFrames + 16 read 0; a negative or NaN position
//    reads frame 0; with no buffers every read is 0 and nothing records.
//  - A NaN Start, Loop or End Point value counts as 0; a non-finite Read Pos
//    or Crossfade value as 0; every conversion of a double to a whole number
//    is clamped to the 32-bit range first.
//  - NaN Record never starts a take.
//  - The 0.0001 factors of "# Samples (1000s)" and "Read Pos (1000s)" are
//    applied in double before the value is rounded to float.
//  - An overdub take whose playhead stands before frame 0 or past the end
//    point frame (or is NaN) starts at the loop point frame; every take write
//    stays inside the allocation as it is then (an overdub may sum into the
//    16 spare frames, a replace take only into the buffer's own frames); a
//    buffer made smaller during a take ends the take at the new size, its
//    write index going on without storing.
//  - A zero-crossing snap can leave the end point below the loop point; Loop
//    On then wraps with the smaller of the two in place of the loop point
//    (its tests still use the loop point), so the playhead cannot run
//    further out on every wrap.
//  - The crossfade blend weight is kept within 0..1.
//  - A restart at exactly 0 V (or above) with Loop Off starts at the start
//    point; only negative Pitch/Speed starts at the end point.
//  - A NaN left input is never quiet in the steady test.
//  - "Rec Mode" set to Replace on a clone clears only the clone's own take
//    flag; clones go by the owner's.
//  - The frame loops compute under rounding toward zero with exceptions
//    masked, put in place for each process piece and taken back after it;
//    everything else computes under whatever setting the host has.
//  - "Max Sample ms" giving the room the buffers already have keeps them and
//    the recording (hosts send a parameter again with the value it has).
//  - "Max Sample ms" that is not finite gives the 180-second cap like a
//    negative value; a NaN "Release ms" gives no release; a tempo that is not
//    a positive number single precision can hold counts as 120 beats per
//    minute; the AutoRec hold rounds half to even whatever rounding the host
//    has set.
//  - Points taken from a file are each brought within 0..length without
//    reordering (a loop end of 0 means the length).
//  - List values past their lists: "Loop" plays them as Off, "Crossfade
//    Mode" as Relative, "AutoRec" as Off, "Edit" as On, "AutoRec
//    Sensitivity" as the nearest of 0 and 7.
//  - A take's length is never below 0 nor beyond the buffer.
//  - A take left unfinished ("Rec Mode" Replace arrived during it) still
//    clears the full-buffer flag when it ends, or no take could start again.
//  - A load ends the take it interrupts for good: it also clears the fresh
//    take flag and the quiet run, so a later overdub is not finished as that
//    take (which would set the length to the overdub's write index and cut
//    the old quiet tail off the loaded recording).
//  - Files (ReferenceWav): a data chunk of size 0 with nothing after it is an
//    empty recording, with bytes after it the file is malformed; a sampler
//    chunk shorter than 64 bytes gives only its own bytes; a format chunk
//    shorter than 16 bytes, or cut off, is malformed; a frame is channels x 2
//    bytes whatever the block align says, and reads stop at the data chunk's
//    last whole frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reference {

constexpr int32_t kPinCount = 28;
constexpr int32_t kStatic = 0;
constexpr int32_t kOneChange = 1;
constexpr int32_t kStreaming = 2;

class ReferenceSampler;

// What the model asks of its host, one call per host opcode it would use.
class ReferenceHostCalls {
 public:
  virtual ~ReferenceHostCalls() = default;
  virtual uint32_t sampleTime(int32_t voice) = 0;
  // The first clone of the placed module, or null when the host names none.
  virtual ReferenceSampler* firstClone() = 0;
  // Tempo in beats per minute; false when the host has no time information.
  virtual bool tempo(double* beatsPerMinute) = 0;
  virtual void sendStatus(int32_t voice, int32_t pin, int32_t status, uint32_t clock) = 0;
  virtual void sleep(int32_t voice) = 0;
  // The full path for the text of the File Name pin; empty when none.
  virtual std::string resolveFileName(int32_t voice, const std::string& text) = 0;
};

class ReferenceSampler {
 public:
  ReferenceSampler(ReferenceHostCalls& host, int32_t voice);
  ReferenceSampler(const ReferenceSampler&) = delete;
  ReferenceSampler& operator=(const ReferenceSampler&) = delete;

  // Host side of the module interface.
  void setSampleRate(float rate) { m_sampleRate = rate; }
  void setBlockSize(int32_t frames) { m_blockSize = frames; }
  void open();
  // Any host event: kind 0 a pin status (data1 status, data2 value, extra
  // pin), kind 2 MIDI; other kinds are dropped when due.
  void addEvent(uint32_t stamp, int32_t kind, int32_t data1, int32_t data2, int32_t extra);
  // A File Name change: the text travels with the event instead of through a
  // host call, which is the same thing seen from the model.
  void addTextEvent(uint32_t stamp, int32_t pin, int32_t status, const std::string& text);
  void resume();
  bool eventsPending() const { return !m_events.empty(); }
  // `inputs[p]` and `outputs[p]` are the host's buffers for pin p.
  void processBlock(float* const* pins, int32_t offset, int32_t frames);

 private:
  enum Process { kOwnerProcess, kCloneProcess, kAsleepProcess, kNothing };
  enum VoiceState { kIdle = 0, kRecording = 1, kPlaying = 2 };
  enum WrapState { kNotWrapped = 0, kWrapped = 1, kFinished = 2 };

  struct Event {
    uint32_t stamp;
    int32_t kind;
    int32_t pin, status, value;
    std::string text;
    bool isText;
  };

  // Block loop and events.
  void insertEvent(Event event);
  void runPiece(int32_t offset, int32_t frames);
  void deliver(const Event& event);
  void onPinStatus(int32_t pin);
  void sendStatus(int32_t pin, int32_t status, uint32_t clock);

  // Shared recording (always through the owner).
  ReferenceSampler& owner() { return *m_owner; }
  void allocateBuffers();
  float frameAt(const std::vector<float>& buffer, int64_t index) const;
  bool hasBuffers() const { return m_owner->m_bufferFrames > 0; }
  void computeAutoRecHold();

  // Engine.
  void setRateFromPitch(float pitch);
  double interpolate(const std::vector<float>& buffer, double position) const;
  void readFrame();
  void advancePosition();
  void updatePoints(float start, float end, float loop, float readPos, float crossfade);
  void restart(int32_t i, uint32_t clock, bool ownerRestart);
  void playFrame(int32_t i, uint32_t clock);
  void recordFrame(int32_t i, uint32_t clock);
  void finishTake();
  void idleBookkeeping(int32_t frames, uint32_t clock, bool fromSteady);
  bool loud(float left) const;
  bool steadyControls(int32_t i) const;

  void processOwner(int32_t offset, int32_t frames);
  void processClone(int32_t offset, int32_t frames);
  void processOwnerFull(int32_t offset, int32_t frames);
  void processCloneFull(int32_t offset, int32_t frames);
  void processSteady(int32_t offset, int32_t frames);
  void processAsleep(int32_t offset, int32_t frames);

  // Files.
  void loadSampleFile(const std::string& path);

  float in(int32_t pin, int32_t i) const { return m_pinBuffers[pin][m_offset + i]; }
  void out(int32_t pin, int32_t i, float value) { m_pinBuffers[pin][m_offset + i] = value; }

  ReferenceHostCalls& m_host;
  int32_t m_voice;
  float m_sampleRate = 44100.0f;
  int32_t m_blockSize = 1024;
  uint32_t m_clock = 0;
  Process m_process = kNothing;
  std::vector<Event> m_events;
  int32_t m_pinStatus[kPinCount] = {};
  float* const* m_pinBuffers = nullptr;
  int32_t m_offset = 0;

  // List and parameter pins as the module variables hold them.
  int32_t m_loop = 0;
  int16_t m_findZeroX = 0, m_edit = 0, m_save = 0, m_reload = 0, m_recMode = 0;
  int16_t m_autoRec = 1, m_sensitivity = 4, m_autoRecDelay = 1, m_crossfadeMode = 0;
  float m_maxSampleMs = 15000.0f, m_releaseMs = 5000.0f;
  bool m_hasFileName = false;
  std::string m_fileName;

  // Last values acted on.
  float m_lastPitch = 0.5f, m_lastGate = 0.0f, m_lastStart = 0.0f, m_lastLoop = 0.0f;
  float m_lastEnd = 1.0f, m_lastReadPos = 0.5f, m_lastCrossfade = 0.02f;

  // Play region and crossfade.
  double m_crossfadeSlope = 1.0, m_forwardFadeStart = 0.0, m_reverseFadeEnd = 0.0;
  double m_crossfadeLength = 0.0;
  double m_endPoint = 0.0, m_loopPoint = 0.2, m_startPoint = 0.0;
  int32_t m_endPointFrame = 0, m_loopPointFrame = 0;
  bool m_crossfadeActive = false;

  // Playhead.
  double m_outLeft = 0.0, m_outRight = 0.0;
  double m_readPosition = 0.0, m_lastRenderedPosition = 0.0;
  float m_playbackRate = 1.0f, m_alternateSign = 1.0f;
  int32_t m_wrapState = kNotWrapped;
  bool m_syncPending = false;
  bool m_readMono = false;
  float m_pitchTable[513] = {};

  // Voice.
  int32_t m_voiceState = kIdle, m_lastVoiceState = kIdle;
  int32_t m_releaseSamples = 220500, m_releaseLeft = 0;
  int32_t m_idleLeft = 0;
  bool m_idleCounting = false;
  float m_samplesOutValue = 0.0f;
  bool m_retriggerPending = false;

  // Recording (owner's fields are the shared ones).
  std::vector<float> m_left, m_right;
  int32_t m_bufferFrames = 0;
  int32_t m_sampleLength = 0;
  int32_t m_writeIndex = 0, m_quietRun = 0, m_autoRecHold = 11025;
  bool m_recordingActive = false, m_freshTake = false, m_bufferFull = false;
  bool m_isOwner = false;
  bool m_sampleFileAttached = false;
  int32_t m_sampleRateInt = 0;
  ReferenceSampler* m_owner = this;
};

}  // namespace reference
