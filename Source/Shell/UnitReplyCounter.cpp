/*
 * Wraps a bus so that every device opened through it adds its incoming reports to one shared
 * atomic, while enumeration, opening and writes pass straight through to the wrapped bus. watch
 * builds the wrapper, and each handle the wrapper opens refers to that same counter.
 */
#include "Shell/UnitReplyCounter.h"

namespace KarvellMk2
{

class UnitReplyCounter::CountingHandle final : public Veltrinox::IHIDBus::OpenDevice
{
public:
    CountingHandle (std::unique_ptr<OpenDevice> inner, std::atomic<uint64_t>& counter) : handle (std::move (inner)), count (counter) {}

    int read (unsigned char* buffer, int length, int timeoutMs) override
    {
        const int n = handle->read (buffer, length, timeoutMs);
        // Only reads that returned data count: zero (nothing within the timeout) and negative
        // results leave the count alone.
        if (n > 0)
            count.fetch_add (1, std::memory_order_relaxed);
        return n;
    }

    int write (const unsigned char* data, int length) override { return handle->write (data, length); }

private:
    std::unique_ptr<OpenDevice> handle;
    std::atomic<uint64_t>& count;
};

class UnitReplyCounter::CountingBus final : public Veltrinox::IHIDBus
{
public:
    CountingBus (std::unique_ptr<IHIDBus> inner, std::atomic<uint64_t>& counter) : bus (std::move (inner)), count (counter) {}

    std::vector<DeviceEntry> enumerate() override { return bus->enumerate(); }

    std::unique_ptr<OpenDevice> open (const std::string& path) override
    {
        auto handle = bus->open (path);
        // A failed open stays a null handle, so the caller sees the same failure as without the
        // counter.
        if (handle == nullptr)
            return nullptr;
        return std::make_unique<CountingHandle> (std::move (handle), count);
    }

private:
    std::unique_ptr<IHIDBus> bus;
    std::atomic<uint64_t>& count;
};

std::unique_ptr<Veltrinox::IHIDBus> UnitReplyCounter::watch (std::unique_ptr<Veltrinox::IHIDBus> bus)
{
    if (bus == nullptr)
        bus = Veltrinox::createHidapiBus();
    return std::make_unique<CountingBus> (std::move (bus), count);
}

} // namespace KarvellMk2
