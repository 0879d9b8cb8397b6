/*
 * Builds one idea inside a processor graph and moves it to and from storage. The constructor
 * places the sink, recorder and metronome in the graph, and AddTrack hangs tracks on that sink and
 * recorder. Change reports from the sink, the metronome and the tracks all arrive at
 * ProcessorChanged, which passes them to the idea's listeners. Persist runs one sequence for
 * saving and loading, and OnPersistEnd completes a load. The loop has two homes, the transport and
 * the idea's own copy; SetHeard moves it between them and Persist picks the one that is current.
 */
#include "model/Idea.h"

#include "engine/AudioRecorderSource.h"
#include "engine/IdeaSink.h"
#include "engine/MetronomeProcessorSource.h"
#include "engine/UnheardBuild.h"
#include "foundation/basics/Debug.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "interfaces/IEngine.h"
#include "interfaces/IProcessorGraph.h"
#include "interfaces/IProcessorParameter.h"
#include "interfaces/ITransport.h"
#include "model/Track.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace nr
{
namespace
{

/** Track colours by position (ARGB); the fourth serves every later track too. */
constexpr std::uint32_t kTrackMainColours[] = {0xff1090cf, 0xff8e2d94, 0xfff1553f, 0xffc8cc44};
constexpr std::uint32_t kTrackSecondColour = 0xffc8c8c8;

// Null when the graph or its engine is missing, so callers test one pointer instead of the whole
// chain.
ITransport* EngineTransport(IProcessorGraph* graph)
{
    auto* engine = graph != nullptr ? graph->GetEngine() : nullptr;
    return engine != nullptr ? engine->GetTransport() : nullptr;
}

} // namespace

Idea::Idea(IProcessorGraph* processorGraph) : graph(processorGraph), attributes(this)
{
    // Without a graph the processor pointers stay null and the ids 0; the methods below test those
    // pointers before use.
    if (graph == nullptr)
        return;
    // Each id is drawn before its processor is created, because the create call and the later
    // connections name the processor by it.
    sinkId = graph->GetNextId();
    (void)graph->CreateIdeaSink(sinkId, &sink);
    recorderId = graph->GetNextId();
    (void)graph->CreateAudioRecorderSource(recorderId, &recorder);
    metronomeId = graph->GetNextId();
    IMetronome* created = nullptr;
    (void)graph->CreateMetronome(metronomeId, &created);
    // The metronome is reached as the processor the graph keeps under its id.
    if (graph->GetProcessor(metronomeId, &metronome) != kResult_Success)
        metronome = nullptr;
    (void)graph->AddConnection(metronomeId, sinkId, 0, 1);
    if (sink != nullptr)
        (void)sink->AddListener(this);
    if (metronome != nullptr)
        (void)metronome->AddListener(this);
}

Idea::~Idea()
{
    // Cleared here rather than left to member destruction: listeners is declared after tracks and
    // would be destroyed first, while the tracks still have this idea registered as their
    // listener.
    tracks.clear();
}

void Idea::SetOwnedByMessageThread(bool owned)
{
    // Relaxed order makes only the flag itself atomic. A thread that reads true must not conclude
    // that it also sees other changes made before the store.
    ownedByMessageThread.store(owned, std::memory_order_relaxed);
}

Result Idea::AddTrack(int& index)
{
    NR_ASSERT_OWNER_THREAD(IsOwnedByMessageThread());
    // Tested before anything is created, so a refused call leaves the graph and the track list as
    // they were.
    if (tracks.size() >= static_cast<size_t>(kMaxTracks))
    {
        dbg_message("ERROR: Idea::AddTrack: Attempt to add more tracks than supported!\n");
        return kResult_Error;
    }
    auto track = std::make_unique<Track>(graph);
    // The track gets the flag's address, not its value, so a later SetOwnedByMessageThread need
    // not visit the tracks. The idea must therefore outlive them.
    track->SetOwner(&ownedByMessageThread);
    track->SetAudioFolder(audioFolder);
    track->SetRecordingSource(recorder, recorderId);
    if (graph != nullptr)
        (void)graph->AddConnection(track->GetSourceId(), sinkId, 0, 0);
    track->AddProcessorListener(this);

    tracks.push_back(std::move(track));
    // Counted after the push, so names start at 1 while the index and colours start at 0: the
    // third track is "Track 3", has index 2 and takes colour 2, 0xfff1553f.
    const int count = static_cast<int>(tracks.size());
    tracks.back()->SetName("Track " + std::to_string(count));
    tracks.back()->SetColours(kTrackMainColours[std::min(count, kMaxTracks) - 1], kTrackSecondColour);
    index = count - 1;
    return kResult_Success;
}

Track* Idea::GetTrack(int index)
{
    NR_ASSERT_OWNER_THREAD(IsOwnedByMessageThread());
    if (index < 0 || index >= GetNumTracks())
        return nullptr;
    return tracks[static_cast<size_t>(index)].get();
}

void Idea::SetAudioFolder(const std::string& path)
{
    NR_ASSERT_OWNER_THREAD(IsOwnedByMessageThread());
    audioFolder = path;
    // Reaches the tracks that exist now; those added later take the folder from audioFolder in
    // AddTrack.
    for (auto& track : tracks)
        track->SetAudioFolder(path);
}

void Idea::AddListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.add(listener);
}

