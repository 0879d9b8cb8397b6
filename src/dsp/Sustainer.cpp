#include "dsp/Sustainer.h"
#include "dsp/EffectParameters.h"

#include <algorithm>
#include <cmath>

namespace nr
{

namespace
{

constexpr int kGroup = 16;          // samples per gain-computer group
constexpr double kSmoothing = 0.02; // seconds of parameter smoothing
constexpr double kClipReleaseMs = 2.0;

constexpr const char* kTooSmallText = "Sustainer::ProcessInternal: buffers too small! Reallocating...\n";
constexpr const char* kTooManyChannelsText = "Sustainer::ProcessInternal: getNumChannels > 2! Skipping...\n";

/** Non-integer values are single-precision constants widened to double. */
constexpr double F(float v)
{
    return static_cast<double>(v);
}

struct DynamicsPreset
{
    double threshold;
    double ratio;
    double attack;
    double release;
    int clip;
};

// Presets 1.. of each list ("Off" is 0).
const DynamicsPreset kLimiterPresets[] = {
    {F(-0.01f), 50.0, 5.0, 25.0, 2}, // "Soft"
    {F(-0.01f), 50.0, 2.0, 10.0, 2}, // "Hard"
};
const DynamicsPreset kCompressorPresets[] = {
    {-6.0, 3.0, 30.0, 185.0, 1},                    // "Working Joe"
    {0.0, 48.25, F(466.85f), 5000.0, 1},            // "Normalizer"
    {6.0, 1.0, F(29.92f), F(42.69f), 1},            // "Hot Tubes"
    {F(-0.6f), F(36.4f), F(27.05f), F(200.29f), 1}, // "Sustainer"
};

int RoundUpToGroup(int n)
{
    return (n + kGroup - 1) / kGroup * kGroup;
}

/** The largest of 16 magnitudes, as std::max over them from the first. */
inline float GroupPeak(const float* group)
{
#if defined(__SSE2__)
    // Magnitudes are never negative, so without a NaN the order of the comparisons cannot change the
    // result and four lanes compare at once; a group with a NaN takes the scalar order below, NaN rules
    // included.
    const __m128 a = _mm_loadu_ps(group), b = _mm_loadu_ps(group + 4);
    const __m128 c = _mm_loadu_ps(group + 8), d = _mm_loadu_ps(group + 12);
    const __m128 unordered = _mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(a, a), _mm_cmpunord_ps(b, b)),
                                       _mm_or_ps(_mm_cmpunord_ps(c, c), _mm_cmpunord_ps(d, d)));
    if (_mm_movemask_ps(unordered) == 0)
    {
        __m128 m = _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        m = _mm_max_ss(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1)));
        return _mm_cvtss_f32(m);
    }
#endif
    float L = group[0];
    for (int i = 1; i < kGroup; ++i)
        L = std::max(L, group[i]);
    return L;
}

#if defined(__SSE2__)

/** The gain filter over one group's curve, a + j x (G - a) / 16 for j = 0..15, with Biquad::ProcessSample's
    arithmetic: only the recurrence w = x - a1 z1 - a2 z2 runs sample by sample; the inputs and the outputs
    (b0 w + b1 z1 + b2 z2, fed forward from the w) run four samples to a register. */
struct GroupCurve
{
    float a1, a2;
    __m128 b0, b1, b2;
    float z1, z2;

    explicit GroupCurve(const Biquad& filter)
        : a1(filter.a1), a2(filter.a2), b0(_mm_set1_ps(filter.b0)), b1(_mm_set1_ps(filter.b1)),
          b2(_mm_set1_ps(filter.b2)), z1(filter.z1), z2(filter.z2)
    {
    }

