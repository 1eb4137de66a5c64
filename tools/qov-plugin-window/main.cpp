// qov-plugin-window: hosts the real plug-in unit and its interface in a window.
//
//   qov-plugin-window [--size WxH] [--scale S] [--view-first]
//                     [--headless] [--script FILE] [--out FILE.png] [--dump FILE.png] [--help]
//
// With a display (and unless --headless), the interface opens in a window: the left button is
// a finger, a double click a double tap, holding still 0.5 s a long press, Ctrl + wheel a
// pinch, dragging a pan; resizing the window lays the interface out again; Escape closes the
// alert or screen in front (the preset browser, say) and, with none open, quits, as closing the
// window does. A --script runs first (in the window too);
// --dump writes the window's last presented frame when the program ends.
// Headless, the script runs and --out writes the final picture. --help writes the usage to
// standard output. Exit status 0 on success,
// 2 on bad arguments or script lines, 1 when the unit, the window or a picture fails.
// The window plays the plug-in's part: unless $QOV_BUNDLE_DIR names another bundle, it takes
// the extension bundle built beside it, so the factory presets and the help come from there
// and presets go to the plug-in's own Documents folder.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "interface/PluginWindowHost.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/DesktopWindow.h"
#include "platform/uikit/LibraryFailures.h"
#include "interface/PluginWindowScript.h"
#include "tools/qov-plugin-window/WindowBackend.h"

namespace {

// Memory that runs out in a library's own set-up, before main, ends the program with its line too.
[[gnu::used, gnu::section(".preinit_array")]] void (*const kEndWhenMemoryRunsOutFromTheStart)(int, char**, char**) =
    &library_failures::endWhenMemoryRunsOutFromTheStart;

constexpr const char* kUsage =
    "usage: qov-plugin-window [--size WxH] [--scale S] [--view-first] [--headless]\n"
    "                         [--script FILE] [--out FILE.png] [--dump FILE.png] [--help]\n"
    "\n"
    "Hosts the QOV Dudurod Extension unit and its interface in a window. The left button is a\n"
    "finger, a double click a double tap, holding still 0.5 s a long press (it shows the\n"
    "Contrast, Freeze and Presets buttons), Ctrl + wheel a pinch. Escape closes the alert or\n"
    "screen in front (the preset browser, say); with none open, Escape or closing the window\n"
    "quits.\n"
    "\n"
    "  --size WxH        the window's size in points (default 512x512)\n"
    "  --scale S         pixels per point (0.25 to 8, default 1)\n"
    "  --view-first      make the interface before the unit\n"
    "  --headless        no window: run the script and write --out\n"
    "  --script FILE     touches, gestures and pictures to run first, one command a line\n"
    "                    (a regular file of at most 1 MiB)\n"
    "  --out FILE.png    write the final picture (headless)\n"
    "  --dump FILE.png   write the window's last frame when the program ends\n"
    "  --help            show this text\n"
    "\n"
    "Exit status: 0 done, 1 the unit, the window or a picture failed, 2 bad options or script.\n";

// Longest script read: far more touches than a session needs.
constexpr std::size_t kMaxScriptBytes = 1 << 20;

// A bad argument: one line saying what is wrong and where the usage is; status 2.
int refuse(const std::string& what) {
    std::fprintf(stderr, "qov-plugin-window: %s\nTry 'qov-plugin-window --help' for more information.\n", what.c_str());
    return 2;
}

std::optional<double> parseDouble(std::string_view s) {
    double v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !(v > 0)) return std::nullopt;
    return v;
}

// The extension bundle the build puts beside this program, if it is there.
void useExtensionBundle() {
    if (const char* env = std::getenv("QOV_BUNDLE_DIR"); env && *env) return;
    std::error_code ec;
    const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return;
    const auto appex = exe.parent_path() / "QOV Dudurod" / "PlugIns" / "QOV Dudurod Extension.appex";
    if (std::filesystem::is_directory(appex / "Resources", ec)) Bundle::setMainBundlePath(appex.string());
}

}  // namespace

