// The processing side of every effect module. audio_module<Metadata> derives from the
// module's metadata class and from audio_module_iface, holds the port arrays (input and output
// buffer pointers, parameter pointers), supplies empty default handlers, and provides the
// guarded slice processor process_slice(), which refuses non-finite or absurd input, cuts the
// slice into runs of at most 256 samples and zeroes any output the module did not write or
// wrote garbage into.
//
// Threads: MIDI handlers, process_slice() and process() are [render-thread]; activate(),
// deactivate(), set_sample_rate(), configure() and post_instantiate() are [main-thread];
// params_changed() runs wherever the module's parameters are applied. The two data warnings
// go to standard error once per module.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "effects/plugin_metadata.h"

namespace effects {

// Drawing context handed to graph interfaces (no drawing backend in this library).
class cairo_iface {
public:
    virtual ~cairo_iface() = default;
};

// Receives configuration key/value pairs from a module.
class send_configure_iface {
public:
    virtual void send_configure(const char* key, const char* value) = 0;
    virtual ~send_configure_iface() = default;
};

// Receives status key/value pairs from a module.
class send_updates_iface {
public:
    virtual void send_status(const char* key, const char* value) = 0;
    virtual ~send_updates_iface() = default;
};

// Receives progress of long operations.
class progress_report_iface {
public:
    virtual void report_progress(float percentage, const std::string& message) = 0;
    virtual ~progress_report_iface() = default;
};

// Curves a module can draw; every answer defaults to "nothing to draw".
class line_graph_iface {
public:
    virtual bool get_graph(int /*index*/, int /*subindex*/, int /*phase*/, float* /*data*/, int /*points*/,
                           cairo_iface* /*context*/, int* /*mode*/) const { return false; }
    virtual bool get_dot(int /*index*/, int /*subindex*/, int /*phase*/, float& /*x*/, float& /*y*/,
                         int& /*size*/, cairo_iface* /*context*/) const { return false; }
    virtual bool get_gridline(int /*index*/, int /*subindex*/, int /*phase*/, float& /*pos*/, bool& /*vertical*/,
                              std::string& /*legend*/, cairo_iface* /*context*/) const { return false; }
    virtual bool get_layers(int /*index*/, int /*generation*/, unsigned int& /*layers*/) const { return false; }
    virtual ~line_graph_iface() = default;
};

// Phase displays a module can draw; defaults to "nothing to draw".
class phase_graph_iface {
public:
    virtual bool get_phase_graph(int /*index*/, float** /*buffer*/, int* /*length*/, int* /*mode*/,
                                 bool* /*use_fade*/, float* /*fade*/, int* /*accuracy*/,
                                 bool* /*display*/) const { return false; }
    virtual ~phase_graph_iface() = default;
};

class audio_module_iface {
public:
    virtual void note_on(int channel, int note, int velocity) = 0;
    virtual void note_off(int channel, int note, int velocity) = 0;
    virtual void program_change(int channel, int program) = 0;
    virtual void control_change(int channel, int controller, int value) = 0;
    virtual void pitch_bend(int channel, int value) = 0;
    virtual void channel_pressure(int channel, int value) = 0;
    virtual void params_changed() = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual void set_sample_rate(std::uint32_t sr) = 0;
    virtual void execute(int cmd_no) = 0;
    // nullptr: accepted; otherwise an error text.
    virtual const char* configure(const char* key, const char* value) = 0;
    virtual void send_configures(send_configure_iface* sink) = 0;
    virtual int send_status_updates(send_updates_iface* sink, int last_serial) = 0;
    virtual void params_reset() = 0;
    virtual void post_instantiate(std::uint32_t sr) = 0;
    virtual void get_port_arrays(float**& ins, float**& outs, float**& params) = 0;
    virtual const plugin_metadata_iface* get_metadata_iface() const = 0;
    virtual void set_progress_report_iface(progress_report_iface* iface) = 0;
    virtual std::uint32_t process_slice(std::uint32_t offset, std::uint32_t end) = 0;
    virtual std::uint32_t process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t inputs_mask,
                                  std::uint32_t outputs_mask) = 0;
    virtual std::uint32_t message_run(const void* valid_inputs, void* output_ports) = 0;
    virtual const line_graph_iface* get_line_graph_iface() const = 0;
    virtual const phase_graph_iface* get_phase_graph_iface() const = 0;
    virtual ~audio_module_iface() = default;
};

template <class Metadata>
class audio_module : public Metadata, public audio_module_iface {
public:
    // Largest run handed to process() by process_slice().
    static constexpr std::uint32_t max_run = 256;

