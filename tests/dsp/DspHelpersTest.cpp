/*
 * Checks a second-order filter and the two ramps that glide a single value or a whole set of
 * filter coefficients. The filter tests design coefficients, then either evaluate the transfer
 * function from them in double precision or run samples through Process and compare the output.
 * The ramp tests set a target first and then call Advance with block lengths; the ramp writes into
 * the variable or filter it was constructed on, so the results are read from there. Expected
 * values are worked out here from formulas instead of being recorded from earlier output.
 */
#include "DspTestSupport.h"

#include "dsp/Biquad.h"
#include "dsp/BiquadRamp.h"
#include "dsp/ValueRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace nr;

TEST(Biquad, FlatShelvesAndPeakAreIdentity)
{
    for (int type : {kBiquad_LowShelf, kBiquad_HighShelf, kBiquad_Peak})
    {
        Biquad f;
        // At 0 dB, A = 10^(0/40) = 1, so numerator and denominator become the same polynomial.
        // After division by a0 that leaves b0 = 1, b1 = a1 and b2 = a2.
        f.DesignQ(type, 0.0f, 1000.0f, 0.70710677f, 44100.0f);
        EXPECT_FLOAT_EQ(f.b0, 1.0f) << type;
        EXPECT_FLOAT_EQ(f.b1, f.a1) << type;
        EXPECT_FLOAT_EQ(f.b2, f.a2) << type;
    }
}

TEST(Biquad, DesignsFollowTheCookbookFormulas)
{
    // Q = 1/sqrt(2) is about 1.9 octaves.
    EXPECT_NEAR(Biquad::BandwidthFromQ(0.70710677f), 1.9, 0.01);

    // Low-pass at 25 Hz, 44100 Hz (the compressor's gain filter): unity gain at DC, stable poles.
    Biquad lp;
    lp.DesignQ(kBiquad_LowPass, 0.0f, 25.0f, 0.70710677f, 44100.0f);
    // At DC z is 1, so the gain is the plain ratio of the sums. The denominator is only about w0^2
    // = 0.00356^2 = 1.3e-5, while a float near 2 rounds by up to 6e-8, an error of about half a
    // percent; hence the wide tolerance.
    EXPECT_NEAR((lp.b0 + lp.b1 + lp.b2) / (1.0f + lp.a1 + lp.a2), 1.0, 1e-2); // float coefficients
    // Together with the next check this is the stability triangle: both poles lie inside the unit
    // circle exactly when |a2| < 1 and |a1| < 1 + a2.
    EXPECT_LT(std::fabs(lp.a2), 1.0f);
    EXPECT_LT(std::fabs(lp.a1), 1.0f + lp.a2);

    // Peak: +6 dB at its centre (|H(e^jw)| at w0).
    Biquad peak;
    peak.Design(kBiquad_Peak, 6.0f, 1000.0f, 1.0f, 48000.0f);
    const double w = 2 * M_PI * 1000.0 / 48000.0;
    const std::complex<double> z = std::polar(1.0, -w);
    const auto h = (double(peak.b0) + double(peak.b1) * z + double(peak.b2) * z * z) /
                   (1.0 + double(peak.a1) * z + double(peak.a2) * z * z);
    EXPECT_NEAR(20 * std::log10(std::abs(h)), 6.0, 0.01);

    // Shelves use sqrt(2A) in beta: the high shelf's raw a0 = (A+1) - (A-1)cs + sqrt(2A) alpha.
    Biquad shelf;
    shelf.Design(kBiquad_HighShelf, 12.0f, 2000.0f, 1.0f, 44100.0f);
    // A is the square root of the linear gain: 12 dB gives 10^0.3 = 1.995, and A * A = 3.98.
    const double A = std::pow(10.0, 12.0 / 40), wd = 6.283185307179586 * 2000.0 / 44100.0;
    const double sn = std::sin(wd), cs = std::cos(wd);
    const double alpha = sn * std::sinh(0.34657359027997264 * 1.0 * wd / sn);
    const double beta = std::sqrt(2 * A) * alpha;
    const double a0 = (A + 1) - (A - 1) * cs + beta;
    EXPECT_FLOAT_EQ(shelf.b0, float(A * ((A + 1) + (A - 1) * cs + beta) / a0));
    EXPECT_FLOAT_EQ(shelf.a2, float(((A + 1) - (A - 1) * cs - beta) / a0));

    // All-pass: unit magnitude everywhere.
    Biquad ap;
    ap.Design(kBiquad_AllPass, 0.0f, 3000.0f, 1.5f, 44100.0f);
    // Reuses z from the peak check. The angle 2 pi / 48 means 918.75 Hz at this filter's 44100 Hz
    // rate, well off its 3000 Hz centre.
    const auto hap =
        (double(ap.b0) + double(ap.b1) * z + double(ap.b2) * z * z) / (1.0 + double(ap.a1) * z + double(ap.a2) * z * z);
    EXPECT_NEAR(std::abs(hap), 1.0, 1e-5);
}

