#pragma once

#include "MemoryStream.h"
#include "foundation/time/Time.h"
#include "interfaces/IDSPBlock.h"
#include "interfaces/ResultCodes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace nr::test
{

constexpr int kParameterPass = kPassFlag_Parameters;
constexpr int kRenderPass = kPassFlag_Render | kPassFlag_Silent;
/** A render pass in which a source has put audio into the buffer (the silence mark cleared). */
constexpr int kRenderPassWithAudio = kPassFlag_Render;

/** One engine tick as the sink runs it: the parameter pass, then the render pass over the buffer. */
inline void RunBlock(IDSPBlock& block, juce::AudioBuffer<float>& buffer, int renderFlags = kRenderPassWithAudio)
{
    Time start;
    int flags = kParameterPass;
    (void)block.Process(start, &flags, &buffer);
    flags = renderFlags;
    (void)block.Process(start, &flags, &buffer);
}

/** A parameter pass alone, as the sink runs one before every render: the block takes pending values. */
inline void TakeParameters(IDSPBlock& block)
{
    juce::AudioBuffer<float> none(2, 0);
    Time start;
    int flags = kParameterPass;
    (void)block.Process(start, &flags, &none);
}

/** A buffer of channels x samples holding a sine of the given amplitude, frequency and rate. */
inline juce::AudioBuffer<float> Sine(int channels, int samples, float amplitude, double frequency, double rate,
                                     int phaseStart = 0)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i,
                             amplitude * float(std::sin(2.0 * juce::MathConstants<double>::pi * frequency *
                                                        double(phaseStart + i) / rate)));
    return buffer;
}

inline bool AllFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(c, i)))
                return false;
    return true;
}

inline bool SameChannel(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample(channel, i) != b.getSample(channel, i))
            return false;
    return true;
}

/** One row of a block's published parameter list. */
struct ExpectedParameter
{
    int index;
    const char* name;
    double min, max, def, step;
};

/** The block publishes exactly these parameters, in this order, under its block type. */
inline void ExpectParameters(IDSPBlock& block, int blockType, const std::vector<ExpectedParameter>& expected)
{
    std::vector<IProcessorParameter*> list;
    (void)block.GetParameters(list);
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto info = list[i]->GetInfo();
        EXPECT_EQ(list[i]->GetID(), (ParameterID{blockType, expected[i].index, 0})) << expected[i].name;
        EXPECT_EQ(info.name, expected[i].name);
        EXPECT_EQ(info.min, expected[i].min) << expected[i].name;
        EXPECT_EQ(info.max, expected[i].max) << expected[i].name;
        EXPECT_EQ(info.defaultValue, expected[i].def) << expected[i].name;
        EXPECT_EQ(info.step, expected[i].step) << expected[i].name;
    }
}

/** The parameter of a block with that index and sub-index, or null. */
inline IProcessorParameter* FindParameter(IDSPBlock& block, int index, int subIndex = 0)
{
    std::vector<IProcessorParameter*> list;
    (void)block.GetParameters(list);
    for (auto* p : list)
        if (p->GetID().index == index && p->GetID().subIndex == subIndex)
            return p;
    return nullptr;
}

/** |H(e^jw)| at frequency f of a second-order section designed from the audio-EQ-cookbook formulas the
    effects use (shelves with beta = sqrt(2A)·alpha, Q turned into a bandwidth in octaves), evaluated in
    double precision: the reference a measured response is held against. */
inline double AnalyticMagnitude(int type, double gainDb, double f0, double q, double fs, double f)
{
    const double pi = juce::MathConstants<double>::pi;
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * f0 / fs;
    const double sn = std::sin(w0), cs = std::cos(w0);
    const double x = 1.0 + 1.0 / (2.0 * q * q);
    const double bw = std::log2(x + std::sqrt(x * x - 1.0));
    const double alpha = sn * std::sinh(std::log(2.0) / 2.0 * bw * w0 / sn);
    const double beta = std::sqrt(2.0 * A) * alpha;
    const double allPassAlpha = sn * (std::pow(2.0, bw) - 1.0) / std::sqrt(std::pow(2.0, bw));
    double b[3] = {}, a[3] = {};
    auto set = [&](double b0, double b1, double b2, double a0, double a1, double a2)
    { b[0] = b0, b[1] = b1, b[2] = b2, a[0] = a0, a[1] = a1, a[2] = a2; };
    switch (type)
    {
    case 0:
        set((1 - cs) / 2, 1 - cs, (1 - cs) / 2, 1 + alpha, -2 * cs, 1 - alpha);
        break;
    case 1:
        set((1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + alpha, -2 * cs, 1 - alpha);
        break;
    case 2:
        set(A * ((A + 1) - (A - 1) * cs + beta), 2 * A * ((A - 1) - (A + 1) * cs), A * ((A + 1) - (A - 1) * cs - beta),
            (A + 1) + (A - 1) * cs + beta, -2 * ((A - 1) + (A + 1) * cs), (A + 1) + (A - 1) * cs - beta);
        break;
    case 3:
        set(A * ((A + 1) + (A - 1) * cs + beta), -2 * A * ((A - 1) + (A + 1) * cs), A * ((A + 1) + (A - 1) * cs - beta),
            (A + 1) - (A - 1) * cs + beta, 2 * ((A - 1) - (A + 1) * cs), (A + 1) - (A - 1) * cs - beta);
        break;
    case 4:
        set(1 + alpha * A, -2 * cs, 1 - alpha * A, 1 + alpha / A, -2 * cs, 1 - alpha / A);
        break;
    case 5:
        set(1, -2 * cs, 1, 1 + alpha, -2 * cs, 1 - alpha);
        break;
    case 6:
        set(alpha, 0, -alpha, 1 + alpha, -2 * cs, 1 - alpha);
        break;
    case 7:
        set(1 - allPassAlpha, -2 * cs, 1 + allPassAlpha, 1 + allPassAlpha, -2 * cs, 1 - allPassAlpha);
        break;
    default:
        return 1.0;
    }
    const std::complex<double> z = std::polar(1.0, -2.0 * pi * f / fs);
    return std::abs((b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z));
}

/** The amplitude of the component at frequency f in samples[0..n), by correlation with a sine and a
    cosine; n should span whole cycles of f. */
inline double MeasuredAmplitude(const float* samples, int n, double f, double fs)
{
    const double pi = juce::MathConstants<double>::pi;
    double s = 0.0, c = 0.0;
    for (int i = 0; i < n; ++i)
    {
        s += samples[i] * std::sin(2.0 * pi * f * i / fs);
        c += samples[i] * std::cos(2.0 * pi * f * i / fs);
    }
    return 2.0 / n * std::sqrt(s * s + c * c);
}

} // namespace nr::test
