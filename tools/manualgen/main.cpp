// qov-manualgen: turns the manual's text source (resources/manual/manual.txt) into the two help
// files the deliverables carry: "manual.pdf" (A4 pages, text set with pango on a cairo PDF
// surface, with the project's pinned fonts) and "help.html". Runs at build time.
//
// Source lines: "# " title, "@ " subtitle, "## " section, "### " subsection, "- " list item,
// "Term :: text" a definition, "% " a comment; blank lines end paragraphs.
//
// Usage: qov-manualgen SOURCE PDF HTML [PAGES.txt]
// PAGES.txt, when named, gets one line per page of the PDF: "page N: L lines" (the lines of
// text set on it, the footer not counted), followed by ", a heading alone at the foot" when the
// page ends with a heading or a definition's term whose text starts on the next page; for
// checking the page breaks.
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/uikit/UIFont.h"

namespace {

enum class BlockKind { title, subtitle, section, subsection, paragraph, item, definition };

struct Block {
    BlockKind kind;
    std::string text;
    std::string term;  // definitions only
};

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    const auto b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

std::vector<Block> parse(std::istream& in) {
    std::vector<Block> blocks;
    std::string paragraph;
    auto flush = [&] {
        if (!paragraph.empty()) blocks.push_back({BlockKind::paragraph, paragraph, {}});
        paragraph.clear();
    };
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string line = trim(raw);
        if (line.empty()) {
            flush();
            continue;
        }
        if (line.rfind("% ", 0) == 0 || line == "%") continue;
        auto starts = [&](const char* p) { return line.rfind(p, 0) == 0; };
        if (starts("### ")) {
            flush();
            blocks.push_back({BlockKind::subsection, line.substr(4), {}});
        } else if (starts("## ")) {
            flush();
            blocks.push_back({BlockKind::section, line.substr(3), {}});
        } else if (starts("# ")) {
            flush();
            blocks.push_back({BlockKind::title, line.substr(2), {}});
        } else if (starts("@ ")) {
            flush();
            blocks.push_back({BlockKind::subtitle, line.substr(2), {}});
        } else if (starts("- ")) {
            flush();
            blocks.push_back({BlockKind::item, line.substr(2), {}});
        } else if (const auto sep = line.find(" :: "); sep != std::string::npos && paragraph.empty()) {
            blocks.push_back({BlockKind::definition, trim(line.substr(sep + 4)), trim(line.substr(0, sep))});
        } else {
            if (!paragraph.empty()) paragraph.push_back(' ');
            paragraph += line;
        }
    }
    flush();
    return blocks;
}

