// Feeds arbitrary bytes to the AIFF reader; an AIFF may declare no frames at all.
#include "ImpulseReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return ImpulseReaderFuzz::run (Veltrinox::UserCabinetImporter::readAiffStream, 0, data, size);
}
