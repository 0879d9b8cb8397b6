#include "model/Track.h"

#include "foundation/persist/VLXPersistDDX.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/IProcessorGraph.h"

namespace nr
{

std::string SafeFileNameComponent(const std::string& text, const std::string& fallback)
{
    constexpr size_t kMaxBytes = 200;
    std::string safe;
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        safe.push_back(c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F ? '_' : c);
    }
    if (safe.size() > kMaxBytes)
    {
        size_t cut = kMaxBytes;
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80)
            --cut; // never split a UTF-8 character
        safe.resize(cut);
    }
    if (safe.find_first_not_of('.') == std::string::npos)
        return fallback;
    return safe;
}

Track::Track(IProcessorGraph* processorGraph) : graph(processorGraph)
{
    if (graph == nullptr)
        return;
    sourceId = graph->GetNextId();
    (void)graph->CreateTrackSource(sourceId, &source);
    if (graph->GetProcessor(sourceId, &sourceProcessor) != kResult_Success)
        sourceProcessor = nullptr;
}

Track::~Track() = default;

void Track::SetColours(std::uint32_t main, std::uint32_t second)
{
    mainColour = main;
    secondColour = second;
    mainColourCopy = main;
}

void Track::SetAudioFolder(const std::string& path) { audioFolder = path; }

void Track::SetRecordingSource(AudioRecorderSource* source, std::int64_t sourceIdIn)
{
    recorder = source;
    recorderId = sourceIdIn;
}

Result Track::ConnectRecorder()
{
    return graph != nullptr ? graph->AddConnection(recorderId, sourceId, 0, 0) : kResult_NotFound;
}

Result Track::DisconnectRecorder()
{
    return graph != nullptr ? graph->RemoveConnection(recorderId, sourceId) : kResult_NotFound;
}

Result Track::GetParameter(const ParameterID& id, IProcessorParameter*& out)
{
    return sourceProcessor != nullptr ? sourceProcessor->GetParameter(out, id) : kResult_NotFound;
}

Result Track::GetPreset(int blockType, std::string& out)
{
    return sourceProcessor != nullptr ? sourceProcessor->GetBlockPreset(blockType, out) : kResult_NotFound;
}

Result Track::GetPresetNames(int blockType, std::vector<std::string>& out)
{
    return sourceProcessor != nullptr ? sourceProcessor->GetBlockPresets(blockType, out) : kResult_NotFound;
}

Result Track::SetPreset(int blockType, const std::string& presetName)
{
    return sourceProcessor != nullptr ? sourceProcessor->SelectBlockPreset(blockType, presetName)
                                      : kResult_NotFound;
}

Result Track::ResetParameters() { return sourceProcessor != nullptr ? sourceProcessor->Reset() : kResult_NotFound; }

void Track::AddProcessorListener(IProcessor::Listener* listener)
{
    if (sourceProcessor != nullptr)
        (void)sourceProcessor->AddListener(listener);
}

bool Track::HoldsAudioOrMonitors() { return false; }

std::vector<std::string> Track::GetClipFileNames() { return {}; }

juce::File Track::MakeTakeFile() const
{
    const juce::File folder(juce::String::fromUTF8(audioFolder.c_str()));
    const auto stem = juce::String::fromUTF8(SafeFileNameComponent(name, "Track").c_str());
    const auto extension = juce::String::fromUTF8(Singleton<AppConfig>::instance()->GetRecordingExtension().c_str());
    auto take = folder.getChildFile(stem + extension);
    for (int n = 2; take.exists(); ++n)
        take = folder.getChildFile(stem + "(" + juce::String(n) + ")" + extension);
    return take;
}

Result Track::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    if (version != 0)
        return kResult_Error;
    NR_PERSIST(ddx.PersistString(&name));
    NR_PERSIST(ddx.PersistString(&reservedText));
    NR_PERSIST(ddx.PersistInt32(&reservedInt));
    NR_PERSIST(ddx.PersistDouble(&reservedValue1));
    NR_PERSIST(ddx.PersistDouble(&reservedValue2));
    NR_PERSIST(ddx.PersistBool(&reservedFlag1));
    NR_PERSIST(ddx.PersistBool(&reservedFlag2));
    return kResult_Success;
}

} // namespace nr