    void Run(float a, float G, float* y)
    {
        const __m128 start = _mm_set1_ps(a), step = _mm_set1_ps((G - a) / 16.0f);
        alignas(16) float x[kGroup];
        for (int q = 0; q < kGroup; q += 4)
        {
            const __m128 j = _mm_setr_ps(float(q), float(q + 1), float(q + 2), float(q + 3));
            _mm_store_ps(x + q, _mm_add_ps(start, _mm_mul_ps(j, step)));
        }
        // w[0] and w[1] hold the state before the group (z2, z1).
        float w[kGroup + 2];
        w[0] = z2;
        w[1] = z1;
        for (int j = 0; j < kGroup; ++j)
        {
            const float next = x[j] - a1 * z1 - a2 * z2;
            w[j + 2] = next;
            z2 = z1;
            z1 = next;
        }
        for (int q = 0; q < kGroup; q += 4)
        {
            const __m128 now = _mm_loadu_ps(w + q + 2), one = _mm_loadu_ps(w + q + 1), two = _mm_loadu_ps(w + q);
            _mm_store_ps(y + q, _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, now), _mm_mul_ps(b1, one)), _mm_mul_ps(b2, two)));
        }
    }
    void Store(Biquad& filter) const
    {
        filter.z1 = z1;
        filter.z2 = z2;
    }
};

#endif

} // namespace

void Sustainer::LinearRamp::Reset(double seconds, double rate)
{
    rampSteps = static_cast<int>(std::floor(seconds * rate));
    current = target;
    countdown = 0;
}

void Sustainer::LinearRamp::SetTarget(float t)
{
    if (t == target)
        return;
    target = t;
    countdown = rampSteps;
    if (rampSteps > 0)
        step = (target - current) / static_cast<float>(rampSteps);
    else
        current = target;
}

float Sustainer::LinearRamp::Next()
{
    if (countdown <= 0)
        return target;
    --countdown;
    current += step;
    return current;
}

float Sustainer::LinearRamp::Finish()
{
    current = target;
    countdown = 0;
    return target;
}

Sustainer::Sustainer(int typeIn) : EffectBlock(typeIn), isLimiter(typeIn == kBlockType_Limiter)
{
    if (isLimiter)
        presets = {"Off", "Soft", "Hard"};
    else
        presets = {"Off", "Working Joe", "Normalizer", "Hot Tubes", "Sustainer"};
    currentPreset = isLimiter ? "Soft" : "Off";
    SizeWorkBuffers(format.blockSize);

    auto makeDouble = [typeIn](int index, const char* name, double min, double max, double def)
    {
        return std::make_unique<ProcessorParameterDouble>(ParameterID{typeIn, index, 0},
                                                          ParameterInfo{name, min, max, def, 0.0});
    };
    active = std::make_unique<ProcessorParameterBool>(
        ParameterID{typeIn, SustainerParameter::kActive, 0},
        ParameterInfo{"Sustainer Active", 0.0, 1.0, isLimiter ? 1.0 : 0.0, 1.0});
    pregain = makeDouble(SustainerParameter::kPregain, "Sustainer Pregain", 0.0, 48.0, 0.0);
    threshold =
        makeDouble(SustainerParameter::kThreshold, "Sustainer Threshold", -48.0, 6.0, isLimiter ? F(-0.01f) : 0.0);
    ratio = makeDouble(SustainerParameter::kRatio, "Sustainer Ratio", 1.0, 50.0, isLimiter ? 50.0 : 2.0);
    attack = makeDouble(SustainerParameter::kAttack, "Sustainer Attack", 1.0, 2000.0, isLimiter ? 5.0 : 30.0);
    release = makeDouble(SustainerParameter::kRelease, "Sustainer Release", 1.0, 5000.0, isLimiter ? 25.0 : 130.0);
    postgain = makeDouble(SustainerParameter::kPostgain, "Sustainer Postgain", -24.0, 24.0, 0.0);
    attenuation = makeDouble(SustainerParameter::kAttenuation, "Sustainer Attenuation", -32.0, 0.0, 0.0);
    clip =
        std::make_unique<ProcessorParameterInt>(ParameterID{typeIn, SustainerParameter::kClip, 0},
                                                ParameterInfo{"Sustainer Clip", 1.0, 2.0, isLimiter ? 2.0 : 1.0, 1.0});
    for (IProcessorParameter* p : std::initializer_list<IProcessorParameter*>{
             active.get(), pregain.get(), threshold.get(), ratio.get(), attack.get(), release.get(), postgain.get(),
             attenuation.get(), clip.get()})
        (void)AddParameter(p);

    // "Sustainer Attenuation" is an output: the block writes its meter reading into it and does not listen.
    for (auto* p : parameters)
    {
        if (p != attenuation.get())
            p->AddAudioThreadListener(this);
    }
    for (auto* p : parameters)
        ParameterChangedOnAudioThread(p->GetID(), p->GetValue());
}

