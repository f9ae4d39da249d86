// The sample-file requests the pin-change handler makes on the owner: load on
// a File Name change, save and reload in the background. The file operations
// themselves live with the WAV code; until they are wired in here, the
// requests do nothing and no file is ever attached.

#include "engine/SamplerModule.h"
#include "files/WavFile.h"

void SamplerModule::loadSampleFile() {}

void SamplerModule::startSave() {}

void SamplerModule::startReload() {}

void SamplerModule::releaseSampleFile() {
    delete sampleFile;
    sampleFile = nullptr;
}
