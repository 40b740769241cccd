#pragma once

// One conversation with a unit for one command: puts the bus (the USB one, or
// one with the demo unit on it) under the editor's own UnitAttachment, which
// takes the unit's lock and attaches the service, waits for the refresh, and
// tears it all down in the safe order when the command ends.

#include "Cli.h"
#include "VirtualUnitScript.h"

#include "Files/ToneHistory.h"
#include "Model/KarvellMk2EditorService.h"
#include "Shell/UnitAttachment.h"
#include "VirtualUnit/VirtualUnit.h"
#include "VirtualUnit/VirtualUnitStore.h"

#include <memory>
#include <string>

namespace KarvellMk2
{
namespace Cli
{

class UnitSession final
{
public:
    explicit UnitSession (const GlobalOptions& options);
    ~UnitSession();

    UnitSession (const UnitSession&) = delete;
    UnitSession& operator= (const UnitSession&) = delete;

    // Connects and waits for the refresh. Returns exitSuccess, or prints the
    // reason and returns exitNoUnit / exitFailure. With `allowOldFirmware` a
    // unit that needs a firmware update is accepted (for update-firmware).
    int open (bool allowOldFirmware = false);

    // Whether the opened session can take a command now: the service is idle
    // (or, with `allowOldFirmware`, waits for a firmware update). Otherwise
    // prints why and returns the exit code. A batch asks before every line.
    int checkReady (bool allowOldFirmware);

    KarvellMk2EditorService& service() { return *_service; }

    // Whether the service keeps a copy of what this command overwrites (the
    // settings allow it and the command line did not say --no-history).
    bool keepsHistory() const { return _history != nullptr; }

    // Before a firmware update: a copy of the whole unit, if the history is
    // kept. Unlike other overwrites the update goes on when it fails (it is
    // the way out of a failing unit): the reason is printed as a warning.
    void keepUnitBeforeFirmware();

    // For `watch`: exitSuccess while the unit is attached and the service can
    // still follow it; otherwise prints the service's text (with the cause
    // when the unit left the bus) and returns exitFailure. Looks at the bus
    // for a hardware unit, so call it now and then.
    int checkAttached();

    // For `watch`: the demo unit starts playing its test script, if one was given.
    void startScript();

    // Waits for a task the command started and returns its exit code. A
    // failed task prints its own outcome (the failing step's text, with the
    // cause when the unit left the bus); `started` is the starter's result.
    int finish (const Veltrinox::Result& started, const TaskOutcomePtr& outcome);

    // A virtual unit restarts once it has received an image of this size.
    void expectFirmware (size_t imageSize);

    // The firmware update: waits for the task while keeping the bus watched,
    // so the restarted unit is attached again, then for the refresh after it.
    int finishFirmwareUpdate (const Veltrinox::Result& started, const TaskOutcomePtr& outcome);

private:
    int openVirtualUnit (UnitAttachment::Options& link);
    int findUnit();
    int waitForRefresh (bool allowOldFirmware);
    int serviceFailure (const std::string& fallback);
    std::string taskFailureText (const Veltrinox::Result& result);
    std::string failureCause();
    void saveVirtualUnit();

    class UnplugWatchBus;

    const GlobalOptions _options;

    // Destroyed in reverse order: the attachment (connection, bus, lock) goes
    // before the demo unit it talks to.
    std::unique_ptr<VirtualUnit> _virtualUnit;
    std::unique_ptr<VirtualUnitScript> _script; // stopped before anything else goes
    std::unique_ptr<VirtualUnitStore> _store;   // the demo unit's memory; loaded once its lock is held
    bool _storeLoaded = false;
    std::shared_ptr<Veltrinox::ToneHistory> _history; // null: no copies kept
    std::unique_ptr<KarvellMk2EditorService> _service;
    std::unique_ptr<UnitAttachment> _attachment;
};

// A batch's one connection, shared by its lines: opened when the first line
// needs the unit and kept to the end, so the whole batch costs one refresh.
// Main thread only.
class SharedUnit
{
public:
    explicit SharedUnit (const GlobalOptions& options) : _options (options) {}

    // The open session, opened (and refreshed) on first use: exitSuccess with
    // `session` set, or the code of the reported failure. An open that failed
    // is tried again by the next line.
    int get (UnitSession*& session);

private:
    const GlobalOptions _options;
    std::unique_ptr<UnitSession> _session;
};

// The unit one command talks to: a session of its own, or its batch's shared
// one. Open it once the command's own input has been checked.
class UnitScope
{
public:
    explicit UnitScope (const Invocation& invocation) : _options (invocation.global), _shared (invocation.sharedUnit) {}

    int open (bool allowOldFirmware = false);

    UnitSession* operator->() const { return _session; }
    UnitSession& operator*() const { return *_session; }

private:
    const GlobalOptions& _options;
    SharedUnit* const _shared;
    std::unique_ptr<UnitSession> _own;
    UnitSession* _session = nullptr;
};

// The demo unit's store for these options: the hidden state folder when one
// is given, otherwise the per-user one.
std::string virtualUnitFolder (const GlobalOptions& options);

} // namespace Cli
} // namespace KarvellMk2
