// The commands that talk to a unit. Each checks its own input first (so a bad
// file or value is reported without touching the unit), then opens a session
// and hands the work to the editor service, exactly as the editor does.

#include "BuiltInAmps.h"
#include "Commands.h"
#include "Describe.h"
#include "ParameterNames.h"
#include "UnitSession.h"
#include "ValueInput.h"

#include "Files/BackupArchive.h"
#include "Files/IOUtils.h"
#include "Protocol/UserCabinetImporter.h"
#include "Protocol/VeltrinoxDataFile.h"

#include "Catalogue/UnitPlaces.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace KarvellMk2
{
namespace Cli
{

using namespace Veltrinox;
using namespace Veltrinox::VeltrinoxData;
using namespace Veltrinox::VeltrinoxDataFile;
using Service = KarvellMk2EditorService;

namespace
{
    // Relative paths are resolved against the current working directory, and the path text is
    // taken as UTF-8.
    juce::File fileFor (const std::string& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (path.c_str())));
    }

    // Gives the lower-case wording that info prints for each service state. A value outside the
    // switch prints "unknown".
    const char* stateName (Service::State state)
    {
        switch (state)
        {
            case Service::NotConnected:           return "not connected";
            case Service::Idle:                   return "idle";
            case Service::Busy:                   return "busy";
            case Service::Refreshing:             return "refreshing";
            case Service::Sending:                return "sending";
            case Service::Receiving:              return "receiving";
            case Service::Restoring:              return "restoring";
            case Service::BackingUp:              return "backing up";
            case Service::UpdatingFirmware:       return "updating firmware";
            case Service::WaitingForReconnect:    return "waiting for reconnect";
            case Service::FirmwareUpdateRequired: return "firmware update required";
            case Service::Failed:                 return "failed";
        }
        return "unknown";
    }

    // --slot 1-3; none means the current preset.
    bool slotOption (const Invocation& inv, std::optional<UserSlot>& slot)
    {
        // The reset means a missing --slot always leaves the optional empty, whatever the caller
        // passed in.
        slot.reset();
        const std::string* text = inv.option ("slot");
        if (text == nullptr)
            return true;
        int value = 0;
        // The bounds are the printed slot numbers of the lowest and highest slots. The value is
        // then shifted down by one for UserSlot::from, so "--slot 2" gives UserSlot::from (1).
        if (! parseIndex (*text, slotNumber (UserSlot::of<UserSlot::lowest>()), slotNumber (UserSlot::of<UserSlot::highest>()), value))
            return false;
        slot = UserSlot::from (value - 1);
        return true;
    }

    bool readPresetFile (const std::string& path, FullKarvellMk2Preset& preset, std::string& error)
    {
        std::vector<uint8_t> bytes;
        // The whole file is read into memory and parsed from there. A read error keeps the
        // reader's own text.
        if (! readWholeFile (path, bytes, error))
            return false;
        MemoryInStream stream (bytes.data(), bytes.size());
        const Result loaded = loadPresetFile (stream, preset);
        if (loaded.failed())
        {
            // The loader's message is joined with the path, for example "<message>: 'x.preset' is
            // not a preset file".
            error = messageOf (loaded) + ": '" + path + "' is not a preset file";
            return false;
        }
        return true;
    }

    void printDone (const Invocation& inv, const std::string& what)
    {
        // Without --json a successful command prints nothing.
        if (! inv.global.json)
            return;
        JsonWriter json;
        json.beginObject();
        json.key ("done").value (what);
        json.endObject();
        printJson (json);
    }
}

// --- info ---------------------------------------------------------------------------

