// A track's clip list ('aclp') with its clips and regions; the clips' files resolve in a scratch folder
// that holds one short take, so stored names may find real audio.
#include "FuzzSupport.h"

#include "engine/Engine.h"
#include "engine/clips/AudioClipVector.h"

namespace
{

juce::File AudioFolder()
{
    static const juce::File folder = []
    {
        auto made = nr::fuzz::PrivateHome().getChildFile("clip-audio");
        (void)made.createDirectory();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(made.getChildFile("take.wav")), 44100.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> buffer(1, 4410);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(0, i, 0.25f * std::sin(0.05f * float(i)));
        if (writer != nullptr)
            (void)writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
        return made;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)nr::fuzz::PrivateHome();
    static nr::Engine engine;
    nr::AudioClipVector list(&engine);
    list.SetFolder(AudioFolder().getFullPathName().toStdString());
    if (nr::fuzz::LoadHeld(list, data, size) == nr::kResult_Success)
        list.UpdateBounds();
    return 0;
}
