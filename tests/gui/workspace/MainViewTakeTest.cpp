// A take on the main view over the real controller and engine, each block played on a thread of its own as a
// device's audio thread plays it: the view hears what a block did to the transport at its watch's next tick.
#include "RealControllerTest.h"

#include "interfaces/ITransport.h"

#include <thread>

namespace
{

class MainViewTakeTest : public nr::test::RealControllerTest
{
protected:
    static constexpr int kTakeBlock = 512;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RealControllerTest::SetUp());
        ASSERT_EQ(controller->GetEngine()->Start(), nr::kResult_Success);
        ShowView(1024, 768);
        // After the view: its metronome panel sets the count-in it shows.
        ASSERT_EQ(controller->SetCountInMeasures(0), nr::kResult_Success);
        controller->SetSnapMode(0, false);
    }

    void PlayBlock()
    {
        std::thread audio(
            [this]
            {
                juce::AudioBuffer<float> input(2, kTakeBlock), output(2, kTakeBlock);
                input.clear();
                output.clear();
                (void)controller->GetEngine()->ProcessBlock(input, output);
            });
        audio.join();
    }

    static void Watch() { juce::MessageManager::getInstance()->runDispatchLoopUntil(40); }
};

TEST_F(MainViewTakeTest, AClickIntoTheTracksEndsATakeBeingWrittenButNotOneThatBeginsThere)
{
    // Record pressed with the transport stopped, then a click into the tracks one second in (the idea screen's
    // seek). Made before the take's first block, the click places the take: it begins one second in, although
    // the view hears of the seek only once that block has begun writing the take. Made while the take is
    // written, it is the user moving away from the take, which ends it. A later take in the same view starts
    // afresh: that the one before was being written does not make its own first click end it.
    struct Case
    {
        const char* what;
        int clickBeforeBlock;
        bool ends;
    };
    const Case cases[] = {{"a click before the take's first block", 0, false},
                          {"a click while the take is written", 6, true},
                          {"a click before a later take's first block", 0, false}};
    constexpr int kBlocks = 40;
    nr::ITransport* transport = controller->GetEngine()->GetTransport();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        int track = -1;
        ASSERT_EQ(controller->AddTrack(&track), nr::kResult_Success);
        ASSERT_EQ(controller->SelectTrack(track), nr::kResult_Success);
        ASSERT_EQ(controller->StartRecording(track), nr::kResult_Success);
        ASSERT_TRUE(transport->IsRunning());
        int played = 0;
        for (; played < kBlocks && controller->IsRecording(); ++played)
        {
            if (played == c.clickBeforeBlock)
                view->GetIdeaScreen().PositionChanged(100); // hundredths of a second
            PlayBlock();
            if (played % 4 == 2)
                Watch();
        }
        Watch();
        EXPECT_EQ(controller->IsRecording(), !c.ends) << "after " << played << " blocks";
        std::int64_t start = -1, end = -1;
        ASSERT_EQ(controller->GetRecordBuffer(&start, &end), nr::kResult_Success);
        EXPECT_EQ(start, c.ends ? 0 : 44100) << "where the take began";
        if (controller->IsRecording())
            controller->StopRecording(track);
        (void)transport->Stop();
        (void)transport->Seek(nr::Time::Samples(std::int64_t{0}), false, false);
        Watch();
    }
}

} // namespace