int runInfo (Invocation& inv)
{
    UnitScope session (inv);
    // Passing true lets info run on a unit whose firmware is too old for editing, so its versions
    // can still be shown.
    if (const int code = session.open (true); code != exitSuccess)
        return code;
    auto& service = session->service();

    UnitVersionInfo versions;
    service.getVersionInfo (versions);
    const std::string system = formatVersion (versions.systemVersion);
    const std::string dsp = formatVersion (versions.dspVersion);
    // Converts the service's preset index into the program number users type.
    const int preset = programNumberOf (service.getCurrentPresetIndex());

    if (inv.global.json)
    {
        JsonWriter json;
        json.beginObject();
        json.key ("unit").value (inv.global.virtualUnit ? "virtual" : "usb");
        json.key ("systemVersion").value (system);
        json.key ("dspVersion").value (dsp);
        json.key ("type").value ((int) versions.reportedType);
        json.key ("state").value (stateName (service.getState()));
        json.key ("currentPreset").value (preset);
        json.key ("modified").value (service.isModified());
        json.key ("amp").value (service.getPresetAmpName());
        json.key ("cabinet").value (service.getPresetCabName());
        json.key ("userAmps").beginArray();
        // There is one entry per user slot in UserSlot::all order, and an empty slot still
        // contributes its name text.
        for (const UserSlot slot : UserSlot::all())
            json.value (service.getAmpSlotName (slot.value()));
        json.endArray();
        json.key ("userCabinets").beginArray();
        for (const UserSlot slot : UserSlot::all())
            json.value (service.getCabSlotName (slot.value()));
        json.endArray();
        json.endObject();
        printJson (json);
        return exitSuccess;
    }

    // Each inner vector is a label and value pair; formatTable aligns the two columns.
    std::vector<std::vector<std::string>> rows {
        { "Unit:", inv.global.virtualUnit ? "Karvell Mk2 (virtual)" : "Karvell Mk2 (USB)" },
        { "System firmware:", system },
        { "DSP firmware:", dsp },
        { "Type:", std::to_string (versions.reportedType) },
        { "State:", stateName (service.getState()) },
        { "Current preset:", std::to_string (preset) + (service.isModified() ? " (modified)" : "") },
        { "Amp:", service.getPresetAmpName() },
        { "Cabinet:", service.getPresetCabName() }
    };
    // The labels use slotNumber, the same numbering --slot accepts.
    for (const UserSlot slot : UserSlot::all())
        rows.push_back ({ "User amp " + std::to_string (slotNumber (slot)) + ":", service.getAmpSlotName (slot.value()) });
    for (const UserSlot slot : UserSlot::all())
        rows.push_back ({ "User cabinet " + std::to_string (slotNumber (slot)) + ":", service.getCabSlotName (slot.value()) });
    print (formatTable (rows));
    return exitSuccess;
}

// --- backup / restore ---------------------------------------------------------------------

int runBackup (Invocation& inv)
{
    // The argument is taken without a size check, so the command must arrive with at least one
    // argument.
    const std::string& path = inv.arguments[0];
    UnitScope session (inv);
    if (const int code = session.open(); code != exitSuccess)
        return code;

    KarvellMk2Archive archive;
    TaskOutcomePtr outcome;
    {
        ProgressBar bar ("Backing up");
        // The completion callback copies the unit's archive into the local one.
        const Result started = session->service().backup (bar.callback(), [&archive] (const KarvellMk2Archive& a) { archive = a; }, &outcome);
        // A non-zero code means either the task did not start or it failed while running. In that
        // case nothing is written to disk.
        if (const int code = session->finish (started, outcome); code != exitSuccess)
            return code;
        bar.finish();
    }

    // A unit that refuses the last place still gets a backup of the others;
    // the person who relies on it hears which preset it lacks.
    for (const RecordIndex place : RecordIndex::all())
    {
        // Entries in archive.presets pair a record number with its preset. A place with no entry
        // was not read.
        const auto held = std::find_if (archive.presets.begin(), archive.presets.end(),
                                        [place] (const auto& entry) { return entry.first == place.value(); });
        if (held == archive.presets.end())
            std::fprintf (stderr, "%s: warning: the unit refused to read preset %s; the backup holds the others\n",
                          programName, presetLabel (place.value()).c_str());
    }

    // The bundle records which firmware it came from.
    UnitVersionInfo versions;
    // The versions are stored only when they could be read; otherwise versionInfo keeps whatever
    // the backup put there.
    if (session->service().getVersionInfo (versions))
        archive.versionInfo = versions;

    const Result saved = saveBundle (archive, fileFor (path));
    if (saved.failed())
        return fail (exitFailure, messageOf (saved) + ": '" + path + "'");

    if (inv.global.json)
    {
        JsonWriter json;
        json.beginObject();
        json.key ("file").value (path);
        // This field reports the number of presets actually held, which can be fewer than the unit
        // has places. "globals" tells whether the globals record was included.
        json.key ("presets").value ((int64_t) archive.presets.size());
        json.key ("globals").value (archive.globals.has_value());
        json.endObject();
        printJson (json);
    }
    return exitSuccess;
}

