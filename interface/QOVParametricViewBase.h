// The drawing model of the parameter panel. It has no view of its own: the panel control
// (`QOVParametricView`) owns one and calls `draw(frame:resizing:)` from its drawing entry. It
// holds the panel's colours and caption, the fixed geometry of the 512 x 512 design space,
// per parameter the normalised value, the editing flags and two hot areas (slider and MIDI
// label), the panel-wide hot areas, the scroll position and the scale factors of the last draw.
// Every drawing operation fits its own design rectangle into the frame it is given (uniformly,
// by the smaller ratio, centred), saves the graphics state first and restores it before it
// returns. Per-parameter arrays are sized to the parameter list at every draw and before a
// value is stored; every index is checked, so a list that changes length never reads past
// them. [main-thread] throughout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interface/QOVParametricViewSource.h"
#include "platform/uikit/CGGeometry.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIColor.h"

// The design height of the panel.
inline constexpr CGFloat VIEWHEIGHT = 512.0;

class QOVParametricViewBase {
public:
    // How a design rectangle is fitted into a target, always centred.
    enum class ResizingBehavior : int {
        uniformMinimum = 0,  // both factors the smaller axis ratio
        uniformMaximum = 1,  // both factors the larger axis ratio
        perAxis = 2,         // each axis its own ratio
        unscaled = 3,        // factors 1
    };
    // None for raw values outside 0..3.
    static std::optional<ResizingBehavior> resizingBehavior(int rawValue);

    // Palette shared by every panel.
    static const UIColor& green();
    static const UIColor& blue();
    static const UIColor& orange();
    static const UIColor& pink();
    static const UIColor& yellow();

    QOVParametricViewBase() = default;
    virtual ~QOVParametricViewBase() = default;

    // Fields (read and written by the panel control, its touch editing and the drawing).
    std::weak_ptr<QOVParametricViewSource> viewController;
    UIColor colorSignal{1.0, 0.3, 0.3, 1.0};
    UIColor colorContrast{0.772, 0.772, 0.772, 1.0};
    UIColor colorHotspots{0.652, 0.8, 0.32, 0.204};
    std::string valueLabelName = "QOV EFFECT";
    UIColor colorEmphasize = blue();
    const CGFloat mainViewHeight = VIEWHEIGHT;
    const CGFloat scrollviewHeight = 400;
    CGFloat scrollbarInternalHeight = 346;
    CGFloat frameHeight = 426.5;
    // The lowest point of the frame outline around the rows (its stroke included), in the
    // panel's design space.
    CGFloat frameBottom() const { return 58 + frameHeight + 1; }
    CGFloat scrollviewContentHeight = 800;
    const CGFloat topOffset = 71;
    const CGFloat itemHeight = 90;
    bool useMIDI = true;
    bool isExpertButtonVisible = false;
    bool isScrollbarActive = false;
    CGFloat valueOffset = 0;  // scroll position 0..1
    std::vector<CGFloat> values;
    std::vector<bool> isParameterActive;
    std::vector<bool> isMIDIActive;
    std::vector<UIBezierPath> dynamicHotspotSliderPaths;
    std::vector<UIBezierPath> dynamicHotspotMIDIPaths;
    UIBezierPath hotspotSeriesPath;
    UIBezierPath hotspotNamePath;
    UIBezierPath hotspotExpertPath;
    UIBezierPath hotspotScrollbarPath;
    UIBezierPath hotspotScrollviewPath;
    CGSize scaling{1.0, 1.0};

    // Sizes the per-parameter arrays once, from the view controller's list (nothing when they
    // already hold entries). Logs when there is no view controller.
    virtual void initializeArrays();
    // Gives the five per-parameter arrays exactly `count` entries: existing entries keep their
    // values, new ones are 0, false and empty paths.
    void fitArrays(std::size_t count);
    // The MIDI controller assigned to the parameter at `address` (the value of the parameter at
    // address + 10000), 255 when there is none or its value is not a finite number; other values
    // are clamped to 0..255 and truncated.
    virtual std::uint8_t findControllerFor(std::uint64_t address);
    // Whether the parameter at `address` has a controller assignment (a parameter at address +
    // 10000 in the tree): its row shows a MIDI field, "MIDI : no CC" while it names none.
    bool hasControllerAssignment(std::uint64_t address);
    // The number with leading zeros to three digits: 7 -> "007", 1000 -> "1000".
    virtual std::string formatDigits(std::int64_t value);
    // Three decimals ("%.3f"): 0.5 -> "0.500".
    virtual std::string formatFloat3(CGFloat value);

