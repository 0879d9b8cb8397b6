#pragma once

#include "ControllerTestSupport.h"
#include "RecordingCloud.h"
#include "interfaces/IDatabaseController.h"
#include "model/IdeaUuid.h"

namespace nr::test
{

/** A started controller with a recording cloud client, its engine prepared, and a view with an idea space
    (attached by the tests that want one). The idle timer is left off: tests call the idle steps themselves. */
class CloudControllerTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        controller.reset();
        auto client = std::make_unique<RecordingCloud>();
        cloud = client.get();
        controller = std::make_unique<NRController>(std::move(client));
        Config().SetApiSessionKey("");
        Config().SetCloudSyncMode(0);
        Config().SetLastSyncTimeMs(0);
        Config().SetViewData({}, 0); // the view starts on the idea space whatever an earlier test left
        ASSERT_EQ(controller->StartupController(), kResult_Success);
        PrepareEngine(*controller);
        cloud->syncRequests.clear();
    }

    void TearDown() override
    {
        if (controller != nullptr)
            controller->SetMainComponent(nullptr);
        ControllerTest::TearDown();
    }

    IDatabaseController& Library() { return *controller->GetIdeaDatabase(); }

    juce::Uuid OpenUuid()
    {
        juce::Uuid uuid;
        (void)controller->GetIdeaUuid(uuid);
        return uuid;
    }

    /** A new saved idea with four tracks; with seconds > 0 a sine of that length on track 0. */
    juce::Uuid NewIdeaWithAudio(double seconds)
    {
        EXPECT_EQ(controller->NewIdea(true), kResult_Success);
        if (seconds > 0.0)
        {
            const auto sine = WriteSineWav(temp / ("sine" + juce::String(++sines) + ".wav"), seconds);
            EXPECT_EQ(controller->ImportAudioFile(0, sine.getFullPathName().toStdString(), true, 0), kResult_Success);
            EXPECT_TRUE(controller->WaitForImports(20000));
            EXPECT_EQ(controller->SaveModel(), kResult_Success);
        }
        EXPECT_TRUE(controller->WaitForSaves(10000)); // written, with its library row
        return OpenUuid();
    }

    juce::File IdeaFolder(const juce::Uuid& idea)
    {
        return juce::File(juce::String(Config().GetIdeasRoot())).getChildFile(juce::String(UuidToHex(idea)));
    }

    juce::File CacheFile(const std::string& name)
    {
        return juce::File(juce::String(Config().GetIdeasCacheFolder())).getChildFile(juce::String(name));
    }

    bool HasRow(const juce::Uuid& idea)
    {
        IdeaInfo info;
        return Library().GetIdeaByUuid(UuidToHex(idea), info) == kResult_Success;
    }

    RecordingCloud* cloud = nullptr;
    ViewWithIdeaSpace spaceView;
    TempFolder temp;
    int sines = 0;
};

} // namespace nr::test