int runRestore (Invocation& inv)
{
    const std::string& path = inv.arguments[0];
    std::vector<uint8_t> probe;
    std::string error;
    // Reading the file first means a missing or unreadable path is reported with the read's own
    // error, before the bundle parser sees it.
    if (! readWholeFile (path, probe, error))
        return fail (exitFailure, error);

    KarvellMk2Archive archive;
    const Result loaded = loadBundle (fileFor (path), archive);
    if (loaded.failed())
        return fail (exitFailure, messageOf (loaded) + ": '" + path + "'");

    // As the editor does: each preset takes its amp data from the built-in
    // model it names, unless the bundle carried its (user) amp model; one
    // without a model is restored without it, with a warning.
    const KarvellMk2ParamMap map;
    // A preset that cannot be completed only produces a warning; the restore still goes ahead with
    // it.
    for (auto& [number, preset] : archive.presets)
        if (completeBundlePreset (archive, number, preset, builtInAmpModels(), map).failed())
            std::fprintf (stderr, "%s: warning: no built-in amp model for preset %s in the bundle (amp id %d)\n",
                          programName, presetLabel (number).c_str(), (int) preset.ampNameAndID.ampId);

    UnitScope session (inv);
    if (const int code = session.open(); code != exitSuccess)
        return code;

    TaskOutcomePtr outcome;
    // The bar lives until the function returns, and finish is called only after the task
    // succeeded.
    ProgressBar bar ("Restoring");
    const Result started = session->service().restore (archive, bar.callback(), &outcome);
    if (const int code = session->finish (started, outcome); code != exitSuccess)
        return code;
    bar.finish();
    printDone (inv, "restore");
    return exitSuccess;
}

// --- presets ------------------------------------------------------------------------------

int runExportPreset (Invocation& inv)
{
    const std::string& path = inv.arguments[0];
    UnitScope session (inv);
    if (const int code = session.open(); code != exitSuccess)
        return code;

    FullKarvellMk2Preset preset;
    TaskOutcomePtr outcome;
    // This reads the unit's current preset. The callback copies it out before finish returns.
    const Result started = session->service().getPresetData ([&preset] (const FullKarvellMk2Preset& p) { preset = p; }, &outcome);
    if (const int code = session->finish (started, outcome); code != exitSuccess)
        return code;

    // The preset is written through writeFileSafely. Any failure is reported with the path.
    const Result saved = writeFileSafely (fileFor (path), [&] (IOutputStream& stream) { return savePresetFile (preset, stream, 0); });
    if (saved.failed())
        return fail (exitFailure, messageOf (saved) + ": '" + path + "'");

    if (inv.global.json)
    {
        JsonWriter json;
        json.beginObject();
        json.key ("file").value (path);
        json.key ("amp");
        // The amp value is written by the shared helper right after its key.
        writeAmpJson (json, preset.ampNameAndID);
        json.key ("cabinet").value (preset.cabName);
        json.endObject();
        printJson (json);
    }
    return exitSuccess;
}

int runImportPreset (Invocation& inv)
{
    FullKarvellMk2Preset preset;
    std::string error;
    if (! readPresetFile (inv.arguments[0], preset, error))
        return fail (exitFailure, error);
    const KarvellMk2ParamMap map;
    // Only built-in models are searched, so a preset whose amp id matches none is refused before
    // the unit is opened.
    if (attachAmpModel (builtInAmpModels(), map, preset).failed())
        return fail (exitFailure, "Failed to get amp data for preset: no built-in amp model has id "
                                      + std::to_string (preset.ampNameAndID.ampId));

    UnitScope session (inv);
    if (const int code = session.open(); code != exitSuccess)
        return code;
    TaskOutcomePtr outcome;
    // This replaces the unit's current preset with the file's contents.
    const Result started = session->service().setPresetData (preset, &outcome);
    if (const int code = session->finish (started, outcome); code != exitSuccess)
        return code;
    printDone (inv, "import-preset");
    return exitSuccess;
}

int runSave (Invocation& inv)
{
    UnitScope session (inv);
    if (const int code = session.open(); code != exitSuccess)
        return code;
    TaskOutcomePtr outcome;
    // Stores the current, possibly modified, preset on the unit.
    const Result started = session->service().saveCurrentPreset (&outcome);
    if (const int code = session->finish (started, outcome); code != exitSuccess)
        return code;
    printDone (inv, "save");
    return exitSuccess;
}

