// A view that shows one image. Holds the image only; drawing code reads it.
// [main-thread]: like every view, it is read and changed on the main thread only.
#pragma once

#include "platform/uikit/UIImage.h"

#include <memory>

class UIImageView : public std::enable_shared_from_this<UIImageView> {
public:
    UIImageView() = default;
    virtual ~UIImageView() = default;

    // [main-thread] The shown image, or none.
    std::shared_ptr<UIImage> image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }

private:
    std::shared_ptr<UIImage> image_;
};
