/*
 * Serves the build-generated embedded amp-model files by position: out-of-range indices give empty
 * results, and a position without text gives an empty view. sourceFiles() copies the names into
 * strings but passes the static text pointers through unchanged.
 */
#include "EmbeddedAmpModels.h"

namespace KarvellMk2
{

std::string_view EmbeddedAmpModels::text (int index) noexcept
{
    if (index < 0 || index >= numAmpModels || files[index].text == nullptr)
        return {};
    return { files[index].text, files[index].length };
}

std::string EmbeddedAmpModels::displayName (int index)
{
    if (index < 0 || index >= numAmpModels)
        return {};
    return files[index].displayName;
}

std::vector<AmpModelSourceFile> EmbeddedAmpModels::sourceFiles()
{
    std::vector<AmpModelSourceFile> result;
    result.reserve ((size_t) numAmpModels);
    for (const auto& file : files)
        result.push_back ({ file.displayName, file.text, file.length });
    return result;
}

} // namespace KarvellMk2
