// qov-plugin-window: hosts the real plug-in unit and its interface in a window.
//
//   qov-plugin-window [--size WxH] [--scale S] [--view-first]
//                     [--headless] [--script FILE] [--out FILE.png] [--dump FILE.png]
//
// With a display (and unless --headless), the interface opens in a window: the left button is
// a finger, a double click a double tap, holding still 0.5 s a long press, Ctrl + wheel a
// pinch, dragging a pan; resizing the window lays the interface out again; Escape or closing
// the window quits. A --script runs first (in the window too);
// --dump writes the window's last presented frame when the program ends.
// Headless, the script runs and --out writes the final picture. Exit status 0 on success,
// 2 on bad arguments or script lines, 1 when the unit, the window or a picture fails.
// The window plays the plug-in's part: unless $QOV_BUNDLE_DIR names another bundle, it takes
// the extension bundle built beside it, so the factory presets and the help come from there
// and presets go to the plug-in's own Documents folder.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "interface/PluginWindowHost.h"
#include "platform/foundation/Bundle.h"
#include "interface/PluginWindowScript.h"
#include "tools/qov-plugin-window/WindowBackend.h"

namespace {

void usage() {
    std::fputs(
        "usage: qov-plugin-window [--size WxH] [--scale S] [--view-first] [--headless]\n"
        "                         [--script FILE] [--out FILE.png] [--dump FILE.png]\n",
        stderr);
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
        if (a == "--headless") {
            headless = true;
        } else if (a == "--view-first") {
            order = PluginWindowHost::Order::viewFirst;
        } else if (a == "--size") {
            auto v = next();
            const auto x = v ? v->find('x') : std::string_view::npos;
            if (x == std::string_view::npos) return usage(), 2;
            auto w = parseDouble(v->substr(0, x)), h = parseDouble(v->substr(x + 1));
            if (!w || !h || *w > 8192 || *h > 8192) return usage(), 2;
            size = {*w, *h};
        } else if (a == "--scale") {
            auto v = next();
            auto s = v ? parseDouble(*v) : std::nullopt;
            if (!s || *s < 0.25 || *s > 8) return usage(), 2;
            scale = *s;
        } else if (a == "--script" || a == "--out" || a == "--dump") {
            auto v = next();
            if (!v || v->empty()) return usage(), 2;
            (a == "--script" ? scriptPath : a == "--out" ? out : dump) = std::string(*v);
        } else {
            usage();
            return 2;
        }
    }
    std::string script;
    if (!scriptPath.empty()) {
        std::ifstream in(scriptPath);
        if (!in) {
            std::fprintf(stderr, "qov-plugin-window: cannot read %s\n", scriptPath.c_str());
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        script = text.str();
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
        return 2;
    }
    if (backend) {
        // A scripted run presents its end state and returns; otherwise the window stays open.
        const bool ok = scriptPath.empty() ? backend->run() : backend->present();
        if (!dump.empty() && !backend->dumpFrame(dump)) {
            std::fprintf(stderr, "qov-plugin-window: cannot write %s\n", dump.c_str());
            return 1;
        }
        if (!ok) return 1;
    }
    if (!out.empty()) {
        auto image = h.render(scale);
        std::string why;
        if (!image || !image->writePNG(out, &why)) {
            std::fprintf(stderr, "qov-plugin-window: cannot write %s: %s\n", out.c_str(), why.c_str());
            return 1;
        }
    }
    return 0;
}
