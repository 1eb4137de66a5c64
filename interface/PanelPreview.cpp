/*
 * Builds the plug-in's panel scene away from any host: a background plate with the parametric
 * panel as its only subview, both bound to one parameter tree through a tree source. Each factory
 * first makes a tree (the unit's own, through its kernel adapter and parameters object, or a
 * synthetic one), then builds through the private constructor and calls connect(). connect() needs
 * shared_from_this, so it can only run once a shared_ptr owns the object. The setters write the
 * tree or the panel's drawing model and ask for a redraw, and render draws the plate. The panel
 * reports edits back through the delegate methods, which write into the same tree.
 */
#include "interface/PanelPreview.h"

#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "unit/QOV_Dudurod_Extension_Parameters.h"

namespace {
// Flags for rows the panel may edit. In the made-up tree every fifth row gets only the readable
// flag instead.
constexpr AudioUnitParameterOptions kReadWrite = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
}

// The source is built from tree_ rather than the parameter because the parameter has already been
// moved from; tree_ is declared before source_, so it is set first. Both views start at 512 x 512
// until setSize changes them.
PanelPreview::PanelPreview(std::shared_ptr<AUParameterTree> tree)
    : tree_(std::move(tree)),
      source_(std::make_shared<QOVParameterTreeSource>(tree_)),
      plate_(std::make_shared<PluginFrameEx>(CGRect(0, 0, 512, 512))),
      panel_(std::make_shared<QOVParametricView>(CGRect(0, 0, 512, 512))) {
    // As a subview, the panel is drawn whenever the plate is rendered.
    plate_->addSubview(panel_);
}

PanelPreview::~PanelPreview() = default;

// The adapter and parameters object are kept in the preview, so they live as long as the preview
// that uses their tree.
std::shared_ptr<PanelPreview> PanelPreview::withUnitParameters() {
    auto adapter = QOV_Dudurod_ExtensionDSPKernelAdapter::create();
    auto parameters = std::make_shared<QOV_Dudurod_Extension_Parameters>(adapter);
    // Uses new because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<PanelPreview> preview(new PanelPreview(parameters->parameterTree));
    preview->adapter_ = std::move(adapter);
    preview->parameters_ = std::move(parameters);
    // Runs only now, because connect() calls shared_from_this and needs the shared_ptr above to
    // own the object.
    preview->connect();
    return preview;
}

std::shared_ptr<PanelPreview> PanelPreview::withMadeUpParameters(int rows) {
    // A negative count becomes 0, which gives two empty groups.
    rows = std::max(0, rows);
    std::vector<std::shared_ptr<AUParameterNode>> rowNodes, assignments;
    for (int i = 0; i < rows; ++i) {
        const auto address = static_cast<AUParameterAddress>(i);
        // Rows 4, 9, 14 and so on are read-only.
        const AudioUnitParameterOptions flags = (i % 5 == 4) ? kAudioUnitParameterFlag_IsReadable : kReadWrite;
        const std::string id = "kParam" + std::to_string(i);
        // i % 4 picks the row kind: 0 is a generic 0..1 level, 1 a 0..1 boolean switch, 2 an
        // indexed 0..2 shape with three names, 3 a 20..20000 Hz frequency. The values set below
        // are, for example: level i=4 gives 0.15 + 0.1*4 = 0.55 and i=8 gives 0.25; switch i=1
        // gives 0 and i=5 gives 1; shape i=2 gives 2 and i=6 gives 0; every frequency is 440.
        switch (i % 4) {
            case 0:
                rowNodes.push_back(AUParameterTree::createParameter(id, "Level " + std::to_string(i), address, 0, 1,
                                                                    kAudioUnitParameterUnit_Generic, std::nullopt, flags));
                break;
            case 1:
                rowNodes.push_back(AUParameterTree::createParameter(id, "Switch " + std::to_string(i), address, 0, 1,
                                                                    kAudioUnitParameterUnit_Boolean, std::nullopt, flags));
                break;
            case 2:
                rowNodes.push_back(AUParameterTree::createParameter(
                    id, "Shape " + std::to_string(i), address, 0, 2, kAudioUnitParameterUnit_Indexed, std::nullopt,
                    flags, std::vector<std::string>{"Sine", "Triangle", "Square"}));
                break;
            default:
                rowNodes.push_back(AUParameterTree::createParameter(id, "Frequency " + std::to_string(i), address, 20,
                                                                    20000, AudioUnitParameterUnit::Hertz,
                                                                    std::string("Hz"), flags));
                break;
        }
        // Values spread over the range; row 0 is the display contrast and keeps its usual 0.15.
        static_cast<AUParameter&>(*rowNodes.back())
            .setValue(i % 4 == 0   ? 0.15f + 0.1f * static_cast<float>(i % 7)
                      : i % 4 == 1 ? static_cast<float>(i / 4 % 2)
                      : i % 4 == 2 ? static_cast<float>(i % 3)
                                   : 440.0f);
        // One controller assignment per row at address 10000 + i, range 0..255, always read-write.
        // Its value (16 + i) % 128 gives 16 for i=0 and 8 for i=120.
        auto cc = AUParameterTree::createParameter(id + "Controller", "MIDI CC " + std::to_string(i), 10000 + address,
                                                   0, 255, kAudioUnitParameterUnit_MIDIController, std::nullopt,
                                                   kReadWrite);
        cc->setValue(static_cast<AUValue>((16 + i) % 128));
        assignments.push_back(cc);
    }
    std::vector<std::shared_ptr<AUParameterNode>> groups;
    groups.push_back(AUParameterTree::createGroup("kParameters", "Parameters", std::move(rowNodes)));
    groups.push_back(AUParameterTree::createGroup("kControllers", "Controllers", std::move(assignments)));
    // No adapter or parameters object exists here, so adapter_ and parameters_ stay null.
    std::shared_ptr<PanelPreview> preview(new PanelPreview(AUParameterTree::createTree(std::move(groups))));
    preview->connect();
    return preview;
}

