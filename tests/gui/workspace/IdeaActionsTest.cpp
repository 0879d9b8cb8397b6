// What the main view's idea actions ask of the controller, without a view.
#include "WorkspaceTestSupport.h"

#include "foundation/settings/AppConfig.h"
#include "gui/workspace/IdeaActions.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

using nr::test::DocumentPath;

// Runs the idea actions against a fake controller that records what it is asked for, and a small
// map that stands for the library. The members are constructed before the constructor body
// initializes the configuration, so they must not need it while they are built.
class IdeaActionsTest : public ::testing::Test
{
protected:
    IdeaActionsTest() { nr::Config().Initialize(); }
    ~IdeaActionsTest() override { nr::Config().Finalize(); }

    /** Lists an idea whose document lies in its own folder under the ideas root. */
    nr::IdeaInfo List(const juce::Uuid& uuid, bool local)
    {
        const auto info = nr::test::ListedIdea(uuid, "Idea", local);
        // The key is the UUID's text as the record holds it, and the lookup below searches by the
        // same text. Listing an idea again replaces its record.
        listed[info.uuid] = info;
        return info;
    }

    // The returned function reads the map when it is called, not when it is made, so it must not
    // outlive the fixture. For an idea not in the map it returns kResult_NotFound and leaves the
    // caller's record as it was.
    IdeaActions::Lookup Listed()
    {
        return [this](const juce::Uuid& idea, nr::IdeaInfo& info)
        {
            const auto found = listed.find(idea.toString().toStdString());
            if (found == listed.end())
                return nr::kResult_NotFound;
            info = found->second;
            return nr::kResult_Success;
        };
    }

    // Declared before the actions, which keep its address: it is built first and destroyed last.
    nr::test::WorkspaceController controller;
    IdeaActions actions{&controller};
    std::map<std::string, nr::IdeaInfo> listed;
};

TEST_F(IdeaActionsTest, AnIdeaOnlyInTheCloudIsNotOpenedWhileASyncRuns)
{
    controller.withCloud = true;
    const juce::Uuid uuid;
    const auto info = List(uuid, false);

    controller.cloud.syncing = true;
    actions.OpenForScreen(uuid, Listed());
    EXPECT_TRUE(controller.loadedPaths.empty());
    EXPECT_TRUE(controller.displayModes.empty());

    controller.cloud.syncing = false;
    actions.OpenForScreen(uuid, Listed());
    // One path after two calls: the request made during the sync was dropped, not put off until
    // the sync ended.
    EXPECT_EQ(controller.loadedPaths, std::vector<std::string>{DocumentPath(info)});
    EXPECT_EQ(controller.displayModes, std::vector<int>{1});
}

TEST_F(IdeaActionsTest, TheIdeaScreenIsAskedForOnlyWhenTheOpenDocumentLiesInItsOwnFolder)
{
    // The selected idea is open, but from a document elsewhere (an idea opened from a file): not reloaded,
    // and the idea screen, which shows ideas in their folders, is not asked for.
    const juce::Uuid uuid;
    const auto info = List(uuid, true);
    // These three fields make the fake report the idea as open already, so what is decided here is
    // only whether its document's folder fits.
    controller.ideaOpen = true;
    controller.openIdea = uuid;
    controller.documentPath = juce::File(nr::Config().GetIdeasRoot())
                                  .getSiblingFile("elsewhere")
                                  .getChildFile(info.filename)
                                  .getFullPathName()
                                  .toStdString();
    actions.OpenForScreen(uuid, Listed());
    EXPECT_TRUE(controller.loadedPaths.empty());
    EXPECT_TRUE(controller.displayModes.empty());

    // Only the path changes, to the one in the idea's own folder. That alone makes the same call
    // ask for mode 1, still without loading.
    controller.documentPath = DocumentPath(info);
    actions.OpenForScreen(uuid, Listed());
    EXPECT_TRUE(controller.loadedPaths.empty());
    EXPECT_EQ(controller.displayModes, std::vector<int>{1});

    // Nothing selected, or no controller: nothing happens.
    actions.OpenForScreen(juce::Uuid::null(), Listed());
    // The list still holds the single entry from above, so neither of these two calls added one.
    IdeaActions(nullptr).OpenForScreen(uuid, Listed());
    EXPECT_EQ(controller.displayModes, std::vector<int>{1});
}

TEST_F(IdeaActionsTest, ThePropertiesOfAnIdeaOpenItOnlyWhenItIsLocalAndNotOpenAlready)
{
    // A default-constructed juce::Uuid is a new random one, so the three differ from each other.
    const juce::Uuid local;
    const juce::Uuid remote;
    const juce::Uuid unlisted;
    const auto localInfo = List(local, true);
    (void)List(remote, false);

    // The result tells whether to show the panel, not whether something was loaded: the cloud idea
    // gives true with no load at all.
    EXPECT_FALSE(actions.OpenForProperties(unlisted, Listed())) << "an idea not listed shows no panel";
    EXPECT_TRUE(actions.OpenForProperties(remote, Listed())) << "a cloud idea's panel shows without opening it";
    EXPECT_TRUE(controller.loadedPaths.empty());

    EXPECT_TRUE(actions.OpenForProperties(local, Listed()));
    EXPECT_EQ(controller.loadedPaths, std::vector<std::string>{DocumentPath(localInfo)});
    EXPECT_TRUE(actions.OpenForProperties(local, Listed())) << "open in its folder now: not reloaded";
    EXPECT_EQ(controller.loadedPaths.size(), 1u);
    EXPECT_TRUE(controller.displayModes.empty()) << "the properties never change the screen";
}

} // namespace
