#include "files/SampleFileJob.h"

#include <cstring>

void copyFileName(char* target, const char* source) {
    target[0] = '\0';
    if (source == nullptr) return;
    const void* end = std::memchr(source, '\0', SampleFileJob::kNameCapacity);
    if (end == nullptr) return;
    std::memcpy(target, source, static_cast<const char*>(end) - source + 1);
}

SampleFileJob::SampleFileJob(const char* fileName) : file() { copyFileName(name, fileName); }

// The writer borrows `name`, which is filled before the file is ever created
// (the first writeFrames, on the save thread).
SampleFileJob::SampleFileJob(const char* fileName, uint32_t sampleRate) : file(sampleRate, name) {
    copyFileName(name, fileName);
}

void SampleFileJob::retain() { references.fetch_add(1, std::memory_order_relaxed); }

void SampleFileJob::release() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}