Sustainer::~Sustainer()
{
    StopListeningOnAudioThread();
    (void)deferredLog.Drain(); // lines the audio thread handed over since the last UI poll
}

void Sustainer::SizeWorkBuffers(int blockSize)
{
    const int wanted = RoundUpToGroup(std::max(blockSize, kGroup));
    if (wanted > capacity)
    {
        capacity = wanted;
        sideChain.assign(static_cast<size_t>(capacity), 0.0f);
        groupGains.assign(static_cast<size_t>(capacity / kGroup), 0.0f);
        reportedTooSmall = false;
    }
}

void Sustainer::ParameterChangedOnAudioThread(const ParameterID& id, double value)
{
    const float v = static_cast<float>(value);
    const float rate = static_cast<float>(format.sampleRate);
    switch (id.index)
    {
    case SustainerParameter::kPregain:
        quietGain.Reset(kSmoothing, format.sampleRate);
        meterReference.Reset(kSmoothing, format.sampleRate);
        quietGain.SetTarget(std::pow(10.0f, v / 40.0f + 1e-12f));
        meterReference.SetTarget(std::pow(10.0f, 1e-12f - v / 40.0f));
        break;
    case SustainerParameter::kThreshold:
        thresholdGain.SetTarget(std::pow(10.0f, v / 20.0f + 1e-12f));
        clipCeiling = 0.999f;
        break;
    case SustainerParameter::kRatio:
        inverseRatio.SetTarget(1.0f / v);
        clipCeiling = 0.999f;
        break;
    case SustainerParameter::kAttack:
        attackFactor = std::pow(0.31622699f, 1.0f / (rate / 16.0f * v / 1000.0f));
        break;
    case SustainerParameter::kRelease:
        releaseFactor = std::pow(3.1622701f, 1.0f / (rate / 16.0f * v / 1000.0f));
        break;
    case SustainerParameter::kPostgain:
        postgainGain.SetTarget(std::pow(10.0f, v / 20.0f + 1e-12f));
        break;
    default:
        break; // Active and Clip are read where they are used
    }
}

void Sustainer::DoReset()
{
    for (auto* p : parameters)
        ParameterChangedOnAudioThread(p->GetID(), p->GetValue());
    for (LinearRamp* r : {&quietGain, &meterReference, &thresholdGain, &inverseRatio, &postgainGain})
        r->Reset(kSmoothing, format.sampleRate);
    controlGain = std::pow(10.0f, static_cast<float>(pregain->GetValue()) / 20.0f + 1e-12f);
    std::fill(sideChain.begin(), sideChain.end(), 0.0f);
    std::fill(groupGains.begin(), groupGains.end(), 0.0f);
    gainFilter.DesignQ(kBiquad_LowPass, 0.0f, 25.0f, 0.70710677f, static_cast<float>(format.sampleRate));
    for (auto& limiter : limiters)
        limiter.setSampleRate(format.sampleRate, kClipReleaseMs);
}

bool Sustainer::SettlesInSilence()
{
    return !active->GetAudioThreadValue();
}

void Sustainer::EndGlides()
{
    if (resetPending.exchange(false))
        DoReset();
    workQuietGain = quietGain.Finish();
    workMeterReference = meterReference.Finish();
    workThresholdGain = thresholdGain.Finish();
    workInverseRatio = inverseRatio.Finish();
    workPostgainGain = postgainGain.Finish();
    // The gain computer and its filter stand where a new block rests after a second of silence, as in a block
    // that has been running before the audio comes: the gain then moves about its resting value (attack and
    // release alternate around the quiet gain), where a reset's filter state of 0 would fade the output in from
    // silence over about 20 ms. That state is worked out from the reset state whatever this block did before:
    // at rest the gain never stops turning, so a block settled again (a plug-in prepared again, an idea loaded
    // and then prepared) would otherwise start a second further on in that cycle, and sound differently.
    RestAtQuietGain();
    for (auto& limiter : limiters)
        limiter.reset();
}

