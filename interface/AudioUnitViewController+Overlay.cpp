// The info overlay: a short message that grows and fades in, then shrinks and fades out.
#include "common/Animator.h"
#include "interface/AudioUnitViewController.h"

// Animates the info view's alpha and scale from source to destination over `frames` steps. The
// callbacks hold the controller only weakly, so a running animation does not keep it alive. A
// finished show starts the hide, and a finished hide hides the view and clears its text.
void AudioUnitViewController::startAnimation(float source, float destination, std::int64_t frames, EnumEasing type,
                                             bool isShow) {
    auto animator = std::make_shared<Animator>(source, destination, frames, 0.009f, type);
    // The slot is the animation's only owner besides its timer; the finish empties it.
    auto slot = std::make_shared<std::shared_ptr<Animator>>(animator);
    std::weak_ptr<AudioUnitViewController> weak =
        std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
    animator->onAnimation = [weak](Animator&, float v) {
        auto self = weak.lock();
        if (!self || !self->infoView) return;
        self->infoView->alpha = static_cast<double>(v);
        self->infoView->setTransform(CGAffineTransform::makeScale(v, v));
    };
    animator->onFinished = [weak, slot, isShow](Animator&, float) {
        slot->reset();
        auto self = weak.lock();
        if (!self) return;
        if (isShow) {
            // The show ends by starting the hide at once, from the alpha the show reached.
            self->hideInfo();
            return;
        }
        if (self->infoView) self->infoView->isHidden = true;
        if (self->infoMessage) self->infoMessage->setText("");
    };
    animator->start();
}

void AudioUnitViewController::showInfo(const std::string& string) {
    if (!infoView || !infoMessage) return;
    infoMessage->setText(string);
    infoView->isHidden = false;
    // Alpha is set to zero first because the next line reads it back as the start value, so every
    // show grows and fades in from nothing.
    infoView->alpha = 0;
    startAnimation(static_cast<float>(infoView->alpha), 1.0f, 320, EnumEasing::EASING_easeOutExpo, true);
}

void AudioUnitViewController::hideInfo() {
    if (!infoView) return;
    // The hide starts from the current alpha, so a hide started in the middle of a show fades from
    // wherever the show reached.
    startAnimation(static_cast<float>(infoView->alpha), 0.0f, 120, EnumEasing::EASING_easeInExpo, false);
}
