#pragma once

// Counts the reports a unit sends, so that the editor can tell a unit that is
// still busy with a long transfer from one that stopped answering. It sits
// between the device manager and the bus (real or virtual) and changes
// nothing that passes through.

#include "Protocol/USBDeviceManager.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace KarvellMk2
{

class UnitReplyCounter
{
public:
    UnitReplyCounter() = default;

    // The bus seen through the counter: every report read from a device
    // opened on it counts. The counter must outlive the bus and its handles.
    std::unique_ptr<Veltrinox::IHIDBus> watch (std::unique_ptr<Veltrinox::IHIDBus> bus);

    // Reports received so far, from any thread.
    uint64_t getCount() const noexcept { return count.load (std::memory_order_relaxed); }

private:
    class CountingBus;
    class CountingHandle;

    std::atomic<uint64_t> count { 0 };
};

} // namespace KarvellMk2
