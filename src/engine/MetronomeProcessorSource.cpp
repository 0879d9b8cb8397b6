#include "engine/MetronomeProcessorSource.h"

#include "MetronomeSoundData.h"
#include "dsp/ProcessorParameter.h"
#include "engine/clips/AudioClip.h"
#include "foundation/time/Time.h"
#include "interfaces/IDSPBlock.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ResultCodes.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace nr
{

namespace
{
constexpr ParameterID kOnID{0, 7, 0};
constexpr ParameterID kStyleID{0, 8, 0};
constexpr ParameterID kTempoID{0, 9, 0};
constexpr ParameterID kBeatsID{0, 10, 0};
constexpr ParameterID kNoteID{0, 11, 0};
constexpr ParameterID kVolumeID{0, 12, 0};
constexpr ParameterID kCountInID{0, 13, 0};
constexpr ParameterID kLoopStartID{0, 14, 0};
constexpr ParameterID kLoopEndID{0, 15, 0};

constexpr int kEighthTicks = kTicksPerQuarterNote / 2;
// A measure holds at most 16 beats of the shortest supported note; the drum list never comes near this.
constexpr int kMaxPatternSteps = 64;

/** The denominator a "Time Sig Note" value selects: 1 half notes, 2 quarters, 3 eighths, 4 sixteenths;
    0 for values past the range, which leave the denominator as it is. */
int NoteFor(double value)
{
    if (value < 1.5)
        return 2;
    if (value < 2.5)
        return 4;
    if (value < 3.5)
        return 8;
    if (value < 4.5)
        return 16;
    return 0;
}
} // namespace

MetronomeProcessorSource::MetronomeProcessorSource(IEngine* engineIn)
    : ClipProcessorSource(engineIn), soundClips(engineIn),
      metronomeOn(std::make_unique<ProcessorParameterBool>(kOnID, ParameterInfo{"MetronomeOn", 0.0, 1.0, 0.0, 1.0})),
      metronomeStyle(
          std::make_unique<ProcessorParameterInt>(kStyleID, ParameterInfo{"MetronomeStyle", 1.0, 2.0, 1.0, 1.0})),
      volume(
          std::make_unique<ProcessorParameterDouble>(kVolumeID, ParameterInfo{"MetronomeVolume", 0.0, 2.0, 1.0, 0.0})),
      tempo(std::make_unique<ProcessorParameterDouble>(kTempoID, ParameterInfo{"Tempo", 20.0, 300.0, 95.0, 0.1})),
      beats(std::make_unique<ProcessorParameterInt>(kBeatsID, ParameterInfo{"TimeSigBeats", 1.0, 16.0, 4.0, 1.0})),
      note(std::make_unique<ProcessorParameterInt>(kNoteID, ParameterInfo{"Time Sig Note", 1.0, 4.0, 2.0, 1.0})),
      countIn(std::make_unique<ProcessorParameterInt>(kCountInID, ParameterInfo{"Count In", 0.0, 4.0, 1.0, 1.0})),
      loopStart(
          std::make_unique<ProcessorParameterInt>(kLoopStartID, ParameterInfo{"Loop Start", 0.0, 32.0, 1.0, 1.0})),
      loopEnd(std::make_unique<ProcessorParameterInt>(kLoopEndID, ParameterInfo{"Loop End", 0.0, 32.0, 5.0, 1.0}))
{
    SetCountInPlay(true);

    // The order of the list is the order of the saved chunk.
    for (IProcessorParameter* parameter : std::initializer_list<IProcessorParameter*>{
             metronomeOn.get(), metronomeStyle.get(), volume.get(), tempo.get(), beats.get(), note.get(), countIn.get(),
             loopStart.get(), loopEnd.get()})
        AddParameter(parameter);
    tempo->AddAudioThreadListener(this);
    beats->AddAudioThreadListener(this);
    note->AddAudioThreadListener(this);

    // The parameters are published to the audio thread; the time manager gets the tempo and signature once the
    // metronome is heard (Initialize).
    for (IProcessorParameter* parameter : GetOwnParameters())
        parameter->NotifyAudioThread();

    // Decoded here, where the new idea is built before anything plays it: Initialize runs under the engine's
    // mutex when the idea is wired in, and decoding the sounds there would hold up the audio thread.
    LoadClicks();
}

MetronomeProcessorSource::~MetronomeProcessorSource()
{
    tempo->RemoveAudioThreadListener(this);
    beats->RemoveAudioThreadListener(this);
    note->RemoveAudioThreadListener(this);
}

Result MetronomeProcessorSource::Initialize()
{
    const auto result = ClipProcessorSource::Initialize();
    // The engine initialises the metronome as it hands the idea over, before the blocks reach it: the idea's
    // tempo and signature become the time manager's.
    heard.store(true);
    ParameterChangedOnAudioThread(kTempoID, tempo->GetValue());
    ParameterChangedOnAudioThread(kBeatsID, beats->GetValue());
    ParameterChangedOnAudioThread(kNoteID, note->GetValue());
    if (!clicksLoaded)
    {
        SetPlacementMode(0); // the clicks are added to what the block holds
        SetClipList(&soundClips);
    }
    BuildPattern();
    clicksLoaded = true;
    return result;
}

Result MetronomeProcessorSource::Finalize()
{
    heard.store(false);
    return ClipProcessorSource::Finalize();
}

Result MetronomeProcessorSource::Start()
{
    const auto result = ClipProcessorSource::Start();
    BuildPattern();
    return result;
}

Result MetronomeProcessorSource::Stop()
{
    return ClipProcessorSource::Stop();
}

Result MetronomeProcessorSource::SetTimeInfo(const TimeInfo& info)
{
    const auto result = ClipProcessorSource::SetTimeInfo(info);
    patternDirty.store(1);
    return result;
}

void MetronomeProcessorSource::SetStyle(int newStyle)
{
    style.store(newStyle);
    patternDirty.store(1);
}

void MetronomeProcessorSource::ParameterChangedOnAudioThread(const ParameterID& id, double value)
{
    // A metronome not heard (an idea being loaded or copied beside the one playing) leaves the time manager,
    // and with it the playing idea's processors, alone.
    auto* clock = engine != nullptr && heard.load() ? engine->GetTimeManager() : nullptr;
    if (clock != nullptr)
    {
        if (id == kTempoID)
        {
            clock->SetCurrentTempo(value);
        }
        else if (id == kBeatsID)
        {
            auto signature = clock->GetCurrentTimeSignature();
            signature.SetBeatsPerMeasure(static_cast<std::int32_t>(value));
            clock->SetCurrentTimeSignature(signature);
        }
        else if (id == kNoteID)
        {
            auto signature = clock->GetCurrentTimeSignature();
            if (const int denominator = NoteFor(value); denominator != 0)
                signature.SetBeatNote(denominator);
            clock->SetCurrentTimeSignature(signature);
        }
    }
    patternDirty.store(1);
}

void MetronomeProcessorSource::LoadClicks()
{
    AddClick("StrongClick", MetronomeSoundData::StrongClick_wav, MetronomeSoundData::StrongClick_wavSize);
    AddClick("WeakClick", MetronomeSoundData::WeakClick_wav, MetronomeSoundData::WeakClick_wavSize);
    AddClick("Kick", MetronomeSoundData::Kick_wav, MetronomeSoundData::Kick_wavSize);
    AddClick("Snare", MetronomeSoundData::Snare_wav, MetronomeSoundData::Snare_wavSize);
    AddClick("Hat", MetronomeSoundData::Hat_wav, MetronomeSoundData::Hat_wavSize);
}

void MetronomeProcessorSource::AddClick(const char* name, const void* data, int size)
{
    AudioClip clip(engine);
    clip.SetFileName(name);
    juce::WavAudioFormat wav;
    // A sound that cannot be read leaves its clip without audio: it plays silence.
    std::shared_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::MemoryInputStream(data, static_cast<size_t>(size), false), true));
    if (reader != nullptr)
        clip.SetAudioReader(reader, false);
    soundClips.AddAudioClip(clip, false);
}