void PanelPreview::connect() {
    // Held weakly, so the panel does not keep the preview alive.
    panel_->delegate = std::weak_ptr<QOVParametricViewDelegate>(shared_from_this());
    panel_->setViewController(source_);
    panel_->setCaption("QOV DUDUROD");
    panel_->setColor(QOVParametricViewBase::pink());
    // Copies each parameter's current value into the panel, so the first picture shows what the
    // tree holds.
    for (const auto& p : source_->getParameters()) {
        panel_->setParameter(static_cast<std::int64_t>(p->address()), p->value());
    }
}

// Both frames get the same origin and size, so the panel always covers the plate.
void PanelPreview::setSize(CGSize size) {
    plate_->setFrame(CGRect(0, 0, size.width, size.height));
    panel_->setFrame(CGRect(0, 0, size.width, size.height));
}

void PanelPreview::setValue(std::int64_t address, float value) {
    // A negative address, a missing tree or an address the tree lacks skips the tree write, but
    // the panel still receives the value.
    if (address >= 0 && tree_) {
        if (auto p = tree_->parameterWithAddress(static_cast<AUParameterAddress>(address))) p->setValue(value);
    }
    panel_->setParameter(address, value);
}

// The arrays are fitted to the parameter count before they are cleared, so at most one row is
// marked afterwards. An index past the arrays marks nothing but still asks for a redraw.
void PanelPreview::setTouchedRow(std::optional<std::size_t> index, bool midiLabel) {
    auto& model = panel_->baseClass();
    model.fitArrays(source_->getParameters().size());
    std::fill(model.isParameterActive.begin(), model.isParameterActive.end(), false);
    std::fill(model.isMIDIActive.begin(), model.isMIDIActive.end(), false);
    if (!index) return;
    // A touch on the MIDI field marks the field and its whole row.
    if (*index < model.isParameterActive.size()) model.isParameterActive[*index] = true;
    if (midiLabel && *index < model.isMIDIActive.size()) model.isMIDIActive[*index] = true;
    panel_->setNeedsDisplay();
}

void PanelPreview::setScrollbarDragged(bool dragged) {
    panel_->baseClass().isScrollbarActive = dragged;
    panel_->setNeedsDisplay();
}

void PanelPreview::setScrollPosition(CGFloat valueOffset) {
    // Out-of-range offsets are clamped, so 1.4 becomes 1 and -0.2 becomes 0.
    panel_->baseClass().valueOffset = std::clamp(valueOffset, 0.0, 1.0);
    panel_->setNeedsDisplay();
}

// Renders the plate, and through it the panel. On failure it returns null and puts the reason in
// error.
std::unique_ptr<RenderedImage> PanelPreview::render(CGFloat scale, std::string* error) {
    RenderOptions options;
    options.scale = scale;
    options.background = 0x000000;
    return ViewRenderer::render(*plate_, options, error);
}

// Same tree write as setValue, but without passing the value back, since the panel sent it.
void PanelPreview::onQOVParametricViewParameter(std::int64_t address, float value) {
    if (address >= 0 && tree_) {
        if (auto p = tree_->parameterWithAddress(static_cast<AUParameterAddress>(address))) p->setValue(value);
    }
}

// Edits of read-only rows are ignored.
void PanelPreview::onQOVParametricViewParameterReadOnly(std::int64_t, float) {}

// Only option address 0, the contrast, is acted on. Others, such as the 1000 the panel sends while
// scrolling, return here.
void PanelPreview::onQOVParametricViewOption(std::int64_t address, float value) {
    if (address != 0) return;
    plate_->setContrast(value);
    panel_->setContrast(static_cast<CGFloat>(value));
}