    // The whole panel into `frame` (default 0, 0, 512, 512).
    virtual void draw(CGRect frame = CGRect(0, 0, 512, 512), ResizingBehavior resizing = ResizingBehavior::uniformMinimum);
    virtual void drawScrollbarSymbol(CGRect frame = CGRect(0, 0, 32, 400),
                                     ResizingBehavior resizing = ResizingBehavior::uniformMinimum,
                                     bool isActive = false);
    virtual void drawScrollviewSymbol(CGRect frame = CGRect(0, 0, 400, 400),
                                      ResizingBehavior resizing = ResizingBehavior::uniformMinimum);
    virtual void drawParametersCanvasSymbol(CGRect frame = CGRect(0, 0, 400, 800),
                                            ResizingBehavior resizing = ResizingBehavior::uniformMinimum);
    virtual void drawParameterSwitchSymbol(CGRect frame = CGRect(0, 0, 400, 90),
                                           ResizingBehavior resizing = ResizingBehavior::uniformMinimum,
                                           const std::string& valueLabelParameter = "01 Parameter Name",
                                           const std::string& valueLabelMIDI = "MIDI : CC 000", bool isActive = false,
                                           bool isMidiVisible = false, bool isMidiActive = false, bool value = false,
                                           bool disabled = false);
    virtual void drawSliderSymbol(CGRect frame = CGRect(0, 0, 339, 30),
                                  ResizingBehavior resizing = ResizingBehavior::uniformMinimum, CGFloat valueSlider = 0.5);
    virtual void drawParameterSliderSymbol(CGRect frame = CGRect(0, 0, 400, 90),
                                           ResizingBehavior resizing = ResizingBehavior::uniformMinimum,
                                           const std::string& valueLabelMin = "", const std::string& valueLabelMax = "",
                                           const std::string& valueLabelValue = "",
                                           const std::string& valueLabelParameter = "",
                                           const std::string& valueLabelMIDI = "", bool isActive = false,
                                           bool isMidiVisible = false, bool isMidiActive = false, CGFloat value = 0,
                                           bool disabled = false);
    virtual void drawSwitchSymbol(CGRect frame = CGRect(0, 0, 66, 30),
                                  ResizingBehavior resizing = ResizingBehavior::uniformMinimum, bool isSwitchOn = false);
    virtual void drawSymbolHotspots(CGRect frame = CGRect(0, 0, 512, 512),
                                    ResizingBehavior resizing = ResizingBehavior::uniformMinimum);

    // `rect` scaled by the rule of `scale` and centred in `target`; `rect` itself when it equals
    // `target` or the target is the zero rectangle.
    virtual CGRect applyScaling(CGRect rect, CGRect target, ResizingBehavior scale = ResizingBehavior::uniformMinimum);
    // The same, recording the factors in `scaling`; a target equal to `rect` records (1, 1), a
    // zero target leaves `scaling` as it was. Also records where the fitted rectangle lies.
    virtual CGRect applyScalingGlobal(CGRect rect, CGRect target,
                                      ResizingBehavior scale = ResizingBehavior::uniformMinimum);
    virtual float getScalingFactor();
    // Origin of the panel's design space in the frame of the last draw (touches subtract it
    // before dividing by `scaling`).
    CGPoint scalingOrigin{0.0, 0.0};

    // The panel fonts, by their platform names, with the system font as the fallback.
    static UIFont panelFont(std::string_view name, CGFloat size);

protected:
    // Saves the state, fits the design rectangle W x H into `frame` and moves user space onto
    // it. False when the frame gives no usable scale (the state is saved all the same).
    bool beginSymbol(CGRect frame, CGFloat designWidth, CGFloat designHeight);
    // Draws one text by the panel's label rule: measured at the rectangle's width, clipped to
    // the rectangle, placed at its centre or bottom. A text that would appear smaller than
    // `kMinimumTextSize` points (a panel drawn small) is drawn at that size instead (up to
    // `kMaxGrownTextSize` design points), on one line, aligned on the rectangle's side its
    // alignment names, and not clipped: it grows from the rectangle by `growth` (upward: its
    // bottom on the rectangle's; downward: its top 5 points above the rectangle's; else
    // about the centre), which keeps it clear of the slider or switch between the two lines.
    enum class VerticalPlacement { center, bottom };
    enum class Growth { aboutCentre, upward, downward };
    // Returns where a grown text was drawn (else `rect`).
    CGRect drawLabel(std::string_view text, CGRect rect, const UIFont& font, const UIColor& color,
                     NSTextAlignment alignment, VerticalPlacement placement = VerticalPlacement::center,
                     Growth growth = Growth::aboutCentre);
    // Whether text of `size` design points drawn now would appear below kMinimumTextSize.
    static bool textBelowMinimum(CGFloat size);

public:
    // The smallest size panel text appears at, in points, and the largest design size a text
    // grows to for it.
    static constexpr CGFloat kMinimumTextSize = 8;
    static constexpr CGFloat kMaxGrownTextSize = 23;

private:
    // The parameter list, or empty without a view controller.
    std::vector<std::shared_ptr<AUParameter>> parameters();
};
