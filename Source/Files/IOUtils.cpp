#include "IOUtils.h"

#include <cstdio>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace Veltrinox
{

Result InStreamWrapper::read (void* buffer, size_t maxBytes, size_t& bytesRead)
{
    bytesRead = 0;
    // The framework reads at most an int's worth at a time.
    const int ask = (int) std::min<size_t> (maxBytes, (size_t) std::numeric_limits<int>::max());
    const int got = _stream.read (buffer, ask);
    if (got < 0)
        return VELTRINOX_FAIL ("Stream read failed");
    bytesRead = (size_t) got;
    return Result::success;
}

Result OutStreamWrapper::write (const void* bytes, size_t count)
{
    if (count == 0)
        return Result::success;
    if (! _stream.write (bytes, count))
        return VELTRINOX_FAIL ("Stream write failed");
    return Result::success;
}

namespace
{
    // Root may write to files without any write permission; a file the user
    // made read-only must still be refused, so the mode bits count too.
    bool isReplaceable (const juce::File& target)
    {
        if (! target.exists())
            return true;
        if (target.isDirectory())
            return false;
        struct stat info {};
        if (::stat (target.getFullPathName().toRawUTF8(), &info) != 0)
            return false;
        return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0
            && ::access (target.getFullPathName().toRawUTF8(), W_OK) == 0;
    }
} // namespace

Result writeFileSafelyWithStream (const juce::File& requestedTarget, const std::function<Result (juce::OutputStream&)>& writer)
{
    // Writing through a link replaces the file it points at, not the link.
    const juce::File target = requestedTarget.isSymbolicLink() ? requestedTarget.getLinkedTarget() : requestedTarget;

    if (! isReplaceable (target) || ! target.getParentDirectory().isDirectory())
        return VELTRINOX_FAIL ("Failed to overwrite file");

    // The temporary file sits beside the target so that the final rename
    // stays on one file system and is atomic; it is removed on every failure.
    const juce::File temporary = target.getSiblingFile ("." + target.getFileName() + ".part").getNonexistentSibling (false);
    struct RemoveUnlessKept
    {
        const juce::File& file;
        bool keep = false;
        ~RemoveUnlessKept() { if (! keep) file.deleteFile(); }
    } guard { temporary };

    juce::int64 expectedSize = 0;
    {
        juce::FileOutputStream out (temporary, 16384);
        if (! out.openedOk())
            return VELTRINOX_FAIL ("Failed to overwrite file");

        if (auto r = writer (out); r.failed())
            return r;

        out.flush(); // also syncs the data to disk
        if (out.getStatus().failed())
            return VELTRINOX_FAIL ("Stream write failed");
        expectedSize = out.getPosition();
    }

    // The framework's final flush ignores a short write (a full disk), so the
    // file's size on disk is the proof that everything arrived.
    if (temporary.getSize() != expectedSize)
        return VELTRINOX_FAIL ("Stream write failed");

    const auto targetPath = target.getFullPathName();
    const auto temporaryPath = temporary.getFullPathName();
    struct stat old {};
    if (::stat (targetPath.toRawUTF8(), &old) == 0)
        ::chmod (temporaryPath.toRawUTF8(), old.st_mode & 07777);

    if (std::rename (temporaryPath.toRawUTF8(), targetPath.toRawUTF8()) != 0)
        return VELTRINOX_FAIL ("Failed to overwrite file");
    guard.keep = true;
    return Result::success;
}

Result writeFileSafely (const juce::File& target, const std::function<Result (IOutputStream&)>& writer)
{
    return writeFileSafelyWithStream (target, [&writer] (juce::OutputStream& out)
    {
        OutStreamWrapper wrapper (out);
        return writer (wrapper);
    });
}

} // namespace Veltrinox