Result Sustainer::Reset()
{
    DoReset();
    resetPending.store(false);
    return kResult_Success;
}

Result Sustainer::SetAudioFormat(const AudioFormat& formatIn)
{
    if (formatIn.sampleRate == format.sampleRate && formatIn.blockSize == format.blockSize)
        return kResult_Success;
    format = formatIn;
    SizeWorkBuffers(format.blockSize);
    return Reset();
}

Result Sustainer::SelectPreset(std::string name)
{
    const auto it = std::find(presets.begin(), presets.end(), name);
    if (it == presets.end())
        return kResult_NotFound;
    ApplyPreset(static_cast<int>(it - presets.begin()));
    currentPreset = name;
    return kResult_Success;
}

void Sustainer::ApplyPreset(int n)
{
    presetIndex.store(n);
    if (n == 0)
    {
        active->SetValue(0.0, true);
        resetPending.store(true);
        return;
    }
    const DynamicsPreset* list = isLimiter ? kLimiterPresets : kCompressorPresets;
    const int count =
        isLimiter ? static_cast<int>(std::size(kLimiterPresets)) : static_cast<int>(std::size(kCompressorPresets));
    if (n > 0 && n <= count)
    {
        const DynamicsPreset& p = list[n - 1];
        active->SetValue(1.0, true);
        threshold->SetValue(p.threshold, true);
        ratio->SetValue(p.ratio, true);
        attack->SetValue(p.attack, true);
        release->SetValue(p.release, true);
        postgain->SetValue(0.0, true);
        // The meter has one writer, the audio thread: ask it to read 0.
        attenuationZeroPending.store(true);
        clip->SetIntValue(p.clip, true);
    }
    // The meter reference follows the current pregain; the audio thread restarts its ramp.
    const float P = static_cast<float>(pregain->GetValue());
    meterReferenceTarget.store(std::pow(10.0f, 1e-12f - P / 40.0f));
    meterReferencePending.store(true);
}

Result Sustainer::ResetToDefaults()
{
    const Result result = SelectPreset(isLimiter ? "Soft" : "Off");
    if (result == kResult_Success)
        pregain->SetValue(1.0, true);
    return result;
}

void Sustainer::ResetCeiling()
{
    clipCeiling = 0.999f;
}

bool Sustainer::NeedsUIUpdate()
{
    (void)deferredLog.Drain();
    return DSPBlock::NeedsUIUpdate();
}

Result Sustainer::ProcessInternal(const Time&, int* flags, juce::AudioBuffer<float>* buffer)
{
    if (resetPending.exchange(false))
        DoReset();
    if (meterReferencePending.exchange(false))
    {
        meterReference.Reset(kSmoothing, format.sampleRate);
        meterReference.SetTarget(meterReferenceTarget.load());
    }
    if (attenuationZeroPending.exchange(false))
        attenuation->SetValue(0.0, true);

    if (!active->GetAudioThreadValue() || flags == nullptr || buffer == nullptr || (*flags & kPassFlag_Render) == 0 ||
        buffer->getNumSamples() < 1 || buffer->getNumChannels() < 1)
        return kResult_Success;
    ProcessChannels(*buffer, buffer->getNumSamples());
    if ((*flags & kPassFlag_Silent) != 0)
        SettleAfterSilence(*buffer, buffer->getNumSamples());
    return kResult_Success;
}

void Sustainer::SettleAfterSilence(const juce::AudioBuffer<float>& buffer, int n)
{
    for (LinearRamp* r : {&quietGain, &meterReference, &thresholdGain, &inverseRatio, &postgainGain})
        if (r->countdown > 0)
            return; // a setting still glides: rest where it ends
    const float Q = workQuietGain;
    if (!(workThresholdGain > 0.0f) || !(controlGain >= Q * attackFactor * attackFactor) ||
        !(controlGain <= Q * releaseFactor * releaseFactor))
        return; // not at rest yet (still releasing after loud audio)
    for (int c = 0; c < std::min(buffer.getNumChannels(), 2); ++c)
    {
        const float* x = buffer.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            if (x[i] != 0.0f)
                return;
    }
    RestAtQuietGain();
    for (auto& limiter : limiters)
        limiter.reset();
}