void MetronomeProcessorSource::BuildPattern()
{
    for (int i = 0; i < soundClips.GetNumAudioClips(); ++i)
        soundClips.GetAudioClip(i)->ClearRegions();

    auto* clock = engine != nullptr ? engine->GetTimeManager() : nullptr;
    if (clock == nullptr)
    {
        patternDirty.store(0);
        return;
    }
    if (clock->GetCurrentTimeSignature() != TimeSignature(4, 4))
        style.store(kStyleClick); // drums only play in 4/4

    const std::int64_t measure = clock->ToSamples(Time(MeasureBeatTick(2, 1, 0))).int64();
    const std::int64_t start = clock->ToSamples(Time(MeasureBeatTick(1, 1, 0))).int64();

    TimeInfo info;
    GetTimeInfo(info);
    const int numerator = info.timeSignature.GetBeatsPerMeasure();
    const auto place = [this](int sound, std::int64_t position)
    {
        if (auto* clip = soundClips.GetAudioClip(sound))
            clip->AddRegion(Time::Samples(position), Time::Samples(0), Time(std::int64_t{-1}));
    };

    if (style.load() == kStyleDrums)
    {
        // Every eighth note from 1:1:000 up to and including the first one at or past the measure's end.
        std::int64_t steps[kMaxPatternSteps];
        int count = 0;
        steps[count++] = start;
        const TimeSignature signature(numerator, info.timeSignature.GetBeatNote());
        for (std::int64_t ticks = kEighthTicks; count < kMaxPatternSteps && steps[count - 1] < measure;
             ticks += kEighthTicks)
        {
            MeasureBeatTick position;
            position.SetCombinedTickCount(ticks, signature, kTicksPerQuarterNote);
            steps[count++] = clock->ToSamples(Time(position)).int64();
        }
        place(kKick, start);
        for (int i : {4, 5})
            if (i < count)
                place(kKick, steps[i]);
        for (int i = 0; i < count; ++i)
            place(kHat, steps[i]);
        for (int i : {2, 6})
            if (i < count)
                place(kSnare, steps[i]);
    }
    else
    {
        place(kStrongClick, start);
        for (int beat = 2; beat <= numerator; ++beat)
            place(kWeakClick, clock->ToSamples(Time(MeasureBeatTick(1, static_cast<std::uint32_t>(beat), 0))).int64());
    }

    soundClips.UpdateBounds();
    SetLoopRange(measure);
    patternDirty.store(0);
}

Result MetronomeProcessorSource::Process(const Time& blockStart, int* flags, juce::AudioBuffer<float>* buffer)
{
    Processor::Process(blockStart, flags, buffer);
    *flags |= kPassFlag_AlwaysAudible;
    if ((*flags & kPassFlag_Bouncing) != 0 || (*flags & kPassFlag_Render) == 0)
        return kResult_Success;
    if (patternDirty.load() != 0)
        BuildPattern();
    if (!metronomeOn->GetAudioThreadValue())
        return kResult_Success;

    const auto result = ClipProcessorSource::Process(blockStart, flags, buffer);
    buffer->applyGain(static_cast<float>(volume->GetAudioThreadValue()));
    return result;
}

} // namespace nr