int main(int argc, char** argv) {
    DesktopWindow::prepareProcess();  // before any thread starts
    // Memory that runs out, and GLib's fatal errors, end the program with a line of its own.
    library_failures::endWhenMemoryRunsOut();
    library_failures::install();
    // A picture that meets the file-size limit (ulimit -f) fails with its reason, said in a line,
    // and leaves the earlier file whole, instead of the signal ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    useExtensionBundle();
    CGSize size{512, 512};
    double scale = 1.0;
    bool headless = false;
    auto order = PluginWindowHost::Order::unitFirst;
    std::string scriptPath, out, dump;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto next = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--headless") {
            headless = true;
        } else if (a == "--view-first") {
            order = PluginWindowHost::Order::viewFirst;
        } else if (a == "--size") {
            auto v = next();
            if (!v) return refuse("--size needs a value");
            const auto x = v->find('x');
            auto w = x == std::string_view::npos ? std::nullopt : parseDouble(v->substr(0, x));
            auto h = x == std::string_view::npos ? std::nullopt : parseDouble(v->substr(x + 1));
            if (!w || !h || *w > 8192 || *h > 8192)
                return refuse("bad size '" + std::string(*v) + "' (WxH, up to 8192 points each)");
            size = {*w, *h};
        } else if (a == "--scale") {
            auto v = next();
            if (!v) return refuse("--scale needs a value");
            auto s = parseDouble(*v);
            if (!s || *s < 0.25 || *s > 8) return refuse("bad scale '" + std::string(*v) + "' (0.25 to 8)");
            scale = *s;
        } else if (a == "--script" || a == "--out" || a == "--dump") {
            auto v = next();
            if (!v || v->empty()) return refuse(std::string(a) + " needs a file name");
            (a == "--script" ? scriptPath : a == "--out" ? out : dump) = std::string(*v);
        } else {
            return refuse("unknown option '" + std::string(a) + "'");
        }
    }
    std::string script;
    if (!scriptPath.empty()) {
        // A script is a regular file of a sane size: a named pipe, a device (/dev/zero) or a
        // folder is refused before anything is read, never waited on or read without end.
        auto bytes = FileManager::defaultManager()->readFile(scriptPath, FileReadOptions{kMaxScriptBytes});
        if (!bytes) return refuse("cannot read the script: " + bytes.error().localizedDescription);
        script.assign(bytes->begin(), bytes->end());
    }
    auto host = PluginWindowHost::open(size, order);
    if (!host) {
        std::fprintf(stderr, "qov-plugin-window: the audio unit could not be made: %s\n",
                     host.error().localizedDescription.c_str());
        return 1;
    }
    auto& h = **host;

    std::unique_ptr<WindowBackend> backend;
    if (!headless) {
        backend = WindowBackend::open(h, scale);
        if (!backend) std::fputs("qov-plugin-window: no display; running headless\n", stderr);
    }
    const auto result = runPluginWindowScript(h, script, scale);
    if (!result.ok) {
        std::fprintf(stderr, "qov-plugin-window: %s\n", result.error.c_str());
        return result.pictureFailed ? 1 : 2;  // a picture that failed is no bad script
    }
    if (backend) {
        // A scripted run presents its end state and returns; otherwise the window stays open.
        const bool ok = scriptPath.empty() ? backend->run() : backend->present();
        std::string why;
        if (!dump.empty() && !backend->dumpFrame(dump, &why)) {
            std::fprintf(stderr, "qov-plugin-window: cannot write %s: %s\n", dump.c_str(), why.c_str());
            return 1;
        }
        if (!ok) return 1;
    }
    if (!out.empty()) {
        std::string why;
        auto image = h.render(scale, &why);
        if (!image || !image->writePNG(out, &why)) {
            std::fprintf(stderr, "qov-plugin-window: cannot write %s: %s\n", out.c_str(), why.c_str());
            return 1;
        }
    }
    return 0;
}
