// The desktop window: the desktop's mouse, wheel, keys and window events as the views expect
// them, and its frame read back. ctest runs these on a virtual display (xvfb-run, with
// QOV_DESKTOP_WINDOW_TESTS=1); elsewhere they are skipped, so a developer's own display is
// never used and the leak checker never sees the display libraries' lasting allocations.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/uikit/DesktopWindow.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "support/TempFolder.h"
#include "support/TouchLoggingView.h"

using testing_support::LoggingView;

namespace {

bool onTheVirtualDisplay() {
    const char* wanted = std::getenv("QOV_DESKTOP_WINDOW_TESTS");
    const char* x = std::getenv("DISPLAY");
    return wanted && std::string(wanted) == "1" && x && *x;
}

struct Scene final : UIViewController {};

// A window of 200 x 150 points shown at 2 pixels a point: "panel" covers the left 150 points,
// "knob" sits in it at (100, 50) sized 50 x 50.
struct DesktopWindowTest : ::testing::Test {
    void SetUp() override {
        if (!onTheVirtualDisplay()) GTEST_SKIP() << "runs on the virtual display only (DesktopWindow.UnderAVirtualDisplay)";
        window = UIWindow::make(CGRect(0, 0, 200, 150));
        window->setRootViewController(scene);
        panel = std::make_shared<LoggingView>("panel", CGRect(0, 0, 150, 150), log);
        knob = std::make_shared<LoggingView>("knob", CGRect(100, 50, 50, 50), log);
        panel->backgroundColor = UIColor::white();
        scene->view()->addSubview(panel);
        panel->addSubview(knob);
        DesktopWindow::Options options;
        options.title = "desktop window test";
        options.scale = 2.0;
        options.background = 0x000000;
        DesktopWindow::prepareProcess();
        desktop = DesktopWindow::open(*window, options);
        ASSERT_NE(desktop, nullptr);
        ASSERT_TRUE(desktop->handleEvents(0));  // the window's own start-up events
        log.clear();
    }
    void TearDown() override {
        if (scene->presentedViewController()) scene->dismiss(false);
        desktop.reset();
        RunLoop::main().runUntilIdle();
    }

    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    static void mouseButton(Uint32 type, int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
        SDL_Event e{};
        e.type = type;
        e.button.button = button;
        e.button.x = x;
        e.button.y = y;
        push(e);
    }
    static void mouseMotion(int x, int y, Uint32 buttons) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        e.motion.state = buttons;
        push(e);
    }
    static void wheel(int x, int y, int steps) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = steps;
        e.wheel.mouseX = x;
        e.wheel.mouseY = y;
        push(e);
    }
    static void key(SDL_Keycode sym, Uint16 modifiers = KMOD_NONE) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = modifiers;
        push(e);
    }
    // A key held down: the desktop repeats its press (`repeat` set) until it is let go.
    static void heldKey(SDL_Keycode sym, int repeats) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        for (int i = 0; i <= repeats; ++i) {
            e.key.repeat = i > 0;
            push(e);
        }
    }
    static void text(const char* typed) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::strncpy(e.text.text, typed, sizeof e.text.text - 1);
        push(e);
    }

    std::shared_ptr<UIAlertController> nameAlert(std::vector<std::string>& handled) {
        auto alert = UIAlertController::make("File name", "Please type:", UIAlertControllerStyle::alert);
        alert->addTextField();
        alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle,
                                             [&handled, a = std::weak_ptr(alert)](UIAlertAction&) {
                                                 handled.push_back("OK " + a.lock()->textFields()[0]->text.value_or(""));
                                             }));
        alert->addAction(UIAlertAction::make("Cancel", UIAlertAction::Style::cancel,
                                             [&handled](UIAlertAction&) { handled.push_back("Cancel"); }));
        return alert;
    }

    std::shared_ptr<Scene> scene = std::make_shared<Scene>();
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<LoggingView> panel, knob;
    std::unique_ptr<DesktopWindow> desktop;
    std::vector<std::string> log;
};

TEST_F(DesktopWindowTest, TheLeftButtonIsAFingerAtTheWindowsScale) {
    mouseMotion(20, 20, 0);                           // no button held: nothing
    mouseButton(SDL_MOUSEBUTTONDOWN, 10, 10, SDL_BUTTON_RIGHT);  // other buttons: nothing
    mouseButton(SDL_MOUSEBUTTONDOWN, 250, 150);       // (125, 75) points: on the knob
    mouseMotion(260, 160, SDL_BUTTON_LMASK);
    mouseButton(SDL_MOUSEBUTTONUP, 262, 164);
    EXPECT_TRUE(desktop->handleEvents(0));
    EXPECT_EQ(log, (std::vector<std::string>{"knob began", "knob moved", "knob ended"}));
    EXPECT_DOUBLE_EQ(knob->last.x, 31.0);
    EXPECT_DOUBLE_EQ(knob->last.y, 32.0);
}