TEST(Biquad, EveryShapeHasItsGainAtDcCentreAndNyquist)
{
    // 1 kHz, one octave, 44.1 kHz; the shelves and the peak at +12 dB (a factor of 3.98).
    const double g = std::pow(10.0, 12.0 / 20);
    struct Case
    {
        int type;
        double dc, centre, nyquist; // magnitudes; below 0: not checked
    };
    const Case cases[] = {
        {kBiquad_LowPass, 1, -1, 0},   {kBiquad_HighPass, 0, -1, 1}, {kBiquad_LowShelf, g, -1, 1},
        {kBiquad_HighShelf, 1, -1, g}, {kBiquad_Peak, 1, g, 1},      {kBiquad_Notch, 1, 0, 1},
        {kBiquad_BandPass, 0, 1, 0},   {kBiquad_AllPass, 1, 1, 1},
    };
    for (const auto& c : cases)
    {
        Biquad f;
        // The 12 dB goes to shapes without a gain as well; their expected magnitudes of 0 and 1
        // show that it must not affect them.
        f.Design(c.type, 12.0f, 1000.0f, 1.0f, 44100.0f);
        auto magnitude = [&f](double w)
        {
            const std::complex<double> z = std::polar(1.0, -w);
            return std::abs((double(f.b0) + double(f.b1) * z + double(f.b2) * z * z) /
                            (1.0 + double(f.a1) * z + double(f.a2) * z * z));
        };
        EXPECT_NEAR(magnitude(0.0), c.dc, 2e-3) << c.type;
        EXPECT_NEAR(magnitude(M_PI), c.nyquist, 2e-3) << c.type;
        if (c.centre >= 0)
        {
            EXPECT_NEAR(magnitude(2 * M_PI * 1000.0 / 44100.0), c.centre, 2e-3) << c.type;
        }
    }
}

TEST(Biquad, ShapelessOrDegenerateDesignPassesTheSignalThrough)
{
    // Types 8 and -1 name no shape. A low-pass at 22050 Hz puts w0 at pi, where sin(w0) vanishes
    // up to rounding although the bandwidth formula divides by it.
    for (auto [type, freq] : {std::pair{8, 1000.0f}, std::pair{-1, 1000.0f}, std::pair{int(kBiquad_LowPass), 22050.0f}})
    {
        Biquad f;
        f.Design(type, 6.0f, freq, 1.0f, 44100.0f);
        float x[5] = {0.5f, -0.25f, 1.0f, 0.0f, 0.125f};
        const float original[5] = {0.5f, -0.25f, 1.0f, 0.0f, 0.125f};
        f.Process(x, 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(x[i], original[i]) << type << " " << freq;
    }
}

TEST(Biquad, ProcessEqualsTheSampleBySampleDefinition)
{
    Biquad a, b;
    a.DesignQ(kBiquad_Peak, 5.0f, 700.0f, 2.0f, 44100.0f);
    // Copied before any sample runs, so b starts with the same coefficients and states and serves
    // as the hand-stepped reference.
    b = a;
    std::vector<float> x(101);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.1f * float(i));
    std::vector<float> y = x;
    a.Process(y.data(), int(y.size()));
    for (size_t i = 0; i < x.size(); ++i)
    {
        const float w = x[i] - b.a1 * b.z1 - b.a2 * b.z2;
        const float out = b.b0 * w + b.b1 * b.z1 + b.b2 * b.z2;
        // z2 has to take the old z1 before w overwrites it. The comparison is exact, so even a
        // different rounding in Process fails.
        b.z2 = b.z1;
        b.z1 = w;
        EXPECT_EQ(y[i], out) << i;
    }
}

