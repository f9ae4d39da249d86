// Base class of a first-generation module: owns the descriptor the host holds,
// one pin object per host pin, the time-ordered list of pending events and the
// block loop that runs the current process function between events.
//
// Threads: the host calls one instance from one thread at a time. Everything
// reached from ProcessBlock (the process function, OnEvent, OnPinStatus,
// OnMidi, SE1Pin::OnStatus) runs on the audio thread and must not allocate,
// lock or make system calls; the other entry points are tagged below.
#pragma once

#include <cstdint>

#include "interface/SE1Event.h"
#include "interface/SE1Pin.h"
#include "interface/SE1Records.h"

class SE1Module_base {
public:
    using ProcessFunction = void (SE1Module_base::*)(int32_t bufferOffset, int32_t sampleFrames);

    // Fills the descriptor; never calls the host. [host, any thread, one call at a time]
    explicit SE1Module_base(SE1HostCallback callback);
    SE1Module_base(const SE1Module_base&) = delete;
    SE1Module_base& operator=(const SE1Module_base&) = delete;

    // The virtual operations keep this slot order.

    // A pin delivered a host change (m_status still shows ST_ONE_CHANGE). [audio thread]
    virtual void OnPinStatus(SE1Pin* pin);
    // Frees the pins and every event, queued ones unhandled. [host, any thread, one call at a time]
    virtual ~SE1Module_base();
    // Runs the process function in pieces, stopping at each due event. [audio thread]
    virtual void ProcessBlock(int32_t bufferOffset, int32_t sampleFrames);
    // One dispatcher opcode (MD_ constant). [host, any thread, one call at a time]
    virtual int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    // Reads the clock and creates the pins. [host, any thread, one call at a time]
    virtual void Open();
    // [host, any thread, one call at a time]
    virtual void Close();
    // [host, any thread, one call at a time]
    virtual void SetSampleRate(float sampleRate);
    // [host, any thread, one call at a time]
    virtual void SetBlockSize(int32_t blockSize);
    // [host, any thread, one call at a time; also the audio thread]
    virtual float SampleRate();
    // [host, any thread, one call at a time; also the audio thread]
    virtual int32_t BlockSize();
    // Handles one due event by kind. [audio thread]
    virtual void OnEvent(SE1Event* event);
    // [host, any thread, one call at a time]
    virtual bool QueryModuleProperties(SE1ModuleProperties* properties);
    // Must answer false for every index outside the module's pins, -1 included.
    // [host, any thread, one call at a time]
    virtual bool QueryPinProperties(int32_t index, SE1PinProperties* properties);
    // [host, any thread, one call at a time]
    virtual bool OnOpcode5(void* ptr);
    // [host, any thread, one call at a time]
    virtual bool OnOpcode4(void* ptr);
    // Re-reads the clock; queued events stamped before it move up to it.
    // [host, any thread, one call at a time]
    virtual void OnResume();
    // [audio thread]
    virtual void OnMidi(uint32_t timeStamp, int32_t message, int16_t value);

    // Routes a host call through the callback; 0 when there is none.
    // [whichever host thread called into the instance]
    intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    // The pin with that index; null when out of range or before Open.
    SE1Pin* PinAt(int32_t index);
    int32_t PinCount() const { return m_pin_count; }
    // Clock of the first sample of the current piece (of the event, inside OnEvent).
    uint32_t SampleClock() const { return m_sample_clock; }
    void SetSampleClock(uint32_t clock) { m_sample_clock = clock; }
    // Takes effect at the next piece the block loop runs; null installs the
    // do-nothing function. [audio thread, or the host thread that opens]
    void SetProcessFunction(ProcessFunction function);
    // Inserts an event (allocated with new; the module owns it from now on)
    // after every queued event with a stamp at or before its own.
    // [whichever host thread called into the instance]
    void AddEvent(SE1Event* event);
    bool EventsPending() const { return m_events != nullptr; }
    SE1Descriptor* Descriptor() { return &m_descriptor; }

protected:
    SE1HostCallback m_callback;        // the host callback given to main
    SE1Descriptor m_descriptor;        // the record the host holds
    float m_sample_rate = 44100.0f;    // until the host sets it
    int32_t m_block_size = 1024;       // host block size in samples, until the host sets it
    SE1Pin* m_pins = nullptr;          // one per host pin, created by Open
    int32_t m_pin_count = 0;           // length of m_pins
    uint32_t m_sample_clock = 0;       // sample clock of the next sample to be produced
    ProcessFunction m_process;         // the current process function
    SE1Event* m_events = nullptr;      // pending events, earliest first

private:
    void ProcessNothing(int32_t bufferOffset, int32_t sampleFrames);
    // Copies a host event into a recycled or new event and queues it; dropped
    // when no memory is left. [host, any thread, one call at a time]
    void AddHostEvent(const SE1HostEvent* hostEvent);

    // Handled events wait here for reuse, so the block loop never frees memory
    // and the host's event calls allocate only when more are pending than ever before.
    SE1Event* m_free_events = nullptr;
    // The last queued event (null when none is queued): events that a host
    // sends in time order are appended here without walking the list.
    SE1Event* m_last_event = nullptr;
};

extern "C" {
// The two entry points stored in every descriptor. They find the module
// through the descriptor's object field.

// Forwards to Dispatch; on MD_CLOSE also destroys the instance and answers 1.
// [host, any thread, one call at a time]
int32_t SE1DispatcherEntry(SE1Descriptor* descriptor, int32_t opcode, int32_t index, int32_t value,
                           void* ptr, float opt);
// Forwards to ProcessBlock. [audio thread]
void SE1ProcessEntry(SE1Descriptor* descriptor, int32_t bufferOffset, int32_t sampleFrames);
}