int runSelect (Invocation& inv)
{
    int number = 0;
    // The number must lie within ProgramNumber's range, so "0", "8" or "two" are usage errors.
    if (! parseIndex (inv.arguments[0], ProgramNumber::lowest, ProgramNumber::highest, number))
        return usageError (&inv.command, "preset must be a number from 1 to 7: '" + inv.arguments[0] + "'");
    // The dereference relies on parseIndex having kept number inside that range.
    const ProgramNumber program = *ProgramNumber::from (number);

    UnitScope session (inv);
    if (const int code = session.open(); code != exitSuccess)
        return code;
    TaskOutcomePtr outcome;
    // Converts the program number into the preset index the service expects.
    const Result started = session->service().requestChangePreset (toPresetIndex (program).value(), &outcome);
    if (const int code = session->finish (started, outcome); code != exitSuccess)
        return code;

    if (inv.global.json)
    {
        JsonWriter json;
        json.beginObject();
        // The preset is read back from the service after the change has finished.
        json.key ("currentPreset").value (programNumberOf (session->service().getCurrentPresetIndex()));
        json.endObject();
        printJson (json);
    }
    return exitSuccess;
}

// --- parameters -------------------------------------------------------------------------

namespace
{
    // A catalogue entry paired with a value. For set, the value is the parsed input; for get, it
    // is default-made and then filled from the unit.
    struct Assignment
    {
        const ParameterInfo* info;
        ParameterValue value;
    };

    // One parameter's value as typed, checked as `set` checks it. False with
    // the reason printed; `named` puts the parameter's name before it.
    int parseAssignment (const Invocation& inv, const KarvellMk2ParamMap& map, const std::string& name, const std::string& text,
                         bool named, std::vector<Assignment>& out)
    {
        // Names resolve by case-insensitive spelling or by decimal identifier.
        const ParameterInfo* info = findParameterByName (map, name);
        if (info == nullptr)
            return usageError (&inv.command, "unknown parameter '" + name + "'");
        // Status parameters are rejected here only. get can still read them.
        if (info->scope == ParameterScope::Status)
            return usageError (&inv.command, "'" + name + "' is reported by the unit and cannot be set");
        ParameterValue value;
        std::string error;
        if (! parseParameterInput (*info, text, value, error))
            return usageError (&inv.command, named ? std::string (parameterName (info->id)) + ": " + error : error);
        // The assignment is appended only when the name and value both check out, and exitSuccess
        // is returned.
        out.push_back ({ info, value });
        return exitSuccess;
    }

    // Several parameters: one object keyed by name. A name given twice is
    // written once, where it first came, with its last value.
    void writeParametersByName (JsonWriter& json, const std::vector<Assignment>& values)
    {
        // For each entry, the code skips it if an earlier entry has the same parameter; otherwise
        // it writes the value of the last such entry. For example, A=1 B=2 A=3 writes
        // {"A":3,"B":2}.
        json.beginObject();
        for (auto it = values.begin(); it != values.end(); ++it)
        {
            const auto same = [&] (const Assignment& a) { return a.info == it->info; };
            if (std::find_if (values.begin(), it, same) != it)
                continue;
            const auto last = std::find_if (values.rbegin(), values.rend(), same);
            json.key (parameterName (it->info->id));
            writeParameterJson (json, *it->info, last->value);
        }
        json.endObject();
    }
}

int runGet (Invocation& inv)
{
    const KarvellMk2ParamMap map;
    std::vector<Assignment> values;
    // Every name is resolved before the unit is opened, so one typo fails the command without
    // connecting.
    for (const auto& name : inv.arguments)
    {
        const ParameterInfo* info = findParameterByName (map, name);
        if (info == nullptr)
            return usageError (&inv.command, "unknown parameter '" + name + "'");
        values.push_back ({ info, {} });
    }

    UnitScope session (inv);
    if (const int code = session.open(); code != exitSuccess)
        return code;
    for (auto& [info, value] : values)
    {
        // Each read is synchronous, with no task outcome. The first failure ends the command.
        const Result got = session->service().getParameterValue (info->id, value);
        if (got.failed())
            return fail (exitFailure, messageOf (got));
    }

    if (inv.global.json)
    {
        JsonWriter json;
        // A single parameter prints its bare value, not an object keyed by name.
        if (values.size() == 1)
            writeParameterJson (json, *values[0].info, values[0].value);
        else
            writeParametersByName (json, values);
        printJson (json);
        return exitSuccess;
    }
    // For a single parameter, plain output is just the display text.
    if (values.size() == 1)
    {
        print (displayText (*values[0].info, values[0].value) + "\n");
        return exitSuccess;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& [info, value] : values)
        rows.push_back ({ parameterName (info->id), displayText (*info, value) });
    print (formatTable (rows));
    return exitSuccess;
}