void Idea::RemoveListener(Listener* listener)
{
    listeners.remove(listener);
}

void Idea::ProcessorChanged()
{
    // juce::ListenerList walks from the last added to the first and survives removals during the walk.
    listeners.call([](Listener& listener) { listener.IdeaChanged(); });
}

void Idea::SaveMetronomeAndEnable()
{
    NR_ASSERT_OWNER_THREAD(IsOwnedByMessageThread());
    IProcessorParameter* on = nullptr;
    if (GetMetronomeParameter(kMetronomeOnParameter, on) != kResult_Success || on == nullptr)
        return;
    // Must be followed by RestoreMetronome before the next call: a second call would read the 1
    // set below and lose the user's state. A value of 0.4 rounds to 0 and counts as off, 0.5
    // rounds to 1 and counts as on.
    metronomeWasOn = std::round(on->GetValue()) > 0.5;
    on->SetValue(1.0, true);
}

void Idea::RestoreMetronome()
{
    IProcessorParameter* on = nullptr;
    if (GetMetronomeParameter(kMetronomeOnParameter, on) != kResult_Success || on == nullptr)
        return;
    // Without an earlier SaveMetronomeAndEnable this switches the metronome off, since
    // metronomeWasOn starts false.
    on->SetValue(metronomeWasOn ? 1.0 : 0.0, true);
}

int Idea::GetMetronomeStyle()
{
    // The cast gives null both for a missing metronome and for a processor of another type, so one
    // test covers both.
    auto* source = dynamic_cast<MetronomeProcessorSource*>(metronome);
    return source != nullptr ? source->GetStyle() : 0;
}

void Idea::SetMetronomeStyle(int style)
{
    NR_ASSERT_OWNER_THREAD(IsOwnedByMessageThread());
    if (style != MetronomeProcessorSource::kStyleClick && style != MetronomeProcessorSource::kStyleDrums)
        return;
    if (auto* source = dynamic_cast<MetronomeProcessorSource*>(metronome))
        source->SetStyle(style);
}

void Idea::GetRecordRange(bool flag, std::int64_t* start, std::int64_t* end)
{
    // The outputs are left unwritten here, so the caller has to initialise them. Otherwise a take
    // starting at 44100 with 22050 samples recorded gives 44100 and 66150.
    if (!flag || start == nullptr || end == nullptr || recorder == nullptr)
        return;
    *start = recorder->GetRecordStart();
    *end = *start + recorder->GetRecordedSamples();
}

std::int64_t Idea::GetLengthSamples()
{
    std::int64_t length = 0;
    for (auto& track : tracks)
        length = std::max(length, track->GetClips().GetEndSamples());
    return length;
}

Result Idea::GetMetronomeParameter(const ParameterID& id, IProcessorParameter*& out)
{
    return metronome != nullptr ? metronome->GetParameter(out, id) : kResult_NotFound;
}

Result Idea::GetMasterParameter(const ParameterID& id, IProcessorParameter*& out)
{
    return sink != nullptr ? sink->GetParameter(out, id) : kResult_NotFound;
}

Result Idea::GetMasterPreset(int blockType, std::string& out)
{
    return sink != nullptr ? sink->GetBlockPreset(blockType, out) : kResult_NotFound;
}

Result Idea::GetMasterPresetNames(int blockType, std::vector<std::string>& out)
{
    return sink != nullptr ? sink->GetBlockPresets(blockType, out) : kResult_NotFound;
}

