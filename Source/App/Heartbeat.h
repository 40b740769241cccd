#pragma once

// Test-only: shows from outside that the message thread is alive. When the
// environment variable KARVELL_MK2_HEARTBEAT names a file, a timer on the
// message thread writes a line with a rising counter to it every 250 ms. A
// soak test that sees the counter stand still for seconds knows the window
// hangs. Modal loops (menus, dialogs) keep timers running, so an open dialog
// is not a hang.

#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>
#include <string>

namespace KarvellMk2
{

class Heartbeat final : private juce::Timer
{
public:
    static constexpr const char* environmentVariable = "KARVELL_MK2_HEARTBEAT";
    static constexpr int intervalMs = 250;

    // A heartbeat when the environment names a file, else nullptr. Message thread.
    static std::unique_ptr<Heartbeat> fromEnvironment();

    explicit Heartbeat (std::string path, int periodMs = intervalMs); // beats once at once
    ~Heartbeat() override;

    uint64_t getCount() const noexcept { return count; }

private:
    void timerCallback() override;
    void beat();

    const std::string path;
    uint64_t count = 0;
};

} // namespace KarvellMk2
