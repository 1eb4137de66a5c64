// Checks shared by the module and metadata tests: what a module's metadata says about itself
// (names, port layout, plugin info) and its parameter table, row by row.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "effects/plugin_metadata.h"

namespace metatest {

// The answers every module's metadata gives about itself. Port counts default to a stereo
// effect (two in, two out, parameters after the four audio ports).
struct identity {
    const char* name;
    const char* id;
    const char* label;
    int param_count;
    int inputs = 2;
    int outputs = 2;
    int param_port_offset = 4;
    bool midi = false;
    std::uint32_t unique_id;
    const char* info_label;
    const char* plugin_type;
};

inline void expect_identity(const effects::plugin_metadata_iface& md, const identity& e)
{
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(md.get_name(), e.name);
    EXPECT_STREQ(md.get_id(), e.id);
    EXPECT_STREQ(md.get_label(), e.label);
    EXPECT_EQ(md.get_param_count(), e.param_count);
    EXPECT_EQ(md.get_input_count(), e.inputs);
    EXPECT_EQ(md.get_output_count(), e.outputs);
    EXPECT_EQ(md.get_param_port_offset(), e.param_port_offset);
    EXPECT_EQ(md.get_midi(), e.midi);
    EXPECT_TRUE(md.is_rt_capable());
    EXPECT_EQ(md.get_plugin_info().unique_id, e.unique_id);
    EXPECT_STREQ(md.get_plugin_info().label, e.info_label);
    EXPECT_STREQ(md.get_plugin_info().plugin_type, e.plugin_type);
    EXPECT_EQ(md.get_param_props(e.param_count)->short_name, nullptr) << "the table ends with an empty entry";
}

// One parameter's table entry.
struct param_row {
    const char* short_name;
    const char* name;
    float def, min, max, step;
    std::uint32_t flags;
};

inline void expect_param(const effects::parameter_properties* p, const param_row& r)
{
    SCOPED_TRACE(r.short_name);
    EXPECT_STREQ(p->short_name, r.short_name);
    EXPECT_STREQ(p->name, r.name);
    EXPECT_EQ(p->def_value, r.def);
    EXPECT_EQ(p->min, r.min);
    EXPECT_EQ(p->max, r.max);
    EXPECT_EQ(p->step, r.step);
    EXPECT_EQ(p->flags, r.flags);
}

// rows[k] describes parameter first + k.
inline void expect_params(const effects::plugin_metadata_iface& md, std::span<const param_row> rows, int first = 0)
{
    for (size_t k = 0; k < rows.size(); k++)
        expect_param(md.get_param_props(first + static_cast<int>(k)), rows[k]);
}

// The input/output level meters and clip lights a stereo effect carries, in table order.
inline constexpr param_row stereo_meter_rows[] = {
    {"meter_inL", "Meter-InL", 0, 0, 1, 0, 0x1284730},  {"meter_inR", "Meter-InR", 0, 0, 1, 0, 0x1284730},
    {"meter_outL", "Meter-OutL", 0, 0, 1, 0, 0x1284730}, {"meter_outR", "Meter-OutR", 0, 0, 1, 0, 0x1284730},
    {"clip_inL", "0dB-InL", 0, 0, 1, 0, 0x280800},       {"clip_inR", "0dB-InR", 0, 0, 1, 0, 0x280800},
    {"clip_outL", "0dB-OutL", 0, 0, 1, 0, 0x280800},     {"clip_outR", "0dB-OutR", 0, 0, 1, 0, 0x280800},
};

} // namespace metatest