std::string escapeHtml(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string html(const std::vector<Block>& blocks) {
    std::string title = "QOV Dudurod";
    for (const auto& b : blocks) {
        if (b.kind == BlockKind::title) {
            title = b.text;
            break;
        }
    }
    std::ostringstream o;
    o << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" << escapeHtml(title)
      << " Help</title>\n<style>\nbody { font-family: sans-serif; max-width: 42em; margin: 2em auto; padding: 0 1em;"
         " line-height: 1.45; color: #222; }\nh1 { margin-bottom: 0; }\n.subtitle { color: #666; margin-top: 0.2em; }\n"
         "dt { font-weight: bold; margin-top: 0.6em; }\ndd { margin-left: 1.5em; }\n</style>\n</head>\n<body>\n";
    enum class Open { none, list, definitions } open = Open::none;
    auto close = [&] {
        if (open == Open::list) o << "</ul>\n";
        if (open == Open::definitions) o << "</dl>\n";
        open = Open::none;
    };
    for (const auto& b : blocks) {
        if (b.kind == BlockKind::item) {
            if (open != Open::list) {
                close();
                o << "<ul>\n";
                open = Open::list;
            }
            o << "<li>" << escapeHtml(b.text) << "</li>\n";
            continue;
        }
        if (b.kind == BlockKind::definition) {
            if (open != Open::definitions) {
                close();
                o << "<dl>\n";
                open = Open::definitions;
            }
            o << "<dt>" << escapeHtml(b.term) << "</dt><dd>" << escapeHtml(b.text) << "</dd>\n";
            continue;
        }
        close();
        switch (b.kind) {
            case BlockKind::title: o << "<h1>" << escapeHtml(b.text) << "</h1>\n"; break;
            case BlockKind::subtitle: o << "<p class=\"subtitle\">" << escapeHtml(b.text) << "</p>\n"; break;
            case BlockKind::section: o << "<h2>" << escapeHtml(b.text) << "</h2>\n"; break;
            case BlockKind::subsection: o << "<h3>" << escapeHtml(b.text) << "</h3>\n"; break;
            default: o << "<p>" << escapeHtml(b.text) << "</p>\n"; break;
        }
    }
    close();
    o << "</body>\n</html>\n";
    return o.str();
}

// Sets the blocks on A4 pages, line by line, so long blocks flow on to the next page.
class PdfWriter {
public:
    static constexpr double kWidth = 595.0, kHeight = 842.0, kMargin = 64.0;

    explicit PdfWriter(const std::string& path, const std::string& title) {
        surface_ = cairo_pdf_surface_create(path.c_str(), kWidth, kHeight);
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "qov-manualgen");
        cr_ = cairo_create(surface_);
        context_ = pango_font_map_create_context(UIFont::fontMap());
        pango_cairo_update_context(cr_, context_);
        y_ = kMargin;
    }
    ~PdfWriter() {
        g_object_unref(context_);
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    bool write(const std::vector<Block>& blocks) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block& b = blocks[i];
            switch (b.kind) {
                case BlockKind::title:
                    set(b.text, "Liberation Sans Bold 28", 0, 0.0, 4.0, {0.1, 0.1, 0.1});
                    break;
                case BlockKind::subtitle:
                    set(b.text, "Liberation Sans 14", 0, 0.0, 20.0, {0.4, 0.4, 0.45});
                    rule();
                    break;
                case BlockKind::section:
                    keepWithNext(80);
                    set(b.text, "Liberation Sans Bold 16", 0, 14.0, 6.0, {0.05, 0.25, 0.45});
                    endsWithHeading_ = true;
                    break;
                case BlockKind::subsection:
                    keepWithNext(60);
                    set(b.text, "Liberation Sans Bold 12.5", 0, 8.0, 4.0, {0.1, 0.1, 0.1});
                    endsWithHeading_ = true;
                    break;
                case BlockKind::paragraph:
                    set(b.text, "Liberation Sans 10.5", 0, 0.0, 8.0, {0.12, 0.12, 0.12});
                    break;
                case BlockKind::item:
                    set(b.text, "Liberation Sans 10.5", 18, 0.0,
                        i + 1 < blocks.size() && blocks[i + 1].kind == BlockKind::item ? 3.0 : 8.0, {0.12, 0.12, 0.12},
                        "\xE2\x80\xA2");
                    break;
                case BlockKind::definition: {
                    // The term goes over with its text when the text's first lines would not
                    // stay on this page beside it.
                    keepWithNext(leadHeight(b.term, "Liberation Sans Bold 10.5", 0, 3) + 1.0 +
                                 leadHeight(b.text, "Liberation Sans 10.5", 18, 2));
                    set(b.term, "Liberation Sans Bold 10.5", 0, 0.0, 1.0, {0.1, 0.1, 0.1});
                    endsWithHeading_ = true;
                    set(b.text, "Liberation Sans 10.5", 18, 0.0, 6.0, {0.12, 0.12, 0.12});
                    break;
                }
                    break;
            }
        }
        footer();
        cairo_show_page(cr_);
        linesPerPage_.push_back(linesOnPage_);
        headingAtFoot_.push_back(false);
        cairo_surface_finish(surface_);
        return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
    }

