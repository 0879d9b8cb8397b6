/*
 * Runs audio through four biquad bands and a postgain, all of whose settings glide. Presets only
 * write parameters; changes reach the audio side through ParameterChangedOnAudioThread, which
 * stores the value in its band and lets UpdateBand design a new target for that band's ramp.
 * ProcessInternal first advances the ramps by the block length, then filters. One Biquad serves
 * both channels of a band, so its delay state is loaded from and saved to the per-channel state
 * array around each use. SetAudioFormat and EndGlides bypass the glide and put the designs in
 * place at once.
 */
#include "dsp/ParamEQ.h"
#include "dsp/BiquadCascade.h"
#include "dsp/EffectParameters.h"

#include <algorithm>
#include <cmath>

namespace nr
{

namespace
{

// The float value widened to double, so casting it back for a band gives exactly the band's
// initial q.
constexpr double kQ = static_cast<double>(0.70710677f);

struct BandPreset
{
    bool set; // false: type, frequency, gain and Q of this band stay as they are (only gain and Q of band 3)
    int type;
    double freq;
    double gain;
    double q;
};

struct EqPreset
{
    double postgain;
    // Bands 0 to 2 only; ApplyPreset treats band 3 the same way for each entry.
    BandPreset bands[3];
    bool band2GainAndQOnly; // "Bass Tilt" sets only band 2's gain and Q
};

// Presets 1 to 5. A frequency below 0 stands for the "Scooped" top band: min(17640, 0.4 x sample rate).
const EqPreset kPresets[] = {
    {0.0,
     {{true, 4, 92.0, 2.17, kQ},
      {true, 4, 283.44, 4.59, 0.43840619683265686},
      {true, 0, 5000.0, 2.17, 1.1667261689901351}},
     false},
    {0.0, {{true, 1, 31.11, 0.0, kQ}, {true, 4, 600.0, -6.0, kQ}, {true, 0, -1.0, 2.17, 1.7960511934757233}}, false},
    {-3.0, {{true, 4, 3000.0, 6.0, kQ}, {true, 4, 600.0, -6.0, kQ}, {true, 3, 5000.0, 6.0, kQ}}, false},
    {0.0,
     {{true, 2, 100.0, 3.0, 0.24041630148887635},
      {true, 3, 4000.0, -3.0, 0.26162950456142425},
      {false, 0, 0.0, 0.0, kQ}},
     true},
    {0.0, {{true, 3, 5400.0, 5.3, kQ}, {true, 1, 226.0, 0.0, kQ}, {true, 4, 937.0, -5.75, kQ}}, false},
};

// Appends a single digit, so band must be 0 to 9: "Freq" and 2 give "Freq2".
std::string BandName(const char* stem, int band)
{
    return std::string(stem) + static_cast<char>('0' + band);
}

} // namespace

// The processing code skips a band of these types while its gain is below 0.5 dB either way; a
// band of another type is filtered whatever its gain.
bool ParamEQ::IsGainDependent(int type)
{
    return type == kBiquad_LowShelf || type == kBiquad_HighShelf || type == kBiquad_Peak || type == 8;
}

ParamEQ::ParamEQ() : EffectBlock(kBlockType_EQ)
{
    // The order matters: a name's position here is the index ApplyPreset takes, 0 for "Off" and i
    // for kPresets[i - 1].
    presets = {"Off", "Jazz Guitar", "Scooped", "Bright and Loud", "Bass Tilt", "Airy Vocals"};
    currentPreset = "Off";

    active = std::make_unique<ProcessorParameterBool>(ParameterID{kBlockType_EQ, EQParameter::kActive, 0},
                                                      ParameterInfo{"Active", 0.0, 1.0, 0.0, 1.0});
    postgainParameter = std::make_unique<ProcessorParameterDouble>(
        ParameterID{kBlockType_EQ, EQParameter::kPostgain, 0}, ParameterInfo{"Postgain", -36.0, 36.0, 0.0, 0.0});
    (void)AddParameter(active.get());
    (void)AddParameter(postgainParameter.get());
    for (int b = 0; b < kNumBands; ++b)
    {
        typeParameters[b] = std::make_unique<ProcessorParameterInt>(ParameterID{kBlockType_EQ, EQParameter::kType, b},
                                                                    ParameterInfo{BandName("Type", b), 0, 8, 4, 1});
        gainParameters[b] =
            std::make_unique<ProcessorParameterDouble>(ParameterID{kBlockType_EQ, EQParameter::kGain, b},
                                                       ParameterInfo{BandName("Gain", b), -36.0, 36.0, 0.0, 0.0});
        qParameters[b] = std::make_unique<ProcessorParameterDouble>(
            ParameterID{kBlockType_EQ, EQParameter::kQ, b},
            ParameterInfo{BandName("Q", b), static_cast<double>(0.02f), 100.0, kQ, 0.0});
        freqParameters[b] =
            std::make_unique<ProcessorParameterDouble>(ParameterID{kBlockType_EQ, EQParameter::kFreq, b},
                                                       ParameterInfo{BandName("Freq", b), 20.0, 20000.0, 800.0, 0.0});
        (void)AddParameter(typeParameters[b].get());
        (void)AddParameter(gainParameters[b].get());
        (void)AddParameter(qParameters[b].get());
        (void)AddParameter(freqParameters[b].get());
    }
    ListenToParametersOnAudioThread();

    // Feeds the construction values through the audio-thread handler, so that the band fields and
    // the postgain target agree with the parameters before the first block.
    ParameterChangedOnAudioThread(active->GetID(), active->GetValue());
    ParameterChangedOnAudioThread(postgainParameter->GetID(), postgainParameter->GetValue());
    for (int b = 0; b < kNumBands; ++b)
    {
        for (IProcessorParameter* p : {static_cast<IProcessorParameter*>(typeParameters[b].get()),
                                       static_cast<IProcessorParameter*>(gainParameters[b].get()),
                                       static_cast<IProcessorParameter*>(qParameters[b].get()),
                                       static_cast<IProcessorParameter*>(freqParameters[b].get())})
            ParameterChangedOnAudioThread(p->GetID(), p->GetValue());
        // The handler only set ramp targets; this puts the finished design in place, so the first
        // block does not glide in from an undesigned filter.
        UpdateBand(b, true);
    }
}

ParamEQ::~ParamEQ()
{
    // Ends the callbacks while the parameters and bands still exist; the members are destroyed
    // right after this body.
    StopListeningOnAudioThread();
}

// Designs from all four band fields and the stored sample rate, so both must be up to date before
// the call.
void ParamEQ::UpdateBand(int b, bool immediate)
{
    Band& band = bands[b];
    Biquad design;
    design.DesignQ(band.type, band.gain, band.frequency, band.q, static_cast<float>(format.sampleRate));
    if (immediate)
        band.ramp.SetNow(design.GetCoefficients());
    else
        band.ramp.SetTarget(design.GetCoefficients());
}

Result ParamEQ::SetAudioFormat(const AudioFormat& formatIn)
{
    // The optional is empty until the first call, so the first rate is applied even if it equals
    // the one format started with.
    if (lastAppliedRate && formatIn.sampleRate == *lastAppliedRate)
        return kResult_Success;
    // Kept at float precision, which is also what UpdateBand designs with. 44100 and 48000 survive
    // the round trip unchanged, so a repeated call returns early.
    lastAppliedRate = static_cast<double>(static_cast<float>(formatIn.sampleRate));
    format = formatIn;
    for (int b = 0; b < kNumBands; ++b)
        UpdateBand(b, true);
    return kResult_Success;
}

Result ParamEQ::GetAudioFormat(AudioFormat& out)
{
    out = format;
    return kResult_Success;
}

// Writes the preset through the parameters with notification, so the bands learn of it as they do
// of any other change. The index must be 0 to 5, since it is not checked here.
void ParamEQ::ApplyPreset(int index)
{
    if (index == 0)
    {
        // Only switches the block off; the bands and the postgain keep their settings.
        active->SetValue(0.0, true);
        return;
    }
    const EqPreset& preset = kPresets[index - 1];
    active->SetValue(1.0, true);
    postgainParameter->SetValue(preset.postgain, true);
    for (int b = 0; b < 3; ++b)
    {
        const BandPreset& band = preset.bands[b];
        if (band.set)
        {
            typeParameters[b]->SetIntValue(band.type, true);
            // At 44100 Hz the product is about 17640.0003 and the cap gives 17640. Higher rates
            // give 17640 too, so only lower rates move the band down.
            double freq = band.freq;
            if (freq < 0.0) // the single-precision 0.4 scales the double rate: 22050 Hz gives 8820.00013
                freq = std::min(17640.0, static_cast<double>(0.4f) * format.sampleRate);
            freqParameters[b]->SetValue(freq, true);
        }
        // In "Bass Tilt" band 2 is not set, so its type and frequency stay as they were, while its
        // gain goes to 0 and its Q to kQ.
        if (band.set || preset.band2GainAndQOnly)
        {
            gainParameters[b]->SetValue(band.gain, true);
            qParameters[b]->SetValue(band.q, true);
        }
    }
    // Band 3 is in no preset table; clearing its gain keeps an earlier boost or cut from colouring
    // the preset. Its type and frequency stay.
    gainParameters[3]->SetValue(0.0, true);
    qParameters[3]->SetValue(kQ, true);
}

Result ParamEQ::SelectPreset(std::string name)
{
    const auto it = std::find(presets.begin(), presets.end(), name);
    if (it == presets.end())
        return kResult_Success; // unknown names are ignored, and not reported
    ApplyPreset(static_cast<int>(it - presets.begin()));
    currentPreset = name;
    return kResult_Success;
}

Result ParamEQ::ResetToDefaults()
{
    ApplyPreset(0);
    currentPreset = "Off";
    return kResult_Success;
}

void ParamEQ::ParameterChangedOnAudioThread(const ParameterID& id, double value)
{
    // Tested first because the postgain also has sub-index 0 and would otherwise be taken for a
    // field of band 0.
    if (id.index == EQParameter::kPostgain)
    {
        // Decibels to a linear factor: 20 dB gives 10. 0 dB gives about 1 + 2.3e-12, which the
        // cast to float turns into exactly 1, the factor for which processing omits the multiply.
        postgainRamp.SetTarget(static_cast<float>(std::pow(10.0, value / 20.0 + 1e-12)));
        return;
    }
    const int b = id.subIndex;
    if (b < 0 || b >= kNumBands)
        return;
    Band& band = bands[b];
    switch (id.index)
    {
    case EQParameter::kType:
        band.type = static_cast<int>(std::nearbyint(value));
        break;
    case EQParameter::kGain:
        band.gain = static_cast<float>(value);
        break;
    case EQParameter::kQ:
        band.q = static_cast<float>(value);
        break;
    case EQParameter::kFreq:
        band.frequency = static_cast<float>(value);
        break;
    default:
        return; // "Active" is read where it is used
    }
    // One field changed, but the coefficients depend on all of them, so the band gets a whole new
    // target.
    UpdateBand(b, false);
}

void ParamEQ::EndGlides()
{
    postgainRamp.Finish();
    // The band fields already hold the settings each glide is heading for, so designing from them
    // ends it at its target.
    for (int b = 0; b < kNumBands; ++b)
        UpdateBand(b, true);
}

Result ParamEQ::ProcessInternal(const Time&, int* flags, juce::AudioBuffer<float>* buffer)
{
    // Returning here leaves the ramps alone as well: a glide stands still while the block is
    // inactive and goes on from there later.
    if (!active->GetAudioThreadValue() || flags == nullptr || buffer == nullptr || (*flags & kPassFlag_Render) == 0)
        return kResult_Success;

    const int n = buffer->getNumSamples();
    // The ramps move once per block and before any filtering, so both channels get the same
    // coefficients and postgain.
    postgainRamp.Advance(n);
    for (auto& band : bands)
        band.ramp.Advance(n);

    // Filter state exists for two channels; further channels are left as they are.
    const int channels = std::min(buffer->getNumChannels(), kMaxChannels);
    // The count is capped at two, so buffers with more channels come this way too, and the loop
    // below handles only mono.
    if (channels == 2)
    {
        ProcessStereo(buffer->getWritePointer(0), buffer->getWritePointer(1), n);
        return kResult_Success;
    }
    for (int c = 0; c < channels; ++c)
    {
        float* x = buffer->getWritePointer(c);
        for (int b = 0; b < kNumBands; ++b)
        {
            Band& band = bands[b];
            float* z = state[c][b];
            // Tests the gain as set, not the gliding design: a band is bypassed as soon as its
            // gain is set within the range, even in mid-glide. Exactly 0.5 dB is filtered.
            if (IsGainDependent(band.type) && std::fabs(band.gain) < 0.5f)
            {
                // Skipped: the last two samples become the state, so the band resumes without a jump.
                if (n >= 2)
                {
                    z[0] = x[n - 1];
                    z[1] = x[n - 2];
                }
                else if (n == 1)
                {
                    // A one-sample block supplies only the newest value, so the previous newest
                    // moves to the older slot.
                    z[1] = z[0];
                    z[0] = x[0];
                }
                continue;
            }
            band.filter.z1 = z[0];
            band.filter.z2 = z[1];
            band.filter.Process(x, n);
            z[0] = band.filter.z1;
            z[1] = band.filter.z2;
        }
        if (postgain != 1.0f)
            juce::FloatVectorOperations::multiply(x, postgain, n);
    }
    return kResult_Success;
}

// Walks the bands in order, alternating between skipped bands and runs of filtered ones. If only
// band 1 is skipped, the cascade runs with count 1 for band 0, band 1 just records its samples,
// and a second cascade takes bands 2 and 3.
void ParamEQ::ProcessStereo(float* left, float* right, int n)
{
    // Both channels at once: each run of filtered bands goes through the two-channel cascade, whose output
    // equals filtering band by band and channel by channel. A skipped band takes each channel's last two
    // samples as they stand after the bands before it, as in the channel-by-channel loop.
    float* const x[2] = {left, right};
    for (int b = 0; b < kNumBands;)
    {
        if (IsGainDependent(bands[b].type) && std::fabs(bands[b].gain) < 0.5f)
        {
            for (int c = 0; c < 2; ++c)
            {
                float* z = state[c][b];
                if (n >= 2)
                {
                    z[0] = x[c][n - 1];
                    z[1] = x[c][n - 2];
                }
                else if (n == 1)
                {
                    z[1] = z[0];
                    z[0] = x[c][0];
                }
            }
            ++b;
            continue;
        }
        BiquadCoefficients stages[kNumBands];
        BiquadState states[2][kNumBands];
        int count = 0;
        // The band at b has just failed the skip test, so count ends at 1 or more and the outer
        // loop moves on.
        for (; b + count < kNumBands; ++count)
        {
            const Band& band = bands[b + count];
            if (IsGainDependent(band.type) && std::fabs(band.gain) < 0.5f)
                break;
            stages[count] = band.filter.GetCoefficients();
            for (int c = 0; c < 2; ++c)
                states[c][count] = {state[c][b + count][0], state[c][b + count][1]};
        }
        ProcessBiquadCascade(stages, states[0], states[1], count, left, right, n);
        for (int k = 0; k < count; ++k)
        {
            for (int c = 0; c < 2; ++c)
            {
                state[c][b + k][0] = states[c][k].z1;
                state[c][b + k][1] = states[c][k].z2;
            }
            // The band's filter is left holding the last channel's state, as after the channel loop.
            bands[b + k].filter.z1 = states[1][k].z1;
            bands[b + k].filter.z2 = states[1][k].z2;
        }
        b += count;
    }
    if (postgain != 1.0f)
    {
        juce::FloatVectorOperations::multiply(left, postgain, n);
        juce::FloatVectorOperations::multiply(right, postgain, n);
    }
}

} // namespace nr
