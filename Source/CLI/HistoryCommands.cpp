// `history`: the copies the service kept before it overwrote something on
// the unit: listed, written out as files, or put back where they came from.

#include "Commands.h"
#include "HistorySetup.h"
#include "UnitSession.h"

#include "Files/NamedFileCheck.h"
#include "Protocol/CleanText.h"
#include "Model/SnapshotPutBack.h"

#include <cstdio>
#include <ctime>

namespace KarvellMk2
{
namespace Cli
{

using namespace Veltrinox;

namespace
{
    using Kind = SnapshotPlace::Kind;

    // The place kinds as --json names them.
    struct KindName
    {
        Kind kind;
        const char* name;
    };
    // kindName searches this table one row at a time, and a kind missing from it comes out as
    // "unknown" rather than failing.
    constexpr KindName kindNames[] {
        { Kind::Preset, "preset" },
        { Kind::Unit, "unit" },
        { Kind::AmpSlot, "amp-slot" },
        { Kind::CabSlot, "cab-slot" },
    };

    const char* kindName (Kind kind)
    {
        for (const auto& row : kindNames)
            if (row.kind == kind)
                return row.name;
        // Reached only for a kind not listed in kindNames, so --json still writes a string.
        return "unknown";
    }

    // "2026-12-14 00:45:12" in the local time zone, for people.
    std::string localTimeText (int64_t timeMs)
    {
        // Whole seconds only: the millisecond part is dropped, since the local form shows none.
        const std::time_t seconds = (std::time_t) (timeMs / 1000);
        std::tm parts {};
        char text[32] = "?";
        // localtime_r fills a tm owned by this call instead of a shared static one; if the
        // conversion fails the text stays "?".
        if (::localtime_r (&seconds, &parts) != nullptr)
            std::strftime (text, sizeof (text), "%Y-%m-%d %H:%M:%S", &parts);
        return text;
    }

    // "2026-12-14T00:45:12.345Z", for scripts: one meaning wherever it is read.
    std::string utcTimeText (int64_t timeMs)
    {
        const std::time_t seconds = (std::time_t) (timeMs / 1000);
        std::tm parts {};
        char text[32] = "";
        // A failed conversion gives an empty string, which writeEntryJson then writes as an empty
        // "time".
        if (::gmtime_r (&seconds, &parts) == nullptr)
            return {};
        std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%S", &parts);
        char millis[8];
        // Adding 1000 before the second modulo keeps the digits within 0-999 even when timeMs is
        // negative; for 1234 ms this appends ".234Z" to the text for one second past the epoch.
        std::snprintf (millis, sizeof (millis), ".%03dZ", (int) (timeMs % 1000 + 1000) % 1000);
        return std::string (text) + millis;
    }

    std::string namesText (const SnapshotEntry& entry)
    {
        // With only one name present no separator is added: an amp named "Lead" with no cabinet
        // name gives "Lead", and two empty names give an empty string.
        if (entry.ampName.empty() || entry.cabName.empty())
            return entry.ampName + entry.cabName;
        return entry.ampName + " / " + entry.cabName;
    }

    // A preset's number as 'select' numbers it (null for the edit buffer), a
    // slot's 1-3, nothing for the whole unit.
    void writePlaceNumber (JsonWriter& json, const SnapshotPlace& place)
    {
        json.key ("number");
        // Preset number 0 is written as null; amp and cab slots always carry their number, and the
        // whole-unit kind or any other kind gets null.
        if ((place.kind == Kind::Preset && place.number != 0) || place.kind == Kind::AmpSlot || place.kind == Kind::CabSlot)
            json.value (place.number);
        else
            json.null();
    }

    void writeEntryJson (JsonWriter& json, const SnapshotEntry& entry, const juce::File& folder)
    {
        json.beginObject();
        json.key ("id").value (entry.id);
        json.key ("time").value (utcTimeText (entry.timeMs));
        json.key ("timeMs").value (entry.timeMs);
        json.key ("operation").value (entry.operation);
        json.key ("place").value (entry.place.describe());
        json.key ("kind").value (kindName (entry.place.kind));
        writePlaceNumber (json, entry.place);
        json.key ("amp").value (entry.ampName);
        json.key ("cabinet").value (entry.cabName);
        // The stored file name is read as UTF-8 and resolved inside the history folder, so scripts
        // get a full path rather than the bare name kept in the entry.
        json.key ("file").value (folder.getChildFile (juce::String (juce::CharPointer_UTF8 (entry.file.c_str())))
                                     .getFullPathName().toStdString());
        json.key ("bytes").value (entry.bytes);
        // A nested object for the unit the copy came from; both versions are written as formatted
        // text, not raw numbers.
        json.key ("unit").beginObject();
        json.key ("demo").value (entry.unit.demo);
        json.key ("systemVersion").value (VeltrinoxData::formatVersion (entry.unit.versions.systemVersion));
        json.key ("dspVersion").value (VeltrinoxData::formatVersion (entry.unit.versions.dspVersion));
        json.endObject();
        json.endObject();
    }

