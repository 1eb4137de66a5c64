// qov-render-panel: renders the plug-in's parameter panel into a PNG file, headless.
//
//   qov-render-panel --out panel.png [--size 512x512] [--scale 1] [--rows N]
//                    [--value ADDRESS=VALUE]... [--touched INDEX] [--touched-midi INDEX]
//                    [--offset 0..1] [--scrollbar-dragged]
//
// Without --rows it shows the unit's own parameter tree with its default values; --rows N
// shows a made-up tree of N rows instead. --touched and --touched-midi draw a row as under a
// finger on its slider or on its MIDI field, --scrollbar-dragged the scroll bar under a finger.
// --help writes the usage to standard output. Exit status 0 on success, 2 on bad arguments (a
// --value for an address the tree does not hold among them: no picture is written), 1 when the
// picture cannot be made or written.
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "interface/PanelPreview.h"
#include "platform/audiotoolbox/AUParameters.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/LibraryFailures.h"

namespace {

// Memory that runs out in a library's own set-up, before main, ends the program with its line too.
[[gnu::used, gnu::section(".preinit_array")]] void (*const kEndWhenMemoryRunsOutFromTheStart)(int, char**, char**) =
    &library_failures::endWhenMemoryRunsOutFromTheStart;

constexpr const char* kUsage =
    "usage: qov-render-panel --out FILE.png [--size WxH] [--scale S] [--rows N]\n"
    "                        [--value ADDRESS=VALUE]... [--touched INDEX] [--touched-midi INDEX]\n"
    "                        [--offset 0..1] [--scrollbar-dragged] [--help]\n"
    "\n"
    "Renders the QOV Dudurod Extension's parameter panel into a PNG file, without a window.\n"
    "\n"
    "  --out FILE.png          where the picture goes\n"
    "  --size WxH              the panel's size in points (default 512x512)\n"
    "  --scale S               pixels per point (0.25 to 8, default 1)\n"
    "  --rows N                a made-up tree of N rows instead of the unit's parameters\n"
    "  --value ADDRESS=VALUE   set a parameter first (repeatable)\n"
    "  --touched INDEX         draw row INDEX as under a finger on its slider\n"
    "  --touched-midi INDEX    draw row INDEX as under a finger on its MIDI field\n"
    "  --offset 0..1           the scroll position\n"
    "  --scrollbar-dragged     draw the scroll bar under a finger\n"
    "  --help                  show this text\n"
    "\n"
    "Exit status: 0 done, 1 the picture could not be made or written, 2 bad arguments.\n";

void pointToHelp() { std::fputs("Try 'qov-render-panel --help' for more information.\n", stderr); }

template <class T>
std::optional<T> parseNumber(std::string_view s) {
    T v{};
    const auto* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v);
    if (ec != std::errc() || p != end) return std::nullopt;
    return v;
}

std::optional<float> parseFloat(std::string_view s) {
    // from_chars does not take these spellings; hostile values are part of what can be shown.
    if (s == "nan" || s == "NaN") return std::nanf("");
    if (s == "inf" || s == "+inf") return INFINITY;
    if (s == "-inf") return -INFINITY;
    return parseNumber<float>(s);
}

// Ascending numbers with their runs written as ranges ("0 to 13, 10003 to 10013"); "none"
// for no number.
template <class N>
std::string indexRanges(std::vector<N> numbers) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::string text;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += j == i ? fmt::format("{}", numbers[i]) : fmt::format("{} to {}", numbers[i], numbers[j]);
        i = j + 1;
    }
    return text.empty() ? "none" : text;
}

// The tree's parameter addresses.
std::string addressRanges(const AUParameterTree& tree) {
    std::vector<AUParameterAddress> addresses;
    for (const auto& p : tree.allParameters()) addresses.push_back(p->address());
    return indexRanges(std::move(addresses));
}

}  // namespace

