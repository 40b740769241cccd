// The framework's GUI side for the whole GUI test program: made before the
// first test and shut down after the last, while everything it uses still
// exists (at exit, static destruction would pull things out under it).
//
// The framework sets X up for an application (thread support, X errors
// reported rather than fatal) only when the program counts as a standalone
// app; the editor does, and so must the tests: without a window manager Xvfb
// has no WM_STATE atom, and the framework's query of it would otherwise end
// the program. Fixtures may still hold their own initialiser: it is counted.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class GuiTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (juce::JUCEApplicationBase::createInstance == nullptr)
            juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment (new GuiTestEnvironment);
} // namespace