void Sustainer::RestAtQuietGain()
{
    const float Q = workQuietGain;
    if (rest.quietGain != Q || rest.threshold != workThresholdGain || rest.attack != attackFactor ||
        rest.release != releaseFactor || rest.a1 != gainFilter.a1 || rest.a2 != gainFilter.a2)
    {
        // Once per change of settings: where a new block with these settings stands when it has been settled
        // (its gain at the full pregain and its filter at 0, then a second of silence, as EndGlides runs it).
        Biquad filter = gainFilter;
        filter.z1 = filter.z2 = 0.0f;
        float g = std::pow(10.0f, static_cast<float>(pregain->GetAudioThreadValue()) / 20.0f + 1e-12f);
        const int groups = static_cast<int>(format.sampleRate) / kGroup;
        for (int k = 0; k < groups; ++k)
        {
            const float G = g > Q ? g * attackFactor : g * releaseFactor;
            const float stepSize = (G - g) / 16.0f;
            for (int j = 0; j < kGroup; ++j)
                (void)filter.ProcessSample(g + static_cast<float>(j) * stepSize);
            g = G;
        }
        rest = {
            g, filter.z1, filter.z2, Q, workThresholdGain, attackFactor, releaseFactor, gainFilter.a1, gainFilter.a2};
    }
    controlGain = rest.gain;
    gainFilter.z1 = rest.z1;
    gainFilter.z2 = rest.z2;
}

int Sustainer::ComputeGroupGains(juce::AudioBuffer<float>& buffer, int offset, int n)
{
    // n <= capacity, a multiple of 16, so the groups of a long block split exactly as in one pass.
    const int channels = buffer.getNumChannels();
    const float* in0 = buffer.getReadPointer(0, offset);
    float* side = sideChain.data();
    for (int i = 0; i < n; ++i)
        side[i] = std::fabs(in0[i]);
    if (channels >= 2)
    {
        const float* in1 = buffer.getReadPointer(1, offset);
        for (int i = 0; i < n; ++i)
            side[i] = std::max(side[i], std::fabs(in1[i]));
    }
    const int padded = RoundUpToGroup(n);
    for (int i = n; i < padded; ++i)
        side[i] = 0.0f;

    const int groups = padded / kGroup;
    float g = controlGain;
    for (int k = 0; k < groups; ++k)
    {
        const float* group = side + k * kGroup;
        const float L = GroupPeak(group);
        const float target = L * g < workThresholdGain ? workQuietGain : (L - workThresholdGain) * workInverseRatio;
        g = g > target ? g * attackFactor : g * releaseFactor;
        groupGains[static_cast<size_t>(k)] = g;
        workQuietGain = quietGain.Next();
        workMeterReference = meterReference.Next();
        workThresholdGain = thresholdGain.Next();
        workInverseRatio = inverseRatio.Next();
        workPostgainGain = postgainGain.Next();
    }

    UpdateMeter(g);
    return groups;
}

void Sustainer::UpdateMeter(float g)
{
    const float m = g * workMeterReference;
    double meter;
    if (m < meterFloor)
        meter = -32.0;
    else if (m >= 1.0f)
        meter = 0.0;
    else
        meter = static_cast<double>(20.0f * std::log10(m));
    attenuation->SetValue(meter, false);
}

void Sustainer::ProcessSamples(juce::AudioBuffer<float>& buffer, int offset, int n)
{
    const int groups = ComputeGroupGains(buffer, offset, n);
    float* side = sideChain.data();
    // The gain filter runs on a working copy: the stores into the side chain could alias the member, which
    // would make the compiler store and reload its state every sample. The arithmetic is ProcessSample's.
    Biquad filter = gainFilter;
    const float* gains = groupGains.data();
    float a = controlGain;
    for (int k = 0; k < groups; ++k)
    {
        const float G = gains[k];
        const float stepSize = (G - a) / 16.0f;
        float* out = side + k * kGroup;
        for (int j = 0; j < kGroup; ++j)
            out[j] = filter.ProcessSample(a + static_cast<float>(j) * stepSize); // past n: discarded padding
        a = G;
    }
    gainFilter.z1 = filter.z1;
    gainFilter.z2 = filter.z2;
    controlGain = a;
}

