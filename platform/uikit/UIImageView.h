// A view that shows one image. Holds the image; drawing code reads it.
// [main-thread]: like every view, it is read and changed on the main thread only.
#pragma once

#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

#include <memory>

class UIImageView : public UIView {
public:
    UIImageView() = default;

    // [main-thread] The shown image, or none.
    std::shared_ptr<UIImage> image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }

private:
    std::shared_ptr<UIImage> image_;
};