    std::array<float*, Metadata::in_count> ins{};
    std::array<float*, Metadata::out_count> outs{};
    std::array<float*, Metadata::param_count> params{};
    bool questionable_data_reported_in = false;
    bool questionable_data_reported_out = false;
    progress_report_iface* progress_report = nullptr;

    audio_module() = default;
    audio_module(const audio_module&) = delete;
    audio_module& operator=(const audio_module&) = delete;

    void note_on(int, int, int) override {}
    void note_off(int, int, int) override {}
    void program_change(int, int) override {}
    void control_change(int, int, int) override {}
    void pitch_bend(int, int) override {}
    void channel_pressure(int, int) override {}
    void params_changed() override {}
    void activate() override {}
    void deactivate() override {}
    void set_sample_rate(std::uint32_t) override {}
    void execute(int) override {}
    const char* configure(const char*, const char*) override { return nullptr; }
    void send_configures(send_configure_iface*) override {}
    int send_status_updates(send_updates_iface*, int last_serial) override { return last_serial; }
    void params_reset() override {}
    void post_instantiate(std::uint32_t) override {}
    std::uint32_t message_run(const void*, void*) override {
        std::fputs("ERROR: message run not implemented\n", stderr);
        return 0;
    }
    void get_port_arrays(float**& i, float**& o, float**& p) override {
        i = ins.data();
        o = outs.data();
        p = params.data();
    }
    const plugin_metadata_iface* get_metadata_iface() const override { return this; }
    void set_progress_report_iface(progress_report_iface* iface) override { progress_report = iface; }
    const line_graph_iface* get_line_graph_iface() const override { return dynamic_cast<const line_graph_iface*>(this); }
    const phase_graph_iface* get_phase_graph_iface() const override {
        return dynamic_cast<const phase_graph_iface*>(this);
    }

    // [render-thread] Zeroes count samples from offset of every output whose bit is clear.
    void zero_by_mask(std::uint32_t mask, std::uint32_t offset, std::uint32_t count) {
        for (int i = 0; i < Metadata::out_count; ++i) {
            if (!(mask & (1u << i)) && outs[i]) {
                for (std::uint32_t k = 0; k < count; ++k) outs[i][offset + k] = 0.f;
            }
        }
    }

    // [render-thread] Guarded processing of samples offset to end - 1; returns the mask of
    // outputs that hold processed data.
    std::uint32_t process_slice(std::uint32_t offset, std::uint32_t end) override {
        if (end <= offset) return 0;
        bool bad_input = false;
        float bad_value = 0.f;
        int bad_index = 0;
        for (int i = 0; i < Metadata::in_count; ++i) {
            if (!ins[i]) continue;
            for (std::uint32_t j = offset; j < end; ++j) {
                if (questionable(ins[i][j])) {
                    bad_input = true;
                    bad_value = ins[i][j];
                    bad_index = i;
                }
            }
        }
        if (bad_input && !questionable_data_reported_in) {
            std::fprintf(stderr, "Warning: Plugin %s got questionable value %f on its input %d\n", this->get_name(),
                         static_cast<double>(bad_value), bad_index);
            questionable_data_reported_in = true;
        }
        std::uint32_t total_mask = 0;
        for (std::uint32_t start = offset; start < end;) {
            const std::uint32_t len = std::min(end - start, max_run);
            const std::uint32_t mask = bad_input ? 0u : process(start, len, ~0u, ~0u);
            total_mask |= mask;
            zero_by_mask(mask, start, len);
            start += len;
        }
        for (int i = 0; i < Metadata::out_count; ++i) {
            if (!(total_mask & (1u << i)) || !outs[i]) continue;
            bool bad_output = false;
            float value = 0.f;
            for (std::uint32_t j = offset; j < end; ++j) {
                if (questionable(outs[i][j])) {
                    bad_output = true;
                    value = outs[i][j];
                }
            }
            if (bad_output) {
                if (!questionable_data_reported_out) {
                    std::fprintf(stderr,
                                 "Warning: Plugin %s generated questionable value %f on its output %d - this is "
                                 "most likely a bug in the plugin!\n",
                                 this->get_name(), static_cast<double>(value), i);
                    questionable_data_reported_out = true;
                }
                for (std::uint32_t j = offset; j < end; ++j) outs[i][j] = 0.f;
            }
        }
        return total_mask;
    }

private:
    static bool questionable(float v) { return !std::isfinite(v) || std::fabs(v) > 4294967296.0f; }
};

}  // namespace effects
