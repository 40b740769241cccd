#pragma once

// Adapters between the framework's streams and the device library's stream
// interfaces, and the safe way to replace a file.

#include "Protocol/VeltrinoxResult.h"
#include "Protocol/VeltrinoxStreams.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace Veltrinox
{

// Never owns the framework stream; create it on the stack around one.
class InStreamWrapper : public IInputStream
{
public:
    explicit InStreamWrapper (juce::InputStream& stream) noexcept : _stream (stream) {}

    // A negative framework result fails with "Stream read failed".
    Result read (void* buffer, size_t maxBytes, size_t& bytesRead) override;
    bool isExhausted() override { return _stream.isExhausted(); }

private:
    juce::InputStream& _stream;
};

// Never owns the framework stream. A write the framework stream refuses
// (disk full, I/O error) fails with "Stream write failed". A buffered file
// stream may only see the error when it flushes (writeFileSafely's own
// stream is unbuffered and sees it at once).
class OutStreamWrapper : public IOutputStream
{
public:
    explicit OutStreamWrapper (juce::OutputStream& stream) noexcept : _stream (stream) {}

    Result write (const void* bytes, size_t count) override;

private:
    juce::OutputStream& _stream;
};

// Replaces `target` with what `writer` writes, never destroying the previous
// file when anything fails: the content goes to a temporary file beside the
// target (a name of this writer's own, created exclusively, so two writers
// never share one), is synced to disk, and only then renamed over the target
// (keeping the old file's permissions; a new file gets `newFileMode` less the
// umask); the folder is synced last, so the rename is durable too (a caller
// that writes many files at once may sync it once itself, after the last). A target
// that cannot be replaced (read-only, a folder, an unwritable folder) fails
// with "Failed to overwrite file" before anything is written; a failed write
// or sync fails with "Stream write failed" (or the writer's own failure) and
// leaves the target untouched.
enum class FolderSync
{
    AfterRename, // each write syncs the folder
    ByCaller     // the caller calls syncFolder once after a batch of writes
};
Result writeFileSafely (const juce::File& target, const std::function<Result (IOutputStream&)>& writer,
                        int newFileMode = 0644, FolderSync folderSync = FolderSync::AfterRename);

// The same for writers that need the framework stream itself (zip builders).
// The writer's failure is returned as is.
Result writeFileSafelyWithStream (const juce::File& target, const std::function<Result (juce::OutputStream&)>& writer,
                                  int newFileMode = 0644, FolderSync folderSync = FolderSync::AfterRename);

// True when `fileName` is the name of a temporary the safe write made for
// `targetName` (left behind only by a writer that was killed).
bool isSafeWriteTemporary (const std::string& fileName, const std::string& targetName);

// Makes the creations, renames and removals in `folder` durable.
void syncFolder (const std::string& folder);

} // namespace Veltrinox
