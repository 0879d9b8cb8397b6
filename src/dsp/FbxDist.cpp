#include "dsp/FbxDist.h"
#include "dsp/EffectParameters.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nr
{

namespace
{

constexpr float kButterworthQ = 0.70710677f;
constexpr float kPi = 3.14159265f;

// p truncated toward zero as an int; values beyond the int range (absurd inputs) are pinned first so the
// conversion stays defined. The limit to -1..1 afterwards bounds the result either way.
int TruncateToInt(float p)
{
    if (!(p > -2147483520.0f))
        return p != p ? 0 : -2147483520;
    if (p > 2147483520.0f)
        return 2147483520;
    return static_cast<int>(p);
}

} // namespace

float FbxDist::Section::Saturate(float c)
{
    float e = (c - state) * inverseK;
    e = std::clamp(e, -1.4f, 1.4f);
    state = state + (e - e * e * e * 0.16666667f) * k;
    return state;
}

void FbxDist::SaturatorBank::SetSectionFrequency(int i, float f)
{
    Section& s = sections[i];
    s.frequency = f;
    s.k = std::sin(kPi * std::min(f / 5.0f, sampleRate / 2.0f) / sampleRate);
    s.inverseK = 1.0f / s.k;
    s.filter.DesignQ(kBiquad_LowPass, 0.0f, f, kButterworthQ, sampleRate);
}

void FbxDist::SaturatorBank::SetSampleRate(float fs)
{
    sampleRate = fs;
    SetSectionFrequency(0, 160.0f);
    SetSectionFrequency(1, 320.0f);
    SetSectionFrequency(2, 640.0f);
    Section& last = sections[3];
    last.k = std::sin(kPi * std::min(3400.0f, fs / 2.0f) / fs);
    last.inverseK = 1.0f / last.k;
    last.frequency = 3400.0f;
    last.filter.DesignQ(kBiquad_LowPass, 0.0f, 3400.0f, kButterworthQ, fs);
    outputHighPass.DesignQ(kBiquad_HighPass, 0.0f, 80.0f, kButterworthQ, fs);
    ClearState();
}

void FbxDist::SaturatorBank::ClearState()
{
    for (auto& s : sections)
    {
        s.filter.z1 = s.filter.z2 = 0.0f;
        s.state = 0.0f;
    }
    outputHighPass.z1 = outputHighPass.z2 = 0.0f;
}

void FbxDist::SaturatorBank::Process(float* x, int n, float g)
{
    for (int i = 0; i < n; ++i)
    {
        const float a = g * x[i];
        const float y0 = sections[0].filter.ProcessSample(a);
        const float y1 = sections[1].filter.ProcessSample(a - y0);
        const float y2 = sections[2].filter.ProcessSample(a - y1);
        const float c0 = std::clamp(y0, -0.2f, 0.2f);
        const float c1 = std::clamp(y1, -0.2f, 0.2f);
        const float c2 = std::clamp(y2, -0.2f, 0.2f);
        const float c3 = std::clamp(a - y2, -0.2f, 0.2f);
        const float s0 = sections[0].Saturate(c0);
        const float s1 = sections[1].Saturate(c1);
        const float s2 = sections[2].Saturate(c2);
        const float s3 = sections[3].Saturate(c3);
        x[i] = sections[3].filter.ProcessSample(outputHighPass.ProcessSample(s0 + s1 + s2 + s3));
    }
}

FbxDist::FbxDist() : EffectBlock(kBlockType_Distortion)
{
    const float onePole = 1.0f - std::exp(-2.0f * kPi * 720.4f / 44100.0f);
    for (auto& unit : units)
    {
        unit.a1 = onePole;
        unit.a2 = onePole;
        unit.topCut.Design(kBiquad_LowPass, 0.0f, 15000.0f, 2.0f, 44100.0f);
    }
    for (auto& bank : banks)
        bank.SetSampleRate(44100.0f);

    presets = {"Off", "Overdrive", "Fuzz"};
    currentPreset = "Off";

    active =
        std::make_unique<ProcessorParameterBool>(ParameterID{kBlockType_Distortion, DistortionParameter::kActive, 0},
                                                 ParameterInfo{"Distortion Active", 0.0, 1.0, 0.0, 0.0});
    gain = std::make_unique<ProcessorParameterDouble>(ParameterID{kBlockType_Distortion, DistortionParameter::kGain, 0},
                                                      ParameterInfo{"Distortion Gain", 0.0, 11.0, 1.0, 0.0});
    filtering = std::make_unique<ProcessorParameterDouble>(
        ParameterID{kBlockType_Distortion, DistortionParameter::kFiltering, 0},
        ParameterInfo{"Distortion Filtering", 0.0, 1.0, 0.5, 0.0});
    asymmetry = std::make_unique<ProcessorParameterDouble>(
        ParameterID{kBlockType_Distortion, DistortionParameter::kAsymmetry, 0},
        ParameterInfo{"Distortion Asymmetry", 0.0, 1.0, 0.2, 0.0});
    mode = std::make_unique<ProcessorParameterInt>(ParameterID{kBlockType_Distortion, DistortionParameter::kMode, 0},
                                                   ParameterInfo{"Distortion Mode", 0.0, 1.0, 0.0, 1.0});
    (void)AddParameter(active.get());
    (void)AddParameter(gain.get());
    (void)AddParameter(filtering.get());
    (void)AddParameter(asymmetry.get());
    (void)AddParameter(mode.get());
    ListenToParametersOnAudioThread();
    for (auto* p : parameters)
        ParameterChangedOnAudioThread(p->GetID(), p->GetValue());
}

FbxDist::~FbxDist()
{
    StopListeningOnAudioThread();
}

Result FbxDist::Reset()
{
    resetPending.store(false);
    return kResult_Success;
}

Result FbxDist::SetAudioFormat(const AudioFormat& formatIn)
{
    format = formatIn;
    channelCount = format.outputChannels.countNumberOfSetBits();
    for (auto& bank : banks)
        bank.SetSampleRate(static_cast<float>(format.sampleRate));
    return kResult_Success;
}

void FbxDist::ApplyPreset(int index)
{
    switch (index)
    {
    case 0:
        active->SetValue(0.0, true);
        resetPending.store(true);
        break;
    case 1: // "Overdrive": mode 0
    case 2: // "Fuzz": mode 1
        resetPending.store(true);
        mode->SetIntValue(index - 1, true);
        active->SetValue(1.0, true);
        break;
    default:
        break;
    }
}

Result FbxDist::SelectPreset(std::string name)
{
    const auto it = std::find(presets.begin(), presets.end(), name);
    if (it == presets.end())
        return kResult_NotFound;
    ApplyPreset(static_cast<int>(it - presets.begin()));
    currentPreset = name;
    return kResult_Success;
}

Result FbxDist::ApplyPresetIndex(int index)
{
    // Positions are taken as thresholds: anything below the first preset's position selects "Off".
    ApplyPreset(std::max(index, 0));
    return kResult_Success;
}

Result FbxDist::ResetToDefaults()
{
    gain->SetValue(1.0, true);
    return SelectPreset("Off");
}

void FbxDist::BuildTable()
{
    const float G = static_cast<float>(gain->GetValue());
    const float A = static_cast<float>(asymmetry->GetValue());
    const float b = std::pow(10.0f, G / 11.0f * 44.0f / 20.0f + 1e-6f);
    const float k = 1.0f / (4.0f * A + 1.0f);
    for (int i = 0; i < kTableSize; ++i)
    {
        float v = static_cast<float>(i - 512) / 512.0f * b;
        if (v < 0.0f)
            v = v * k;
        table[i] = std::atan(v) * 0.63661975f;
    }
    float lo = std::fabs(table[0]);
    float hi = lo;
    for (int i = 1; i < kTableSize; ++i)
    {
        const float m = std::fabs(table[i]);
        lo = std::min(lo, m);
        hi = std::max(hi, m);
    }
    for (int i = 0; i < kTableSize; ++i)
        table[i] = table[i] >= 0.0f ? (table[i] - lo) / (hi - lo) : (table[i] + lo) / (hi - lo);
    table[kTableSize] = table[kTableSize - 1];
    for (int i = 0; i < kTableSize; ++i)
    {
        shaperSteps[2 * i] = table[i];
        shaperSteps[2 * i + 1] = table[i + 1] - table[i];
    }
}

void FbxDist::ApplyGain(double g)
{
    BuildTable();
    const float G = static_cast<float>(g);
    bankGain = std::pow(10.0f, G * 48.0f / 11.0f / 20.0f + 1e-12f);
}

void FbxDist::ApplyFiltering(double filtering)
{
    const float F = static_cast<float>(filtering);
    Biquad shelf;
    shelf.DesignQ(kBiquad_HighShelf, F * 12.0f - 6.0f, 3200.0f, kButterworthQ, static_cast<float>(format.sampleRate));
    // Only the two channel units that exist take the design, whatever the output channel set holds.
    const int units = std::clamp(channelCount, 0, 2);
    for (int c = 0; c < units; ++c)
        this->units[c].toneShelf.SetCoefficients(shelf.GetCoefficients());

    float f0, f1, f2;
    if (F <= 0.5f)
    {
        const float t = 2.0f * F;
        f0 = 80.0f + 80.0f * t;
        f1 = 160.0f + 160.0f * t;
        f2 = 320.0f + 320.0f * t;
    }
    else
    {
        const float t = (F - 0.5f) * 2.0f;
        f0 = 160.0f + 160.0f * t;
        f1 = 320.0f + 320.0f * t;
        f2 = 640.0f + 640.0f * t;
    }
    for (auto& bank : banks)
    {
        bank.SetSectionFrequency(0, f0);
        bank.SetSectionFrequency(1, f1);
        bank.SetSectionFrequency(2, f2);
    }
}

void FbxDist::ParameterChangedOnAudioThread(const ParameterID& id, double value)
{
    switch (id.index)
    {
    case DistortionParameter::kGain:
        ApplyGain(value);
        break;
    case DistortionParameter::kFiltering:
        ApplyFiltering(value);
        break;
    case DistortionParameter::kAsymmetry:
        ApplyGain(gain->GetValue());
        break;
    case DistortionParameter::kMode:
        currentMode = static_cast<int>(value);
        break;
    default:
        break; // "Distortion Active" is read where it is used
    }
}

Result FbxDist::ProcessInternal(const Time&, int* flags, juce::AudioBuffer<float>* buffer)
{
    if (resetPending.exchange(false))
    {
        for (auto& bank : banks)
            bank.ClearState();
    }
    if (!active->GetAudioThreadValue() || flags == nullptr || buffer == nullptr ||
        (*flags & (kPassFlag_Render | kPassFlag_Silent)) != kPassFlag_Render)
        return kResult_Success;

    const int n = buffer->getNumSamples();
    const int channels = std::min(buffer->getNumChannels(), 2);
    if (currentMode == 0 && channels == 2)
    {
        OverdriveStereo(buffer->getWritePointer(0), buffer->getWritePointer(1), n);
    }
    else if (currentMode == 0)
    {
        for (int c = 0; c < channels; ++c)
        {
            ChannelUnit& unit = units[c];
            float* x = buffer->getWritePointer(c);
            for (int i = 0; i < n; ++i)
            {
                const float in = x[i];
                unit.lp1 = unit.lp1 + (in - unit.lp1) * unit.a1;
                const float p = (in - unit.lp1) * 512.0f + 512.0f;
                const int index = TruncateToInt(p) & (kTableSize - 1);
                const float f = p - static_cast<float>(index);
                const float s = table[index] + (table[index + 1] - table[index]) * f;
                const float y = std::clamp((s + in) * 0.5f, -1.0f, 1.0f);
                unit.lp2 = unit.lp2 + (y - unit.lp2) * unit.a2;
                x[i] = unit.lp2;
            }
            unit.toneShelf.Process(x, n);
            unit.topCut.Process(x, n);
        }
    }
    else if (currentMode == 1)
    {
        for (int c = 0; c < channels; ++c)
            banks[c].Process(buffer->getWritePointer(c), n, bankGain);
    }
    return kResult_Success;
}

#if defined(__SSE2__)

namespace
{

/** Four biquads in the lanes of one register, each with the arithmetic of Biquad::ProcessSample: lanes 0 and 1
    the tone shelves (left, right), lanes 2 and 3 the top cuts. */
struct QuadBiquad
{
    __m128 a1, a2, b0, b1, b2, z1, z2;

    QuadBiquad(const Biquad& l, const Biquad& r, const Biquad& l2, const Biquad& r2)
        : a1(_mm_setr_ps(l.a1, r.a1, l2.a1, r2.a1)), a2(_mm_setr_ps(l.a2, r.a2, l2.a2, r2.a2)),
          b0(_mm_setr_ps(l.b0, r.b0, l2.b0, r2.b0)), b1(_mm_setr_ps(l.b1, r.b1, l2.b1, r2.b1)),
          b2(_mm_setr_ps(l.b2, r.b2, l2.b2, r2.b2)), z1(_mm_setr_ps(l.z1, r.z1, l2.z1, r2.z1)),
          z2(_mm_setr_ps(l.z2, r.z2, l2.z2, r2.z2))
    {
    }
    __m128 Process(__m128 x)
    {
        const __m128 w = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(a1, z1)), _mm_mul_ps(a2, z2));
        const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, w), _mm_mul_ps(b1, z1)), _mm_mul_ps(b2, z2));
        z2 = z1;
        z1 = w;
        return y;
    }
    /** As Process, but only the lanes set in keep (all bits) take the new state; the others keep theirs. */
    __m128 ProcessLanes(__m128 x, __m128 keep)
    {
        const __m128 oldZ1 = z1, oldZ2 = z2;
        const __m128 y = Process(x);
        z1 = _mm_or_ps(_mm_and_ps(keep, z1), _mm_andnot_ps(keep, oldZ1));
        z2 = _mm_or_ps(_mm_and_ps(keep, z2), _mm_andnot_ps(keep, oldZ2));
        return y;
    }
    void Store(Biquad& l, Biquad& r, Biquad& l2, Biquad& r2) const
    {
        alignas(16) float v[4];
        _mm_store_ps(v, z1);
        l.z1 = v[0];
        r.z1 = v[1];
        l2.z1 = v[2];
        r2.z1 = v[3];
        _mm_store_ps(v, z2);
        l.z2 = v[0];
        r.z2 = v[1];
        l2.z2 = v[2];
        r2.z2 = v[3];
    }
};

