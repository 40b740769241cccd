/*
 * Classifies what a path names with one stat call, which follows symbolic links and never opens
 * the path. It then turns any kind other than a regular, missing or unreadable file into a refusal
 * message that names the kind.
 */
#include "NamedFileCheck.h"

#include "Protocol/CleanText.h"

#include <cerrno>
#include <sys/stat.h>

namespace Veltrinox
{

NamedFileKind namedFileKind (const std::string& path, uint64_t* size)
{
    struct stat info {};
    // ENOTDIR counts as missing: when a parent in the path is a file, nothing by that name can
    // exist. Any other error, such as permissions or a name too long, makes the path Unreadable.
    if (::stat (path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? NamedFileKind::Missing : NamedFileKind::Unreadable;
    if (S_ISREG (info.st_mode))
    {
        // The size is written only for a regular file; other kinds leave `*size` as it was.
        if (size != nullptr)
            *size = (uint64_t) info.st_size;
        return NamedFileKind::Regular;
    }
    if (S_ISDIR (info.st_mode))
        return NamedFileKind::Folder;
    if (S_ISFIFO (info.st_mode))
        return NamedFileKind::Fifo;
    if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
        return NamedFileKind::Device;
    if (S_ISSOCK (info.st_mode))
        return NamedFileKind::Socket;
    return NamedFileKind::Other;
}

std::string whyNotARegularFile (const std::string& path)
{
    // Every case except the first three sets `what`, so the message below always has its reason.
    const char* what = nullptr;
    switch (namedFileKind (path))
    {
        // Opening reports these itself, as it always has, and never waits.
        case NamedFileKind::Regular:
        case NamedFileKind::Missing:
        case NamedFileKind::Unreadable: return {};
        case NamedFileKind::Folder: what = "it is a folder, not a file"; break;
        case NamedFileKind::Fifo: what = "it is a named pipe (FIFO), not a file"; break;
        case NamedFileKind::Device: what = "it is a device, not a file"; break;
        case NamedFileKind::Socket: what = "it is a socket, not a file"; break;
        case NamedFileKind::Other: what = "it is not a regular file"; break;
    }
    return "Cannot open '" + cleanText (path) + "': " + what;
}

} // namespace Veltrinox
