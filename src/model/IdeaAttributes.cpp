/*
 * Keeps the descriptive data of an idea and carries it two ways: Persist stores or loads it as
 * part of the binary document, and ToJson builds a JSON text for readers outside it. Tempo, time
 * signature, metronome state and track counts are asked of the owning idea and its engine at the
 * moment of the call and come out as 0 or false when something on the way there is absent. Persist
 * uses one sequence of calls for both directions, so the order of those calls is the file layout.
 */
#include "model/Idea.h"

#include "foundation/basics/JuceText.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "foundation/settings/AppConfig.h"
#include "foundation/time/TimeSignature.h"
#include "interfaces/IEngine.h"
#include "interfaces/IProcessorGraph.h"
#include "interfaces/IProcessorParameter.h"
#include "interfaces/ITimeManager.h"
#include "model/IdeaUuid.h"
#include "model/IdeasCache.h"
#include "model/Track.h"

namespace nr
{
namespace
{

// Walks from idea to graph to engine to time manager; a missing link gives null, so the getters
// below need a single test.
ITimeManager* OwnerTimeManager(Idea* owner)
{
    if (owner == nullptr || owner->GetProcessorGraph() == nullptr)
        return nullptr;
    auto* engine = owner->GetProcessorGraph()->GetEngine();
    return engine != nullptr ? engine->GetTimeManager() : nullptr;
}

juce::var Utf8(const std::string& text)
{
    return ToJuceString(text);
}

} // namespace

// Layout 0 is the one accepted; another version is refused before the text is touched.
Result Idea::IdeaAttributes::Tag::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    if (version != 0)
        return kResult_Error;
    NR_PERSIST(ddx.PersistString(&text));
    return kResult_Success;
}

// New attributes start with a fresh identity; a load replaces it with the stored one.
Idea::IdeaAttributes::IdeaAttributes(Idea* ownerIdea) : owner(ownerIdea), uuid(MakeVersion4Uuid()) {}

// Adds to out without clearing it, so tags of several ideas can be gathered in one set.
void Idea::IdeaAttributes::GetTags(std::set<std::string>& out)
{
    for (const auto& tag : tags)
        out.insert(tag.GetText());
}

void Idea::IdeaAttributes::SetTags(const std::set<std::string>& texts)
{
    tags.clear();
    for (const auto& text : texts)
        tags.insert(Tag(text));
}

// Counts the tracks that hold audio or monitor: 8 tracks of which 3 do give 3.
int Idea::IdeaAttributes::GetNumTracksUsed()
{
    if (owner == nullptr)
        return 0;
    int used = 0;
    for (int i = 0; i < owner->GetNumTracks(); ++i)
        if (owner->GetTrack(i)->HoldsAudioOrMonitors())
            ++used;
    return used;
}

double Idea::IdeaAttributes::GetTempo()
{
    auto* timeManager = OwnerTimeManager(owner);
    return timeManager != nullptr ? timeManager->GetCurrentTempo() : 0.0;
}

int Idea::IdeaAttributes::GetTimeSigTop()
{
    auto* timeManager = OwnerTimeManager(owner);
    return timeManager != nullptr ? timeManager->GetCurrentTimeSignature().GetBeatsPerMeasure() : 0;
}

int Idea::IdeaAttributes::GetTimeSigBottom()
{
    auto* timeManager = OwnerTimeManager(owner);
    return timeManager != nullptr ? timeManager->GetCurrentTimeSignature().GetBeatNote() : 0;
}

// The parameter is a number used as a switch, with exactly 0.5 counting as off. A failed lookup
// also reads as off.
bool Idea::IdeaAttributes::GetMetronome()
{
    IProcessorParameter* parameter = nullptr;
    if (owner == nullptr || owner->GetMetronomeParameter(kMetronomeOnParameter, parameter) != kResult_Success ||
        parameter == nullptr)
        return false;
    return parameter->GetValue() > 0.5;
}