TEST_F(DesktopWindowTest, TypingAndKeysReachTheAlertOnScreenAndEscapeClosesOnlyWithoutOne) {
    std::vector<std::string> handled;
    scene->present(nameAlert(handled), false);
    ASSERT_EQ(UITextField::firstResponder(), UIAlertController::visibleAlert()->textFields()[0]);
    text("Warm Pax");
    key(SDLK_BACKSPACE);
    text("d!");
    key(SDLK_RETURN);
    EXPECT_TRUE(desktop->handleEvents(0));
    EXPECT_EQ(handled, (std::vector<std::string>{"OK Warm Pad!"}));
    EXPECT_EQ(UIAlertController::visibleAlert(), nullptr);

    // Escape cancels an alert and leaves the window open; with none on screen it closes.
    scene->present(nameAlert(handled), false);
    key(SDLK_ESCAPE);
    EXPECT_TRUE(desktop->handleEvents(0));
    EXPECT_EQ(handled.back(), "Cancel");
    key(SDLK_ESCAPE);
    EXPECT_FALSE(desktop->handleEvents(0));
}

// A proposed name is selected when the alert opens, so typing replaces it; Ctrl+A selects
// what was typed so far, and the next typing replaces that too.
TEST_F(DesktopWindowTest, TypingReplacesAProposedNameAndCtrlASelectsAll) {
    std::vector<std::string> handled;
    auto alert = nameAlert(handled);
    alert->textFields()[0]->text = "New Preset";
    scene->present(alert, false);
    text("My Jet");
    key(SDLK_RETURN);
    EXPECT_TRUE(desktop->handleEvents(0));
    EXPECT_EQ(handled, (std::vector<std::string>{"OK My Jet"}));

    alert = nameAlert(handled);
    alert->textFields()[0]->text = "New Preset";
    scene->present(alert, false);
    text("Jet");
    key(SDLK_a, KMOD_LCTRL);
    text("Warm Pad");
    key(SDLK_RETURN);
    EXPECT_TRUE(desktop->handleEvents(0));
    EXPECT_EQ(handled.back(), "OK Warm Pad");
}

// An alert that only tells something (its one action is OK) is closed by Escape, as by OK;
// the window stays open.
TEST_F(DesktopWindowTest, EscapeClosesAnAlertWhoseOnlyActionIsOK) {
    bool confirmed = false;
    auto alert = UIAlertController::make("The recording stopped", "No space left on device.",
                                         UIAlertControllerStyle::alert);
    alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle,
                                         [&confirmed](UIAlertAction&) { confirmed = true; }));
    scene->present(alert, false);
    key(SDLK_ESCAPE);
    EXPECT_TRUE(desktop->handleEvents(0)) << "Escape closed the alert, not the window";
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(UIAlertController::visibleAlert(), nullptr);
}

// A screen presented over the window's content (the preset browser, the help screen) is
// closed by Escape as by its own close button; the window stays open. Only the next Escape,
// with nothing presented, closes the window.
TEST_F(DesktopWindowTest, EscapeClosesAPresentedScreenBeforeTheWindow) {
    struct Closing final : UIViewController {
        int asked = 0;
        bool accessibilityPerformEscape() override {
            ++asked;
            dismiss(false);
            return true;
        }
    };
    auto screen = std::make_shared<Closing>();
    scene->present(screen, false);
    key(SDLK_ESCAPE);
    EXPECT_TRUE(desktop->handleEvents(0)) << "Escape closed the screen, not the window";
    EXPECT_EQ(screen->asked, 1);
    EXPECT_EQ(scene->presentedViewController(), nullptr);
    key(SDLK_ESCAPE);
    EXPECT_FALSE(desktop->handleEvents(0));
}