private:
    struct Rgb {
        double r, g, b;
    };

    void newPage() {
        footer();
        cairo_show_page(cr_);
        linesPerPage_.push_back(linesOnPage_);
        headingAtFoot_.push_back(endsWithHeading_ && linesOnPage_ > 0);
        linesOnPage_ = 0;
        ++page_;
        y_ = kMargin;
    }

    void footer() {
        PangoLayout* layout = pango_layout_new(context_);
        PangoFontDescription* font = pango_font_description_from_string("Liberation Sans 8.5");
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        const std::string text = "QOV Dudurod \xE2\x80\x94 User Manual \xC2\xB7 page " + std::to_string(page_);
        pango_layout_set_text(layout, text.c_str(), -1);
        pango_layout_set_width(layout, static_cast<int>((kWidth - 2 * kMargin) * PANGO_SCALE));
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        cairo_set_source_rgb(cr_, 0.5, 0.5, 0.5);
        cairo_move_to(cr_, kMargin, kHeight - kMargin / 2 - 10);
        pango_cairo_show_layout(cr_, layout);
        g_object_unref(layout);
    }

    void rule() {
        cairo_set_source_rgb(cr_, 0.75, 0.78, 0.82);
        cairo_set_line_width(cr_, 0.8);
        cairo_move_to(cr_, kMargin, y_ - 8);
        cairo_line_to(cr_, kWidth - kMargin, y_ - 8);
        cairo_stroke(cr_);
        y_ += 6;
    }

    // The height of the lines of `text` that a page takes before the rest may flow on to the
    // next one: all of it when it has at most `least` + 1 lines (a lone last line is not left
    // to the next page), otherwise its first `least` lines.
    double leadHeight(const std::string& text, const char* fontName, double indent, std::size_t least) {
        PangoLayout* layout = pango_layout_new(context_);
        PangoFontDescription* font = pango_font_description_from_string(fontName);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_text(layout, text.c_str(), -1);
        pango_layout_set_width(layout, static_cast<int>((kWidth - 2 * kMargin - indent) * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_spacing(layout, static_cast<int>(2.0 * PANGO_SCALE));
        const auto n = static_cast<std::size_t>(pango_layout_get_line_count(layout));
        const std::size_t k = n <= least + 1 ? n : least;
        double height = 0;
        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        std::size_t line = 0;
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            if (line++ < k) height = (logical.y + logical.height) / double(PANGO_SCALE);
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        g_object_unref(layout);
        return height;
    }

    void keepWithNext(double space) {
        if (y_ + space > kHeight - kMargin && y_ > kMargin) newPage();
    }

    // Sets `text` at the left edge plus `indent`, `before` points below the last block, and
    // moves on by its height plus `after`. A `bullet` is set at the left edge beside the first
    // line. A block that does not fit breaks across pages so that neither page holds a lone line
    // of it: one line that would stand alone at the foot of a page goes over with the rest, and
    // a last line that would stand alone at the top of the next page takes one more with it.
    void set(const std::string& text, const char* fontName, double indent, double before, double after, Rgb color,
             const char* bullet = nullptr) {
        PangoLayout* layout = pango_layout_new(context_);
        PangoFontDescription* font = pango_font_description_from_string(fontName);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, text.c_str(), -1);
        pango_layout_set_width(layout, static_cast<int>((kWidth - 2 * kMargin - indent) * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_spacing(layout, static_cast<int>(2.0 * PANGO_SCALE));
        if (y_ > kMargin) y_ += before;

        struct Line {
            PangoLayoutLine* line;
            double top, height, baseline;
        };
        std::vector<Line> lines;
        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            lines.push_back({pango_layout_iter_get_line_readonly(iter), logical.y / double(PANGO_SCALE),
                             logical.height / double(PANGO_SCALE), pango_layout_iter_get_baseline(iter) / double(PANGO_SCALE)});
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);

        const std::size_t n = lines.size();
        const double bottom = kHeight - kMargin;
        double origin = y_;  // where the layout's top lies on the current page
        for (std::size_t i = 0; i < n;) {
            const bool atTop = origin + lines[i].top <= kMargin;
            std::size_t end = i;  // lines i..end-1 go on this page
            while (end < n && origin + lines[end].top + lines[end].height <= bottom) ++end;
            if (end < n) {
                if (n - end == 1 && end - i >= 2) --end;      // no last line alone on the next page
                if (i == 0 && end == 1 && n > 1) end = 0;     // no first line alone at the foot
                if (end == i && atTop) end = i + 1;           // a page must take something
            }
            if (end == i) {
                newPage();
                origin = kMargin - lines[i].top;
                continue;
            }
            cairo_set_source_rgb(cr_, color.r, color.g, color.b);
            endsWithHeading_ = false;
            for (std::size_t k = i; k < end; ++k) {
                cairo_move_to(cr_, kMargin + indent, origin + lines[k].baseline);
                pango_cairo_show_layout_line(cr_, lines[k].line);
                if (k == 0 && bullet) showBullet(bullet, font, origin + lines[k].baseline);
                ++linesOnPage_;
            }
            y_ = origin + lines[end - 1].top + lines[end - 1].height;
            i = end;
            if (i < n) {
                newPage();
                origin = kMargin - lines[i].top;
            }
        }
        pango_font_description_free(font);
        g_object_unref(layout);
        y_ += after;
    }

    void showBullet(const char* bullet, const PangoFontDescription* font, double baseline) {
        PangoLayout* layout = pango_layout_new(context_);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, bullet, -1);
        cairo_move_to(cr_, kMargin + 6, baseline);
        pango_cairo_show_layout_line(cr_, pango_layout_get_line_readonly(layout, 0));
        g_object_unref(layout);
    }

public:
    // How many lines of text each page holds, the footer not counted.
    const std::vector<int>& linesPerPage() const { return linesPerPage_; }
    // Whether each page ends with a heading or a definition's term whose text begins on the next.
    const std::vector<bool>& headingAtFoot() const { return headingAtFoot_; }

private:
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    PangoContext* context_ = nullptr;
    double y_ = 0;
    int page_ = 1;
    int linesOnPage_ = 0;
    std::vector<int> linesPerPage_;
    bool endsWithHeading_ = false;  // the last block set is a heading or a term
    std::vector<bool> headingAtFoot_;
};

