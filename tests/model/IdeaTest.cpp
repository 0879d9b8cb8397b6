#include "ModelTestSupport.h"
#include "model/Idea.h"
#include "model/Track.h"

#include <gtest/gtest.h>

namespace nr
{
namespace
{

TEST(IdeaTracks, FourTracksGetNamesAndColoursByPositionAndAFifthIsRefused)
{
    Idea idea(nullptr);
    const std::uint32_t mains[] = {0xff1090cf, 0xff8e2d94, 0xfff1553f, 0xffc8cc44};
    for (int n = 0; n < 4; ++n)
    {
        int index = -7;
        ASSERT_EQ(idea.AddTrack(index), kResult_Success);
        EXPECT_EQ(index, n);
        Track* track = idea.GetTrack(index);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->GetName(), "Track " + std::to_string(n + 1));
        EXPECT_EQ(track->GetColour(false), mains[n]);
        EXPECT_EQ(track->GetColour(true), mains[n]);
        EXPECT_EQ(track->GetColourAlt(), 0xffc8c8c8u);
    }
    int index = 42;
    EXPECT_EQ(idea.AddTrack(index), kResult_Error);
    EXPECT_EQ(index, 42);
    EXPECT_EQ(idea.GetNumTracks(), 4);
    EXPECT_EQ(idea.GetTrack(-1), nullptr);
    EXPECT_EQ(idea.GetTrack(4), nullptr);
}

TEST(IdeaTracks, AudioFolderReachesEveryTrackBeforeAndAfterItIsSet)
{
    Idea idea(nullptr);
    int index = 0;
    ASSERT_EQ(idea.AddTrack(index), kResult_Success);
    idea.SetAudioFolder("/ideas/x/Audio");
    ASSERT_EQ(idea.AddTrack(index), kResult_Success);
    EXPECT_EQ(idea.GetTrack(0)->GetAudioFolder(), "/ideas/x/Audio");
    EXPECT_EQ(idea.GetTrack(1)->GetAudioFolder(), "/ideas/x/Audio");
}

struct CountingListener : Idea::Listener
{
    CountingListener(std::vector<int>& log, int id) : log(log), id(id) {}
    void IdeaChanged() override
    {
        log.push_back(id);
        if (removeFrom != nullptr)
            removeFrom->RemoveListener(this);
    }
    std::vector<int>& log;
    int id;
    Idea* removeFrom = nullptr;
};

TEST(IdeaListeners, CalledLastAddedFirstOnceEachEvenWhenOneRemovesItself)
{
    Idea idea(nullptr);
    std::vector<int> log;
    CountingListener a(log, 1), b(log, 2), c(log, 3);
    idea.AddListener(&a);
    idea.AddListener(&b);
    idea.AddListener(&b); // no duplicates
    idea.AddListener(&c);
    idea.AddListener(nullptr);
    b.removeFrom = &idea;

    idea.ProcessorChanged();
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
    log.clear();
    idea.ProcessorChanged();
    EXPECT_EQ(log, (std::vector<int>{3, 1}));
}

} // namespace
} // namespace nr
