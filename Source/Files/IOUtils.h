#pragma once

// Adapters between the framework's streams and the device library's stream
// interfaces, and the safe way to replace a file.

#include "Protocol/VeltrinoxResult.h"
#include "Protocol/VeltrinoxStreams.h"

#include <juce_core/juce_core.h>

#include <functional>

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
// stream may only see the error when it flushes: writeFileSafely checks that.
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
// target, is flushed to disk, and only then moved over the target (keeping the
// old file's permissions). A target that cannot be replaced (read-only, a
// folder, an unwritable folder) fails with "Failed to overwrite file" before
// anything is written; a failed write or flush fails with "Stream write
// failed" (or the writer's own failure) and leaves the target untouched.
Result writeFileSafely (const juce::File& target, const std::function<Result (IOutputStream&)>& writer);

// The same for writers that need the framework stream itself (zip builders).
// The writer's failure is returned as is.
Result writeFileSafelyWithStream (const juce::File& target, const std::function<Result (juce::OutputStream&)>& writer);

} // namespace Veltrinox
