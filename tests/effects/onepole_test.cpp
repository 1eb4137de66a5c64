// First-order all-pass: unit magnitude, the -90 degree point where the bilinear prewarp puts it,
// and the shared-coefficient stage form agreeing with the self-contained one.
#include "effects/onepole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace {

using cd = std::complex<double>;

TEST(OnePole, AllpassHasUnitMagnitudeAndQuarterTurnAtTwiceW)
{
    for (float w : {0.001f, 0.05f, 0.3f, 0.7f, 1.2f, 1.55f}) {
        dsp::onepole<float, float> ap;
        ap.set_ap_w(w);
        EXPECT_EQ(ap.a0, ap.b1);
        EXPECT_EQ(ap.a1, 1.f);
        for (double om : {0.0, 0.01, 0.5, 1.0, 2.0, 3.0, std::numbers::pi}) {
            const cd h = ap.h_z(std::polar(1.0, -om));
            EXPECT_NEAR(std::abs(h), 1.0, 1e-12) << "w " << w << " omega " << om;
            // Independent evaluation of (a0 + z^-1) / (1 + a0 z^-1).
            const cd z1 = std::polar(1.0, -om);
            const cd ref = (double(ap.a0) + z1) / (1.0 + double(ap.a0) * z1);
            EXPECT_NEAR(h.real(), ref.real(), 1e-12);
            EXPECT_NEAR(h.imag(), ref.imag(), 1e-12);
        }
        // The all-pass phase passes -90 degrees at the digital frequency 2 w.
        const cd h = ap.h_z(std::polar(1.0, -2.0 * w));
        EXPECT_NEAR(std::arg(h), -std::numbers::pi / 2, 1e-5) << "w " << w;
    }
}

TEST(OnePole, ImpulseResponseCarriesUnitEnergy)
{
    // Parseval: an all-pass keeps the energy of a unit impulse.
    dsp::onepole<float, float> ap;
    ap.set_ap_w(0.2f);
    double energy = 0;
    float y = ap.process(1.f);
    energy += double(y) * y;
    for (int i = 0; i < 20000; i++) {
        y = ap.process(0.f);
        energy += double(y) * y;
    }
    EXPECT_NEAR(energy, 1.0, 1e-5);
}

TEST(OnePole, StageMemoriesHeldOutsideGiveTheSameSignal)
{
    dsp::onepole<float, float> ap;
    ap.set_ap_w(0.4f);
    float x1 = 0, y1 = 0;
    for (int i = 0; i < 64; i++) {
        const float in = std::sin(0.37f * i) + (i == 3 ? 1.f : 0.f);
        const float a = ap.process(in);
        const float b = ap.process_ap(in, x1, y1);
        EXPECT_NEAR(a, b, 1e-6) << i;
        EXPECT_EQ(x1, in);
        EXPECT_EQ(y1, b);
    }
    ap.reset();
    EXPECT_EQ(ap.x1, 0.f);
    EXPECT_EQ(ap.y1, 0.f);
}

} // namespace