int runSet (Invocation& inv)
{
    const KarvellMk2ParamMap map;
    std::vector<Assignment> assignments;

    // Every value is checked before anything is sent: a script that sets
    // several parameters never leaves the unit half changed by a typing error.
    if (inv.arguments[0].find ('=') == std::string::npos)
    {
        // set NAME VALUE [UNIT]: "set EchoDelay 375 ms" and "set EchoDelay '375 ms'" mean the same.
        if (inv.arguments.size() < 2)
            return usageError (&inv.command, "missing value for '" + inv.arguments[0] + "' (set NAME VALUE, or NAME=VALUE)");
        std::string text;
        for (size_t i = 1; i < inv.arguments.size(); ++i)
            text += (i > 1 ? " " : "") + inv.arguments[i];
        // With a single parameter the error needs no name prefix.
        if (const int code = parseAssignment (inv, map, inv.arguments[0], text, false, assignments); code != exitSuccess)
            return code;
    }
    else
    {
        for (const auto& argument : inv.arguments)
        {
            // The split is at the first '=', so "A=b=c" sets A to "b=c".
            const auto equals = argument.find ('=');
            if (equals == std::string::npos)
                return usageError (&inv.command, "expected NAME=VALUE, not '" + argument + "' (quote a value with spaces: EchoDelay=\"375 ms\")");
            if (const int code = parseAssignment (inv, map, argument.substr (0, equals), argument.substr (equals + 1), true, assignments);
                code != exitSuccess)
                return code;
        }
    }

    UnitScope session (inv);
    if (const int code = session.open(); code != exitSuccess)
        return code;
    // Each value is sent as its own task and awaited before the next. The command stops at the
    // first failure without sending the rest.
    for (const auto& [info, value] : assignments)
    {
        TaskOutcomePtr outcome;
        const Result started = session->service().setParameterValue (info->id, value, &outcome);
        if (const int code = session->finish (started, outcome); code != exitSuccess)
            return code;
    }

    if (inv.global.json)
    {
        JsonWriter json;
        // The JSON echoes the values as parsed, not values read back from the unit.
        if (assignments.size() == 1)
            writeParameterJson (json, *assignments[0].info, assignments[0].value);
        else
            writeParametersByName (json, assignments);
        printJson (json);
    }
    return exitSuccess;
}

// --- amps and cabinets --------------------------------------------------------------------

int runSendAmp (Invocation& inv)
{
    std::optional<UserSlot> slot;
    if (! slotOption (inv, slot))
        return usageError (&inv.command, "--slot must be 1, 2 or 3");
    // A negative result means no built-in model matched. Otherwise it is the model's position for
    // ampByIndex.
    const int position = findBuiltInAmp (inv.arguments[0]);
    if (position < 0)
        return usageError (&inv.command, "unknown amp model '" + inv.arguments[0] + "' (see 'karvell-mk2 amps')");
    const AmpModel* model = nullptr;
    const Result found = builtInAmpModels().ampByIndex (position, model);
    if (found.failed())
        return fail (exitFailure, messageOf (found));

    UnitScope session (inv);
    if (const int code = session.open(); code != exitSuccess)
        return code;
    TaskOutcomePtr outcome;
    // Without --slot the model goes into the current preset; with it, the model goes into the
    // chosen user slot.
    const Result started = ! slot ? session->service().sendAmp (*model, &outcome)
                                  : session->service().sendAmpToSlot (slot->value(), *model, &outcome);
    if (const int code = session->finish (started, outcome); code != exitSuccess)
        return code;
    printDone (inv, "send-amp");
    return exitSuccess;
}

