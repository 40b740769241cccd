/*
 * Maps parameter identifiers to their command-line names and back. A name lookup ignores letter
 * case, and text that begins with a digit is read as a decimal identifier.
 */
#include "ParameterNames.h"

#include <cctype>
#include <cstdlib>

namespace KarvellMk2
{
namespace Cli
{

const char* parameterName (int32_t id) noexcept
{
    // This is a linear scan of the table; an identifier with no row gives nullptr.
    for (const auto& row : parameterNames)
        if ((int32_t) row.id == id)
            return row.name;
    return nullptr;
}

const ParameterInfo* findParameterByName (const KarvellMk2ParamMap& map, const std::string& text)
{
    if (text.empty())
        return nullptr;

    // The first character alone picks the numeric path, so a name can never begin with a digit.
    if (std::isdigit ((unsigned char) text[0]))
    {
        char* end = nullptr;
        const long id = std::strtol (text.c_str(), &end, 10);
        // Only whole decimal text counts: "65" works, while "65x" and anything above 0xFFFF give
        // null.
        if (*end != '\0' || id < 0 || id > 0xFFFF)
            return nullptr;
        return map.findParameter ((int32_t) id);
    }

    for (const auto& row : parameterNames)
    {
        const std::string name (row.name);
        // Checking the length first skips the per-character case folding for names that cannot
        // match.
        if (name.size() != text.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower ((unsigned char) name[i]) == std::tolower ((unsigned char) text[i]);
        if (same)
            return map.findParameter (row.id);
    }
    return nullptr;
}

} // namespace Cli
} // namespace KarvellMk2
