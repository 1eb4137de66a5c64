/*
 * Tests a stereo bypass crossfader whose ramp runs from 0, where the processed output is left
 * alone, to 1, where the input is passed through. update advances the ramp by the block length,
 * returns whether the block may skip processing and exposes the block's ramp_start and ramp_end;
 * crossfade then blends each input into its output by that ramp.
 */
#include <gtest/gtest.h>

#include <vector>

#include "effects/bypass.h"

namespace {

// Inputs hold 1 and 2 and outputs hold 0, so after a crossfade each output equals the mix factor
// times its input. The pointer arrays aim into the vectors, which are never resized afterwards.
struct StereoBlock {
    std::vector<float> in_l, in_r, out_l, out_r;
    float* ins[2];
    float* outs[2];
    explicit StereoBlock(unsigned n) : in_l(n, 1.f), in_r(n, 2.f), out_l(n, 0.f), out_r(n, 0.f) {
        ins[0] = in_l.data();
        ins[1] = in_r.data();
        outs[0] = out_l.data();
        outs[1] = out_r.data();
    }
};

TEST(Bypass, SwitchingOnFadesOverFourBlocksThenSkips) {
    dsp::bypass bp(1024);
    struct Step {
        float start, end;
        bool skip;
    } steps[] = {{0.f, 0.25f, false}, {0.25f, 0.5f, false}, {0.5f, 0.75f, false}, {0.75f, 1.f, false},
                 {1.f, 1.f, true},    {1.f, 1.f, true}};
    for (const Step& s : steps) {
        StereoBlock b(256);  // processed output 0, input 1 (left) and 2 (right)
        EXPECT_EQ(bp.update(true, 256), s.skip);
        EXPECT_EQ(bp.ramp_start, s.start);
        EXPECT_EQ(bp.ramp_end, s.end);
        bp.crossfade(b.ins, b.outs, 2, 0, 256);
        // Mix factor runs linearly from start toward end over the block.
        for (unsigned i : {0u, 128u, 255u}) {
            const float mix = s.skip ? 1.f : s.start + (s.end - s.start) * i / 256.f;
            EXPECT_FLOAT_EQ(b.out_l[i], mix * 1.f) << "sample " << i;
            EXPECT_FLOAT_EQ(b.out_r[i], mix * 2.f) << "sample " << i;
        }
    }
}

TEST(Bypass, SwitchingBackFadesTheEffectIn) {
    dsp::bypass bp(1024);
    // Four 256-sample blocks carry the 1024-sample ramp to 1, and a fifth stays there.
    for (int i = 0; i < 5; ++i) bp.update(true, 256);
    StereoBlock b(256);
    EXPECT_FALSE(bp.update(false, 256));
    EXPECT_EQ(bp.ramp_start, 1.f);
    EXPECT_EQ(bp.ramp_end, 0.75f);
    bp.crossfade(b.ins, b.outs, 2, 0, 256);
    EXPECT_FLOAT_EQ(b.out_l[0], 1.f);  // starts fully dry
    EXPECT_FLOAT_EQ(b.out_l[255], 1.f - 0.25f * 255.f / 256.f);  // nearly 0.75 at the end
}

TEST(Bypass, EmptyBlockAndEffectFullyOnLeaveOutputAlone) {
    dsp::bypass bp(1024);
    StereoBlock b(8);
    b.out_l.assign(8, 0.5f);
    EXPECT_FALSE(bp.update(false, 8));
    bp.crossfade(b.ins, b.outs, 2, 0, 8);  // ramp at 0
    EXPECT_EQ(b.out_l[3], 0.5f);
    bp.update(true, 0);
    bp.crossfade(b.ins, b.outs, 2, 0, 0);
    EXPECT_EQ(b.out_l[3], 0.5f);
}

TEST(Bypass, NewTargetMidRampRestartsFullLength) {
    dsp::bypass bp(1024);
    bp.update(true, 512);  // at 0.5
    bp.update(false, 512);  // restart from 0.5 toward 0 over 1024 samples
    // The new target restarts a full 1024-sample ramp from 0.5, so the 512 samples already given
    // cover 0.5 × 512 / 1024 = 0.25 and end at 0.25; the next 512 reach 0.
    EXPECT_EQ(bp.ramp_start, 0.5f);
    EXPECT_FLOAT_EQ(bp.ramp_end, 0.25f);
    bp.update(false, 512);
    EXPECT_EQ(bp.ramp_end, 0.f);
}

}  // namespace
