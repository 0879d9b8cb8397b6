#include "TestSupport.h"

#include "foundation/settings/AppConfig.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace nr::test
{

juce::File gHome;

juce::File TestHome()
{
    return gHome;
}

TempFolder::TempFolder()
{
    folder = gHome.getChildFile("tmp").getNonexistentChildFile("t", "", false);
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

/** Starts JUCE (message manager on this thread) for the whole run and removes the test HOME after. */
class JuceEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

} // namespace nr::test

int main(int argc, char** argv)
{
    // HOME must point at a private folder before any singleton or JUCE folder lookup runs.
    char pattern[] = "/tmp/norvane-test-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (home == nullptr)
        return 2;
    setenv("HOME", home, 1);
    nr::test::gHome = juce::File(home);
    // Nothing a test runs may create folders outside the test HOME, the folder shared by all users included.
    nr::AppConfig::SetCommonDataBase(nr::test::gHome.getChildFile("all-users"));

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new nr::test::JuceEnvironment());
    const int rc = RUN_ALL_TESTS();
    // Singletons die after main returns; keep their folder until then only if asked to.
    if (std::getenv("NR_KEEP_TEST_HOME") == nullptr)
        nr::test::gHome.deleteRecursively();
    return rc;
}
