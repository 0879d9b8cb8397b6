/*
 * Checks an idea as the owner of its tracks, metronome, sink and loop, both alone and connected to
 * an engine. Ideas made with a null graph cover tracks and listeners; the others use a test rig
 * whose transport is shared by the ideas built on it. The persistence tests save an idea, load the
 * bytes into another one and compare the two, with SetHeard deciding when a loaded loop reaches
 * the transport. The last tests look at the processor graph and at how changes in it travel back
 * to the idea's listeners.
 */
#include "model/Idea.h"
#include "ModelTestSupport.h"
#include "engine/IdeaSink.h"
#include "interfaces/IProcessorPin.h"
#include "interfaces/ITransport.h"
#include "model/Track.h"

#include <gtest/gtest.h>

namespace nr
{
namespace
{

// Names count from 1 while indices count from 0, so index 3 is "Track 4". The main colours depend
// on position, whereas the alternative colour is the same for the four tracks.
TEST(IdeaTracks, FourTracksGetNamesAndColoursByPositionAndAFifthIsRefused)
{
    Idea idea(nullptr);
    const std::uint32_t mains[] = {0xff1090cf, 0xff8e2d94, 0xfff1553f, 0xffc8cc44};
    for (int n = 0; n < 4; ++n)
    {
        // A value no track can have, so AddTrack must really write the index.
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
    // On refusal the caller's index is left alone, and the tracks already there stay.
    EXPECT_EQ(idea.AddTrack(index), kResult_Error);
    EXPECT_EQ(index, 42);
    EXPECT_EQ(idea.GetNumTracks(), 4);
    EXPECT_EQ(idea.GetTrack(-1), nullptr);
    EXPECT_EQ(idea.GetTrack(4), nullptr);
}

// Covers both directions: setting the folder updates the track that exists, and a track added
// later receives the folder already set.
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

// Writes its number into a log shared by several listeners, so one vector shows both the order and
// the number of calls.
struct CountingListener : Idea::Listener
{
    CountingListener(std::vector<int>& log, int id) : log(log), id(id) {}
    void IdeaChanged() override
    {
        log.push_back(id);
        // Removing itself in the middle of the notification is the case under test: the loop over
        // listeners must survive its list getting shorter.
        if (removeFrom != nullptr)
            removeFrom->RemoveListener(this);
    }
    std::vector<int>& log;
    int id;
    // Not owned. Left null, the listener stays registered.
    Idea* removeFrom = nullptr;
};

// Listeners added as 1, 2, 3 are called as 3, 2, 1. Listener 2 removes itself in the first round,
// yet 1 is still reached after it; the second round gives 3, 1. Adding 2 twice does not produce
// two calls.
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

// Gives -1.0 when there is no parameter, a value that matches neither on (1.0) nor off (0.0), so
// the caller's comparison fails too.
double MetronomeOn(Idea& idea)
{
    IProcessorParameter* on = nullptr;
    EXPECT_EQ(idea.GetMetronomeParameter(Idea::kMetronomeOnParameter, on), kResult_Success);
    return on != nullptr ? on->GetValue() : -1.0;
}

// An ASSERT here leaves only this helper, and the calling test continues; it does protect the
// pointer used below.
void SetMetronomeOn(Idea& idea, double value)
{
    IProcessorParameter* on = nullptr;
    ASSERT_EQ(idea.GetMetronomeParameter(Idea::kMetronomeOnParameter, on), kResult_Success);
    on->SetValue(value, false);
}

std::vector<std::string> TrackNames(Idea& idea)
{
    std::vector<std::string> names;
    for (int i = 0; i < idea.GetNumTracks(); ++i)
        names.push_back(idea.GetTrack(i)->GetName());
    return names;
}

void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

/** Saves the idea inside a holder chunk, as a document would. */
std::vector<std::uint8_t> SaveHeld(Idea& idea)
{
    test::Holder holder(&idea);
    return test::SaveBytes(holder);
}

// Counterpart of SaveHeld: it expects the outer holder chunk. A bare 'idea' chunk is loaded with
// Idea::Load directly.
Result LoadHeld(Idea& idea, const std::vector<std::uint8_t>& bytes)
{
    test::Holder holder(&idea);
    test::MemoryStream stream(bytes);
    return holder.Load(&stream);
}

// The expected payload is assembled from what each part saves by itself. The test therefore fixes
// the order and the framing, and leaves the content of the parts to their own tests.
TEST(IdeaPersist, SavesAttributesSinkMetronomeLoopAndTracksInOrder)
{
    test::EngineRig rig;
    Idea idea(&rig.graph);
    int index = 0;
    ASSERT_EQ(idea.AddTrack(index), kResult_Success);
    ASSERT_EQ(idea.AddTrack(index), kResult_Success);
    auto* transport = rig.engine.GetTransport();
    // This idea has loaded no loop of its own, so it saves the transport's; the flag appears below
    // as the byte 1.
    transport->SetLooping(true);

    std::vector<std::uint8_t> payload;
    Append(payload, test::SaveBytes(idea.GetAttributes()));
    Append(payload, test::SaveBytes(*idea.GetIdeaSink()));
    // GetMetronome returns a processor interface, so a cast across to the persistence interface is
    // needed.
    Append(payload, test::SaveBytes(*dynamic_cast<VLXPersistStream*>(idea.GetMetronome())));
    payload.push_back(1);
    Time loopStart = transport->GetLoopStart(), loopEnd = transport->GetLoopEnd();
    Append(payload, test::SaveBytes(loopStart));
    Append(payload, test::SaveBytes(loopEnd));
    // The track count is stored ahead of the track chunks, as a 32-bit number.
    test::AppendU32(payload, 2);
    Append(payload, test::SaveBytes(*idea.GetTrack(0)));
    Append(payload, test::SaveBytes(*idea.GetTrack(1)));
    EXPECT_EQ(test::SaveBytes(idea), test::Chunk("idea", payload));

    VLXPersistDDX ddx(static_cast<IBasicStream*>(nullptr), false, false);
    EXPECT_EQ(idea.Persist(1, ddx), kResult_Error);
}

TEST(IdeaPersist, RoundTripRestoresAttributesProcessorsLoopAndTracks)
{
    std::vector<std::uint8_t> bytes;
    {
        // The inner scope destroys the first engine and idea before loading, so whatever is found
        // afterwards can only come from the bytes.
        test::EngineRig rig;
        Idea idea(&rig.graph);
        for (int n = 0; n < 4; ++n)
        {
            int index = 0;
            ASSERT_EQ(idea.AddTrack(index), kResult_Success);
        }
        idea.GetAttributes().SetName("Loud river");
        idea.GetTrack(0)->SetName("Bass");
        idea.GetTrack(2)->SetName(""); // an empty stored name comes back as its position's name
        IProcessorParameter* gain = nullptr;
        ASSERT_EQ(idea.GetMasterParameter(ParameterID{0, 6, 0}, gain), kResult_Success);
        // 0.25 is exact in binary and differs from 0 and 1, so a restored value is easy to tell
        // from a plain on or off.
        gain->SetValue(0.25, false);
        SetMetronomeOn(idea, 1.0);
        auto* transport = rig.engine.GetTransport();
        transport->SetLooping(true);
        // The loop runs from measure 3 to measure 5, and its ends are compared as measure, beat
        // and tick after loading.
        ASSERT_EQ(transport->SetLoopStart(Time(MeasureBeatTick(3, 1, 0))), kResult_Success);
        ASSERT_EQ(transport->SetLoopEnd(Time(MeasureBeatTick(5, 1, 0))), kResult_Success);
        bytes = SaveHeld(idea);
        ASSERT_FALSE(bytes.empty());
    }

    test::EngineRig rig;
    Idea idea(&rig.graph);
    // No track is added by hand here: loading creates them. The track at index 2, saved with a
    // blank name, returns as "Track 3".
    ASSERT_EQ(LoadHeld(idea, bytes), kResult_Success);
    EXPECT_EQ(idea.GetAttributes().GetName(), "Loud river");
    EXPECT_EQ(TrackNames(idea), (std::vector<std::string>{"Bass", "Track 2", "Track 3", "Track 4"}));
    IProcessorParameter* gain = nullptr;
    ASSERT_EQ(idea.GetMasterParameter(ParameterID{0, 6, 0}, gain), kResult_Success);
    EXPECT_DOUBLE_EQ(gain->GetValue(), 0.25);
    EXPECT_EQ(MetronomeOn(idea), 1.0);
    auto* transport = rig.engine.GetTransport();
    EXPECT_FALSE(transport->IsLooping()); // the loaded loop reaches the transport once the idea is heard
    // Until this call the loop waits inside the idea, as the check above proves.
    idea.SetHeard(true);
    EXPECT_TRUE(transport->IsLooping());
    EXPECT_EQ(transport->GetLoopStart().MeasureBeatTick(), MeasureBeatTick(3, 1, 0));
    EXPECT_EQ(transport->GetLoopEnd().MeasureBeatTick(), MeasureBeatTick(5, 1, 0));
}

// An idea loaded beside the one being heard (a copy being made) shares its engine's transport: loading and
// saving it must leave the heard idea's loop alone and keep its own.
TEST(IdeaPersist, AnIdeaNotHeardKeepsItsOwnLoopAndLeavesTheTransportAlone)
{
    // Bytes with a loop from measure 3 to 5 switched on, made on a separate engine. They differ in
    // each part from the heard idea's loop below, which is 7 to 8 and off.
    std::vector<std::uint8_t> bytes;
    {
        test::EngineRig rig;
        Idea idea(&rig.graph);
        auto* transport = rig.engine.GetTransport();
        transport->SetLooping(true);
        ASSERT_EQ(transport->SetLoopStart(Time(MeasureBeatTick(3, 1, 0))), kResult_Success);
        ASSERT_EQ(transport->SetLoopEnd(Time(MeasureBeatTick(5, 1, 0))), kResult_Success);
        bytes = SaveHeld(idea);
    }

    test::EngineRig rig;
    Idea heard(&rig.graph);
    heard.SetHeard(true);
    auto* transport = rig.engine.GetTransport();
    ASSERT_EQ(transport->SetLoopStart(Time(MeasureBeatTick(7, 1, 0))), kResult_Success);
    ASSERT_EQ(transport->SetLoopEnd(Time(MeasureBeatTick(8, 1, 0))), kResult_Success);

    Idea copy(&rig.graph);
    // The transport must look untouched after the load: still off, and still 7 to 8.
    ASSERT_EQ(LoadHeld(copy, bytes), kResult_Success);
    EXPECT_FALSE(transport->IsLooping());
    EXPECT_EQ(transport->GetLoopStart().MeasureBeatTick(), MeasureBeatTick(7, 1, 0));
    EXPECT_EQ(transport->GetLoopEnd().MeasureBeatTick(), MeasureBeatTick(8, 1, 0));

    // Saved again, the copy keeps the loop it was loaded with, not the heard idea's.
    Idea reloaded(&rig.graph);
    // Saving the copy must write the loop it holds. Taking the transport's instead would bring
    // back 7 to 8 at the end of the test.
    ASSERT_EQ(LoadHeld(reloaded, SaveHeld(copy)), kResult_Success);
    // The heard idea gives up the transport first, so two ideas are not heard at once; then the
    // reloaded one puts its own loop there.
    heard.SetHeard(false);
    reloaded.SetHeard(true);
    EXPECT_TRUE(transport->IsLooping());
    EXPECT_EQ(transport->GetLoopStart().MeasureBeatTick(), MeasureBeatTick(3, 1, 0));
    EXPECT_EQ(transport->GetLoopEnd().MeasureBeatTick(), MeasureBeatTick(5, 1, 0));
}

// Loading tops an idea up to four tracks and names the added ones by position. More than four
// stored tracks is an error, because AddTrack refuses the fifth.
TEST(IdeaPersist, AnIdeaStoredWithTwoTracksLoadsWithFourAndFiveStoredTracksFail)
{
    test::EngineRig rig;
    Idea stored(&rig.graph);
    int index = 0;
    ASSERT_EQ(stored.AddTrack(index), kResult_Success);
    ASSERT_EQ(stored.AddTrack(index), kResult_Success);
    stored.GetTrack(0)->SetName("Keys");
    stored.GetTrack(1)->SetName("Voice");

    {
        test::EngineRig other;
        Idea loaded(&other.graph);
        ASSERT_EQ(LoadHeld(loaded, SaveHeld(stored)), kResult_Success);
        EXPECT_EQ(TrackNames(loaded), (std::vector<std::string>{"Keys", "Voice", "Track 3", "Track 4"}));
    }

    // The same idea with five 'trak' chunks: the fifth cannot be added.
    std::vector<std::uint8_t> payload;
    Append(payload, test::SaveBytes(stored.GetAttributes()));
    Append(payload, test::SaveBytes(*stored.GetIdeaSink()));
    Append(payload, test::SaveBytes(*dynamic_cast<VLXPersistStream*>(stored.GetMetronome())));
    // Loop off, followed by two default times: the loop fields must be there even when nothing
    // loops, or the track count would be read from the wrong place.
    payload.push_back(0);
    Time start, end;
    Append(payload, test::SaveBytes(start));
    Append(payload, test::SaveBytes(end));
    test::AppendU32(payload, 5);
    // The index n % 2 repeats the two tracks as 0, 1, 0, 1, 0. Every chunk is valid by itself, so
    // the number of them is the sole reason for the failure.
    for (int n = 0; n < 5; ++n)
        Append(payload, test::SaveBytes(*stored.GetTrack(n % 2)));
    test::EngineRig other;
    Idea loaded(&other.graph);
    test::MemoryStream stream(test::Chunk("idea", payload));
    EXPECT_EQ(loaded.Load(&stream), kResult_Error);
    // The four tracks read before the failure stay in the idea.
    EXPECT_EQ(loaded.GetNumTracks(), 4);
}

// Save remembers the present setting and switches the metronome on; restore puts the remembered
// one back.
TEST(IdeaMetronome, SaveAndRestoreAroundACountIn)
{
    test::EngineRig rig;
    Idea idea(&rig.graph);
    const struct
    {
        double before;
        double after;
    } cases[] = {{0.0, 0.0}, {1.0, 1.0}};
    // Both cases use the same idea, so the second save has to replace the 0.0 remembered from the
    // first, or the metronome would end up off.
    for (const auto& c : cases)
    {
        SetMetronomeOn(idea, c.before);
        idea.SaveMetronomeAndEnable();
        EXPECT_EQ(MetronomeOn(idea), 1.0);
        idea.RestoreMetronome();
        EXPECT_EQ(MetronomeOn(idea), c.after);
    }
}

// With an owner idea on an engine the export takes live values, here 95 beats per minute in 4/4,
// where attributes on their own report a tempo of 0. Tracks that were merely added count in
// NumTracks but not in NumTracksUsed.
TEST(IdeaJson, ReadsTheEngineMetronomeAndTracks)
{
    test::EngineRig rig;
    Idea idea(&rig.graph);
    for (int n = 0; n < 4; ++n)
    {
        int index = 0;
        ASSERT_EQ(idea.AddTrack(index), kResult_Success);
    }
    SetMetronomeOn(idea, 1.0);
    std::string text;
    ASSERT_EQ(idea.GetAttributes().ToJson(text, false), kResult_Success);
    juce::var json;
    ASSERT_TRUE(juce::JSON::parse(juce::String(text), json).wasOk());
    EXPECT_EQ(static_cast<int>(json["NumTracks"]), 4);
    EXPECT_EQ(static_cast<int>(json["NumTracksUsed"]), 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(json["Tempo"]), 95.0);
    EXPECT_EQ(static_cast<int>(json["TimeSigTop"]), 4);
    EXPECT_EQ(static_cast<int>(json["TimeSigBottom"]), 4);
    EXPECT_TRUE(static_cast<bool>(json["Metronome"]));
}

bool InputAttached(IProcessor* processor, int pin)
{
    IProcessorPin* in = nullptr;
    // The order matters: the null test guards the call, and the pin is used only once GetPin has
    // succeeded. False can therefore also mean that the processor or the pin is absent.
    return processor != nullptr && processor->GetPin(in, true, pin) == kResult_Success && in->IsAttached();
}

TEST(IdeaGraph, TracksFeedTheSinkAndTheRecorderFollowsTheSelectedTrack)
{
    test::EngineRig rig;
    Idea idea(&rig.graph);
    for (int n = 0; n < 2; ++n)
    {
        int index = 0;
        ASSERT_EQ(idea.AddTrack(index), kResult_Success);
    }
    EXPECT_TRUE(InputAttached(idea.GetIdeaSink(), 0)); // the tracks
    EXPECT_TRUE(InputAttached(idea.GetIdeaSink(), 1)); // the metronome
    Track* first = idea.GetTrack(0);
    Track* second = idea.GetTrack(1);
    // Adding a track does not connect it to the recorder; that takes ConnectRecorder.
    EXPECT_FALSE(InputAttached(first->GetSourceProcessor(), 0));

    // Just the second track's source gains an input. The first is checked again so that a
    // connection made to both would be noticed.
    ASSERT_EQ(second->ConnectRecorder(), kResult_Success);
    EXPECT_TRUE(InputAttached(second->GetSourceProcessor(), 0));
    EXPECT_FALSE(InputAttached(first->GetSourceProcessor(), 0));
    ASSERT_EQ(second->DisconnectRecorder(), kResult_Success);
    EXPECT_FALSE(InputAttached(second->GetSourceProcessor(), 0));

    IProcessorParameter* gain = nullptr;
    ASSERT_EQ(second->GetParameter(ParameterID{0, 0, 0}, gain), kResult_Success);
    EXPECT_EQ(gain->GetInfo().name, "Track Gain");
    // A track without a graph has no parameter to offer and answers kResult_NotFound.
    Track lone(nullptr);
    EXPECT_EQ(lone.GetParameter(ParameterID{0, 0, 0}, gain), kResult_NotFound);
}

// Each processor reports one change, and the idea must pass on exactly one call for it, so three
// processors give three entries in the log.
TEST(IdeaGraph, ChangesOfTheSinkMetronomeAndTrackSourcesReachTheListeners)
{
    test::EngineRig rig;
    Idea idea(&rig.graph);
    int index = 0;
    ASSERT_EQ(idea.AddTrack(index), kResult_Success);
    std::vector<int> log;
    CountingListener listener(log, 1);
    idea.AddListener(&listener);
    // The cast gives the braced list a single element type, which the loop needs to deduce it.
    for (IProcessor* processor :
         {static_cast<IProcessor*>(idea.GetIdeaSink()), idea.GetMetronome(), idea.GetTrack(0)->GetSourceProcessor()})
        dynamic_cast<Processor*>(processor)->BlockChanged();
    EXPECT_EQ(log, (std::vector<int>{1, 1, 1}));
}

} // namespace
} // namespace nr