// Loading writes straight into the members as it goes, so a load that ends early leaves the
// earlier fields replaced and the later ones as they were.
Result Idea::IdeaAttributes::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    if (version != 0)
        return kResult_Error;
    const bool storing = ddx.IsStoring();

    // The UUID travels as hexadecimal text, so the conversion back has to wait until PersistString
    // has filled the local.
    std::string uuidText = storing ? UuidToHex(uuid) : std::string();
    NR_PERSIST(ddx.PersistString(&uuidText));
    if (!storing)
        uuid = UuidFromHex(uuidText);
    NR_PERSIST(ddx.PersistString(&name));
    NR_PERSIST(ddx.PersistString(&fileName));
    NR_PERSIST(ddx.PersistString(&iconFileName));
    NR_PERSIST(ddx.PersistString(&notes));
    NR_PERSIST(ddx.PersistInt32(&color));
    NR_PERSIST(ddx.PersistInt32(&timesSaved));
    NR_PERSIST(ddx.PersistInt32(&timesOpened));

    // Fields for readers of the file: written from the idea and the engine, dropped on loading (except the
    // metronome style).
    std::int32_t tracksUsed = storing ? GetNumTracksUsed() : 0;
    NR_PERSIST(ddx.PersistInt32(&tracksUsed));
    NR_PERSIST(ddx.PersistString(&recordDevice));
    NR_PERSIST(ddx.PersistString(&playbackDevice));
    NR_PERSIST(ddx.PersistUInt64(&creationTime));
    NR_PERSIST(ddx.PersistUInt64(&modificationTime));
    std::int16_t trackCount = storing && owner != nullptr ? static_cast<std::int16_t>(owner->GetNumTracks()) : 0;
    NR_PERSIST(ddx.PersistInt16(&trackCount));
    // The duration passes through a local as a plain number of seconds and is assigned back on a
    // load alone.
    double durationValue = duration.float64();
    NR_PERSIST(ddx.PersistDouble(&durationValue));
    if (!storing)
        duration = Time::Seconds(durationValue);
    double tempo = storing ? GetTempo() : 0.0;
    NR_PERSIST(ddx.PersistDouble(&tempo));
    std::int32_t beatsPerMeasure = storing ? GetTimeSigTop() : 0;
    NR_PERSIST(ddx.PersistInt32(&beatsPerMeasure));
    std::int32_t beatNote = storing ? GetTimeSigBottom() : 0;
    NR_PERSIST(ddx.PersistInt32(&beatNote));
    bool metronomeOn = storing && GetMetronome();
    NR_PERSIST(ddx.PersistBool(&metronomeOn));
    std::int32_t metronomeStyle = storing && owner != nullptr ? owner->GetMetronomeStyle() : 0;
    NR_PERSIST(ddx.PersistInt32(&metronomeStyle));
    if (!storing && owner != nullptr)
        owner->SetMetronomeStyle(metronomeStyle); // the chosen style is the one field of these a load keeps

    // On loading, the stored count overwrites the old size of the set. The two mode bytes lie
    // between this count and the tags it belongs to.
    std::int32_t tagCount = static_cast<std::int32_t>(tags.size());
    NR_PERSIST(ddx.PersistInt32(&tagCount));
    // The two modes are kept as their low byte; loading sign-extends it.
    std::int8_t timelineByte = static_cast<std::int8_t>(timelineMode);
    NR_PERSIST(ddx.PersistByte(&timelineByte));
    // A mode has to lie between -128 and 127 to come back unchanged.
    std::int8_t snapByte = static_cast<std::int8_t>(snapMode);
    NR_PERSIST(ddx.PersistByte(&snapByte));

    if (storing)
    {
        for (const auto& tag : tags)
        {
            // Elements of a std::set are const, while PersistObject is given a pointer to an
            // object it may fill, hence the copy.
            Tag copy(tag);
            NR_PERSIST(ddx.PersistObject(&copy));
        }
        return kResult_Success;
    }

    // Assigned after the return for storing, so a save does not put the narrowed values into the
    // members.
    timelineMode = timelineByte;
    snapMode = snapByte;
    tags.clear();
    // A count of 0 or less leaves the tags empty. Entries that compare equal merge in the set, so
    // it can end up smaller than tagCount.
    for (std::int32_t i = 0; i < tagCount; ++i)
    {
        Tag tag;
        NR_PERSIST(ddx.PersistObject(&tag));
        tags.insert(tag);
    }
    return kResult_Success;
}