Result Idea::SetMasterPreset(int blockType, const std::string& name)
{
    NR_ASSERT_OWNER_THREAD(IsOwnedByMessageThread());
    return sink != nullptr ? sink->SelectBlockPreset(blockType, name) : kResult_NotFound;
}

// The order of the calls is the stored layout, shared by both directions; moving one makes
// existing data unreadable.
Result Idea::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    NR_ASSERT_OWNER_THREAD(IsOwnedByMessageThread());
    if (version != 0)
        return kResult_Error;
    const bool storing = ddx.IsStoring();
    auto* transport = EngineTransport(graph);

    NR_PERSIST(ddx.PersistObject(&attributes));
    NR_PERSIST(ddx.PersistObject(sink));
    NR_PERSIST(ddx.PersistObject(dynamic_cast<VLXPersistStream*>(metronome)));

    // Only the idea the engine plays finds its loop on the transport: another one (a copy being made, an idea
    // loaded before it is swapped in) must neither take nor change the loop of the idea being heard.
    Loop stored;
    if (storing)
    {
        // An idea with neither a loaded nor a kept loop also takes the transport's. With no
        // transport, the defaults of Loop are stored.
        if (heard || !loop.has_value())
        {
            if (transport != nullptr)
                stored = Loop{transport->IsLooping(), transport->GetLoopStart(), transport->GetLoopEnd()};
        }
        else
            stored = *loop;
    }
    NR_PERSIST(ddx.PersistBool(&stored.on));
    NR_PERSIST(ddx.PersistObject(&stored.start));
    NR_PERSIST(ddx.PersistObject(&stored.end));
    if (!storing)
    {
        // Kept even when the idea is not heard yet, so that SetHeard can put it on the transport
        // later.
        loop = stored;
        if (heard)
            ApplyLoop();
    }

    // When loading, the stored count replaces this value.
    std::int32_t trackCount = static_cast<std::int32_t>(tracks.size());
    NR_PERSIST(ddx.PersistInt32(&trackCount));
    if (storing)
    {
        for (auto& track : tracks)
            NR_PERSIST(ddx.PersistObject(track.get()));
        return kResult_Success;
    }
    // Loaded tracks are appended, and tracks already present count towards the limit of four, so
    // an idea should be empty when it is loaded.
    for (std::int32_t i = 0; i < trackCount; ++i)
    {
        int index = 0;
        NR_PERSIST(AddTrack(index));
        Track* track = tracks[static_cast<size_t>(index)].get();
        NR_PERSIST(ddx.PersistObject(track));
        // The load may replace the name AddTrack gave with an empty one; the default for its
        // position is then put back.
        if (track->GetName().empty())
            track->SetName("Track " + std::to_string(tracks.size()));
    }
    return kResult_Success;
}

void Idea::ApplyLoop()
{
    auto* transport = EngineTransport(graph);
    if (transport == nullptr || !loop.has_value())
        return;
    // The transport is read by the audio thread every block: set under the engine's mutex unless the blocks
    // cannot reach it now (the engine is being handed this idea).
    const auto engineLock = UnheardBuild::LockEngine(graph->GetEngine());
    // The transport keeps the start before the end, so the start goes first.
    transport->SetLooping(loop->on);
    (void)transport->SetLoopStart(loop->start);
    (void)transport->SetLoopEnd(loop->end);
}

void Idea::SetHeard(bool nowHeard)
{
    NR_ASSERT_OWNER_THREAD(IsOwnedByMessageThread());
    // A repeated true must stop here: ApplyLoop would overwrite the loop the user has since edited
    // on the transport with the older copy kept in the idea.
    if (nowHeard == heard)
        return;
    if (!nowHeard)
    {
        // Without a transport the idea keeps the loop it had.
        if (auto* transport = EngineTransport(graph))
            loop = Loop{transport->IsLooping(), transport->GetLoopStart(), transport->GetLoopEnd()};
        heard = false;
        return;
    }
    heard = true;
    ApplyLoop();
}

Result Idea::OnPersistEnd(VLXPersistDDX& ddx)
{
    if (ddx.IsStoring())
        return kResult_Success;
    int index = 0;
    // The size is tested first so that a full idea ends the loop without AddTrack logging its
    // error. Two stored tracks, for example, are joined by "Track 3" and "Track 4".
    while (tracks.size() < static_cast<size_t>(kMaxTracks) && AddTrack(index) == kResult_Success)
    {
    }
    for (auto& track : tracks)
        track->SetRecordingSource(recorder, recorderId);
    return kResult_Success;
}

} // namespace nr
