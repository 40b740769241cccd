// Feeds arbitrary bytes to the WAV reader; a WAV it accepts has at least one frame.
#include "ImpulseReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return ImpulseReaderFuzz::run (Veltrinox::UserCabinetImporter::readWaveStream, 1, data, size);
}