// Succeeds in every case: without a cloud file Revision stays 0, and without an owner the counts
// are 0 and "Files" is left out.
Result Idea::IdeaAttributes::ToJson(std::string& out, bool withFiles)
{
    const std::string baseName = IdeaFileBaseName(fileName);

    juce::var revision(0);
    juce::var cloudState;
    // For the document "ab12.nr" this looks for "ab12_cloud.json".
    if (ReadIdeasCacheJson(baseName + "_cloud.json", cloudState) == kResult_Success)
        if (auto* state = cloudState.getDynamicObject(); state != nullptr && state->hasProperty("Revision"))
            revision = state->getProperty("Revision");

    auto* config = &Config();
    juce::DynamicObject::Ptr json(new juce::DynamicObject());
    json->setProperty("UUID", juce::String(UuidToHex(uuid)));
    json->setProperty("Revision", revision);
    json->setProperty("ModificationTimeMs", static_cast<juce::int64>(modificationTime));
    json->setProperty("CreationTimeMs", static_cast<juce::int64>(creationTime));
    json->setProperty("Name", Utf8(name));
    json->setProperty("FileName", Utf8(fileName));
    json->setProperty("Notes", Utf8(notes));
    json->setProperty("Color", color);
    json->setProperty("NumTracks", owner != nullptr ? owner->GetNumTracks() : 0);
    json->setProperty("NumTracksUsed", GetNumTracksUsed());
    json->setProperty("Duration", duration.float64());
    json->setProperty("Tempo", GetTempo());
    json->setProperty("TimeSigTop", GetTimeSigTop());
    json->setProperty("TimeSigBottom", GetTimeSigBottom());
    json->setProperty("Metronome", GetMetronome());
    json->setProperty("IconFileName", Utf8(iconFileName));
    json->setProperty("TimesSaved", timesSaved);
    json->setProperty("TimesOpened", timesOpened);
    json->setProperty("RecordDevice", Utf8(recordDevice));
    json->setProperty("PlaybackDevice", Utf8(playbackDevice));
    // The two user fields exist only while a session key is set, so readers must accept JSON
    // without them.
    if (!config->GetApiSessionKey().empty())
    {
        json->setProperty("UserName", Utf8(config->GetUsername()));
        json->setProperty("UserId", Utf8(config->GetUserId()));
    }

    juce::Array<juce::var> tagTexts;
    for (const auto& tag : tags)
        tagTexts.add(Utf8(tag.GetText()));
    json->setProperty("Tags", tagTexts);

    if (owner != nullptr)
    {
        // The order is the recording (when asked for and the duration is above 0), the clip files
        // track by track, then the document itself. Duplicates are not removed here.
        juce::Array<juce::var> files;
        if (withFiles && duration.float64() > 0.0)
            files.add(Utf8(baseName + config->GetRecordingExtension()));
        for (int i = 0; i < owner->GetNumTracks(); ++i)
            for (const auto& clipFile : owner->GetTrack(i)->GetClipFileNames())
                files.add(Utf8(clipFile));
        files.add(Utf8(fileName));
        json->setProperty("Files", files);
    }

    // The false spreads the text over several lines and 20 is the limit of decimal places. The var
    // shares the reference-counted object with json, so the raw pointer hands over no ownership.
    out = juce::JSON::toString(juce::var(json.get()), false, 20).toStdString();
    return kResult_Success;
}

} // namespace nr
