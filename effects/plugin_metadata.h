// The descriptive side of every effect module: names, port and parameter counts, the
// parameter-properties table, port names and the plug-in information record. A module's
// metadata class derives from plugin_metadata<itself> and supplies static tables and
// constants; the template turns them into the virtual metadata interface that hosts and
// editors read. All answers are constant data: [any-thread].
//
// What a metadata class M : plugin_metadata<M> provides:
//   static constexpr int in_count, out_count, param_count;
//   static const parameter_properties param_props[];   // param_count entries + all-zero end
//   static const char* const port_names[];              // inputs, then outputs
//   static constexpr const plugin_info_record& plugin_info = plugin_info_for(plugin_index::x);
//   static const char* impl_get_name(), *impl_get_id(), *impl_get_label();
// and may override these constants (defaults in brackets): rt_capable [true], support_midi
// [false], require_midi [false], require_instance_access [false], ins_optional [false],
// outs_optional [false], all_params_cv [true], all_params_noisy [false],
// simulate_stereo_input [true], sends_live_updates_flag [true].
#pragma once

#include <cstdint>

namespace effects {

// One parameter as a host sees it.
struct parameter_properties {
    float def_value, min, max, step;
    std::uint32_t flags;
    const char* const* choices;  // texts of enumerated values, or nullptr
    const char* short_name;      // identifier
    const char* name;            // display text
};

// The eight rows every stereo module with level meters and clip lights carries, in this order:
// meter_inL, meter_inR, meter_outL, meter_outR, clip_inL, clip_inR, clip_outL, clip_outR.
#define EFFECTS_STEREO_METER_CLIP_PROPS                                        \
    {0.f, 0.f, 1.f, 0.f, 0x1284730, nullptr, "meter_inL", "Meter-InL"},   \
    {0.f, 0.f, 1.f, 0.f, 0x1284730, nullptr, "meter_inR", "Meter-InR"},   \
    {0.f, 0.f, 1.f, 0.f, 0x1284730, nullptr, "meter_outL", "Meter-OutL"}, \
    {0.f, 0.f, 1.f, 0.f, 0x1284730, nullptr, "meter_outR", "Meter-OutR"}, \
    {0.f, 0.f, 1.f, 0.f, 0x280800, nullptr, "clip_inL", "0dB-InL"},       \
    {0.f, 0.f, 1.f, 0.f, 0x280800, nullptr, "clip_inR", "0dB-InR"},       \
    {0.f, 0.f, 1.f, 0.f, 0x280800, nullptr, "clip_outL", "0dB-OutL"},     \
    {0.f, 0.f, 1.f, 0.f, 0x280800, nullptr, "clip_outR", "0dB-OutR"}

// Identity of one effect of the family.
struct plugin_info_record {
    std::uint32_t unique_id;
    const char* label;
    const char* name;
    const char* maker;
    const char* copyright;
    const char* plugin_type;
};

// One command a module can execute; a table ends with an entry of three null texts.
struct plugin_command_info {
    const char* name;
    const char* label;
    const char* description;
};

// Description of a module's tables (none of this family has one).
class table_metadata_iface {
public:
    virtual ~table_metadata_iface() = default;
};

class plugin_metadata_iface {
public:
    virtual const char* get_name() const = 0;
    virtual const char* get_id() const = 0;
    virtual const char* get_label() const = 0;
    virtual int get_param_count() const = 0;
    virtual int get_input_count() const = 0;
    virtual int get_output_count() const = 0;
    virtual bool get_inputs_optional() const = 0;
    virtual bool get_outputs_optional() const = 0;
    virtual bool is_rt_capable() const = 0;
    virtual bool get_midi() const = 0;
    virtual bool requires_midi() const = 0;
    virtual bool requires_instance_access() const = 0;
    virtual int get_param_port_offset() const = 0;
    virtual const plugin_command_info* get_commands() const { return nullptr; }
    // index below get_param_count().
    virtual const parameter_properties* get_param_props(int index) const = 0;
    virtual const char* const* get_port_names() const = 0;
    virtual const plugin_info_record& get_plugin_info() const = 0;
    virtual bool is_cv(int index) const = 0;
    virtual bool is_noisy(int index) const = 0;
    virtual const table_metadata_iface* get_table_metadata_iface(const char* /*key*/) const { return nullptr; }
    virtual bool get_simulate_stereo_input() const = 0;
    virtual bool sends_live_updates() const = 0;
    virtual ~plugin_metadata_iface() = default;
};

namespace detail {
template <class M> constexpr bool rt_capable() { if constexpr (requires { M::rt_capable; }) return M::rt_capable; else return true; }
template <class M> constexpr bool support_midi() { if constexpr (requires { M::support_midi; }) return M::support_midi; else return false; }
template <class M> constexpr bool require_midi() { if constexpr (requires { M::require_midi; }) return M::require_midi; else return false; }
template <class M> constexpr bool require_instance_access() { if constexpr (requires { M::require_instance_access; }) return M::require_instance_access; else return false; }
template <class M> constexpr bool ins_optional() { if constexpr (requires { M::ins_optional; }) return M::ins_optional; else return false; }
template <class M> constexpr bool outs_optional() { if constexpr (requires { M::outs_optional; }) return M::outs_optional; else return false; }
template <class M> constexpr bool all_params_cv() { if constexpr (requires { M::all_params_cv; }) return M::all_params_cv; else return true; }
template <class M> constexpr bool all_params_noisy() { if constexpr (requires { M::all_params_noisy; }) return M::all_params_noisy; else return false; }
template <class M> constexpr bool simulate_stereo_input() { if constexpr (requires { M::simulate_stereo_input; }) return M::simulate_stereo_input; else return true; }
template <class M> constexpr bool live_updates() { if constexpr (requires { M::sends_live_updates_flag; }) return M::sends_live_updates_flag; else return true; }
}  // namespace detail

template <class Metadata>
class plugin_metadata : public plugin_metadata_iface {
public:
    const char* get_name() const override { return Metadata::impl_get_name(); }
    const char* get_id() const override { return Metadata::impl_get_id(); }
    const char* get_label() const override { return Metadata::impl_get_label(); }
    int get_param_count() const override { return Metadata::param_count; }
    int get_input_count() const override { return Metadata::in_count; }
    int get_output_count() const override { return Metadata::out_count; }
    bool get_inputs_optional() const override { return detail::ins_optional<Metadata>(); }
    bool get_outputs_optional() const override { return detail::outs_optional<Metadata>(); }
    bool is_rt_capable() const override { return detail::rt_capable<Metadata>(); }
    bool get_midi() const override { return detail::support_midi<Metadata>(); }
    bool requires_midi() const override { return detail::require_midi<Metadata>(); }
    bool requires_instance_access() const override { return detail::require_instance_access<Metadata>(); }
    int get_param_port_offset() const override { return Metadata::in_count + Metadata::out_count; }
    const parameter_properties* get_param_props(int index) const override { return &Metadata::param_props[index]; }
    const char* const* get_port_names() const override { return Metadata::port_names; }
    const plugin_info_record& get_plugin_info() const override { return Metadata::plugin_info; }
    bool is_cv(int) const override { return detail::all_params_cv<Metadata>(); }
    bool is_noisy(int) const override { return detail::all_params_noisy<Metadata>(); }
    bool get_simulate_stereo_input() const override { return detail::simulate_stereo_input<Metadata>(); }
    bool sends_live_updates() const override { return detail::live_updates<Metadata>(); }
};

}  // namespace effects
