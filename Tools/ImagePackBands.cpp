// Build-time tool: writes the bands of an image pack's tall sheets (see
// Source/UI/PackImageBands.h) into a second pack.
//
//   karvell_packbands <image pack> <bands pack>

#include "UI/PackImageBands.h"

#include <juce_core/juce_core.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: karvell_packbands <image pack> <bands pack>\n");
        return 2;
    }
    juce::MemoryBlock pack;
    if (! juce::File (juce::String::fromUTF8 (argv[1])).loadFileAsData (pack))
    {
        std::fprintf (stderr, "karvell_packbands: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> bands;
    std::string error;
    if (! KarvellMk2::makeImagePackBands (static_cast<const uint8_t*> (pack.getData()), pack.getSize(), bands, error))
    {
        std::fprintf (stderr, "karvell_packbands: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (! juce::File (juce::String::fromUTF8 (argv[2])).replaceWithData (bands.data(), bands.size()))
    {
        std::fprintf (stderr, "karvell_packbands: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
