// Feeds arbitrary bytes to the data-file reader; whatever it reads must
// write back and read again to the same content.
#include "Protocol/VeltrinoxDataFile.h"

#include <cstdlib>

using namespace Veltrinox;
using namespace Veltrinox::VeltrinoxDataFile;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static ScopedLogSink quiet ([] (void*, const char*) {}, nullptr);
    MemoryInStream in (data, size);
    DataFile file;
    if (readDataFile (in, file).failed())
        return 0;

    MemoryOutStream out;
    if (writeDataFile (file, out).failed())
        std::abort();
    MemoryInStream again (out.data().data(), out.data().size());
    DataFile back;
    if (readDataFile (again, back).failed())
        std::abort();
    // Words are whole: a segment keeps its bytes up to a multiple of four.
    if (back.fileType != file.fileType || back.index != file.index || back.segments != file.segments)
        std::abort();
    return 0;
}
