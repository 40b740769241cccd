#pragma once

// Small types shared by the transport, the protocol, the records and the
// editor service.

#include <cstdint>

namespace Veltrinox
{

// Reported by the packet I/O, mirrored by the protocol, passed to the service.
enum ConnectionState : int
{
    Disconnected = 0,
    Connected = 1,
    Error = 2
};

// The unit's versions. Bytes are most significant first (major, minor, patch,
// build); all zero bytes mean "no version".
struct UnitVersionInfo
{
    uint8_t systemVersion[4] {};
    uint8_t dspVersion[4] {};
    int32_t reportedType = -1; // 0, 1 or 2 as the unit reports it; -1 when absent
};

// The kinds of record the unit moves as numbered segments.
enum class SegmentType : uint8_t
{
    Globals = 1,
    Preset = 3,
    AmpNameAndID = 5,
    AmpData = 6,
    FinishingFilter = 8,
    CabName = 9,
    CabData = 10
};

} // namespace Veltrinox
