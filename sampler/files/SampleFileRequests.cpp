// The sample-file requests of the owner: a load on a File Name change, read
// on the spot; a reload and a save, run by the owner's file worker; and the
// owner taking over what a reload has read.
//
// Who touches what
// ----------------
// * The pin-change path (audio thread, between sub-blocks) makes the jobs,
//   attaches and detaches them (`attachedJob`, `sampleFile`) and frees what a
//   detached job leaves. A load reads its file right there.
// * A reload thread works on its ReloadRequest only: its WavFile, its copy of
//   the file name and buffers of its own, which no voice sees before the
//   owner takes them.
// * A save thread works on its SaveRequest only: its writer, its copy of the
//   file name and the recording it holds. It reads the first frames of that
//   recording while the owner writes nothing into it (recordingHeldOff).
// * The owner's process calls take a finished reload's outcome
//   (collectFileOutcome); they allocate and free nothing.

#include "engine/SafeConversions.h"
#include "engine/SamplerModule.h"
#include "files/FilePoints.h"
#include "files/ReloadRequest.h"
#include "files/SaveRequest.h"
#include "files/SampleFileJob.h"

#include <new>

namespace {

static_assert(SampleFileJob::kNameCapacity == SamplerModule::kFileNameCapacity,
              "a job keeps a whole resolved name");

// Loop types of the sampler chunk.
constexpr uint32_t kLoopForward = 0;
constexpr uint32_t kLoopAlternating = 1;
constexpr uint32_t kLoopBackward = 2;
constexpr uint32_t kLoopNone = 99;

// Frames of a save's snapshot copied at the request, and per process call
// a base plus so many per frame of the call.
constexpr int32_t kFirstSnapshotSlice = 1 << 16;
constexpr int32_t kSnapshotSliceBase = 4096;
constexpr int32_t kSnapshotSlicePerFrame = 32;

// "# Samples (1000s)" shows thousands of frames at 10 volts per unit.
float samplesOutFor(int32_t frames) { return static_cast<float>(frames * 0.0001); }

}  // namespace

void SamplerModule::releaseSampleFile() {
    SampleFileJob* job = attachedJob;
    attachedJob = nullptr;
    awaitedReload = nullptr;
    sampleFile = nullptr;
    // A thread still working on the job keeps it; otherwise it goes here.
    if (job != nullptr) job->release();
}

void SamplerModule::loadSampleFile() {
    // The host may fill every byte without a terminating NUL; such a name,
    // cut short, would name some other file, so it names none.
    char* const name = resolvedFileName;
    bool terminated = false;
    for (int32_t i = 0; i < kFileNameCapacity && !terminated; ++i) terminated = name[i] == '\0';
    if (!terminated) name[0] = '\0';

    releaseSampleFile();
    SampleFileJob* job = new (std::nothrow) SampleFileJob(name);
    if (job == nullptr) return;
    if (job->file.openForReading(job->fileName()) != WavOk) {
        // Nothing else changes: the recording, its length, points and read
        // routine play on.
        job->release();
        return;
    }
    attachedJob = job;
    sampleFile = &job->file;

    // The file goes into the buffers the saves still copy: they take the
    // rest of their copy first.
    completeSnapshots(false);
    int32_t length = 0;
    if (recordingHeldOff()) {
        // A save is still copying the recording out of these buffers: the
        // file goes into fresh ones, so the save gets what was there.
        BufferSet* fresh = BufferSet::create(bufferFrames);
        SharedRecording* shared = sharedRecording.load(std::memory_order_relaxed);
        if (fresh == nullptr || shared == nullptr) {
            BufferSet::destroy(fresh);
            releaseSampleFile();  // as if the file could not be read; the recording plays on
            return;
        }
        length = bufferFrames > 0 ? job->file.readFrames(fresh->left, fresh->right, bufferFrames) : 0;
        fresh->leftWritten(0, job->file.framesStored());
        fresh->preparedLength = length;
        fresh->preparedHasPoints = false;  // taken below, like the rest of the load
        shared->offerPending(fresh);
        adoptPendingRecording();
    } else if (bufferFrames > 0) {
        // A read that fails halfway gives the length 0, so the frames it
        // stored before failing are never played; the crossing index still
        // learns of them.
        length = job->file.readFrames(leftBuffer, rightBuffer, bufferFrames);
        if (heldBuffers != nullptr) heldBuffers->leftWritten(0, job->file.framesStored());
    }
    if (length < 0) length = 0;

    setSampleLength(length);
    samplesOutValue = samplesOutFor(length);
    sendOutputStatus(24, SampleClock(), ST_ONE_CHANGE);

    const FilePoints points = pointsFromFile(job->file, length);
    startPoint = points.start;
    loopPoint = points.loop;
    endPoint = points.end;
    loopPointFrame = truncateToInt32(loopPoint);
    endPointFrame = truncateToInt32(endPoint);

    readRoutine = job->file.channelCount() == 1 ? &SamplerModule::readMono : &SamplerModule::readStereo;
    endInterruptedTake();
    lastEndPointPin = -1.0f;
}

