/*
 * Checks FileManagerDiagnostics against a temporary bundle holding an Info.plist and a Resources
 * folder. The fixture points the main bundle at it, and CapturedOutput collects every written
 * line. testFileManager must print its labels in a fixed order, take the identifier and principal
 * class from the plist, and hand the Resources path to the walk callback exactly once, at the
 * examination step. examineFile is then run on a folder, a nested file and a missing name, and the
 * ten lines each one yields are checked.
 */
#include "presets/FileManagerDiagnostics.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/LineSinkTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedOutput;

// A temporary bundle: Info.plist and Resources/ with a picture, a note and a subfolder.
class DiagnosticsTest : public ::testing::Test {
protected:
    // mkdtemp makes a unique parent folder, and the bundle name inside it contains spaces. The
    // plist supplies the two values checked later under the identification and main class labels.
    void SetUp() override {
        char tmpl[] = "/tmp/qov-diag-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        bundle_ = std::string(tmpl) + "/QOV Dudurod Extension.appex";
        resources_ = bundle_ + "/Resources";
        fs::create_directories(resources_ + "/sub");
        std::ofstream(bundle_ + "/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.zrkt.qov-dudurod.extension</string>"
               "<key>NSPrincipalClass</key><string>AudioUnitViewController</string></dict></plist>\n";
        std::ofstream(resources_ + "/icon.png") << "png";
        std::ofstream(resources_ + "/help.html") << "<html></html>";
        std::ofstream(resources_ + "/sub/deep.txt") << "deep";
        Bundle::setMainBundlePath(bundle_);
    }
    // The main bundle path is cleared before deleting, and remove_all takes the whole mkdtemp
    // parent, not just the bundle.
    void TearDown() override {
        Bundle::setMainBundlePath("");
        fs::remove_all(fs::path(bundle_).parent_path());
    }
    std::string bundle_, resources_;
};

// Searches from index from onward and returns the absolute index, or npos; from must not exceed
// lines.size(). For lines {"x","y","x"}, indexOf(lines, "x", 1) gives 2.
std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0) {
    auto it = std::find(lines.begin() + static_cast<long>(from), lines.end(), line);
    return it == lines.end() ? std::string::npos : static_cast<std::size_t>(it - lines.begin());
}