void Sustainer::ApplyCurveStereo(float* left, float* right, int n, int groups)
{
    // The gain filter's recurrence bounds the block's time; the two products per sample fit into its
    // latency instead of running as two more passes over the block. Same arithmetic, same order: the
    // output is the same to the bit. The last group's padding past n is filtered but not applied.
    Biquad filter = gainFilter;
    const float* gains = groupGains.data();
    float a = controlGain;
    const int whole = n / kGroup;
    for (int k = 0; k < groups; ++k)
    {
        const float G = gains[k];
        const float stepSize = (G - a) / 16.0f;
        const int first = k * kGroup;
        if (k < whole)
        {
            for (int j = 0; j < kGroup; ++j)
            {
                const float y = filter.ProcessSample(a + static_cast<float>(j) * stepSize);
                left[first + j] *= y;
                right[first + j] *= y;
            }
        }
        else
        {
            for (int j = 0; j < kGroup; ++j)
            {
                const float y = filter.ProcessSample(a + static_cast<float>(j) * stepSize);
                if (first + j < n)
                {
                    left[first + j] *= y;
                    right[first + j] *= y;
                }
            }
        }
        a = G;
    }
    gainFilter.z1 = filter.z1;
    gainFilter.z2 = filter.z2;
    controlGain = a;
}

#if defined(__SSE2__)

void Sustainer::ProcessStereoInOnePass(float* left, float* right, int n)
{
    // The side chain, the gain computer, the gain filter and its application group by group in one loop: per
    // sample the same arithmetic in the same order as the separate passes (the side chain as
    // std::max(|left|, |right|), the padding past n as zeros that are filtered but not applied), so the output
    // is the same to the bit. The curve runs as GroupCurve, the products four samples to a register, and the
    // next group's gain is worked out while the filter's recurrence runs.
    GroupCurve curve(gainFilter);
    const __m128 signBits = _mm_set1_ps(-0.0f);
    float g = controlGain;
    float a = controlGain;
    const int groups = RoundUpToGroup(n) / kGroup;
    for (int k = 0; k < groups; ++k)
    {
        const int first = k * kGroup;
        const bool whole = first + kGroup <= n;
        alignas(16) float side[kGroup];
        if (whole)
        {
            for (int j = 0; j < kGroup; j += 4)
            {
                const __m128 l = _mm_andnot_ps(signBits, _mm_loadu_ps(left + first + j));
                const __m128 r = _mm_andnot_ps(signBits, _mm_loadu_ps(right + first + j));
                _mm_store_ps(side + j, _mm_max_ps(r, l)); // l < r ? r : l, as std::max(l, r)
            }
        }
        else
        {
            for (int j = 0; j < kGroup; ++j)
                side[j] = first + j < n ? std::max(std::fabs(left[first + j]), std::fabs(right[first + j])) : 0.0f;
        }
        const float L = GroupPeak(side);
        const float target = L * g < workThresholdGain ? workQuietGain : (L - workThresholdGain) * workInverseRatio;
        g = g > target ? g * attackFactor : g * releaseFactor;
        workQuietGain = quietGain.Next();
        workMeterReference = meterReference.Next();
        workThresholdGain = thresholdGain.Next();
        workInverseRatio = inverseRatio.Next();
        workPostgainGain = postgainGain.Next();

        const float G = g;
        alignas(16) float y[kGroup];
        curve.Run(a, G, y);
        if (whole)
        {
            for (int q = 0; q < kGroup; q += 4)
            {
                const __m128 curve = _mm_load_ps(y + q);
                _mm_storeu_ps(left + first + q, _mm_mul_ps(_mm_loadu_ps(left + first + q), curve));
                _mm_storeu_ps(right + first + q, _mm_mul_ps(_mm_loadu_ps(right + first + q), curve));
            }
        }
        else
        {
            for (int j = 0; first + j < n; ++j)
            {
                left[first + j] *= y[j];
                right[first + j] *= y[j];
            }
        }
        a = G;
    }
    curve.Store(gainFilter);
    controlGain = a;
    UpdateMeter(g);
}