inline float Lane(__m128 v, int lane)
{
    alignas(16) float values[4];
    _mm_store_ps(values, v);
    return values[lane];
}

} // namespace

void FbxDist::OverdriveStereo(float* left, float* right, int n)
{
    // Both channels in the lanes of one register (lane 0 left, lane 1 right): per lane the same arithmetic in the
    // same order as the plain loop of one channel, so every output sample is the same to the bit. The block
    // runs in chunks, each in three passes: the first one-pole sample after sample (its output pairs stored
    // interleaved), then the table shaper two frames at a time (four values in a register, its look-ups
    // scalar: no recurrence runs through it, so it needs no step of its own per sample), then the second
    // one-pole and the filters sample after sample. The first and the last pass are each one recurrence that
    // must wait for its step before; they share one loop, the last pass of a chunk beside the first pass of the
    // next, so that their waits overlap instead of adding up (each keeps its own order). The truncation pins
    // as TruncateToInt does: out-of-range values to the ends of the int range, NaN to index 0 (the
    // conversion's 0x80000000 masks to 0). The tone shelves and the top cuts share one four-lane register, the
    // cuts two samples behind the shelves: step i shelves sample i and cuts sample i - 2, whose shelf output
    // came two steps before, so the step's dependence on the one before stays as short as one biquad's.
    if (n <= 0)
        return;
    constexpr int kChunk = 64;
    // Two sets, for the chunk being finished and the next one. Interleaved frames (left, right) of a chunk: the
    // input (then the output), and the first pass's output (then the shaper's); two values more for a last odd
    // frame's unused partner, and two more to keep the second set 16-byte aligned.
    constexpr int kSet = 2 * kChunk + 4;
    alignas(16) float input[2][kSet];
    alignas(16) float shaped[2][kSet];
    alignas(16) int index[4];
    const __m128 a1 = _mm_setr_ps(units[0].a1, units[1].a1, 0.0f, 0.0f);
    const __m128 a2 = _mm_setr_ps(units[0].a2, units[1].a2, 0.0f, 0.0f);
    __m128 lp1 = _mm_setr_ps(units[0].lp1, units[1].lp1, 0.0f, 0.0f);
    __m128 lp2 = _mm_setr_ps(units[0].lp2, units[1].lp2, 0.0f, 0.0f);
    QuadBiquad filters(units[0].toneShelf, units[1].toneShelf, units[0].topCut, units[1].topCut);
    const __m128 scale = _mm_set1_ps(512.0f);
    const __m128 lowest = _mm_set1_ps(-2147483520.0f), highest = _mm_set1_ps(2147483520.0f);
    const __m128i mask = _mm_set1_epi32(kTableSize - 1);
    const __m128 half = _mm_set1_ps(0.5f), minusOne = _mm_set1_ps(-1.0f), one = _mm_set1_ps(1.0f);
    const float* const steps = shaperSteps;
    const auto step = [steps](int i) { return steps + 2 * i; };

    const auto store = [&](int i, __m128 y)
    {
        _mm_store_ss(left + i, _mm_movehl_ps(y, y));
        _mm_store_ss(right + i, _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 3, 3)));
    };
    const auto pair = [](const float* at) { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(at))); };

    // The chunk from frame first into in, interleaved; its length.
    const auto load = [&](int first, float* in)
    {
        const int m = std::min(kChunk, n - first);
        const int frames = (m + 1) / 2 * 2; // whole pairs of frames for the shaper's pass
        int k = 0;
        for (; k + 4 <= m; k += 4)
        {
            const __m128 l = _mm_loadu_ps(left + first + k), r = _mm_loadu_ps(right + first + k);
            _mm_store_ps(in + 2 * k, _mm_unpacklo_ps(l, r));
            _mm_store_ps(in + 2 * k + 4, _mm_unpackhi_ps(l, r));
        }
        for (; k < frames; ++k)
        {
            in[2 * k] = k < m ? left[first + k] : 0.0f;
            in[2 * k + 1] = k < m ? right[first + k] : 0.0f;
        }
        return m;
    };
    // Step k of the first pass: the first one-pole and the shaper's position in the table.
    const auto firstPole = [&](const float* in, float* out, int k)
    {
        const __m128 x = pair(in + 2 * k);
        lp1 = _mm_add_ps(lp1, _mm_mul_ps(_mm_sub_ps(x, lp1), a1));
        const __m128 p = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(x, lp1), scale), scale);
        _mm_storel_pi(reinterpret_cast<__m64*>(out + 2 * k), p);
    };
    // The shaper over a chunk of m frames, two frames at a time.
    const auto shape = [&](const float* in, float* positions, int m)
    {
        const int frames = (m + 1) / 2 * 2;
        if (frames > m)
            positions[2 * m] = positions[2 * m + 1] = 0.0f;
        for (int k = 0; k < 2 * frames; k += 4)
        {
            const __m128 p = _mm_load_ps(positions + k);
            // max(lowest, p) and min(highest, .) give p itself when it is NaN.
            const __m128i at = _mm_and_si128(_mm_cvttps_epi32(_mm_min_ps(highest, _mm_max_ps(lowest, p))), mask);
            const __m128 f = _mm_sub_ps(p, _mm_cvtepi32_ps(at));
            _mm_store_si128(reinterpret_cast<__m128i*>(index), at);
            // (value, step) of the four look-ups: values in t0, steps (the next value less this one) in dt.
            const __m128 q01 = _mm_loadh_pi(pair(step(index[0])), reinterpret_cast<const __m64*>(step(index[1])));
            const __m128 q23 = _mm_loadh_pi(pair(step(index[2])), reinterpret_cast<const __m64*>(step(index[3])));
            const __m128 t0 = _mm_shuffle_ps(q01, q23, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 dt = _mm_shuffle_ps(q01, q23, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 s = _mm_add_ps(t0, _mm_mul_ps(dt, f));
            // std::clamp(v, -1, 1): as max(-1, v) then min(1, .), which also pass a NaN through.
            const __m128 x = _mm_load_ps(in + k);
            _mm_store_ps(positions + k, _mm_min_ps(one, _mm_max_ps(minusOne, _mm_mul_ps(_mm_add_ps(s, x), half))));
        }
    };

    // previous: the filters' output of the step before, earlier: of the step before that.
    __m128 previous = _mm_setzero_ps(), earlier = _mm_setzero_ps();
    // Step k of the last pass, from the second step of the block on: the second one-pole and the filters; the
    // cut sample of two steps before goes to out at frame k (out holds the chunk's input, already read).
    const auto lastPole = [&](const float* shapedIn, float* out, int k)
    {
        lp2 = _mm_add_ps(lp2, _mm_mul_ps(_mm_sub_ps(pair(shapedIn + 2 * k), lp2), a2));
        const __m128 y = filters.Process(_mm_movelh_ps(lp2, earlier));
        earlier = previous;
        previous = y;
        _mm_storeh_pi(reinterpret_cast<__m64*>(out + 2 * k), y);
    };
    const __m128 shelvesOnly = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0));
    const __m128 cutsOnly = _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, -1));

    int set = 0; // the set of the chunk being finished
    int m = load(0, input[0]);
    for (int k = 0; k < m; ++k)
        firstPole(input[0], shaped[0], k);
    shape(input[0], shaped[0], m);
    for (int first = 0; first < n; first += kChunk)
    {
        float* const in = input[set];
        const float* const sh = shaped[set];
        float* const nextIn = input[1 - set];
        float* const nextShaped = shaped[1 - set];
        const int nextM = first + kChunk < n ? load(first + kChunk, nextIn) : 0;
        // Steps 0 and 1 of the block have no shelved sample to cut yet.
        int k = 0;
        for (; first + k < 2 && k < m; ++k)
        {
            lp2 = _mm_add_ps(lp2, _mm_mul_ps(_mm_sub_ps(pair(sh + 2 * k), lp2), a2));
            const __m128 y = filters.ProcessLanes(_mm_movelh_ps(lp2, earlier), shelvesOnly);
            earlier = previous;
            previous = y;
        }
        const int cutFrom = k;
        int j = 0;
        for (; k < m && j < nextM; ++k, ++j)
        {
            lastPole(sh, in, k);
            firstPole(nextIn, nextShaped, j);
        }
        for (; k < m; ++k)
            lastPole(sh, in, k);
        for (; j < nextM; ++j)
            firstPole(nextIn, nextShaped, j);
        if (nextM > 0)
            shape(nextIn, nextShaped, nextM);
        // Frames first + k - 2 for k from cutFrom to m, back to the channels.
        float* const outLeft = left + first;
        float* const outRight = right + first;
        k = cutFrom;
        for (; k + 4 <= m; k += 4)
        {
            const __m128 a = _mm_loadu_ps(in + 2 * k), b = _mm_loadu_ps(in + 2 * k + 4);
            _mm_storeu_ps(outLeft + (k - 2), _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(outRight + (k - 2), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
        for (; k < m; ++k)
        {
            outLeft[k - 2] = in[2 * k];
            outRight[k - 2] = in[2 * k + 1];
        }
        m = nextM;
        set = 1 - set;
    }
    if (n == 1) // step 1 neither shelves nor cuts
    {
        earlier = previous;
        previous = _mm_setzero_ps();
    }
    // The last two steps (or the only one when n is 1) cut what is left; the shelves rest.
    for (int i = std::max(n, 2); i < n + 2; ++i)
    {
        const __m128 y = filters.ProcessLanes(_mm_movelh_ps(_mm_setzero_ps(), earlier), cutsOnly);
        earlier = previous;
        previous = y;
        store(i - 2, y);
    }
    units[0].lp1 = Lane(lp1, 0);
    units[1].lp1 = Lane(lp1, 1);
    units[0].lp2 = Lane(lp2, 0);
    units[1].lp2 = Lane(lp2, 1);
    filters.Store(units[0].toneShelf, units[1].toneShelf, units[0].topCut, units[1].topCut);
}

#else

void FbxDist::OverdriveStereo(float* left, float* right, int n)
{
    // Both channels sample by sample with every stage in one pass: per channel the same arithmetic in the same
    // order as shaping the whole channel and then running its two filters over it, but the eight recurrences
    // (two one-poles and two biquads per channel) overlap instead of running one after the other. Measured in
    // bench/ (BM_Distortion): from 0.83 to about 0.55 of the JUCE reference's time. Working copies keep the
    // states in registers.
    struct Lane
    {
        float* x;
        float a1, a2, lp1, lp2;
        Biquad tone, cut;
    };
    Lane lanes[2];
    float* const x[2] = {left, right};
    for (int c = 0; c < 2; ++c)
        lanes[c] = {x[c], units[c].a1, units[c].a2, units[c].lp1, units[c].lp2, units[c].toneShelf, units[c].topCut};
    for (int i = 0; i < n; ++i)
    {
        for (Lane& u : lanes)
        {
            const float in = u.x[i];
            u.lp1 = u.lp1 + (in - u.lp1) * u.a1;
            const float p = (in - u.lp1) * 512.0f + 512.0f;
            const int index = TruncateToInt(p) & (kTableSize - 1);
            const float f = p - static_cast<float>(index);
            const float s = table[index] + (table[index + 1] - table[index]) * f;
            const float y = std::clamp((s + in) * 0.5f, -1.0f, 1.0f);
            u.lp2 = u.lp2 + (y - u.lp2) * u.a2;
            u.x[i] = u.cut.ProcessSample(u.tone.ProcessSample(u.lp2));
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        units[c].lp1 = lanes[c].lp1;
        units[c].lp2 = lanes[c].lp2;
        units[c].toneShelf.z1 = lanes[c].tone.z1;
        units[c].toneShelf.z2 = lanes[c].tone.z2;
        units[c].topCut.z1 = lanes[c].cut.z1;
        units[c].topCut.z2 = lanes[c].cut.z2;
    }
}

#endif

} // namespace nr
