// nr-host-idea <seconds> <seed> <noise.wav> <state.bin>: makes a new idea in the user's ideas folder (HOME) whose
// first track holds one take, at 0, of seeded white noise (48 kHz, mono, 16 bits, at a quarter of full scale),
// saves it, and writes the noise to <noise.wav> and the host state that names the idea (the bytes
// getStateInformation writes) to <state.bin>. A host run loads the plug-in with that state, so that each block
// it renders can be placed in the take by correlation against <noise.wav>.
#include "controller/NRController.h"
#include "foundation/basics/JuceText.h"
#include "foundation/basics/ProgramKind.h"
#include "interfaces/ResultCodes.h"
#include "model/NRDocument.h"
#include "plugin/PluginStateBlock.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{

bool WriteNoise(const juce::File& file, double seconds, juce::int64 seed)
{
    constexpr double kRate = 48000.0;
    const int frames = int(seconds * kRate);
    juce::AudioBuffer<float> noise(1, frames);
    juce::Random random(seed);
    for (int i = 0; i < frames; ++i)
        noise.setSample(0, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), kRate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    (void)stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(noise, 0, frames);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: nr-host-idea <seconds> <seed> <noise.wav> <state.bin>\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceRunning;
    nr::SetProgramKind(nr::ProgramKind::Plugin);
    const juce::File wavFile = juce::File::getCurrentWorkingDirectory().getChildFile(argv[3]);
    const juce::File stateFile = juce::File::getCurrentWorkingDirectory().getChildFile(argv[4]);
    if (!WriteNoise(wavFile, std::atof(argv[1]), std::atoll(argv[2])))
    {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }

    nr::NRController maker(0, 0, false);
    juce::Uuid idea;
    if (maker.StartupController() != nr::kResult_Success || maker.NewIdea(true) != nr::kResult_Success ||
        maker.GetIdeaUuid(idea) != nr::kResult_Success ||
        maker.ImportAudioFile(0, wavFile.getFullPathName().toStdString(), true, 0) != nr::kResult_Success ||
        !maker.WaitForImports(60000) || maker.SaveModel(maker.GetDocumentPath()) != nr::kResult_Success)
    {
        std::fprintf(stderr, "cannot make the idea\n");
        return 1;
    }
    nr::PluginStateBlock state;
    (void)maker.GetIdeaName(state.name);
    state.uuid = idea;
    state.fileName = nr::ToJuceFile(maker.GetDocumentPath()).getFileName().toStdString();
    maker.SetModel(nullptr);
    maker.Shutdown(false);

    const juce::MemoryBlock bytes = state.Write();
    if (!stateFile.replaceWithData(bytes.getData(), bytes.getSize()))
        return 1;
    std::printf("%s\n", idea.toString().toRawUTF8());
    return 0;
}
