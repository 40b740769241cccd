/*
 * Resolves this product's per-user folder for one kind. It uses the matching XDG variable when
 * that is absolute, otherwise a fixed subfolder under a home directory, then appends
 * "karvell-mk2"; nothing is created on disk.
 */
#include "UserFolders.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace Veltrinox
{

juce::File productFolder (UserFolder kind)
{
    const char* variable = kind == UserFolder::Config ? "XDG_CONFIG_HOME" : kind == UserFolder::Data ? "XDG_DATA_HOME" : "XDG_STATE_HOME";
    const char* underHome = kind == UserFolder::Config ? ".config" : kind == UserFolder::Data ? ".local/share" : ".local/state";

    if (const char* base = std::getenv (variable); base != nullptr && base[0] == '/')
        return juce::File (juce::String::fromUTF8 (base)).getChildFile ("karvell-mk2");

    const char* home = std::getenv ("HOME");
    if (home == nullptr || home[0] != '/')
    {
        const passwd* user = ::getpwuid (::getuid());
        // HOME was unset or relative. A password entry without an absolute home ends at "/tmp",
        // giving for example "/tmp/.local/state/karvell-mk2" for State.
        home = user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/' ? user->pw_dir : "/tmp";
    }
    return juce::File (juce::String::fromUTF8 (home)).getChildFile (underHome).getChildFile ("karvell-mk2");
}

} // namespace Veltrinox
