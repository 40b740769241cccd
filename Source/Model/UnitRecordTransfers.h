#pragma once

// The unit's records moved as segments: each operation encodes or decodes one
// record (VeltrinoxData) and runs one segment transfer over the protocol.
// Reads decode only what arrived, never past the record's capacity.

#include "Protocol/VeltrinoxData.h"
#include "Protocol/VeltrinoxProtocol.h"

#include <string>

namespace KarvellMk2
{
namespace UnitRecords
{
using Veltrinox::Result;
using Veltrinox::VeltrinoxProtocol;
namespace Data = Veltrinox::VeltrinoxData;

Result writeGlobals (VeltrinoxProtocol& protocol, const Data::ParameterBlock& globals);
Result readGlobals (VeltrinoxProtocol& protocol, Data::ParameterBlock& globals);

Result writePreset (VeltrinoxProtocol& protocol, int presetNumber, const Data::ParameterBlock& preset);
Result readPreset (VeltrinoxProtocol& protocol, int presetNumber, Data::ParameterBlock& preset);

Result writeAmpNameAndID (VeltrinoxProtocol& protocol, int slot, const Data::AmpNameAndID& record);
Result readAmpNameAndID (VeltrinoxProtocol& protocol, int slot, Data::AmpNameAndID& record);

Result writeAmpData (VeltrinoxProtocol& protocol, int slot, const Data::AmpData& data);
Result readAmpData (VeltrinoxProtocol& protocol, int slot, Data::AmpData& data);

Result writeFinishingFilter (VeltrinoxProtocol& protocol, int slot, const Data::FilterSamples& samples);
Result readFinishingFilter (VeltrinoxProtocol& protocol, int slot, Data::FilterSamples& samples);

Result writeCabName (VeltrinoxProtocol& protocol, int slot, const std::string& name);
Result readCabName (VeltrinoxProtocol& protocol, int slot, std::string& name);

Result writeCabData (VeltrinoxProtocol& protocol, int slot, const Data::CabSamples& samples);
Result readCabData (VeltrinoxProtocol& protocol, int slot, Data::CabSamples& samples);

} // namespace UnitRecords
} // namespace KarvellMk2
