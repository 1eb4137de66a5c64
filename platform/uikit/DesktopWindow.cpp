#include "platform/uikit/DesktopWindow.h"

#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dispatch/DispatchTime.h"
#include "platform/uikit/LibraryFailures.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIDocumentPickerViewController.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIWindow.h"

namespace {

// How long the wheel rests before its pinch ends.
constexpr std::int64_t kPinchRestNs = 300'000'000;

// Keys of an alert on screen: Ctrl+A selects its field's text, Backspace edits the field,
// Return chooses its first enabled default action. The repeats of a held Return choose
// nothing: one press answers one alert, never the one that follows it before it is read.
// True when the key was taken.
bool alertKey(SDL_Keycode key, Uint16 modifiers, bool repeat) {
    auto alert = UIAlertController::visibleAlert();
    if (!alert) return false;
    if (key == SDLK_a && (modifiers & KMOD_CTRL)) {
        if (auto field = UITextField::firstResponder()) field->selectAll();
        return true;
    }
    if (key == SDLK_BACKSPACE) {
        if (auto field = UITextField::firstResponder()) field->deleteBackward();
        return true;
    }
    if (key != SDLK_RETURN && key != SDLK_KP_ENTER) return false;
    if (repeat) return true;
    if (auto action = alert->returnAction()) return alert->chooseAction(action);
    return false;
}

// The pinch recogniser of the view under `point` or of the nearest view above it that has one.
std::shared_ptr<UIPinchGestureRecognizer> pinchAt(UIWindow& window, CGPoint point) {
    for (std::shared_ptr<UIView> view = window.hitTestView(point); view; view = view->superview()) {
        for (const auto& recognizer : view->gestureRecognizers()) {
            if (auto pinch = std::dynamic_pointer_cast<UIPinchGestureRecognizer>(recognizer)) return pinch;
        }
    }
    return nullptr;
}

}  // namespace

void DesktopWindow::prepareProcess() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        struct stat st {};
        // D-Bus itself uses that socket only when it is this user's; another's (a runtime folder
        // kept through su or sudo) makes it start a bus all the same.
        if (::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid()) {
            return;
        }
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

std::unique_ptr<DesktopWindow> DesktopWindow::open(UIWindow& window, const Options& options) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) return nullptr;
    if (!(options.scale > 0.0) || !std::isfinite(options.scale)) return nullptr;
    // The picture is drawn by cairo and only copied to the window: SDL's plain framebuffer
    // (X11 shared memory) does that without OpenGL. A GL framebuffer without a GPU renders in
    // software on worker threads of its own, and where those cannot start (a process limit)
    // the window waits for them for ever. A user's own SDL_FRAMEBUFFER_ACCELERATION still wins.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    library_failures::watchDisplayConnection();
    const CGRect b = window.bounds();
    SDL_Window* sdl = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       static_cast<int>(std::ceil(b.width() * options.scale)),
                                       static_cast<int>(std::ceil(b.height() * options.scale)), SDL_WINDOW_RESIZABLE);
    if (!sdl) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    if (options.minimumSize && options.minimumSize->width > 0 && options.minimumSize->height > 0) {
        SDL_SetWindowMinimumSize(sdl, static_cast<int>(std::ceil(options.minimumSize->width * options.scale)),
                                 static_cast<int>(std::ceil(options.minimumSize->height * options.scale)));
    }
    SDL_StartTextInput();
    UIDocumentPickerViewController::setInteractiveChooserEnabled(true);
    return std::unique_ptr<DesktopWindow>(new DesktopWindow(window, options, sdl));
}

DesktopWindow::DesktopWindow(UIWindow& window, const Options& options, SDL_Window* sdl)
    : window_(window), options_(options), sdl_(sdl) {}