TEST(ValueRamp, MovesOncePerBlockAndReachesTheTargetAfterItsSteps)
{
    float v = 1.0f;
    ValueRamp ramp(v, 22050.0f);
    ramp.SetTarget(1.0f);
    EXPECT_EQ(ramp.GetRemaining(), 0);

    const float target = float(std::pow(10.0, -6.0 / 20 + 1e-12));
    ramp.SetTarget(target);
    // The step count is the distance times 22050, cut to a whole number: 0.49881 * 22050 = 10998.8
    // gives 10998.
    EXPECT_EQ(ramp.GetRemaining(), 10998);
    ramp.Advance(512);
    EXPECT_NEAR(v, 1.0f + 512 * (target - 1.0f) / 10998, 1e-6);
    // 22 blocks of 512 make 11264 samples, 266 more than the ramp needs, so the last block must
    // stop at the target and not run past it.
    for (int done = 512; done < 10998; done += 512)
        ramp.Advance(512);
    EXPECT_FALSE(ramp.IsRunning());
    EXPECT_NEAR(v, target, 1e-4);

    float tiny = 0.0f;
    ValueRamp small(tiny, 10.0f);
    // 0.05 * 10 = 0.5 cuts to 0 steps, so no ramp starts and the value stays where it was instead
    // of jumping.
    small.SetTarget(0.05f); // less than one step
    EXPECT_EQ(small.GetRemaining(), 0);
    EXPECT_EQ(tiny, 0.0f);
}

TEST(BiquadRamp, GlidesOverTheRampAndQueuesOneLaterTarget)
{
    Biquad f;
    // In this order b0 comes third and a2 second, so the filter starts as a pass-through with b0 =
    // 1.
    f.SetCoefficients({0.0f, 0.0f, 1.0f, 0.0f, 0.0f});
    BiquadRamp ramp(f, 44100.0f * 0.125f); // 5512 samples
    const BiquadCoefficients first{0.1f, 0.2f, 0.5f, 0.3f, 0.4f};
    const BiquadCoefficients second{-0.1f, 0.1f, 2.0f, 0.0f, 0.0f};
    const BiquadCoefficients third{0.3f, -0.2f, 0.7f, 0.1f, 0.2f};

    ramp.SetTarget(first);
    ramp.Advance(64);
    EXPECT_NEAR(f.b0, 1.0f + (0.5f - 1.0f) * 64.0f / 5512.0f, 1e-6); // interpolated once for the block
    ramp.SetTarget(second);
    ramp.SetTarget(third); // replaces the waiting one
    EXPECT_TRUE(ramp.HasPending());

    // Blocks up to 5512 samples finish the first ramp; the next one then starts from its end.
    int done = 64;
    while (done + 64 <= 5512)
    {
        ramp.Advance(64);
        done += 64;
        // 2.0 is the b0 of the replaced target; it must never show up.
        EXPECT_NE(f.b0, 2.0f);
    }
    // The loop ends at done = 5504, which leaves 8 samples.
    ramp.Advance(5512 - done); // exactly the rest of the first ramp, which starts the queued one
    EXPECT_TRUE(ramp.IsRunning());
    // 8 samples towards 0.7 move b0 by only 0.2 * 8 / 5512 = 0.0003, within the tolerance.
    EXPECT_NEAR(f.b0, 0.5f, 1e-3); // the queued ramp has taken its first 8 samples
    // 6400 samples outlast the queued ramp, which must then hold its target.
    for (int i = 0; i < 100; ++i)
        ramp.Advance(64);
    EXPECT_NEAR(f.b0, 0.7f, 1e-4);
    EXPECT_NEAR(f.a2, -0.2f, 1e-4);

    f.z1 = 0.25f;
    ramp.SetNow(first);
    EXPECT_EQ(f.b0, 0.5f);
    EXPECT_EQ(f.z1, 0.25f); // states are never touched
    EXPECT_FALSE(ramp.IsRunning());
}
