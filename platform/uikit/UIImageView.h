// A view that shows one image, scaled to fill its bounds (smoothly filtered, so an image made
// at a higher pixel density stays crisp in 1x and 2x pictures).
// [main-thread]: like every view, it is read and changed on the main thread only.
#pragma once

#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

#include <memory>

class UIImageView : public UIView {
public:
    UIImageView() = default;
    explicit UIImageView(CGRect frame) : UIView(frame) {}

    // [main-thread] The shown image, or none.
    std::shared_ptr<UIImage> image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image) {
        image_ = std::move(image);
        setNeedsDisplay();
    }

    void draw(CGRect rect) override;

private:
    std::shared_ptr<UIImage> image_;
};
