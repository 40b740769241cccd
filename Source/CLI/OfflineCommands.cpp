// The commands that need no unit: the amp list, impulse-response conversion
// and the readable view of the editor's files.

#include "BuiltInAmps.h"
#include "Commands.h"
#include "Describe.h"

#include "Files/BackupArchive.h"
#include "Files/IOUtils.h"
#include "Catalogue/AmpModelTable.h"
#include "Catalogue/KarvellMk2ParamMap.h"
#include "Protocol/CleanText.h"
#include "Protocol/UserCabinetImporter.h"
#include "Protocol/VeltrinoxDataFile.h"

#include <cstring>

namespace KarvellMk2
{
namespace Cli
{

using namespace Veltrinox;
using namespace Veltrinox::VeltrinoxData;
using namespace Veltrinox::VeltrinoxDataFile;

// Lists the built-in amps by position, counted from 1, with each position's id from
// ampModelPositions and its name from builtInAmpName; JSON gives one object per position and text
// gives one table row.
int runAmps (Invocation& inv)
{
    // Names and positions only: no amp-model file is parsed for this.
    if (inv.global.json)
    {
        JsonWriter json;
        json.beginArray();
        for (int i = 0; i < numAmpModels; ++i)
        {
            json.beginObject();
            json.key ("position").value (i + 1);
            json.key ("id").value (ampModelPositions[(size_t) i].ampId);
            json.key ("name").value (builtInAmpName (i));
            json.endObject();
        }
        json.endArray();
        printJson (json);
        return exitSuccess;
    }

    std::vector<std::vector<std::string>> rows { { "POS", "ID", "NAME" } };
    for (int i = 0; i < numAmpModels; ++i)
        rows.push_back ({ std::to_string (i + 1), std::to_string (ampModelPositions[(size_t) i].ampId), builtInAmpName (i) });
    print (formatTable (rows));
    return exitSuccess;
}

int runConvertCab (Invocation& inv)
{
    // Both arguments are read without a count check here, so both must be present: the impulse
    // file and the cabinet file to write.
    const std::string& input = inv.arguments[0];
    const std::string& output = inv.arguments[1];

    // The importer reports every unreadable input the same way; a missing or
    // unreadable file deserves its own reason. Only opened here: the importer
    // reads no more of it than the impulse needs.
    std::string error;
    // openRegularFile puts its own reason in error when it cannot open the input; the handle is
    // closed at once because only the check was wanted.
    std::FILE* probe = openRegularFile (input, error);
    if (probe == nullptr)
        return fail (exitFailure, error);
    std::fclose (probe);

    CabinetFileData cabinet;
    // Only the samples come from the importer; the name is set separately below.
    const Result imported = UserCabinetImporter::importImpulseFile (input, cabinet.samples);
    if (imported.failed())
        return fail (exitFailure, messageOf (imported) + ": '" + input + "' is not a WAV or AIFF impulse response");

    const std::string* name = inv.option ("name");
    // --name wins; otherwise the name comes from the input path through baseNameWithoutExtension,
    // and either way it passes through sanitiseName.
    cabinet.name = sanitiseName (name != nullptr ? *name : baseNameWithoutExtension (input));

    // A relative output path is resolved against the current directory.
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (output.c_str())));
    // The lambda writes the cabinet into the stream that writeFileSafely supplies, and its Result
    // decides whether the write failed.
    const Result written = writeFileSafely (target, [&] (IOutputStream& stream) { return saveCabinetFile (cabinet, stream); });
    if (written.failed())
        return fail (exitFailure, messageOf (written) + ": '" + output + "'");

    if (inv.global.json)
    {
        JsonWriter json;
        json.beginObject();
        json.key ("input").value (input);
        json.key ("output").value (output);
        // Reports the name as stored after sanitising, which can differ from what --name gave.
        json.key ("name").value (cabinet.name);
        json.endObject();
        printJson (json);
    }
    return exitSuccess;
}

