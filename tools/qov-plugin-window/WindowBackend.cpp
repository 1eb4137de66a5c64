#include "tools/qov-plugin-window/WindowBackend.h"

#ifdef QOV_HAVE_SDL2

#include <SDL.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "interface/PluginWindowHost.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIDocumentPickerViewController.h"
#include "platform/uikit/UITextField.h"

namespace {

class SDLWindowBackend final : public WindowBackend {
public:
    SDLWindowBackend(PluginWindowHost& host, double scale, SDL_Window* window)
        : host_(host), scale_(scale), window_(window) {}
    ~SDLWindowBackend() override {
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool present() override {
        auto image = host_.render(scale_);
        if (!image) return false;
        cairo_surface_t* s = image->surface();
        cairo_surface_flush(s);
        const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        std::vector<unsigned char> bytes(data, data + static_cast<std::size_t>(stride) * h);
        // Unchanged pictures are not blitted again.
        if (bytes == last_ && w == lastW_ && h == lastH_) return true;
        last_ = std::move(bytes);
        lastW_ = w;
        lastH_ = h;
        SDL_Surface* target = SDL_GetWindowSurface(window_);
        if (!target) return false;
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(last_.data(), w, h, 32, stride,
                                                                 SDL_PIXELFORMAT_ARGB8888);
        if (!source) return false;
        SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
        SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
        SDL_Rect dst{0, 0, w, h};
        const bool ok = SDL_BlitSurface(source, nullptr, target, &dst) == 0 && SDL_UpdateWindowSurface(window_) == 0;
        SDL_FreeSurface(source);
        return ok;
    }

    bool dumpFrame(const std::string& path) override {
        SDL_Surface* target = SDL_GetWindowSurface(window_);
        if (!target || lastW_ == 0) return false;
        SDL_Surface* argb = SDL_ConvertSurfaceFormat(target, SDL_PIXELFORMAT_ARGB8888, 0);
        if (!argb) return false;
        const int w = std::min(lastW_, argb->w), h = std::min(lastH_, argb->h);
        cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_surface_flush(out);
        unsigned char* dst = cairo_image_surface_get_data(out);
        const int dstStride = cairo_image_surface_get_stride(out);
        SDL_LockSurface(argb);
        for (int y = 0; y < h; ++y)
            std::memcpy(dst + static_cast<std::size_t>(y) * dstStride,
                        static_cast<unsigned char*>(argb->pixels) + static_cast<std::size_t>(y) * argb->pitch,
                        static_cast<std::size_t>(w) * 4);
        SDL_UnlockSurface(argb);
        SDL_FreeSurface(argb);
        cairo_surface_mark_dirty(out);
        const bool ok = cairo_surface_write_to_png(out, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(out);
        return ok;
    }

    bool run() override {
        bool running = true;
        double pinchScale = 1.0;
        std::int64_t lastWheelNs = 0;
        bool pinching = false;
        auto& window = host_.window();
        if (!present()) return false;
        while (running) {
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, 15)) {
                do {
                    switch (e.type) {
                    case SDL_QUIT: running = false; break;
                    case SDL_KEYDOWN:
                        if (!alertKey(e.key.keysym.sym) && e.key.keysym.sym == SDLK_ESCAPE) running = false;
                        break;
                    case SDL_TEXTINPUT:
                        if (auto field = UITextField::firstResponder()) field->insertText(e.text.text);
                        break;
                    case SDL_MOUSEBUTTONDOWN:
                        if (e.button.button == SDL_BUTTON_LEFT)
                            window.sendTouch(UITouchPhase::began, point(e.button.x, e.button.y));
                        break;
                    case SDL_MOUSEMOTION:
                        if ((e.motion.state & SDL_BUTTON_LMASK) && window.isTouching())
                            window.sendTouch(UITouchPhase::moved, point(e.motion.x, e.motion.y));
                        break;
                    case SDL_MOUSEBUTTONUP:
                        if (e.button.button == SDL_BUTTON_LEFT)
                            window.sendTouch(UITouchPhase::ended, point(e.button.x, e.button.y));
                        break;
                    case SDL_MOUSEWHEEL:
                        if ((SDL_GetModState() & KMOD_CTRL) && e.wheel.y != 0) {
                            auto pinch = host_.controller().pinchGesture;
                            if (!pinch) break;
                            if (!pinching) {
                                pinching = true;
                                pinchScale = 1.0;
                                pinch->simulate(UIGestureRecognizerState::began, 1.0);
                            }
                            pinchScale *= std::pow(1.1, e.wheel.y);
                            pinch->simulate(UIGestureRecognizerState::changed, pinchScale);
                            lastWheelNs = dispatch_time::nowNanoseconds();
                        }
                        break;
                    case SDL_WINDOWEVENT:
                        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                            window.resize({e.window.data1 / scale_, e.window.data2 / scale_});
                            last_.clear();
                        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                            last_.clear();
                        }
                        break;
                    default: break;
                    }
                } while (running && SDL_PollEvent(&e));
            }
            // A pinch ends when the wheel has rested for 0.3 s.
            if (pinching && dispatch_time::nowNanoseconds() - lastWheelNs > 300'000'000) {
                pinching = false;
                if (auto pinch = host_.controller().pinchGesture)
                    pinch->simulate(UIGestureRecognizerState::ended, pinchScale);
            }
            host_.runUntilIdle();
            if (!present()) return false;
        }
        return true;
    }

private:
    CGPoint point(int x, int y) const { return {x / scale_, y / scale_}; }

    // Keys of an alert on screen: Backspace edits its field, Return chooses its first default
    // action, Escape its cancel action. True when the key was taken.
    static bool alertKey(SDL_Keycode key) {
        auto alert = UIAlertController::visibleAlert();
        if (!alert) return false;
        if (key == SDLK_BACKSPACE) {
            if (auto field = UITextField::firstResponder()) field->deleteBackward();
            return true;
        }
        const auto wanted = key == SDLK_ESCAPE ? UIAlertAction::Style::cancel : UIAlertAction::Style::defaultStyle;
        if (key != SDLK_ESCAPE && key != SDLK_RETURN && key != SDLK_KP_ENTER) return false;
        for (const auto& action : alert->actions())
            if (action->style() == wanted && action->isEnabled) return alert->chooseAction(action);
        return key == SDLK_ESCAPE;
    }

    PluginWindowHost& host_;
    double scale_;
    SDL_Window* window_;
    std::vector<unsigned char> last_;
    int lastW_ = 0, lastH_ = 0;
};

}  // namespace

std::unique_ptr<WindowBackend> WindowBackend::open(PluginWindowHost& host, double scale) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    const CGRect b = host.window().bounds();
    SDL_Window* w = SDL_CreateWindow("QOV Dudurod Extension", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     static_cast<int>(std::ceil(b.width() * scale)),
                                     static_cast<int>(std::ceil(b.height() * scale)), SDL_WINDOW_RESIZABLE);
    if (!w) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    SDL_StartTextInput();
    // With a window on screen, the document picker may ask through the desktop's chooser.
    UIDocumentPickerViewController::setInteractiveChooserEnabled(true);
    return std::make_unique<SDLWindowBackend>(host, scale, w);
}

#else

std::unique_ptr<WindowBackend> WindowBackend::open(PluginWindowHost&, double) { return nullptr; }

#endif
