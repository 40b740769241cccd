/*
 * Keeps up to 26 amp-model data files by amp-list position and parses them into records lazily.
 * The constructor copies only names and text pointers. The first record lookup then reads every
 * file once through parsed(), and all record lookups and the count go through it. displayName
 * never triggers parsing.
 */
#include "AmpModelTable.h"

#include "Protocol/VeltrinoxDataFile.h"

namespace KarvellMk2
{

using Veltrinox::Result;
using Veltrinox::VeltrinoxData::AmpModel;

AmpModelTable::AmpModelTable (const std::vector<AmpModelSourceFile>& files)
{
    // There are always 26 positions, however many files arrive, so index checks match the amp
    // list.
    _positions.resize ((size_t) numAmpModels);
    // Extra files are dropped; missing ones leave a null text and never get a record.
    for (size_t i = 0; i < files.size() && i < _positions.size(); ++i)
    {
        auto& position = _positions[i];
        position.displayName = files[i].displayName;
        position.text = files[i].text;
        position.length = files[i].length;
    }
}

const std::vector<AmpModelTable::Position>& AmpModelTable::parsed() const
{
    // Concurrent first callers block until the single parse finishes, so every caller then sees
    // the filled records.
    std::call_once (_parseOnce, [this]
    {
        for (size_t i = 0; i < _positions.size(); ++i)
        {
            auto& position = _positions[i];
            if (position.text == nullptr)
                continue;

            Veltrinox::MemoryInStream stream (position.text, position.length);
            AmpModel model;
            // A failed load stores nothing for that position; the logged number is the 0-based
            // position.
            if (Veltrinox::VeltrinoxDataFile::loadAmpModelFile (stream, model).ok)
                position.record = std::move (model);
            else
                Veltrinox::logMessage (Veltrinox::LogLevel::Warning, "Amp model %d could not be read", (int) i);
        }
    });
    return _positions;
}

const AmpModel* AmpModelTable::findByIndex (int index) const noexcept
{
    const auto& positions = parsed();
    if (index < 0 || (size_t) index >= positions.size() || ! positions[(size_t) index].record)
        return nullptr;
    return &*positions[(size_t) index].record;
}

const AmpModel* AmpModelTable::findById (int32_t ampId) const noexcept
{
    // Position order decides: of two records sharing an amp id, the lower position wins.
    for (const auto& position : parsed())
        if (position.record && position.record->ampNameAndID.ampId == ampId)
            return &*position.record;
    return nullptr;
}

Result AmpModelTable::ampByIndex (int index, const AmpModel*& model) const
{
    // On failure the out-parameter is left null.
    model = findByIndex (index);
    if (model == nullptr)
        return VELTRINOX_FAIL ("Amp data not found!");
    return Result::success;
}

Result AmpModelTable::ampById (int32_t ampId, const AmpModel*& model) const
{
    model = findById (ampId);
    if (model == nullptr)
        return VELTRINOX_FAIL ("Amp data not found!");
    return Result::success;
}

std::string AmpModelTable::displayName (int index) const
{
    if (index < 0 || (size_t) index >= _positions.size())
        return {};
    return _positions[(size_t) index].displayName;
}

int AmpModelTable::recordCount() const noexcept
{
    int n = 0;
    for (const auto& position : parsed())
        n += position.record ? 1 : 0;
    return n;
}

} // namespace KarvellMk2