TEST_F(DiagnosticsTest, DumpPrintsEveryLabelInOrderAndExaminesEveryItem) {
    auto fm = std::make_shared<FileManager>();
    std::vector<std::string> walked;
    CapturedOutput out;
    // The callback records every path it receives and writes "<walk>", so its place among the
    // labels can be checked.
    FileManagerDiagnostics::testFileManager(*fm, [&](const std::string& path) {
        walked.push_back(path);
        writeLine("<walk>");
    });
    const auto lines = out.lines();

    const std::vector<std::string> labels = {
        "Der temporäre Ordner ist: ", "Das momentane Wurzelverzeichnis ist: ",
        "Die Resourcen befinden sich im Ordner: ", "Der Hauptordner ist: ", "Die Identifikation ist: ",
        "Die Hauptklasse ist: ", "Die ausführbare Datei ist: ", "Private Rahmenwerke sind in: ",
        "Gemeinsame Rahmenwerke sind in: ", "Die Plugins befinden sich in: ",
        "Der Ordner für den gemeisamen Support ist: ", "Die AppStore Quittungen liegen in: ",
        "Der Inhalt des 'Resources' Ordners ist: ", "Komplette Struktur des 'Resources' Ordners ist: ",
        "Alle Pfade des 'Resources' Ordners sind: ",
        "Die Einzeluntersuchung der 'Resources' Ordners ergab folgendes: ", "<walk>",
        "Alle *.png Dateien im 'Resources' Ordners sind: ", "Folgende globale Ordner sind definiert: ",
        "Dokumenten Ordner: ", "Application Ordner: ", "Demo Ordner: ", "Entwickler Application Ordner: ",
        "Administrativer Ordner: ", "Bibliotheks Ordner: ", "Entwickler Ordner: ", "Nutzer Ordner: ",
        "Dokumentations Ordner: ", "Dokument Ordner", "Core Service Ordner: ", "Autosaved Information Ordner: ",
        "Desktop Ordner: ", "Cache Ordner: ", "Application Support Ordner: ", "Downloads Ordner: ",
        "Eingabemethoden Ordner: ", "Filme Ordner: ", "Musik Ordner: ", "Bilder Ordner: ",
        "Druckerbeschreibungen Ordner: ", "Gemeinsamer Öffentlicher Ordner: ", "Eigenschaftsdialog Ordner: ",
        "Element Austausch Ordner: ", "Alle Application Ordner: ", "Alle Resourcen Ordner : "};
    // Each label is searched from just past the previous match, so a label printed out of order is
    // reported missing. At the end, at is one past the last label.
    std::size_t at = 0;
    for (const auto& label : labels) {
        const auto found = indexOf(lines, label, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << label;
        at = found + 1;
    }
    // Each standard-folder label is followed by exactly one list line; the documents folder
    // shows under both of its labels.
    EXPECT_EQ(lines.size(), at + 1);
    // Both labels must be followed by the same value line.
    EXPECT_EQ(lines[indexOf(lines, "Dokumenten Ordner: ") + 1], lines[indexOf(lines, "Dokument Ordner") + 1]);

    // The callback ran once, with the Resources folder, not once per item.
    EXPECT_EQ(walked, std::vector<std::string>{resources_});
    EXPECT_EQ(lines[indexOf(lines, "Die Identifikation ist: ") + 1], "com.zrkt.qov-dudurod.extension");
    EXPECT_EQ(lines[indexOf(lines, "Die Hauptklasse ist: ") + 1], "AudioUnitViewController");
    // The bundle path is the second line after the main folder label.
    EXPECT_EQ(lines[indexOf(lines, "Der Hauptordner ist: ") + 2], bundle_);
    // The temporary bundle has no receipt, so the empty text for appStoreReceiptURL is printed.
    EXPECT_EQ(lines[indexOf(lines, "Die AppStore Quittungen liegen in: ") + 1], "empty (appStoreReceiptURL)");
    // The png list is a bracketed, quoted list holding only icon.png, with its full path.
    EXPECT_EQ(lines[indexOf(lines, "Alle *.png Dateien im 'Resources' Ordners sind: ") + 1],
              "[\"" + resources_ + "/icon.png\"]");

    // Item by item: ten lines for each of the four items, at every depth, then one end line.
    const auto section = indexOf(lines, "Die Einzeluntersuchung der 'Resources' Ordners ergab folgendes: ");
    // The end marker is searched from the section heading, so an earlier "empty (object)" cannot
    // match.
    const auto end = indexOf(lines, "empty (object)", section);
    ASSERT_NE(end, std::string::npos);
    // The four items are icon.png, help.html, sub and sub/deep.txt; the nested file counts too.
    EXPECT_EQ(end - section - 1, 4u * 10u);
    // The callback's line comes right after the end marker, so the walk runs after the
    // item-by-item examination.
    EXPECT_EQ(lines[end + 1], "<walk>");
    EXPECT_NE(indexOf(lines, resources_ + "/sub/deep.txt", section), std::string::npos);
}

TEST_F(DiagnosticsTest, ExamineFileLinesForFilesFoldersAndVanishedItems) {
    FileManager fm;
    struct Case {
        std::string file;
        std::vector<std::string> expected;  // the leading lines; line 10 is checked by its start
        std::string attributesStart;
    };
    // sub is executable as a folder. deep.txt has size 4 from its text "deep". gone.txt does not
    // exist, so every flag is false and its attributes line starts with an error.
    const Case cases[] = {
        {"sub",
         {" ", "sub", resources_ + "/sub", " - file exists: true", " - file exist / is directory: true / true",
          " - file is readeble: true", " - file is writable: true", " - file is executable: true",
          " - file is deletable: true"},
         "[NSFileType: NSFileTypeDirectory, "},
        {"sub/deep.txt",
         {" ", "sub/deep.txt", resources_ + "/sub/deep.txt", " - file exists: true",
          " - file exist / is directory: true / false", " - file is readeble: true", " - file is writable: true",
          " - file is executable: false", " - file is deletable: true"},
         "[NSFileType: NSFileTypeRegular, NSFileSize: 4, "},
        {"gone.txt",
         {" ", "gone.txt", resources_ + "/gone.txt", " - file exists: false",
          " - file exist / is directory: false / false", " - file is readeble: false", " - file is writable: false",
          " - file is executable: false"},
         "Error Domain="},
    };
    for (const auto& c : cases) {
        // A fresh capture per case keeps the ten-line count per call.
        CapturedOutput out;
        FileManagerDiagnostics::examineFile(fm, c.file, resources_);
        auto lines = out.lines();
        ASSERT_EQ(lines.size(), 10u) << c.file;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(c.expected.size())),
                  c.expected)
            << c.file;
        // rfind(prefix, 0) == 0 only matches at position 0, so it acts as a starts-with test. The
        // deletable answer itself is not pinned here.
        EXPECT_EQ(lines[8].rfind(" - file is deletable: ", 0), 0u);
        EXPECT_EQ(lines[9].rfind(c.attributesStart, 0), 0u) << lines[9];
    }
}

}  // namespace
