// Feeds arbitrary bytes to the bundle loader as a zip file.
#include "Files/BackupArchive.h"

using namespace Veltrinox;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static ScopedLogSink quiet ([] (void*, const char*) {}, nullptr);
    juce::MemoryInputStream zip (data, size, false);
    VeltrinoxData::KarvellMk2Archive archive;
    loadBundle (zip, archive);
    return 0;
}