namespace
{
    // Parses the whole buffer again from its first byte; the DataFile header is not used here.
    int showPreset (const Invocation& inv, const DataFile& file, const std::vector<uint8_t>& bytes)
    {
        MemoryInStream stream (bytes.data(), bytes.size());
        FullKarvellMk2Preset preset;
        int32_t index = 0;
        const Result loaded = loadPresetFile (stream, preset, &index);
        if (loaded.failed())
            return fail (exitFailure, messageOf (loaded) + ": '" + inv.arguments[0] + "'");
        (void) file;

        // The map is passed to both output forms along with the parameter block.
        const KarvellMk2ParamMap map;
        if (inv.global.json)
        {
            JsonWriter json;
            json.beginObject();
            json.key ("type").value ("preset");
            writePresetNumberJson (json, index);
            json.key ("amp");
            writeAmpJson (json, preset.ampNameAndID);
            // The cabinet object is opened and closed here; writeCabinetJson only adds members
            // inside it.
            json.key ("cabinet").beginObject();
            writeCabinetJson (json, preset.cabName, preset.cabData);
            json.endObject();
            json.key ("parameters");
            writeParametersJson (json, map, preset.preset);
            json.endObject();
            printJson (json);
            return exitSuccess;
        }

        // An exported preset carries index 0 (no place of its own); a preset
        // from a bundle names the place it was backed up from.
        const std::string place = index == 0 ? "" : " (preset " + presetLabel (index) + ")";
        // Two tables: the file, amp and cabinet lines, then a blank line and the parameter rows;
        // an unnamed cabinet shows "(no name)".
        print (formatTable ({ { "Preset file:", inv.arguments[0] + place },
                              { "Amp:", ampText (preset.ampNameAndID) },
                              { "Cabinet:", preset.cabName.empty() ? "(no name)" : preset.cabName } })
               + "\n" + formatTable (parameterRows (map, preset.preset)));
        return exitSuccess;
    }

    // A globals file has no index or place, so only its parameters are shown.
    int showGlobals (const Invocation& inv, const std::vector<uint8_t>& bytes)
    {
        MemoryInStream stream (bytes.data(), bytes.size());
        ParameterBlock globals;
        const Result loaded = loadGlobalsFile (stream, globals);
        if (loaded.failed())
            return fail (exitFailure, messageOf (loaded) + ": '" + inv.arguments[0] + "'");

        const KarvellMk2ParamMap map;
        if (inv.global.json)
        {
            JsonWriter json;
            json.beginObject();
            json.key ("type").value ("globals");
            json.key ("parameters");
            writeParametersJson (json, map, globals);
            json.endObject();
            printJson (json);
            return exitSuccess;
        }
        print ("Globals file: " + Veltrinox::cleanText (inv.arguments[0]) + "\n\n" + formatTable (parameterRows (map, globals)));
        return exitSuccess;
    }

    int showCabinet (const Invocation& inv, const DataFile& file, const std::vector<uint8_t>& bytes)
    {
        MemoryInStream stream (bytes.data(), bytes.size());
        CabinetFileData cabinet;
        const Result loaded = loadCabinetFile (stream, cabinet);
        if (loaded.failed())
            return fail (exitFailure, messageOf (loaded) + ": '" + inv.arguments[0] + "'");

        if (inv.global.json)
        {
            JsonWriter json;
            json.beginObject();
            json.key ("type").value ("cabinet");
            // The index comes from the data-file header read in runShow, not from the cabinet
            // body.
            json.key ("index").value (file.index);
            writeCabinetJson (json, cabinet.name, cabinet.samples);
            json.endObject();
            printJson (json);
            return exitSuccess;
        }
        print ("Cabinet file: " + Veltrinox::cleanText (inv.arguments[0]) + " (index " + std::to_string (file.index) + ")\n"
               + cabinetText (cabinet.name, cabinet.samples));
        return exitSuccess;
    }

    int showAmpModel (const Invocation& inv, const DataFile& file, const std::vector<uint8_t>& bytes)
    {
        MemoryInStream stream (bytes.data(), bytes.size());
        AmpModel model;
        const Result loaded = loadAmpModelFile (stream, model);
        if (loaded.failed())
            return fail (exitFailure, messageOf (loaded) + ": '" + inv.arguments[0] + "'");

        if (inv.global.json)
        {
            JsonWriter json;
            json.beginObject();
            json.key ("type").value ("amp-model");
            json.key ("index").value (file.index);
            json.key ("amp");
            writeAmpJson (json, model.ampNameAndID);
            // Only the count of amp parameters is reported, not their values.
            json.key ("ampParameterCount").value ((int64_t) model.ampData.block.size());
            json.key ("firstCircuit").value (model.ampData.firstCircuit);
            json.key ("secondCircuit").value (model.ampData.secondCircuit);
            json.endObject();
            printJson (json);
            return exitSuccess;
        }
        print (formatTable ({ { "Amp model file:", inv.arguments[0] + " (index " + std::to_string (file.index) + ")" },
                              { "Amp:", ampText (model.ampNameAndID) },
                              { "Amp parameters:", std::to_string (model.ampData.block.size()) },
                              { "First circuit:", model.ampData.firstCircuit },
                              { "Second circuit:", model.ampData.secondCircuit } }));
        return exitSuccess;
    }