constexpr const char* kUsage =
    "usage: qov-manualgen SOURCE PDF HTML [PAGES.txt]\n"
    "       qov-manualgen --help\n"
    "\n"
    "Sets the user manual's text source (resources/manual/manual.txt) into a PDF file and an\n"
    "HTML page. PAGES.txt, when named, gets one line per PDF page: \"page N: L lines\", followed\n"
    "by \", a heading alone at the foot\" when the page ends with a heading whose text starts on\n"
    "the next page.\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 bad arguments.\n";

}  // namespace

// Longest manual source read (the manual's text is a few tens of kilobytes).
constexpr std::size_t kMaxSourceBytes = 4 << 20;

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    if (argc != 4 && argc != 5) {
        std::cerr << "qov-manualgen: a source file and the PDF and HTML files to write are needed\n"
                     "Try 'qov-manualgen --help' for more information.\n";
        return 2;
    }
    // The source is a regular file of a sane size: a named pipe, a device or a folder is
    // refused before anything is read, never waited on or read without end.
    const auto source = FileManager::defaultManager()->readFile(argv[1], FileReadOptions{kMaxSourceBytes});
    if (!source) {
        std::cerr << "qov-manualgen: cannot read the source: " << source.error().localizedDescription << "\n";
        return 1;
    }
    std::istringstream in(std::string(source->begin(), source->end()));
    const auto blocks = parse(in);
    if (blocks.empty()) {
        std::cerr << "qov-manualgen: " << argv[1] << " holds no text\n";
        return 1;
    }
    std::string title = "QOV Dudurod";
    for (const auto& b : blocks) {
        if (b.kind == BlockKind::title) {
            title = b.text + " User Manual";
            break;
        }
    }
    {
        PdfWriter pdf(argv[2], title);
        if (!pdf.write(blocks)) {
            std::cerr << "qov-manualgen: cannot write " << argv[2] << "\n";
            return 1;
        }
        if (argc == 5) {
            std::ofstream pages(argv[4], std::ios::trunc);
            for (std::size_t p = 0; p < pdf.linesPerPage().size(); ++p)
                pages << "page " << p + 1 << ": " << pdf.linesPerPage()[p] << " lines"
                      << (pdf.headingAtFoot()[p] ? ", a heading alone at the foot" : "") << "\n";
            if (!pages) {
                std::cerr << "qov-manualgen: cannot write " << argv[4] << "\n";
                return 1;
            }
        }
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << html(blocks);
    out.close();
    if (!out) {
        std::cerr << "qov-manualgen: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
