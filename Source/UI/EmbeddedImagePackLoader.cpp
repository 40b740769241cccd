// Kept apart from ImagePack.cpp: only a program that loads the built-in pack
// pulls in this object and with it the generated pack data, so the tests link
// without it.

#include "UI/EmbeddedImagePack.h"
#include "UI/ImagePack.h"

#include <cstring>

namespace KarvellMk2
{

bool loadEmbeddedImagePack()
{
    const uint8_t* data = embeddedImagePackData();
    const size_t size = embeddedImagePackSize();

    return loadImagePack ([data, size] (unsigned offset, unsigned length, void* destination)
                          {
                              if (data == nullptr || (uint64_t) offset + length > size)
                                  return false;
                              std::memcpy (destination, data + offset, length);
                              return true;
                          },
                          size);
}

} // namespace KarvellMk2