// Escape held down a little too long repeats its press; each press closes one thing, so the
// repeats must not go on to close what lies behind (the screen under an alert, then the whole
// window, which loses the sound dialled in). Only a new press does.
TEST_F(DesktopWindowTest, EscapeHeldDownClosesOnlyWhatIsInFront) {
    struct Closing final : UIViewController {
        bool accessibilityPerformEscape() override {
            dismiss(false);
            return true;
        }
    };
    std::vector<std::string> handled;
    auto screen = std::make_shared<Closing>();
    scene->present(screen, false);
    screen->present(nameAlert(handled), false);
    heldKey(SDLK_ESCAPE, 5);
    EXPECT_TRUE(desktop->handleEvents(0)) << "the repeats of Escape closed the window";
    EXPECT_EQ(handled, std::vector<std::string>{"Cancel"});
    EXPECT_EQ(scene->presentedViewController(), screen) << "only the alert in front closed";

    heldKey(SDLK_ESCAPE, 5);
    EXPECT_TRUE(desktop->handleEvents(0));
    EXPECT_EQ(scene->presentedViewController(), nullptr);

    heldKey(SDLK_ESCAPE, 5);
    EXPECT_FALSE(desktop->handleEvents(0)) << "a new press on the main screen closes the window";
}

// Return held down answers the alert in front once; its repeats must not answer the alert
// that the answer brings up (a confirmation, a failure's reason) before it is read.
TEST_F(DesktopWindowTest, ReturnHeldDownAnswersOnlyTheAlertInFront) {
    std::vector<std::string> handled;
    auto first = UIAlertController::make("Saved", "Done.", UIAlertControllerStyle::alert);
    first->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle, [&](UIAlertAction&) {
        handled.push_back("OK");
        scene->present(nameAlert(handled), false);  // what the answer brings up
    }));
    scene->present(first, false);
    heldKey(SDLK_RETURN, 5);
    EXPECT_TRUE(desktop->handleEvents(0));
    EXPECT_EQ(handled, std::vector<std::string>{"OK"});
    EXPECT_NE(UIAlertController::visibleAlert(), nullptr) << "the repeats answered the next alert";
    heldKey(SDLK_RETURN, 0);
    EXPECT_TRUE(desktop->handleEvents(0));
    EXPECT_EQ(handled, (std::vector<std::string>{"OK", "OK "})) << "a new press answers it";
}

TEST_F(DesktopWindowTest, CtrlWheelPinchesTheNearestViewWithAPinchUnderThePointer) {
    std::vector<std::string> states;
    auto pinch = UIPinchGestureRecognizer::make();
    pinch->addTarget([&](UIGestureRecognizer& g) {
        const auto& p = static_cast<UIPinchGestureRecognizer&>(g);
        states.push_back(std::to_string(static_cast<int>(g.state())) + " " + std::to_string(p.scale).substr(0, 5));
    });
    panel->addGestureRecognizer(pinch);
    const auto began = std::to_string(static_cast<int>(UIGestureRecognizerState::began));
    const auto changed = std::to_string(static_cast<int>(UIGestureRecognizerState::changed));
    const auto ended = std::to_string(static_cast<int>(UIGestureRecognizerState::ended));

    wheel(250, 150, 2);  // over the knob without Ctrl: no pinch
    EXPECT_TRUE(desktop->handleEvents(0));
    SDL_SetModState(KMOD_LCTRL);
    wheel(350, 150, 1);  // right of the panel: no view with a pinch there
    EXPECT_TRUE(desktop->handleEvents(0));
    EXPECT_TRUE(states.empty());
    wheel(250, 150, 2);  // over the knob: the panel's pinch
    wheel(250, 150, -1);
    EXPECT_TRUE(desktop->handleEvents(0));
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(states, (std::vector<std::string>{began + " 1.000", changed + " 1.210", changed + " 1.100"}));

    // The pinch ends once the wheel has rested.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_TRUE(desktop->handleEvents(0));
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states.back(), ended + " 1.100");
}