// The take a load or reload interrupts is over for good: a later overdub
// must not finish it as a fresh take (its length would replace the file's)
// nor cut its quiet tail off the file.
void SamplerModule::endInterruptedTake() {
    setRecordingActive(0);
    bufferFull = 0;
    freshTake = 0;
    quietRun = 0;
}

void SamplerModule::startReload() {
    endInterruptedTake();

    releaseSampleFile();
    // The path resolved at the last File Name change, not resolved again.
    ReloadRequest* job = new (std::nothrow) ReloadRequest(resolvedFileName, bufferFrames);
    if (job != nullptr) {
        // Attached at once, empty: with Edit Off the points stay put while
        // the thread reads.
        attachedJob = job;
        awaitedReload = job;
        sampleFile = &job->file;
        // A thread that cannot start leaves the job Failed, which the next
        // process call takes like any failed reload.
        fileWorker.submit(job);
    }
    sendOutputStatus(24, SampleClock(), ST_ONE_CHANGE);
}

void SamplerModule::startSave() {
    releaseSampleFile();
    const uint32_t rate = sampleRateInt > 0 ? static_cast<uint32_t>(sampleRateInt) : 0u;
    SaveRequest* job = new (std::nothrow) SaveRequest(resolvedFileName, rate,
                                                      sharedRecording.load(std::memory_order_relaxed),
                                                      heldBuffers, sampleLength);
    if (job == nullptr) return;

    job->file.setStartFrame(roundHalfEvenToInt32(startPoint));
    job->file.setLoopStartFrame(roundHalfEvenToInt32(loopPoint));
    job->file.setLoopEndFrame(roundHalfEvenToInt32(endPoint));
    uint32_t loopType = kLoopNone;
    if (pinLoop == LoopOn) {
        loopType = playbackRate > 0.0f ? kLoopForward : kLoopBackward;
    } else if (pinLoop == LoopAlternating) {
        loopType = kLoopAlternating;
    }
    job->file.setLoopType(loopType);

    // Attached from now on, so that with Edit Off the point pins no longer
    // move the points; it stays after the file is written.
    attachedJob = job;
    sampleFile = &job->file;
    RecordingSnapshot* snapshot = job->snapshotToFill();
    // A short recording is copied right here; a long one in slices, by the
    // process calls that follow.
    if (snapshot != nullptr) {
        snapshot->copySlice(kFirstSnapshotSlice);
        if (snapshot->filled()) {
            snapshot->publishComplete();
            snapshot = nullptr;
        }
    }
    // A job that cannot run never waits for its snapshot.
    if (fileWorker.submit(job) && snapshot != nullptr) {
        snapshot->nextFilling = fillingSnapshots;
        fillingSnapshots = snapshot;
    }
}

void SamplerModule::fillSnapshots(int32_t sampleFrames) {
    if (fillingSnapshots == nullptr) return;
    // A slice proportional to the call: a small share of its time (fresh
    // pages of the copy fault in as it goes), and a 180-second recording
    // copied in two to five seconds of playing.
    int32_t budget = kSnapshotSliceBase + (sampleFrames > 0 ? sampleFrames : 0) * kSnapshotSlicePerFrame;
    RecordingSnapshot** link = &fillingSnapshots;
    while (*link != nullptr) {
        RecordingSnapshot* snapshot = *link;
        if (budget > 0) budget -= snapshot->copySlice(budget);
        if (snapshot->filled()) {
            *link = snapshot->nextFilling;
            snapshot->nextFilling = nullptr;
            snapshot->publishComplete();  // the save thread may free it from here on
        } else {
            link = &snapshot->nextFilling;
        }
    }
}

void SamplerModule::completeSnapshots(bool ownerGone) {
    RecordingSnapshot* snapshot = fillingSnapshots;
    fillingSnapshots = nullptr;
    while (snapshot != nullptr) {
        RecordingSnapshot* next = snapshot->nextFilling;
        snapshot->nextFilling = nullptr;
        if (ownerGone) {
            snapshot->handOver();
        } else {
            snapshot->copyRest();
            snapshot->publishComplete();
        }
        snapshot = next;
    }
}

void SamplerModule::collectFileOutcome() {
    ReloadRequest* reload = awaitedReload;
    if (reload == nullptr) return;
    const ReloadRequest::Outcome outcome = reload->outcome();
    if (outcome == ReloadRequest::Pending) return;
    awaitedReload = nullptr;

    if (outcome == ReloadRequest::Failed) {
        // No file is attached any more; the job itself goes with the next
        // request, off this path.
        sampleFile = nullptr;
        return;
    }
    // Buffers sized for a room that "Max Sample ms" has changed since are not
    // taken: that change emptied the recording, as it does for one loaded
    // before it. They go with the job.
    if (reload->recordingRoom() != bufferFrames) return;
    SharedRecording* shared = sharedRecording.load(std::memory_order_relaxed);
    if (shared == nullptr) return;
    BufferSet* recording = reload->takeRecording();
    // Edit as it stands now, when the recording arrives, decides the points.
    recording->preparedHasPoints = pinEdit == 0;
    // Nothing else leaves buffers there, so nothing is freed by this; the
    // caller adopts them next.
    shared->offerPending(recording);
}