DesktopWindow::~DesktopWindow() {
    UIDocumentPickerViewController::setInteractiveChooserEnabled(false);
    SDL_StopTextInput();
    SDL_DestroyWindow(sdl_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool DesktopWindow::handleEvents(int waitMilliseconds) {
    SDL_Event e;
    bool have = waitMilliseconds > 0 ? SDL_WaitEventTimeout(&e, waitMilliseconds) != 0 : SDL_PollEvent(&e) != 0;
    for (; have; have = SDL_PollEvent(&e) != 0) {
        switch (e.type) {
        case SDL_QUIT: return false;
        case SDL_KEYDOWN:
            // Escape closes what is presented in front (an alert, the preset browser, the help
            // screen, the document picker); only with nothing presented does it close the window.
            // One press closes one thing: the repeats of a held key close nothing more, so they
            // never reach the window behind what the press closed.
            if (e.key.keysym.sym == SDLK_ESCAPE) {
                if (e.key.repeat == 0 && !window_.performEscape()) return false;
                break;
            }
            alertKey(e.key.keysym.sym, e.key.keysym.mod, e.key.repeat != 0);
            break;
        case SDL_TEXTINPUT:
            if (auto field = UITextField::firstResponder()) field->insertText(e.text.text);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) window_.sendTouch(UITouchPhase::began, point(e.button.x, e.button.y));
            break;
        case SDL_MOUSEMOTION:
            if ((e.motion.state & SDL_BUTTON_LMASK) && window_.isTouching()) {
                window_.sendTouch(UITouchPhase::moved, point(e.motion.x, e.motion.y));
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) window_.sendTouch(UITouchPhase::ended, point(e.button.x, e.button.y));
            break;
        case SDL_MOUSEWHEEL:
            if ((SDL_GetModState() & KMOD_CTRL) && e.wheel.y != 0) wheel(e.wheel.mouseX, e.wheel.mouseY, e.wheel.y);
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                window_.resize({e.window.data1 / options_.scale, e.window.data2 / options_.scale});
                last_.clear();
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                last_.clear();
            }
            break;
        default: break;
        }
    }
    endPinchAfterRest();
    return true;
}

void DesktopWindow::wheel(int x, int y, int steps) {
    if (!pinch_) {
        pinch_ = pinchAt(window_, point(x, y));
        if (!pinch_) return;
        pinchScale_ = 1.0;
        pinch_->simulate(UIGestureRecognizerState::began, 1.0);
    }
    pinchScale_ *= std::pow(1.1, steps);
    pinch_->simulate(UIGestureRecognizerState::changed, pinchScale_);
    lastWheelNs_ = dispatch_time::nowNanoseconds();
}

void DesktopWindow::endPinchAfterRest() {
    if (!pinch_ || dispatch_time::nowNanoseconds() - lastWheelNs_ <= kPinchRestNs) return;
    auto pinch = std::move(pinch_);
    pinch_.reset();
    pinch->simulate(UIGestureRecognizerState::ended, pinchScale_);
}

bool DesktopWindow::present() {
    window_.layoutPass();
    RenderOptions render;
    render.scale = options_.scale;
    render.background = options_.background;
    auto image = ViewRenderer::render(window_, render);
    if (!image) return false;
    cairo_surface_t* s = image->surface();
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(h);
    // Unchanged pictures are not shown again.
    if (w == lastW_ && h == lastH_ && last_.size() == bytes && std::equal(last_.begin(), last_.end(), data)) return true;
    last_.assign(data, data + bytes);
    lastW_ = w;
    lastH_ = h;
    SDL_Surface* target = SDL_GetWindowSurface(sdl_);
    if (!target) return false;
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(last_.data(), w, h, 32, stride, SDL_PIXELFORMAT_ARGB8888);
    if (!source) return false;
    // Whatever of the window the picture does not cover stays black.
    SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    SDL_Rect dst{0, 0, w, h};
    const bool ok = SDL_BlitSurface(source, nullptr, target, &dst) == 0 && SDL_UpdateWindowSurface(sdl_) == 0;
    SDL_FreeSurface(source);
    return ok;
}

bool DesktopWindow::dumpFrame(const std::string& path, std::string* error) {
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
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (const cairo_status_t status = cairo_surface_status(out); status != CAIRO_STATUS_SUCCESS) {
        // No pixels to copy into (memory that ran out): the file stays as it was.
        cairo_surface_destroy(out);
        SDL_FreeSurface(argb);
        if (error) *error = std::string("the frame could not be read back: ") + cairo_status_to_string(status);
        return false;
    }
    cairo_surface_flush(out);
    unsigned char* dst = cairo_image_surface_get_data(out);
    const int dstStride = cairo_image_surface_get_stride(out);
    SDL_LockSurface(argb);
    for (int y = 0; y < h; ++y) {
        std::memcpy(dst + static_cast<std::size_t>(y) * dstStride,
                    static_cast<unsigned char*>(argb->pixels) + static_cast<std::size_t>(y) * argb->pitch,
                    static_cast<std::size_t>(w) * 4);
    }
    SDL_UnlockSurface(argb);
    SDL_FreeSurface(argb);
    cairo_surface_mark_dirty(out);
    return RenderedImage(out).writePNG(path, error);
}