TEST_F(DesktopWindowTest, ResizeCloseAndTheFrameReadBack) {
    testing_support::TempFolder folder;
    std::string why;
    EXPECT_FALSE(desktop->dumpFrame(folder / "early.png", &why));
    EXPECT_EQ(why, "nothing was shown yet");

    ASSERT_TRUE(desktop->present());
    ASSERT_TRUE(desktop->dumpFrame(folder / "frame.png", &why)) << why;
    cairo_surface_t* png = cairo_image_surface_create_from_png((folder / "frame.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 400);  // 200 points at 2 pixels a point
    EXPECT_EQ(cairo_image_surface_get_height(png), 300);
    // The white panel on the left, the black background on the right.
    const auto* row = cairo_image_surface_get_data(png) + 150 * cairo_image_surface_get_stride(png);
    const auto at = [&](int x) { return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF; };
    EXPECT_EQ(at(20), 0xFFFFFFu);
    EXPECT_EQ(at(380), 0x000000u);
    cairo_surface_destroy(png);

    // The frame goes only to the file named: a link planted under its name is not followed
    // and the file it points at stays as it was.
    folder.write("mine", "my own file");
    std::filesystem::create_symlink(folder / "mine", folder / "linked.png");
    EXPECT_FALSE(desktop->dumpFrame(folder / "linked.png", &why));
    EXPECT_EQ(why, "it is a symbolic link, not a regular file; give the name of a new file or of an existing regular file.");
    EXPECT_EQ(folder.read("mine"), "my own file");

    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.data1 = 500;
    e.window.data2 = 400;
    push(e);
    EXPECT_TRUE(desktop->handleEvents(0));
    EXPECT_DOUBLE_EQ(window->bounds().width(), 250.0);
    EXPECT_DOUBLE_EQ(window->bounds().height(), 200.0);

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
    EXPECT_FALSE(desktop->handleEvents(0));
}

// A smallest size in points becomes the window manager's minimum-size hint in pixels of the
// window's scale; without one there is no hint.
TEST_F(DesktopWindowTest, TheSmallestSizeIsAHintInPixels) {
    auto windowTitled = [](const char* title) -> SDL_Window* {
        for (Uint32 id = 1; id < 64; ++id)
            if (SDL_Window* w = SDL_GetWindowFromID(id); w && std::string(SDL_GetWindowTitle(w)) == title) return w;
        return nullptr;
    };
    SDL_Window* plain = windowTitled("desktop window test");
    ASSERT_NE(plain, nullptr);
    int w = -1, h = -1;
    SDL_GetWindowMinimumSize(plain, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    auto other = UIWindow::make(CGRect(0, 0, 400, 300));
    other->setRootViewController(std::make_shared<Scene>());
    DesktopWindow::Options options;
    options.title = "smallest size";
    options.scale = 2.0;
    options.minimumSize = CGSize{320, 240};
    auto hinted = DesktopWindow::open(*other, options);
    ASSERT_NE(hinted, nullptr);
    SDL_Window* sdl = windowTitled("smallest size");
    ASSERT_NE(sdl, nullptr);
    SDL_GetWindowMinimumSize(sdl, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
}

// Where no session bus can be reached, the window's libraries are given an address that refuses
// at once instead of forking the program to start a bus; an address the user set or a bus that is
// there is left alone. (No display needed: this is the environment the window starts from.)
TEST(DesktopWindowProcess, DisablesTheSessionBusOnlyWhereNoneCanBeReached) {
    testing_support::TempFolder temp;
    std::filesystem::create_directories(temp / "with-bus");
    std::filesystem::create_directories(temp / "file-bus");
    std::filesystem::create_directories(temp / "empty");
    std::filesystem::create_directories(temp / "others-bus");
    for (const char* folder : {"with-bus", "others-bus"}) {
        // A listening socket named "bus", as the user's session manager leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (std::filesystem::path(temp / folder) / "bus").string();
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    std::ofstream(temp / "file-bus/bus") << "not a socket";
    // Another user's bus (a runtime folder kept through su or sudo): D-Bus would not use it.
    const bool root = ::geteuid() == 0;
    if (root) ASSERT_EQ(::lchown((temp / "others-bus/bus").c_str(), 65534, 65534), 0);
    struct Case {
        const char* name;
        const char* address;  // DBUS_SESSION_BUS_ADDRESS before; null: unset
        std::string runtime;  // XDG_RUNTIME_DIR; empty: unset
        const char* expected; // afterwards; null: unset
    };
    std::vector<Case> cases = {
        {"the user's address", "unix:path=/run/user/1000/bus", {}, "unix:path=/run/user/1000/bus"},
        {"a bus in the runtime folder", nullptr, temp / "with-bus", nullptr},
        {"no runtime folder", nullptr, {}, "disabled:"},
        {"an empty runtime folder", nullptr, temp / "empty", "disabled:"},
        {"a file that is not a socket", nullptr, temp / "file-bus", "disabled:"},
        {"an empty address", "", temp / "empty", "disabled:"},
    };
    if (root) cases.push_back({"another user's bus", nullptr, temp / "others-bus", "disabled:"});
    const std::string keptAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    const std::string keptRuntime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.address) ::setenv("DBUS_SESSION_BUS_ADDRESS", c.address, 1);
        else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!c.runtime.empty()) ::setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        DesktopWindow::prepareProcess();
        const char* after = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.expected) {
            ASSERT_NE(after, nullptr);
            EXPECT_STREQ(after, c.expected);
        } else {
            EXPECT_EQ(after, nullptr) << after;
        }
    }
    if (keptAddress.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else ::setenv("DBUS_SESSION_BUS_ADDRESS", keptAddress.c_str(), 1);
    if (keptRuntime.empty()) ::unsetenv("XDG_RUNTIME_DIR");
    else ::setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
}

}  // namespace
