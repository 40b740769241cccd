// Kept apart from ImagePack.cpp: only a program that loads the built-in pack
// pulls in this object and with it the generated pack data, so the tests link
// without it.

#include "UI/EmbeddedImagePack.h"
#include "UI/ImagePack.h"

#include <cstring>

namespace KarvellMk2
{

namespace
{
    ReadCallback readerOf (const uint8_t* data, size_t size)
    {
        return [data, size] (unsigned offset, unsigned length, void* destination)
        {
            if (data == nullptr || (uint64_t) offset + length > size)
                return false;
            std::memcpy (destination, data + offset, length);
            return true;
        };
    }
} // namespace

bool loadEmbeddedImagePack()
{
    if (! loadImagePack (readerOf (embeddedImagePackData(), embeddedImagePackSize()), embeddedImagePackSize()))
        return false;
    loadImagePackBands (readerOf (embeddedImagePackBandsData(), embeddedImagePackBandsSize()), embeddedImagePackBandsSize());
    return true;
}

} // namespace KarvellMk2
