#include "ImagePackFile.h"

#include "Images.h"

#include <map>
#include <string>

namespace KarvellMk2::Art
{
namespace
{
// The pack: u32 table offset, u32 entry count, the blobs, the names, then the
// table of (name offset, name length, data offset, data size); every blob and
// name starts at a multiple of 4.
void writeU32 (MemoryBlock& block, size_t at, uint32_t v)
{
    auto* p = static_cast<uint8_t*> (block.getData()) + at;
    p[0] = (uint8_t) v;
    p[1] = (uint8_t) (v >> 8);
    p[2] = (uint8_t) (v >> 16);
    p[3] = (uint8_t) (v >> 24);
}

uint32_t readU32 (const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }
} // namespace

MemoryBlock buildPack (const std::vector<std::pair<String, MemoryBlock>>& entries)
{
    MemoryBlock pack;
    auto align4 = [&pack] { pack.setSize ((pack.getSize() + 3) & ~(size_t) 3, true); };
    pack.setSize (8, true);
    struct Placed { uint32_t nameOffset, nameLength, dataOffset, dataSize; };
    std::vector<Placed> placed (entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        align4();
        placed[i].dataOffset = (uint32_t) pack.getSize();
        placed[i].dataSize = (uint32_t) entries[i].second.getSize();
        pack.append (entries[i].second.getData(), entries[i].second.getSize());
    }
    for (size_t i = 0; i < entries.size(); ++i)
    {
        align4();
        const auto name = entries[i].first.toStdString();
        placed[i].nameOffset = (uint32_t) pack.getSize();
        placed[i].nameLength = (uint32_t) name.size();
        pack.append (name.data(), name.size());
    }
    align4();
    const auto tableOffset = pack.getSize();
    pack.setSize (tableOffset + 16 * entries.size(), true);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        writeU32 (pack, tableOffset + 16 * i, placed[i].nameOffset);
        writeU32 (pack, tableOffset + 16 * i + 4, placed[i].nameLength);
        writeU32 (pack, tableOffset + 16 * i + 8, placed[i].dataOffset);
        writeU32 (pack, tableOffset + 16 * i + 12, placed[i].dataSize);
    }
    writeU32 (pack, 0, (uint32_t) tableOffset);
    writeU32 (pack, 4, (uint32_t) entries.size());
    return pack;
}

// Checks a pack the way the editor reads it, plus what the art must be: each
// image present once and decodable at its size. Returns the problems found.
StringArray verifyPack (const MemoryBlock& pack)
{
    StringArray problems;
    const auto* bytes = static_cast<const uint8_t*> (pack.getData());
    const uint64_t size = pack.getSize();
    if (size < 8)
        return { "shorter than its header" };
    const uint64_t tableOffset = readU32 (bytes), count = readU32 (bytes + 4);
    if (tableOffset + 16 * count > size)
        return { "its entry table lies outside the pack" };
    std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> byName;
    for (uint64_t i = 0; i < count; ++i)
    {
        const auto* e = bytes + tableOffset + 16 * i;
        const uint64_t nameOffset = readU32 (e), nameLength = readU32 (e + 4), dataOffset = readU32 (e + 8), dataSize = readU32 (e + 12);
        if (nameOffset + nameLength > size || dataOffset + dataSize > size)
        {
            problems.add ("entry " + String ((int) i) + " points outside the pack");
            continue;
        }
        byName[std::string (reinterpret_cast<const char*> (bytes + nameOffset), (size_t) nameLength)].push_back ({ (uint32_t) dataOffset, (uint32_t) dataSize });
    }
    for (const auto& wanted : packImages)
    {
        const auto found = byName.find (wanted.name);
        if (found == byName.end())
        {
            problems.add (String (wanted.name) + " is missing");
            continue;
        }
        // The editor reads the last entry of a name.
        const auto [offset, length] = found->second.back();
        MemoryInputStream in (bytes + offset, length, false);
        const auto image = ImageFileFormat::loadFrom (in);
        if (! image.isValid())
            problems.add (String (wanted.name) + " does not decode as an image");
        else if (image.getWidth() != wanted.width || image.getHeight() != wanted.height)
            problems.add (String (wanted.name) + " is " + String (image.getWidth()) + " x " + String (image.getHeight())
                          + ", the editor's layout needs " + String (wanted.width) + " x " + String (wanted.height));
    }
    return problems;
}

MemoryBlock encodePng (const Image& image)
{
    MemoryOutputStream out;
    PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// Writes through a temporary beside the target, so an interrupted run never
// leaves a half-written file that looks up to date.
bool writeFileSafely (const File& file, const void* data, size_t size)
{
    if (! file.getParentDirectory().createDirectory())
        return false;
    const auto partial = file.getSiblingFile (file.getFileName() + ".part");
    if (! partial.replaceWithData (data, size))
        return false;
    return partial.moveFileTo (file);
}
} // namespace KarvellMk2::Art
