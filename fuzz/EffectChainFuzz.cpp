// An effect chain chunk ('dchn') with its nested blocks; a chain that loads is saved and runs one block.
#include "FuzzSupport.h"

#include "dsp/DSPChain.h"
#include "foundation/time/Time.h"
#include "interfaces/NRTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)nr::fuzz::PrivateHome();
    nr::DSPChain chain;
    auto stream = nr::fuzz::StreamOf(data, size);

    if (chain.Load(&stream) != nr::kResult_Success)
        return 0;
    nr::test::MemoryStream again;
    (void)chain.Save(&again, false);

    nr::AudioFormat format;
    format.sampleRate = 44100.0;
    format.blockSize = 64;
    format.inputChannels.setRange(0, 2, true);
    format.outputChannels.setRange(0, 2, true);
    (void)chain.SetAudioFormat(format);
    juce::AudioBuffer<float> buffer(2, 64);
    for (int i = 0; i < 64; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample(c, i, 0.5f * std::sin(0.1f * float(i + c)));
    int flags = 0;
    (void)chain.Process(nr::Time::Samples(0), &flags, &buffer);
    return 0;
}