    // Reads the archive again from the path, resolved against the current directory, rather than
    // from runShow's buffer.
    int showBundle (const Invocation& inv)
    {
        const std::string& path = inv.arguments[0];
        KarvellMk2Archive archive;
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (path.c_str())));
        const Result loaded = loadBundle (file, archive);
        if (loaded.failed())
            return fail (exitFailure, messageOf (loaded) + ": '" + path + "'");

        const KarvellMk2ParamMap map;
        if (inv.global.json)
        {
            JsonWriter json;
            json.beginObject();
            json.key ("type").value ("backup");
            // Version keys are left out entirely when the archive has no version info, while a
            // missing firmware image or globals block is written as null.
            if (archive.versionInfo)
            {
                json.key ("systemVersion").value (formatVersion (archive.versionInfo->systemVersion));
                json.key ("dspVersion").value (formatVersion (archive.versionInfo->dspVersion));
            }
            json.key ("firmwareImageBytes");
            if (archive.firmwareImage)
                json.value ((int64_t) archive.firmwareImage->size());
            else
                json.null();
            json.key ("presets").beginArray();
            // Presets appear in the order the archive's presets container yields them, each with
            // its number, amp, cabinet name and full parameter list.
            for (const auto& [number, preset] : archive.presets)
            {
                json.beginObject();
                writePresetNumberJson (json, number);
                json.key ("amp");
                writeAmpJson (json, preset.ampNameAndID);
                json.key ("cabinet").value (preset.cabName);
                json.key ("parameters");
                writeParametersJson (json, map, preset.preset);
                json.endObject();
            }
            json.endArray();
            json.key ("globals");
            if (archive.globals)
                writeParametersJson (json, map, *archive.globals);
            else
                json.null();
            json.endObject();
            printJson (json);
            return exitSuccess;
        }

        std::vector<std::vector<std::string>> head { { "Backup file:", path } };
        if (archive.versionInfo)
        {
            head.push_back ({ "System firmware:", formatVersion (archive.versionInfo->systemVersion) });
            head.push_back ({ "DSP firmware:", formatVersion (archive.versionInfo->dspVersion) });
        }
        // Text mode shows sizes only: the image in bytes, the globals as a count of values and
        // each preset's count of values.
        head.push_back ({ "Firmware image:", archive.firmwareImage ? std::to_string (archive.firmwareImage->size()) + " bytes" : "none" });
        head.push_back ({ "Globals:", archive.globals ? std::to_string (archive.globals->size()) + " values" : "none" });
        std::vector<std::vector<std::string>> presets { { "PRESET", "AMP", "CABINET", "VALUES" } };
        for (const auto& [number, preset] : archive.presets)
            presets.push_back ({ presetLabel (number), ampText (preset.ampNameAndID),
                                 preset.cabName.empty() ? "(no name)" : preset.cabName, std::to_string (preset.preset.size()) });
        print (formatTable (head) + "\n" + formatTable (presets));
        return exitSuccess;
    }
}

int runShow (Invocation& inv)
{
    const std::string& path = inv.arguments[0];
    std::vector<uint8_t> bytes;
    std::string error;
    // The whole file is read into memory first; every reader below works from this buffer except
    // showBundle.
    if (! readWholeFile (path, bytes, error))
        return fail (exitFailure, error);

    // A file at least four bytes long that starts with "PK" goes to showBundle; anything else is
    // tried as a data file.
    if (bytes.size() >= 4 && std::memcmp (bytes.data(), "PK", 2) == 0)
        return showBundle (inv);

    DataFile file;
    MemoryInStream stream (bytes.data(), bytes.size());
    // The header reader's own reason is replaced by one message that lists every accepted kind.
    if (readDataFile (stream, file).failed())
        return fail (exitFailure, "Not a preset, globals, cabinet, amp-model or backup file: '" + path + "'");

    // The header's file type picks the reader, and each reader parses the buffer again from the
    // start.
    switch (file.fileType)
    {
        case DataFileType::PresetData:      return showPreset (inv, file, bytes);
        case DataFileType::GlobalsData:     return showGlobals (inv, bytes);
        case DataFileType::UserCabinetData: return showCabinet (inv, file, bytes);
        case DataFileType::AmpModelData:    return showAmpModel (inv, file, bytes);
    }
    // Reached for a file type outside the four handled cases.
    return fail (exitFailure, "Unknown data file type: '" + path + "'");
}

} // namespace Cli
} // namespace KarvellMk2