    int listHistory (const Invocation& inv, const ToneHistory& history)
    {
        std::vector<SnapshotEntry> entries;
        // The listing fails as a whole if the history cannot be read, and nothing partial is
        // printed.
        if (const Result listed = history.list (entries); listed.failed())
            return fail (exitFailure, messageOf (listed));

        if (inv.global.json)
        {
            JsonWriter json;
            // An empty history still prints a valid document: with no entries, endArray finds the
            // level empty, adds no line break and writes "[]".
            json.beginArray();
            for (const auto& entry : entries)
                writeEntryJson (json, entry, history.getFolder());
            json.endArray();
            printJson (json);
            return exitSuccess;
        }

        // Text mode names the folder it looked in, so an empty history can be told apart from a
        // wrong folder.
        if (entries.empty())
        {
            print ("No snapshots kept yet (in " + cleanText (history.getFolder().getFullPathName().toStdString()) + ")\n");
            return exitSuccess;
        }
        std::vector<std::vector<std::string>> rows { { "ID", "TIME", "OPERATION", "PLACE", "UNIT", "NAMES" } };
        // The header row comes first, then one row per entry in the order list returned them; only
        // the demo flag is shown here, while the versions appear only in --json.
        for (const auto& entry : entries)
            rows.push_back ({ entry.id, localTimeText (entry.timeMs), entry.operation, entry.place.describe(),
                              entry.unit.demo ? "demo" : "real", namesText (entry) });
        print (formatTable (rows));
        return exitSuccess;
    }

    int exportSnapshot (const Invocation& inv, const ToneHistory& history, const std::string& id, const std::string& path)
    {
        SnapshotEntry entry;
        // The id is looked up before the path is checked, so an unknown id is reported even when
        // the path is also bad; the entry is used only for the place in the JSON reply.
        if (const Result found = history.find (id, entry); found.failed())
            return fail (exitFailure, messageOf (found));

        // A pipe, a device or a folder is named as what it is before anything opens it.
        if (const std::string why = whyNotARegularFile (path); ! why.empty())
            return fail (exitFailure, why);

        // A relative path is resolved against the current directory; the JSON reply echoes the
        // path as typed, not the resolved one.
        const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (path.c_str())));
        if (const Result written = history.exportTo (id, target); written.failed())
            return fail (exitFailure, messageOf (written) + ": '" + path + "'");

        // Without --json a successful export prints nothing.
        if (inv.global.json)
        {
            JsonWriter json;
            json.beginObject();
            json.key ("id").value (id);
            json.key ("place").value (entry.place.describe());
            json.key ("file").value (path);
            json.endObject();
            printJson (json);
        }
        return exitSuccess;
    }

    int putBackSnapshot (const Invocation& inv, const ToneHistory& history, const std::string& id)
    {
        SnapshotEntry entry;
        SnapshotContent content;
        // Both the entry and its stored content are read first, so a missing or unreadable
        // snapshot fails without opening a session.
        if (const Result loaded = history.load (id, entry, content); loaded.failed())
            return fail (exitFailure, messageOf (loaded));

        // The kind of unit is known from the command line: refused before the unit is touched.
        const bool demo = inv.global.virtualUnit;
        // --force skips only this check; the message names both kinds, for example a copy taken
        // from a real unit and put back with the virtual unit selected.
        if (needsUnitKindConfirmation (entry.unit, demo) && ! inv.hasOption ("force"))
            return fail (exitFailure, "Snapshot '" + id + "' was taken from " + (entry.unit.demo ? "the demo unit" : "a real unit")
                                          + ", not " + (demo ? "the demo unit" : "a real unit")
                                          + "; add --force to put it back on this one");

        // The session opens only after every local check has passed; a non-success code from
        // opening is returned unchanged.
        UnitScope session (inv);
        if (const int code = session.open(); code != exitSuccess)
            return code;

        TaskOutcomePtr outcome;
        ProgressBar bar ("Putting back");
        // startPutBack only starts the task; finish takes both the start result and the outcome,
        // and its code decides whether the command succeeded.
        const Result started = startPutBack (session->service(), entry, content, bar.callback(), &outcome);
        if (const int code = session->finish (started, outcome); code != exitSuccess)
            return code;
        // Called only after finish has reported success.
        bar.finish();

        if (inv.global.json)
        {
            JsonWriter json;
            json.beginObject();
            json.key ("done").value ("history restore");
            json.key ("id").value (id);
            json.key ("place").value (entry.place.describe());
            json.endObject();
            printJson (json);
        }
        return exitSuccess;
    }
}

int runHistory (Invocation& inv)
{
    const auto& args = inv.arguments;
    const std::string action = args.empty() ? std::string() : args[0];
    // --force is refused up front for every action but restore, including the plain listing.
    if (inv.hasOption ("force") && action != "restore")
        return usageError (&inv.command, "--force goes with 'history restore ID'");

    if (action.empty())
        return listHistory (inv, *openToneHistory());
    if (action == "export")
    {
        // Exactly three arguments: the action itself, the id and the file.
        if (args.size() != 3)
            return usageError (&inv.command, "history export takes a snapshot id and a file: history export ID FILE");
        return exportSnapshot (inv, *openToneHistory(), args[1], args[2]);
    }
    if (action == "restore")
    {
        // Two arguments: the action and the id; --force is checked as an option, not counted among
        // them.
        if (args.size() != 2)
            return usageError (&inv.command, "history restore takes one snapshot id: history restore ID [--force]");
        return putBackSnapshot (inv, *openToneHistory(), args[1]);
    }
    return usageError (&inv.command, "unknown history action '" + action + "' (use 'export' or 'restore', or none to list)");
}

} // namespace Cli
} // namespace KarvellMk2
