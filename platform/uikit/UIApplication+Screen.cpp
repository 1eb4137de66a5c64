#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/uikit/UIApplicationScreen.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/ViewRenderer.h"

namespace {

class SDLScreen final : public UIApplication::Screen {
public:
    SDLScreen(UIWindow& window, SDL_Window* sdl) : window_(window), sdl_(sdl) {}
    ~SDLScreen() override {
        SDL_DestroyWindow(sdl_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool pump() override {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT: return false;
            case SDL_KEYDOWN:
                if (e.key.keysym.sym == SDLK_ESCAPE) return false;
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_LEFT) window_.sendTouch(UITouchPhase::began, point(e.button.x, e.button.y));
                break;
            case SDL_MOUSEMOTION:
                if ((e.motion.state & SDL_BUTTON_LMASK) && window_.isTouching())
                    window_.sendTouch(UITouchPhase::moved, point(e.motion.x, e.motion.y));
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT) window_.sendTouch(UITouchPhase::ended, point(e.button.x, e.button.y));
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    window_.resize({double(e.window.data1), double(e.window.data2)});
                    last_.clear();
                } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                    last_.clear();
                }
                break;
            default: break;
            }
        }
        return present();
    }

    bool dumpFrame(const std::string& path, std::string* error) override {
        SDL_Surface* target = SDL_GetWindowSurface(sdl_);
        if (!target || lastW_ == 0) {
            if (error) *error = "nothing was shown yet";
            return false;
        }
        SDL_Surface* argb = SDL_ConvertSurfaceFormat(target, SDL_PIXELFORMAT_ARGB8888, 0);
        if (!argb) {
            if (error) *error = SDL_GetError();
            return false;
        }
        const int w = std::min(lastW_, argb->w), h = std::min(lastH_, argb->h);
        cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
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
        if (!ok && error) *error = "the file cannot be written";
        return ok;
    }

private:
    CGPoint point(int x, int y) const { return {double(x), double(y)}; }

    bool present() {
        RenderOptions options;
        options.background = 0x000000;
        auto image = ViewRenderer::render(window_, options);
        if (!image) return false;
        cairo_surface_t* s = image->surface();
        cairo_surface_flush(s);
        const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        // Unchanged pictures are not shown again.
        if (w == lastW_ && h == lastH_ && last_.size() == static_cast<std::size_t>(stride) * h &&
            std::equal(last_.begin(), last_.end(), data))
            return true;
        last_.assign(data, data + static_cast<std::size_t>(stride) * h);
        lastW_ = w;
        lastH_ = h;
        SDL_Surface* target = SDL_GetWindowSurface(sdl_);
        if (!target) return false;
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(last_.data(), w, h, 32, stride, SDL_PIXELFORMAT_ARGB8888);
        if (!source) return false;
        SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
        SDL_Rect dst{0, 0, w, h};
        const bool ok = SDL_BlitSurface(source, nullptr, target, &dst) == 0 && SDL_UpdateWindowSurface(sdl_) == 0;
        SDL_FreeSurface(source);
        return ok;
    }

    UIWindow& window_;
    SDL_Window* sdl_;
    std::vector<unsigned char> last_;
    int lastW_ = 0, lastH_ = 0;
};

}  // namespace

std::unique_ptr<UIApplication::Screen> UIApplication::Screen::open(UIWindow& window, const std::string& title) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) return nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    const CGRect b = window.bounds();
    SDL_Window* sdl = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       static_cast<int>(std::ceil(b.width())), static_cast<int>(std::ceil(b.height())),
                                       SDL_WINDOW_RESIZABLE);
    if (!sdl) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    auto screen = std::make_unique<SDLScreen>(window, sdl);
    return screen;
}