void Sustainer::ApplyCurveAndClipStereo(float* left, float* right, int n, int groups)
{
    // The gain curve, its application and the clippers of both channels in one pass: per channel the same
    // arithmetic in the same order as filtering the curve, multiplying each channel by it and clipping each
    // channel in turn, so the output is the same to the bit; but the filter's recurrence and the clippers'
    // overlap instead of running one after the other. Positions past n (the padding) are neither read nor
    // written, but the filter still runs over them, as in the separate passes.
    Biquad filter = gainFilter;
    LiteLimiterPair clippers;
    clippers.Load(limiters[0], limiters[1]);
    const __m128 ceiling = _mm_set1_ps(clipCeiling);
    const float* gains = groupGains.data();
    float a = controlGain;
    for (int k = 0; k < groups; ++k)
    {
        const float G = gains[k];
        const float stepSize = (G - a) / 16.0f;
        const int first = k * kGroup;
        for (int j = 0; j < kGroup; ++j)
        {
            const float y = filter.ProcessSample(a + static_cast<float>(j) * stepSize);
            const int i = first + j;
            if (i >= n)
                continue;
            const __m128 x = _mm_mul_ps(_mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i)), _mm_set1_ps(y));
            const __m128 out = _mm_mul_ps(clippers.Process(_mm_div_ps(x, ceiling)), ceiling);
            _mm_store_ss(left + i, out);
            _mm_store_ss(right + i, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
        }
        a = G;
    }
    gainFilter.z1 = filter.z1;
    gainFilter.z2 = filter.z2;
    controlGain = a;
    clippers.Store(limiters[0], limiters[1]);
}

#endif

void Sustainer::ProcessChannels(juce::AudioBuffer<float>& buffer, int n)
{
    const int channels = buffer.getNumChannels();
    const int processed = std::min(channels, 2);
    const bool clipOn = clip->GetAudioThreadValue() > 1.5;
    if (n > capacity && !reportedTooSmall)
    {
        // The buffers are not grown here (that would allocate on the audio thread): the block is
        // processed in buffer-sized pieces instead, which gives the same groups and the same result.
        deferredLog.Post(kTooSmallText);
        reportedTooSmall = true;
    }

    for (int offset = 0; offset < n; offset += capacity)
    {
        const int len = std::min(capacity, n - offset);
#if defined(__SSE2__)
        if (processed == 2 && clipOn)
        {
            // The clippers' work per sample outweighs the filter's recurrence: the gains first, then one pass.
            const int groups = ComputeGroupGains(buffer, offset, len);
            ApplyCurveAndClipStereo(buffer.getWritePointer(0, offset), buffer.getWritePointer(1, offset), len, groups);
            continue;
        }
        if (processed == 2)
        {
            ProcessStereoInOnePass(buffer.getWritePointer(0, offset), buffer.getWritePointer(1, offset), len);
            continue;
        }
#endif
        if (processed == 2 && !clipOn)
        {
            const int groups = ComputeGroupGains(buffer, offset, len);
            ApplyCurveStereo(buffer.getWritePointer(0, offset), buffer.getWritePointer(1, offset), len, groups);
            continue;
        }
        ProcessSamples(buffer, offset, len);
        for (int c = 0; c < processed; ++c)
        {
            float* x = buffer.getWritePointer(c, offset);
            const float* curve = sideChain.data();
            for (int i = 0; i < len; ++i)
                x[i] *= curve[i];
            if (clipOn)
            {
                // A working copy, as for the gain filter: the stores into x could alias the member's state.
                LiteLimiter limiter = limiters[c];
                const float ceiling = clipCeiling;
                for (int i = 0; i < len; ++i)
                    x[i] = limiter.processSample(x[i] / ceiling) * ceiling;
                limiters[c] = limiter;
            }
        }
    }
    // The output gain of the whole block is the smoothed value left by its last group.
    if (workPostgainGain != 1.0f)
    {
        for (int c = 0; c < processed; ++c)
        {
            float* x = buffer.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                x[i] *= workPostgainGain;
        }
    }
    for (int c = 2; c < channels; ++c)
        deferredLog.Post(kTooManyChannelsText);
}

} // namespace nr
