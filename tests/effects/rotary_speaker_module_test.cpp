// Rotary speaker: metadata, speed modes and their ramps, MIDI speed control, manual motors,
// filter settings, microphone mix and bypass.
#include "effects/rotary_speaker_audio_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "block_signal_checks.h"
#include "module_block_host.h"
#include "module_metadata_checks.h"

namespace {

using R = effects::rotary_speaker_audio_module;

// Angle increment for rpm at sr, from first principles: 2^32 per turn.
double dphase_of(double rpm, double sr)
{
    // The phase runs through 2^32 steps per turn, and rpm / 60 turns per second divided by sr
    // gives turns per sample. For example, 400 rpm at 48 kHz gives 2^32 · 400 / 2880000 ≈ 596523
    // per sample.
    return 4294967296.0 * rpm / (60.0 * sr);
}

// A module at sr with stereo noise buffers attached, processing blocks of `block` samples.
struct Host {
    R m;
    unsigned block;
    blocktest::port_buffers io;

    explicit Host(unsigned sr, unsigned block_ = 480) : block(block_), io(m, block_)
    {
        m.set_sample_rate(sr);
        // The input is filled once with seeded noise, amplitude 0.5, and every block reuses it.
        blocktest::noise u(3, 0.5f);
        for (unsigned i = 0; i < block; i++) {
            io.in.l[i] = u();
            io.in.r[i] = u();
        }
    }
    // Each call to run processes blocks · block samples, starting every block at offset 0 with the
    // same input.
    void run(int blocks)
    {
        for (int i = 0; i < blocks; i++)
            m.process(0, block, 3, 3);
    }
};

TEST(RotarySpeakerModule, MetadataDescribesTheModule)
{
    R m;
    const effects::plugin_metadata_iface& md = *m.get_metadata_iface();
    metatest::expect_identity(md, {.name = "rotary_speaker",
                                   .id = "rotaryspeaker",
                                   .label = "Rotary Speaker",
                                   .param_count = 23,
                                   .midi = true,
                                   .unique_id = 33923u,
                                   .info_label = "RotarySpeaker",
                                   .plugin_type = "SimulatorPlugin"});
    EXPECT_FALSE(md.requires_midi());

    const metatest::param_row rows[] = {
        {"vib_speed", "Speed Mode", 5, 0, 5, 1.01f, 0x403},         {"spacing", "Tap Spacing", 0.5f, 0, 1, 0, 0x140},
        {"shift", "Tap Offset", 0.5f, 0, 1, 0, 0x140},             {"mod_depth", "FM Depth", 0.6f, 0, 1, 0, 0x140},
        {"treble_speed", "Treble Motor", 36, 10, 600, 0, 0x4b000120}, {"bass_speed", "Bass Motor", 30, 10, 600, 0, 0x4b000120},
        {"mic_distance", "Mic Distance", 0.7f, 0, 1, 101, 0x140},  {"reflection", "Reflection", 0.3f, 0, 1, 101, 0x140},
        {"am_depth", "AM Depth", 0.6f, 0, 1, 0, 0x140},            {"test", "Test", 0, 0, 1, 0, 0x140},
        {"meter_l", "Low rotor", 0, 0, 1, 0, 0x280800},            {"meter_h", "High rotor", 0, 0, 1, 0, 0x280800},
        {"bypass", "Bypass", 0, 0, 1, 0, 0x302},                   {"level_in", "Input Gain", 1, 0.015625f, 64, 0, 0x1010130},
        {"level_out", "Output Gain", 2, 0.015625f, 64, 0, 0x1010130},
    };
    metatest::expect_params(md, rows);
    // The stereo meter rows start at parameter 15.
    metatest::expect_params(md, metatest::stereo_meter_rows, 15);
    // Only parameter 0, the speed mode, has a choice list.
    for (int i = 0; i < 23; i++)
        EXPECT_EQ(md.get_param_props(i)->choices == nullptr, i != 0) << md.get_param_props(i)->short_name;
    const char* modes[] = {"Off", "Chorale", "Tremolo", "HoldPedal", "ModWheel", "Manual"};
    for (int i = 0; i < 6; i++)
        EXPECT_STREQ(md.get_param_props(0)->choices[i], modes[i]);
    EXPECT_EQ(m.par[R::par_level_out], 1.f) << "the module starts at unity output gain";
    EXPECT_EQ(m.rotor_speed_low, 1.f);
    EXPECT_EQ(m.rotor_speed_high, 1.f);
}

TEST(RotarySpeakerModule, SpeedModeRoundsHalvesToEven)
{
    // Speed values round to the nearest mode, with exact halves going to the even one: 2.5 → 2,
    // 3.5 → 4, 0.5 → 0. Values just off a half, such as 4.49 and 0.6, round normally.
    const std::pair<float, int> rows[] = {{2.5f, 2}, {3.5f, 4}, {0.5f, 0}, {1.5f, 2}, {4.49f, 4}, {4.5f, 4}, {0.6f, 1}};
    for (auto [value, mode] : rows) {
        R m;
        m.par[R::par_speed] = value;
        m.params_changed();
        EXPECT_EQ(m.speed_mode, mode) << value;
    }
}

TEST(RotarySpeakerModule, ChoraleSlowsBothRotorsAtTheirOwnRates)
{
    Host h(48000); // blocks of 10 ms
    h.m.par[R::par_speed] = 1;
    h.m.params_changed();
    // rotor_speed runs from −1 (stopped) through 0 (slow) to 1 (fast). A new module starts at 1,
    // and chorale aims for 0.
    EXPECT_EQ(h.m.target_speed, 0.f);
    h.run(99);
    EXPECT_GT(h.m.rotor_speed_high, 0.f) << "not yet at slow after 0.99 s";
    // Between 99 and 101 blocks of 10 ms the horn reaches slow, about one second after the change.
    h.run(2);
    EXPECT_EQ(h.m.rotor_speed_high, 0.f);
    EXPECT_NEAR(h.m.dphase_high, dphase_of(48, 48000), 4.0);
    h.run(398);
    EXPECT_GT(h.m.rotor_speed_low, 0.f) << "the drum takes five seconds";
    // The drum is still above slow after 499 blocks and there at 502, about five seconds in all.
    h.run(3);
    EXPECT_EQ(h.m.rotor_speed_low, 0.f);
    EXPECT_NEAR(h.m.dphase_low, dphase_of(40, 48000), 4.0);

    // Tremolo: both accelerate, the horn at 0.5 per second to 400 rpm, the drum at 0.14 to 342.
    h.m.par[R::par_speed] = 2;
    h.m.params_changed();
    // The horn goes from 0 to 1 at 0.5 per second, which takes 2 s. After 2.01 s the drum has
    // gained only about 0.14 · 2.01 ≈ 0.28.
    h.run(201);
    EXPECT_EQ(h.m.rotor_speed_high, 1.f);
    EXPECT_NEAR(h.m.dphase_high, dphase_of(400, 48000), 4.0);
    EXPECT_LT(h.m.rotor_speed_low, 0.3f);
    // The drum reaches fast at 715 blocks, 7.15 s in all, about 1 / 0.14 seconds.
    h.run(514);
    EXPECT_EQ(h.m.rotor_speed_low, 1.f);
    EXPECT_NEAR(h.m.dphase_low, dphase_of(342, 48000), 4.0);
}

TEST(RotarySpeakerModule, OffStopsTheRotorsWhereTheyAre)
{
    // At 44.1 kHz, blocks of 441 samples last 10 ms each, so 1001 blocks cover just over ten
    // seconds.
    Host h(44100, 441);
    h.m.par[R::par_speed] = 0;
    h.m.params_changed();
    h.run(1001); // the drum needs ten seconds from fast to stopped
    EXPECT_EQ(h.m.rotor_speed_low, -1.f);
    EXPECT_EQ(h.m.rotor_speed_high, -1.f);
    EXPECT_EQ(h.m.dphase_low, 0u);
    EXPECT_EQ(h.m.dphase_high, 0u);
    const auto low = h.m.phase_low, high = h.m.phase_high;
    const float pos_l = h.m.par[R::par_meter_l], pos_h = h.m.par[R::par_meter_h];
    // Once stopped, the phases and the rotor position meters stay exactly where they were.
    h.run(10);
    EXPECT_EQ(h.m.phase_low, low);
    EXPECT_EQ(h.m.phase_high, high);
    EXPECT_EQ(h.m.par[R::par_meter_l], pos_l);
    EXPECT_EQ(h.m.par[R::par_meter_h], pos_h);
}

TEST(RotarySpeakerModule, PedalAndWheelPickTheSpeedInTheirModes)
{
    struct Row {
        int mode, controller, value;
        float target;
    };
    const Row rows[] = {
        {3, 64, 64, 1.f}, {3, 64, 63, 0.f}, {3, 64, 127, 1.f}, {3, 1, 127, 0.f}, // wheel ignored in pedal mode
        {4, 1, 64, 1.f},  {4, 1, 10, 0.f},  {4, 64, 127, 0.f},                   // pedal ignored in wheel mode
        {2, 64, 0, 1.f},  {1, 1, 127, 0.f},                                      // fixed modes ignore both
    };
    for (const auto& r : rows) {
        R m;
        m.par[R::par_speed] = static_cast<float>(r.mode);
        m.params_changed();
        // The channel argument is 5 in every row, so the speed choice does not depend on the
        // channel in these cases.
        m.control_change(5, r.controller, r.value);
        EXPECT_EQ(m.target_speed, r.target) << "mode " << r.mode << " cc" << r.controller << "=" << r.value;
    }
}

TEST(RotarySpeakerModule, ManualMotorsSlewAtTwoHundredRpmPerSecond)
{
    Host h(48000);
    h.m.par[R::par_speed] = 5;
    h.m.par[R::par_treblespeed] = 600;
    h.m.par[R::par_bassspeed] = 600;
    h.m.params_changed();
    h.m.activate();
    // At 200 rpm per second, 2.99 s falls short of 600 and 3.01 s reaches it and holds there, as
    // the slew would from a start near 0.
    h.run(299);
    EXPECT_LT(h.m.manual_rpm_high, 600.f);
    h.run(2);
    EXPECT_EQ(h.m.manual_rpm_high, 600.f);
    EXPECT_EQ(h.m.manual_rpm_low, 600.f);
    EXPECT_NEAR(h.m.dphase_high, dphase_of(600, 48000), 4.0);
    // A motor setting outside its range never turns the rotor backwards through a bad cast.
    h.m.par[R::par_bassspeed] = -100;
    h.run(400);
    // A negative motor setting ends at a phase step of 0, consistent with rpm2dphase returning 0
    // below zero.
    EXPECT_EQ(h.m.dphase_low, 0u);
}

TEST(RotarySpeakerModule, PseudoSineSpansZeroToFullScale)
{
    // The midpoint value 32768 comes out both at angle 0 and at INT32_MIN.
    EXPECT_EQ(R::pseudo_sine_scl(0), 32768);
    EXPECT_EQ(R::pseudo_sine_scl(INT32_MIN), 32768);
    int lo = 1 << 20, hi = -1;
    // A step of 65537 visits about 65536 angles across the whole signed 32-bit range. For each
    // angle a, the values at a and at −a − 1 add up to about 65536.
    for (std::int64_t a = INT32_MIN; a <= INT32_MAX; a += 65537) {
        const int v = R::pseudo_sine_scl(static_cast<int>(a));
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        EXPECT_NEAR(v + R::pseudo_sine_scl(static_cast<int>(-a - 1)), 65536, 2) << "odd around the centre";
    }
    EXPECT_NEAR(hi, 65536, 1);
    EXPECT_NEAR(lo, 0, 1);
    // Peak of t - t^3 at t = 1 / sqrt(3).
    EXPECT_NEAR(R::pseudo_sine_scl(static_cast<int>(2147483648.0 / std::sqrt(3.0))), 65536, 1);
}

TEST(RotarySpeakerModule, FiltersFollowTheTestSwitchAndTheSampleRate)
{
    for (unsigned sr : {44100u, 96000u}) {
        for (float test : {0.f, 1.f}) {
            Host h(sr);
            dsp::biquad_coeffs lp, hp;
            lp.set_lp_rbj(800, 0.7f, float(sr));
            hp.set_hp_rbj(800, 0.7f, float(sr));
            // Before any processing, the crossover filters are the RBJ low-pass and high-pass at
            // 800 Hz and Q 0.7 for this rate, matching exactly.
            EXPECT_EQ(h.m.crossover_low_l.a0, lp.a0);
            EXPECT_EQ(h.m.crossover_low_r.b1, lp.b1);
            EXPECT_EQ(h.m.crossover_high_l.a0, hp.a0);
            h.m.par[R::par_test] = test;
            // One block is enough for the damper and band filters to take their processing-time
            // settings.
            h.run(1);
            // Damper centre: 1000 Hz, or 4000 Hz with the test switch; band-pass gain 1 there.
            const float centre = test > 0 ? 4000.f : 1000.f;
            EXPECT_NEAR(h.m.damper_l.freq_gain(centre, float(sr)), 1.0, 1e-5);
            EXPECT_NEAR(h.m.damper_r.freq_gain(centre, float(sr)), 1.0, 1e-5);
            // Two octaves above the centre the damper passes less than half the level, so it is a
            // band filter and not flat.
            EXPECT_LT(h.m.damper_l.freq_gain(centre * 4, float(sr)), 0.5);
            EXPECT_NEAR(h.m.crossover_high_l.freq_gain(2000, float(sr)), 1.0, 1e-5)
                << "the high band runs through a 2 kHz band-pass once processing starts";
        }
    }
}

TEST(RotarySpeakerModule, MicrophoneDistanceMixesTheChannels)
{
    Host near(48000), far(48000);
    near.m.par[R::par_micdistance] = 0;
    far.m.par[R::par_micdistance] = 1;
    for (Host* h : {&near, &far}) {
        h->m.par[R::par_speed] = 2;
        h->m.params_changed();
        h->run(20);
    }
    for (unsigned i = 0; i < near.block; i++)
        EXPECT_FLOAT_EQ(near.io.out.l[i], near.io.out.r[i]) << i;
    double diff = 0;
    for (unsigned i = 0; i < far.block; i++)
        diff += std::abs(far.io.out.l[i] - far.io.out.r[i]);
    EXPECT_GT(diff, 1.0) << "far away the two rotor sides stay apart";
}

TEST(RotarySpeakerModule, BypassPassesInputAndFreezesTheRotors)
{
    Host h(48000, 256);
    h.m.par[R::par_speed] = 2;
    h.m.params_changed();
    h.run(8);
    h.m.par[R::par_bypass] = 1;
    // Four 256-sample blocks cover the 1024-sample crossfade, so the three blocks after this one
    // are fully bypassed.
    h.run(4); // 1024-sample crossfade
    const auto low = h.m.phase_low, high = h.m.phase_high;
    const float speed = h.m.rotor_speed_low;
    const float pos_l = h.m.par[R::par_meter_l], pos_h = h.m.par[R::par_meter_h];
    h.run(3);
    // Fully bypassed, the output is bit-identical to the input. The rotor phases, speed and meters
    // all stay frozen.
    EXPECT_EQ(h.io.out.l, h.io.in.l);
    EXPECT_EQ(h.io.out.r, h.io.in.r);
    EXPECT_EQ(h.m.phase_low, low);
    EXPECT_EQ(h.m.phase_high, high);
    EXPECT_EQ(h.m.rotor_speed_low, speed);
    EXPECT_EQ(h.m.par[R::par_meter_l], pos_l);
    EXPECT_EQ(h.m.par[R::par_meter_h], pos_h);

    // Leaving bypass fades the effect back in over the ramp: the first block starts at the input.
    h.m.par[R::par_bypass] = 0;
    h.run(1);
    // The fade-in starts from the dry signal, so the first sample equals the input while the
    // rotors move again.
    EXPECT_FLOAT_EQ(h.io.out.l[0], h.io.in.l[0]);
    EXPECT_NE(h.m.phase_low, low);
}

TEST(RotarySpeakerModule, RpmConversionMatchesTurnsPerSample)
{
    R m;
    for (unsigned sr : {44100u, 48000u, 96000u}) {
        m.set_sample_rate(sr);
        for (float rpm : {0.f, 40.f, 48.f, 342.f, 400.f, 600.f})
            EXPECT_NEAR(m.rpm2dphase(rpm), dphase_of(rpm, sr), 4.0) << rpm << " rpm at " << sr;
        // Negative rpm gives a step of 0 at every rate, so the rotor never turns backwards.
        EXPECT_EQ(m.rpm2dphase(-30.f), 0u);
    }
}

} // namespace
