#include "IOUtils.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#include <fcntl.h>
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

    // The temporary's stream: unbuffered, so every refused write (a full
    // disk) is seen where it happens and nothing is left for a final flush.
    class DescriptorOutputStream final : public juce::OutputStream
    {
    public:
        explicit DescriptorOutputStream (int fd) noexcept : _fd (fd) {}

        void flush() override {}
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override { return _position; }

        bool write (const void* data, size_t count) override
        {
            const auto* bytes = static_cast<const char*> (data);
            for (size_t done = 0; done < count;)
            {
                const ssize_t n = ::write (_fd, bytes + done, count - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                {
                    _failed = true;
                    return false;
                }
                done += (size_t) n;
                _position += n;
            }
            return true;
        }

        bool failed() const noexcept { return _failed; }

    private:
        const int _fd;
        juce::int64 _position = 0;
        bool _failed = false;
    };

    // A temporary beside the target that no other writer can share: a name
    // of this process's own, created only if it does not exist yet.
    int createTemporary (const std::string& folder, const std::string& name, int mode, std::string& path)
    {
        static std::atomic<unsigned> counter { 0 };
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            path = folder + "/." + name + "." + std::to_string (::getpid()) + "-" + std::to_string (counter++) + ".part";
            const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd >= 0 || errno != EEXIST)
                return fd;
        }
        return -1;
    }
} // namespace

void syncFolder (const std::string& folder)
{
    const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

bool isSafeWriteTemporary (const std::string& fileName, const std::string& targetName)
{
    const std::string head = "." + targetName + ".", tail = ".part";
    return fileName.size() > head.size() + tail.size() && fileName.compare (0, head.size(), head) == 0
        && fileName.compare (fileName.size() - tail.size(), tail.size(), tail) == 0;
}

Result writeFileSafelyWithStream (const juce::File& requestedTarget, const std::function<Result (juce::OutputStream&)>& writer,
                                  int newFileMode, FolderSync folderSync)
{
    // Writing through a link replaces the file it points at, not the link.
    const juce::File target = requestedTarget.isSymbolicLink() ? requestedTarget.getLinkedTarget() : requestedTarget;

    if (! isReplaceable (target) || ! target.getParentDirectory().isDirectory())
        return VELTRINOX_FAIL ("Failed to overwrite file");

    // The temporary file sits beside the target so that the final rename
    // stays on one file system and is atomic; it is removed on every failure.
    const std::string folder = target.getParentDirectory().getFullPathName().toStdString();
    std::string temporary;
    const int fd = createTemporary (folder, target.getFileName().toStdString(), newFileMode, temporary);
    if (fd < 0)
        return VELTRINOX_FAIL ("Failed to overwrite file");
    struct RemoveUnlessKept
    {
        const std::string& path;
        int fd;
        bool keep = false;
        ~RemoveUnlessKept()
        {
            if (fd >= 0)
                ::close (fd);
            if (! keep)
                ::unlink (path.c_str());
        }
    } guard { temporary, fd };

    {
        DescriptorOutputStream out (fd);
        if (auto r = writer (out); r.failed())
            return r;
        if (out.failed())
            return VELTRINOX_FAIL ("Stream write failed");
    }

    // On disk before the rename, so a crash leaves the old file or the new one whole.
    if (::fsync (fd) != 0)
        return VELTRINOX_FAIL ("Stream write failed");
    guard.fd = -1;
    if (::close (fd) != 0)
        return VELTRINOX_FAIL ("Stream write failed");

    const auto targetPath = target.getFullPathName();
    struct stat old {};
    if (::stat (targetPath.toRawUTF8(), &old) == 0)
        ::chmod (temporary.c_str(), old.st_mode & 07777);

    if (std::rename (temporary.c_str(), targetPath.toRawUTF8()) != 0)
        return VELTRINOX_FAIL ("Failed to overwrite file");
    guard.keep = true;
    // The rename itself made durable.
    if (folderSync == FolderSync::AfterRename)
        syncFolder (folder);
    return Result::success;
}

Result writeFileSafely (const juce::File& target, const std::function<Result (IOutputStream&)>& writer, int newFileMode,
                        FolderSync folderSync)
{
    return writeFileSafelyWithStream (target, [&writer] (juce::OutputStream& out)
    {
        OutStreamWrapper wrapper (out);
        return writer (wrapper);
    }, newFileMode, folderSync);
}

} // namespace Veltrinox
