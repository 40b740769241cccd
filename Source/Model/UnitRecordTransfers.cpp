/*
 * Moves each unit record between its in-memory form and one segment transfer over
 * VeltrinoxProtocol. A write sizes a zeroed buffer to the record's fixed size, encodes or packs
 * the record into it, and sends it with writeTransfer under the segment type and slot or preset
 * number. A pack or encode that reports failure returns before anything is sent. A read goes
 * through readInto, then decodes the buffer into the caller's record; on a failed transfer the
 * caller's record is left as it was. The functions share no state, so each call is independent.
 */
#include "UnitRecordTransfers.h"

#include <algorithm>
#include <vector>

namespace KarvellMk2
{
namespace UnitRecords
{
using Veltrinox::SegmentType;

namespace
{
    // Reads into a buffer of the segment's full capacity, cleared first, so a
    // short read decodes as zeros and a long one is cut; returns the bytes
    // that hold data (at most the capacity).
    Result readInto (VeltrinoxProtocol& protocol, SegmentType type, int index, std::vector<uint8_t>& buffer, size_t& valid)
    {
        // The size comes from the segment type's read capacity, not from the record's write size,
        // and the buffer is zeroed again on every call.
        buffer.assign (Veltrinox::segmentReadCapacity (type), 0);
        size_t received = 0;
        // The full buffer size is passed, so the transfer is bounded by the capacity; on failure
        // `valid` is left untouched.
        if (auto r = protocol.readTransfer (type, index, buffer.data(), buffer.size(), received); r.failed())
            return r;
        // `received` may report more than arrived in the buffer, so it is clamped; unpacking from
        // `valid` bytes then never reads past the buffer.
        valid = std::min (received, buffer.size());
        return Result::success;
    }
} // namespace

Result writeGlobals (VeltrinoxProtocol& protocol, const Data::ParameterBlock& globals)
{
    // If packing fails, the result is returned and no transfer starts.
    std::vector<uint8_t> bytes (Data::globalsSize);
    if (auto r = Data::packParameterBlock (globals, Data::blockCapacity128, bytes.data()); r.failed())
        return r;
    // Globals are always transferred at index 0.
    return protocol.writeTransfer (SegmentType::Globals, 0, bytes);
}

Result readGlobals (VeltrinoxProtocol& protocol, Data::ParameterBlock& globals)
{
    std::vector<uint8_t> bytes;
    size_t valid = 0;
    if (auto r = readInto (protocol, SegmentType::Globals, 0, bytes, valid); r.failed())
        return r;
    // Cleared only after a successful transfer, so parameters absent from the received bytes are
    // not kept from before.
    globals.clear();
    return Data::unpackParameterBlock (bytes.data(), valid, globals);
}

Result writePreset (VeltrinoxProtocol& protocol, int presetNumber, const Data::ParameterBlock& preset)
{
    std::vector<uint8_t> bytes (Data::presetToUnitSize);
    if (auto r = Data::packParameterBlock (preset, Data::blockCapacity128, bytes.data()); r.failed())
        return r;
    return protocol.writeTransfer (SegmentType::Preset, presetNumber, bytes);
}

Result readPreset (VeltrinoxProtocol& protocol, int presetNumber, Data::ParameterBlock& preset)
{
    std::vector<uint8_t> bytes;
    size_t valid = 0;
    if (auto r = readInto (protocol, SegmentType::Preset, presetNumber, bytes, valid); r.failed())
        return r;
    // As with globals, clearing waits until the transfer has succeeded.
    preset.clear();
    return Data::unpackParameterBlock (bytes.data(), valid, preset);
}

Result writeAmpNameAndID (VeltrinoxProtocol& protocol, int slot, const Data::AmpNameAndID& record)
{
    std::vector<uint8_t> bytes (Data::ampNameAndIdSize);
    // Encoding reports no result here, so the transfer is always attempted.
    Data::encodeAmpNameAndId (record, bytes.data());
    return protocol.writeTransfer (SegmentType::AmpNameAndID, slot, bytes);
}

Result readAmpNameAndID (VeltrinoxProtocol& protocol, int slot, Data::AmpNameAndID& record)
{
    std::vector<uint8_t> bytes;
    size_t valid = 0;
    if (auto r = readInto (protocol, SegmentType::AmpNameAndID, slot, bytes, valid); r.failed())
        return r;
    // The decoder gets no length; bytes that did not arrive are the zeros readInto wrote. The
    // record is not cleared first.
    Data::decodeAmpNameAndId (bytes.data(), record);
    return Result::success;
}

Result writeAmpData (VeltrinoxProtocol& protocol, int slot, const Data::AmpData& data)
{
    std::vector<uint8_t> bytes (Data::ampDataSize);
    if (auto r = Data::encodeAmpData (data, bytes.data()); r.failed())
        return r;
    return protocol.writeTransfer (SegmentType::AmpData, slot, bytes);
}

Result readAmpData (VeltrinoxProtocol& protocol, int slot, Data::AmpData& data)
{
    std::vector<uint8_t> bytes;
    size_t valid = 0;
    if (auto r = readInto (protocol, SegmentType::AmpData, slot, bytes, valid); r.failed())
        return r;
    // Unlike the name record, the decoder's own result is returned.
    return Data::decodeAmpData (bytes.data(), data);
}

Result writeFinishingFilter (VeltrinoxProtocol& protocol, int slot, const Data::FilterSamples& samples)
{
    std::vector<uint8_t> bytes (Data::finishingFilterSize);
    // The sample count comes from the container, while the buffer size comes from
    // finishingFilterSize.
    Data::encodeSamples (samples.data(), samples.size(), bytes.data());
    return protocol.writeTransfer (SegmentType::FinishingFilter, slot, bytes);
}

Result readFinishingFilter (VeltrinoxProtocol& protocol, int slot, Data::FilterSamples& samples)
{
    std::vector<uint8_t> bytes;
    size_t valid = 0;
    if (auto r = readInto (protocol, SegmentType::FinishingFilter, slot, bytes, valid); r.failed())
        return r;
    // Decodes samples.size() samples whatever `valid` is, so a short read yields zeros at the end.
    Data::decodeSamples (bytes.data(), samples.size(), samples.data());
    return Result::success;
}

Result writeCabName (VeltrinoxProtocol& protocol, int slot, const std::string& name)
{
    std::vector<uint8_t> bytes (Data::cabNameSize);
    Data::encodeCabName (name, bytes.data());
    return protocol.writeTransfer (SegmentType::CabName, slot, bytes);
}

Result readCabName (VeltrinoxProtocol& protocol, int slot, std::string& name)
{
    std::vector<uint8_t> bytes;
    size_t valid = 0;
    if (auto r = readInto (protocol, SegmentType::CabName, slot, bytes, valid); r.failed())
        return r;
    // The name is built from the buffer alone, with no length from the transfer.
    name = Data::decodeCabName (bytes.data());
    return Result::success;
}

Result writeCabData (VeltrinoxProtocol& protocol, int slot, const Data::CabSamples& samples)
{
    std::vector<uint8_t> bytes (Data::cabDataSize);
    Data::encodeSamples (samples.data(), samples.size(), bytes.data());
    return protocol.writeTransfer (SegmentType::CabData, slot, bytes);
}

Result readCabData (VeltrinoxProtocol& protocol, int slot, Data::CabSamples& samples)
{
    std::vector<uint8_t> bytes;
    size_t valid = 0;
    if (auto r = readInto (protocol, SegmentType::CabData, slot, bytes, valid); r.failed())
        return r;
    Data::decodeSamples (bytes.data(), samples.size(), samples.data());
    return Result::success;
}

} // namespace UnitRecords
} // namespace KarvellMk2