int main(int argc, char** argv) {
    // Memory that runs out, and GLib's fatal errors, end the program with a line of its own.
    library_failures::endWhenMemoryRunsOut();
    library_failures::install();
    // A picture that meets the file-size limit (ulimit -f) fails with its reason, said in a line,
    // and leaves the earlier file whole, instead of the signal ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    std::string out;
    CGSize size{512, 512};
    double scale = 1.0;
    std::optional<int> rows;
    std::vector<std::pair<std::int64_t, float>> values;
    std::optional<std::size_t> touched;
    bool touchedMidi = false;
    double offset = 0.0;
    bool scrollbarDragged = false;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto next = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        std::optional<std::string_view> v;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--out" && (v = next())) {
            out = std::string(*v);
        } else if (arg == "--size" && (v = next())) {
            const auto x = v->find('x');
            const auto w = x == std::string_view::npos ? std::nullopt : parseNumber<double>(v->substr(0, x));
            const auto h = x == std::string_view::npos ? std::nullopt : parseNumber<double>(v->substr(x + 1));
            if (!w || !h || !(*w >= 1 && *w <= 8192) || !(*h >= 1 && *h <= 8192)) {
                fmt::print(stderr, "qov-render-panel: bad size '{}' (WxH, 1 to 8192 points each)\n", *v);
                pointToHelp();
                return 2;
            }
            size = {*w, *h};
        } else if (arg == "--scale" && (v = next())) {
            const auto s = parseNumber<double>(*v);
            if (!s || !(*s >= 0.25 && *s <= 8)) {
                fmt::print(stderr, "qov-render-panel: bad scale '{}' (0.25 to 8)\n", *v);
                pointToHelp();
                return 2;
            }
            scale = *s;
        } else if (arg == "--rows" && (v = next())) {
            const auto n = parseNumber<int>(*v);
            if (!n || *n < 0 || *n > 1000) {
                fmt::print(stderr, "qov-render-panel: bad row count '{}' (0 to 1000)\n", *v);
                pointToHelp();
                return 2;
            }
            rows = *n;
        } else if (arg == "--value" && (v = next())) {
            const auto eq = v->find('=');
            const auto a = eq == std::string_view::npos ? std::nullopt : parseNumber<std::int64_t>(v->substr(0, eq));
            const auto f = eq == std::string_view::npos ? std::nullopt : parseFloat(v->substr(eq + 1));
            if (!a || !f) {
                fmt::print(stderr, "qov-render-panel: bad value '{}' (ADDRESS=VALUE)\n", *v);
                pointToHelp();
                return 2;
            }
            values.emplace_back(*a, *f);
        } else if ((arg == "--touched" || arg == "--touched-midi") && (v = next())) {
            const auto n = parseNumber<std::size_t>(*v);
            if (!n) {
                fmt::print(stderr, "qov-render-panel: bad row index '{}'\n", *v);
                pointToHelp();
                return 2;
            }
            touched = *n;
            touchedMidi = arg == "--touched-midi";
        } else if (arg == "--scrollbar-dragged") {
            scrollbarDragged = true;
        } else if (arg == "--offset" && (v = next())) {
            const auto o = parseNumber<double>(*v);
            if (!o || !(*o >= 0 && *o <= 1)) {
                fmt::print(stderr, "qov-render-panel: bad scroll offset '{}' (0 to 1)\n", *v);
                pointToHelp();
                return 2;
            }
            offset = *o;
        } else {
            fmt::print(stderr, "qov-render-panel: unknown or incomplete argument '{}'\n", arg);
            pointToHelp();
            return 2;
        }
    }
    if (out.empty()) {
        std::fputs("qov-render-panel: --out FILE.png is needed\n", stderr);
        pointToHelp();
        return 2;
    }

    auto preview = rows ? PanelPreview::withMadeUpParameters(*rows) : PanelPreview::withUnitParameters();
    // A value for an address the tree does not hold would change nothing in the picture: the
    // call is refused before anything is drawn or written.
    for (const auto& [address, value] : values) {
        if (address >= 0 && preview->tree() &&
            preview->tree()->parameterWithAddress(static_cast<AUParameterAddress>(address)))
            continue;
        fmt::print(stderr, "qov-render-panel: no parameter has the address {} (this panel's addresses: {})\n",
                   address, addressRanges(*preview->tree()));
        pointToHelp();
        return 2;
    }
    // Likewise a touched row the panel does not have, or a MIDI field on a row without one.
    if (touched) {
        const auto list = preview->source()->getParameters();
        std::vector<std::size_t> rowIndexes, midiIndexes;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i] || list[i]->address() >= 10000) continue;
            rowIndexes.push_back(i);
            if (preview->tree()->parameterWithAddress(list[i]->address() + 10000)) midiIndexes.push_back(i);
        }
        const auto& valid = touchedMidi ? midiIndexes : rowIndexes;
        if (std::find(valid.begin(), valid.end(), *touched) == valid.end()) {
            fmt::print(stderr, "qov-render-panel: {} (rows{}: {})\n",
                       touchedMidi && std::find(rowIndexes.begin(), rowIndexes.end(), *touched) != rowIndexes.end()
                           ? fmt::format("row {} has no MIDI field", *touched)
                           : fmt::format("the panel has no row {}", *touched),
                       touchedMidi ? " with a MIDI field" : "", indexRanges(valid));
            pointToHelp();
            return 2;
        }
    }
    preview->setSize(size);
    for (const auto& [address, value] : values) preview->setValue(address, value);
    preview->setTouchedRow(touched, touchedMidi);
    preview->setScrollPosition(offset);
    preview->setScrollbarDragged(scrollbarDragged);
    std::string why;
    auto image = preview->render(scale, &why);
    // Lines the panel posted to the main queue are printed before the program ends.
    RunLoop::main().runUntilIdle();
    if (!image) {
        fmt::print(stderr, "qov-render-panel: the picture could not be made: {}\n", why);
        return 1;
    }
    std::string error;
    if (!image->writePNG(out, &error)) {
        fmt::print(stderr, "qov-render-panel: cannot write '{}': {}\n", out, error);
        return 1;
    }
    fmt::print("{} ({}x{} pixels)\n", out, image->width(), image->height());
    return 0;
}
