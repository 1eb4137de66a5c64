// The plug-in's panel on its own, for pictures without a host: the background plate with the
// parameter panel filling it, wired as the plug-in's view controller wires them (caption
// "QOV DUDUROD", pink emphasis, the display contrast driving the plate's grey and the panel's
// contrast colour), over the real parameter tree of the unit or a made-up tree of N rows.
// Used by the qov-render-panel tool, the tests and the benchmarks. [main-thread]
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/PluginFrameEx.h"
#include "interface/QOVParametricView.h"
#include "interface/QOVParametricViewSource.h"
#include "platform/uikit/ViewRenderer.h"

class QOV_Dudurod_ExtensionDSPKernelAdapter;
class QOV_Dudurod_Extension_Parameters;

class PanelPreview final : public QOVParametricViewDelegate, public std::enable_shared_from_this<PanelPreview> {
public:
    // The unit's own 25-parameter tree with its default values.
    static std::shared_ptr<PanelPreview> withUnitParameters();
    // A made-up tree: `rows` parameters at addresses 0..rows-1 (cycling through plain, switch,
    // indexed and hertz rows, every fifth one read-only) and one MIDI-controller assignment at
    // 10000 + address for each.
    static std::shared_ptr<PanelPreview> withMadeUpParameters(int rows);
    ~PanelPreview() override;

    // Lays the scene out at `size` points (the panel fills the plate).
    void setSize(CGSize size);
    // Sets a parameter in the tree (when it holds that address) and hands the same value to the
    // panel, as the unit's parameter observer does.
    void setValue(std::int64_t address, float value);
    // Marks row `index` (position in the parameter list) as touched, or clears the mark, as a
    // finger on the row's slider (or, with `midiLabel`, on its MIDI field) marks it.
    void setTouchedRow(std::optional<std::size_t> index, bool midiLabel = false);
    void setScrollPosition(CGFloat valueOffset);
    // Draws the scroll bar as while a finger drags it (when the rows overflow the view).
    void setScrollbarDragged(bool dragged);

    PluginFrameEx& plate() { return *plate_; }
    QOVParametricView& panel() { return *panel_; }
    const std::shared_ptr<AUParameterTree>& tree() const { return tree_; }
    const std::shared_ptr<QOVParametricViewSource>& source() const { return source_; }

    // Renders the scene at `scale` pixels per point; none, with the reason in `error`, when the
    // picture cannot be made (ViewRenderer::render).
    std::unique_ptr<RenderedImage> render(CGFloat scale = 1.0, std::string* error = nullptr);

    // Panel edits land in the tree; the contrast option sets the plate and the panel.
    void onQOVParametricViewParameter(std::int64_t address, float value) override;
    void onQOVParametricViewParameterReadOnly(std::int64_t address, float value) override;
    void onQOVParametricViewOption(std::int64_t address, float value) override;

private:
    explicit PanelPreview(std::shared_ptr<AUParameterTree> tree);
    void connect();

    std::shared_ptr<QOV_Dudurod_ExtensionDSPKernelAdapter> adapter_;
    std::shared_ptr<QOV_Dudurod_Extension_Parameters> parameters_;
    std::shared_ptr<AUParameterTree> tree_;
    std::shared_ptr<QOVParametricViewSource> source_;
    std::shared_ptr<PluginFrameEx> plate_;
    std::shared_ptr<QOVParametricView> panel_;
};