int runSendCab (Invocation& inv)
{
    std::optional<UserSlot> slot;
    if (! slotOption (inv, slot))
        return usageError (&inv.command, "--slot must be 1, 2 or 3");

    const std::string& path = inv.arguments[0];
    std::vector<uint8_t> bytes;
    std::string error;
    if (! readWholeFile (path, bytes, error))
        return fail (exitFailure, error);

    // A cabinet data file carries its own name; an audio file is converted.
    CabinetFileData cabinet;
    DataFile file;
    MemoryInStream probe (bytes.data(), bytes.size());
    // The probe stream is spent by readDataFile, so loading starts again from a fresh stream over
    // the same bytes. Anything that is not a cabinet data file, including other data files, falls
    // through to the audio importer.
    if (readDataFile (probe, file).ok && file.fileType == DataFileType::UserCabinetData)
    {
        MemoryInStream stream (bytes.data(), bytes.size());
        const Result loaded = loadCabinetFile (stream, cabinet);
        if (loaded.failed())
            return fail (exitFailure, messageOf (loaded) + ": '" + path + "'");
    }
    else
    {
        // The importer is given the path, not the bytes already read.
        const Result imported = UserCabinetImporter::importImpulseFile (path, cabinet.samples);
        if (imported.failed())
            return fail (exitFailure, messageOf (imported) + ": '" + path + "' is not a WAV, AIFF or cabinet file");
        // An audio file's cabinet takes its base name, so "Room.wav" is sent as "Room".
        cabinet.name = baseNameWithoutExtension (path);
    }
    // --name overrides the name from either source.
    if (const std::string* name = inv.option ("name"))
        cabinet.name = *name;

    UnitScope session (inv);
    if (const int code = session.open(); code != exitSuccess)
        return code;
    TaskOutcomePtr outcome;
    const Result started = ! slot ? session->service().sendCab (cabinet.samples, cabinet.name, &outcome)
                                  : session->service().sendCabToSlot (slot->value(), cabinet.samples, cabinet.name, &outcome);
    if (const int code = session->finish (started, outcome); code != exitSuccess)
        return code;
    printDone (inv, "send-cab");
    return exitSuccess;
}

// --- firmware -------------------------------------------------------------------------------

int runUpdateFirmware (Invocation& inv)
{
    const std::string& path = inv.arguments[0];
    // Streaming bytes that are not a loader image could leave the unit unusable.
    if (path.size() < 4 || juce::String (path).endsWithIgnoreCase (".ldr") == false)
        return fail (exitFailure, "Not a firmware image (.ldr): '" + path + "'");

    std::vector<uint8_t> bytes;
    std::string error;
    if (! readWholeFile (path, bytes, error))
        return fail (exitFailure, error);
    // An empty file is refused before the loader sees it.
    if (bytes.empty())
        return fail (exitFailure, "Empty firmware image: '" + path + "'");

    KarvellMk2Archive archive;
    std::vector<uint8_t> image;
    MemoryInStream stream (bytes.data(), bytes.size());
    const Result loaded = loadFirmwareImage (stream, image);
    if (loaded.failed())
        return fail (exitFailure, messageOf (loaded) + ": '" + path + "'");
    // The size is taken before the image is moved into the archive, because expectFirmware needs
    // it.
    const size_t imageSize = image.size();
    archive.firmwareImage = std::move (image);

    UnitScope session (inv);
    // Passing true lets a unit that needs an update still open.
    if (const int code = session.open (true); code != exitSuccess)
        return code;
    // This is called before the update starts. On the demo unit it arranges the restart with the
    // new image; with real hardware it does nothing.
    session->expectFirmware (imageSize);
    TaskOutcomePtr outcome;
    ProgressBar bar ("Updating firmware");
    const Result started = session->service().startFirmwareUpdate (archive, bar.callback(), &outcome);
    // This waits through the unit leaving and returning, then for the refresh that follows.
    const int code = session->finishFirmwareUpdate (started, outcome);
    if (code != exitSuccess)
        return code;
    bar.finish();

    UnitVersionInfo versions;
    // The versions are read after the reconnect, so they show the firmware now running.
    session->service().getVersionInfo (versions);
    if (inv.global.json)
    {
        JsonWriter json;
        json.beginObject();
        json.key ("dspVersion").value (formatVersion (versions.dspVersion));
        json.endObject();
        printJson (json);
    }
    else
    {
        print ("Firmware updated; DSP firmware " + formatVersion (versions.dspVersion) + "\n");
    }
    return exitSuccess;
}

// --- the demo unit -------------------------------------------------------------------------

int runResetVirtualUnit (Invocation& inv)
{
    // Refused without --virtual-unit, so this command never reaches real hardware.
    if (! inv.global.virtualUnit)
        return usageError (&inv.command, "this command resets the demo unit: add --virtual-unit");

    VirtualUnitStore store (virtualUnitFolder (inv.global));
    UnitLock lock;
    // Taking the demo unit's folder lock first means no other program using that unit is writing
    // its records while they are reset.
    if (lock.acquireInFolder (store.getFolder()).failed())
        return fail (exitFailure, lock.getFailureText());
    std::string error;
    // The store's own error text is reported if the reset fails.
    if (! store.reset (error))
        return fail (exitFailure, error);
    printDone (inv, "reset-virtual-unit");
    return exitSuccess;
}

} // namespace Cli
} // namespace KarvellMk2
