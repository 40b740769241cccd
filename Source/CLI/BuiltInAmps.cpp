#include "BuiltInAmps.h"

#include "Catalogue/EmbeddedAmpModels.h"

#include <cctype>

namespace KarvellMk2
{
namespace Cli
{

std::string builtInAmpName (int position)
{
    return EmbeddedAmpModels::displayName (position); // the manifest's name: nothing is parsed
}

const AmpModelTable& builtInAmpModels()
{
    // Parsed on the first call only, so commands that send no amp data never
    // pay for it; the table refers to the embedded texts, it does not copy them.
    static const AmpModelTable table (EmbeddedAmpModels::sourceFiles());
    return table;
}

int findBuiltInAmp (const std::string& text)
{
    if (! text.empty() && std::isdigit ((unsigned char) text[0]))
    {
        const int position = std::atoi (text.c_str());
        return position >= 1 && position <= numAmpModels && std::to_string (position) == text ? position - 1 : -1;
    }
    for (int i = 0; i < numAmpModels; ++i)
    {
        const std::string name = builtInAmpName (i);
        if (name.size() != text.size() || name.empty())
            continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k)
            same = std::tolower ((unsigned char) name[k]) == std::tolower ((unsigned char) text[k]);
        if (same)
            return i;
    }
    return -1;
}

} // namespace Cli
} // namespace KarvellMk2
