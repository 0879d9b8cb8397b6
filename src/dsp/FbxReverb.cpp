/*
 * Runs a stereo reverb in place on the audio buffer, steered by parameters and by four named room
 * presets. Selecting a preset writes parameter values and raises a flag; the parameter handler
 * turns each value into a reverb setting, and the render pass takes the flag and clears the old
 * tail before processing. The constructor registers the parameters, starts listening, then feeds
 * their starting values through the same handler.
 */
#include "dsp/FbxReverb.h"
#include "dsp/EffectParameters.h"

#include <algorithm>

namespace nr
{

namespace
{

std::unique_ptr<ProcessorParameterDouble> MakeDouble(int index, const char* name, double min, double max, double def)
{
    return std::make_unique<ProcessorParameterDouble>(ParameterID{kBlockType_Reverb, index, 0},
                                                      ParameterInfo{name, min, max, def, 0.0});
}

} // namespace

FbxReverb::FbxReverb() : EffectBlock(kBlockType_Reverb)
{
    reverb.SetSampleRate(44100.0);
    presets = {"Off", "Hall", "Plate", "Room"};
    currentPreset = "Off";

    active = std::make_unique<ProcessorParameterBool>(ParameterID{kBlockType_Reverb, ReverbParameter::kActive, 0},
                                                      ParameterInfo{"Reverb Active", 0.0, 1.0, 0.0, 1.0});
    dry = MakeDouble(ReverbParameter::kDry, "Dry", -64.0, 0.0, 0.0);
    wet = MakeDouble(ReverbParameter::kWet, "Wet", -64.0, 12.0, 0.0);
    lowFreq = MakeDouble(ReverbParameter::kLowFreq, "Low Freq", 30.0, 800.0, 120.0);
    highFreq = MakeDouble(ReverbParameter::kHighFreq, "High Freq", 250.0, 5300.0, 1000.0);
    roomSize = MakeDouble(ReverbParameter::kRoomSize, "Room Size", 0.0, 1.0, 0.5);
    roomEcho = MakeDouble(ReverbParameter::kRoomEcho, "Room Echo", 0.0, 1.0, 0.5);
    for (IProcessorParameter* p : std::initializer_list<IProcessorParameter*>{
             active.get(), dry.get(), wet.get(), lowFreq.get(), highFreq.get(), roomSize.get(), roomEcho.get()})
        (void)AddParameter(p);
    ListenToParametersOnAudioThread();
    // Without this pass the reverb would keep its own settings until a parameter first changed.
    for (auto* p : parameters)
        ParameterChangedOnAudioThread(p->GetID(), p->GetValue());
}

FbxReverb::~FbxReverb()
{
    // Done in the destructor body because the parameter members are destroyed right after it.
    StopListeningOnAudioThread();
}

Result FbxReverb::Reset()
{
    reverb.Reset();
    // The tail has just been cleared, so a request still waiting is dropped.
    resetPending.store(false);
    return kResult_Success;
}

Result FbxReverb::SetAudioFormat(const AudioFormat& formatIn)
{
    reverb.SetSampleRate(formatIn.sampleRate);
    return kResult_Success;
}

Result FbxReverb::GetAudioFormat(AudioFormat& out)
{
    out = format;
    return kResult_Success;
}

Result FbxReverb::SelectPreset(std::string name)
{
    struct Room
    {
        double size;
        double echo;
    };
    // Rows follow the order of presets, so both lists must change together: "Plate" is index 2,
    // size 0.4 and echo 0.95. Row 0 only fills the place of "Off", which is handled apart.
    static const Room rooms[] = {{0.0, 0.0}, {0.8, 0.25}, {0.4, 0.95}, {0.1, 0.1}};

    const auto it = std::find(presets.begin(), presets.end(), name);
    // An unknown name leaves parameters, flag and current preset untouched.
    if (it == presets.end())
        return kResult_NotFound;
    const auto index = static_cast<size_t>(it - presets.begin());
    if (index == 0)
    {
        active->SetValue(0.0, true);
        resetPending.store(true);
    }
    else
    {
        // Raised before the switch-on, so the first block rendered with the new room can start
        // without the old tail.
        resetPending.store(true);
        roomSize->SetValue(rooms[index].size, true);
        roomEcho->SetValue(rooms[index].echo, true);
        active->SetValue(1.0, true);
    }
    currentPreset = name;
    return kResult_Success;
}

Result FbxReverb::ResetToDefaults()
{
    wet->SetValue(0.5, true);
    return SelectPreset("Off");
}

void FbxReverb::ParameterChangedOnAudioThread(const ParameterID& id, double value)
{
    // Starts from the current settings because each call carries one value; the other fields must
    // survive it.
    StereoReverb::Parameters settings = reverb.GetParameters();
    settings.dryLevel = 0.5f;
    settings.width = 0.5f;
    settings.freezeMode = 0.1f; // below 0.5: never frozen
    switch (id.index)
    {
    case ReverbParameter::kWet:
        // Maps -64..12 linearly to 0..1, so 0 gives 64 / 76, about 0.84.
        settings.wetLevel = static_cast<float>((value + 64.0) / 76.0);
        break;
    case ReverbParameter::kRoomSize:
        settings.roomSize = static_cast<float>(value);
        break;
    case ReverbParameter::kRoomEcho:
        // More echo means less damping: echo 0.95 gives damping 0.05.
        settings.damping = static_cast<float>(1.0 - value);
        break;
    default:
        break;
    }
    reverb.SetParameters(settings);
}

Result FbxReverb::ProcessInternal(const Time&, int* flags, juce::AudioBuffer<float>* buffer)
{
    if (!active->GetAudioThreadValue() || flags == nullptr || buffer == nullptr || (*flags & kPassFlag_Render) == 0)
        return kResult_Success;
    // Taken only after the checks above, so a clear requested while the block is inactive waits
    // until it renders again.
    if (resetPending.exchange(false))
        reverb.Reset();

    const int n = buffer->getNumSamples();
    const int channels = buffer->getNumChannels();
    // With more than two channels only the first two are processed; with none, nothing runs.
    if (channels == 1)
        reverb.ProcessMono(buffer->getWritePointer(0), n);
    else if (channels >= 2)
        reverb.ProcessStereo(buffer->getWritePointer(0), buffer->getWritePointer(1), n);
    return kResult_Success;
}

} // namespace nr
