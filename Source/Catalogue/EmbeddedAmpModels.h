#pragma once

// The amp-model data files built into the program, by amp-list position.
// By default they are the build's own stand-ins (Tools/AmpModelGenerator);
// the build setting KARVELL_AMP_MODEL_DIR embeds a folder of supplied files.

#include "AmpModelTable.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace KarvellMk2
{

class EmbeddedAmpModels
{
public:
    struct File
    {
        const char* displayName; // at most 12 characters
        const char* text;        // the data-file text; null when none was supplied
        size_t length;
    };

    // Positions 0-25; any other index, or a position without a file, gives an empty text.
    static std::string_view text (int index) noexcept;
    static std::string displayName (int index);

    // All 26 positions, ready for the amp-model table (the texts are static).
    static std::vector<AmpModelSourceFile> sourceFiles();

    // True for the build's own stand-ins, false for supplied files.
    static bool areStandIns() noexcept { return standIns; }

private:
    static const bool standIns;            // generated at build time
    static const File files[numAmpModels]; // generated at build time
};

} // namespace KarvellMk2
