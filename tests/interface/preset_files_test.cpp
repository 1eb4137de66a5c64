// The view controller's preset file commands, driven the way a user drives them: save under a
// proposed or typed name through the name prompts, load a chosen preset, import a picked file
// and export one through the document picker. Transcripts are compared line by line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <cstdlib>

#include "common/PathNames.h"
#include "platform/foundation/FileManagerTesting.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIAlertControllerTesting.h"
#include "platform/uikit/UIDocumentPickerTesting.h"
#include "support/PluginViewFixture.h"
#include "support/TempDeliverable.h"

using namespace testing_support;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Message of the first name prompt; tests compare it whole, trailing space included.
const std::string kPrompt1 = "Please enter the file name for the current file: ";
// Message of the prompt that comes back when the typed name is already taken.
const std::string kPrompt2 = "The file already exists. Please type in another file name: ";
// Logged whenever the plain "New Preset" turns out to be taken while a name is proposed, so it
// shows in transcripts each time the proposal moves to a numbered name.
const std::string kWarnNewPreset =
    "AudioUnitViewController::testForPresetName() : WARNING: The destination for preset 'New Preset' file already exists.";

// Each test starts on an opened plug-in window whose Documents folder exists, with the main queue
// drained and the log emptied, so every transcript holds only what the test itself caused.
struct PresetFiles : PluginViewFixture {
    void SetUp() override {
        PluginViewFixture::SetUp();
        // The Documents folder is made before open() so the controller finds it when it starts.
        deliverable.root().makeFolder("Documents");
        open();
        RunLoop::main().runUntilIdle();
        output.clear();
    }
    // Taps the last action of every alert still shown (Cancel on the name prompts, OK on message
    // alerts) and cancels every picker, so nothing presented outlives the test.
    void TearDown() override {
        while (presentedAlert()) tapAlertAction(presentedAlert()->actions().back()->title());
        while (presentedPicker()) pickerCancel();
        PluginViewFixture::TearDown();
    }
    AudioUnitViewController& controller() { return host->controller(); }
    // The user preset folder under the deliverable's Documents; it does not exist until a save or
    // a test makes it.
    std::string userFolder() const { return deliverable.documentsPath() + "/Presets/User"; }
    // Answers the name prompt with "Mine Too", a free name: the save ends without a word, beside
    // the "Mine" that was there.
    void answerWithAFreeName() {
        // Assumes "Mine.aupreset" is already in the user folder, because the file set compared
        // below holds exactly "Mine" and "Mine Too".
        ASSERT_TRUE(setFieldText(0, "Mine Too"));
        ASSERT_TRUE(tapAlertAction("OK"));
        EXPECT_EQ(presentedAlert(), nullptr);
        EXPECT_EQ(transcript(), Lines{});
        EXPECT_EQ(userFiles(), (std::set<std::string>{"Mine.aupreset", "Mine Too.aupreset"}));
    }
    // The error_code overload makes a missing folder yield an empty set instead of throwing, which
    // the tests rely on before the first save.
    std::set<std::string> userFiles() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(userFolder(), ec)) names.insert(e.path().filename().string());
        return names;
    }
    // The lines written so far, the main queue drained first; the inbox's private folder names
    // are replaced by "pick-*".
    // The unit's own lines for each parameter a loaded preset sets are left out.
    Lines transcript() {
        // Draining the main queue first lets lines posted asynchronously reach the log before it
        // is read.
        RunLoop::main().runUntilIdle();
        Lines lines;
        // The inbox folder name is "pick-" plus six letters or digits that differ on each run;
        // replacing it with "pick-*" makes transcripts comparable.
        static const std::regex pick("pick-[A-Za-z0-9]{6}");
        for (const auto& l : output.lines())
            if (!l.starts_with("unit received parameter : ")) lines.push_back(std::regex_replace(l, pick, "pick-*"));
        // Clearing the log makes each call return only the lines written since the previous call.
        output.clear();
        return lines;
    }
    // An overlay without text reads as an empty string, so tests can compare against "".
    std::string overlay() { return controller().infoMessage->text().value_or(""); }
    // The prompt on screen, with its message and the text its field shows.
    std::pair<std::string, std::string> prompt() {
        auto a = presentedAlert();
        if (!a) return {"<none>", ""};
        EXPECT_EQ(a->title, "File name");
        EXPECT_EQ(actionTitles(*a), (Lines{"OK", "Cancel"}));
        EXPECT_EQ(a->textFields().size(), 1u);
        EXPECT_EQ(a->textFields()[0]->placeholder, "file name");
        return {a->message.value_or(""), a->textFields()[0]->text.value_or("")};
    }
    // A preset file of this unit with its current values, written outside the app.
    std::string validPresetText() {
        // The unit saves its current state as ".scratch" into the user folder. The text is read
        // back, and the file, the log lines it caused and the queued work are cleared, so the test
        // gets a loadable preset text with no trace left behind.
        EXPECT_TRUE(host->audioUnit()->savePreset(".scratch"));
        const std::string path = userFolder() + "/.scratch.aupreset";
        std::string text = TempFolder::readFile(path);
        fs::remove(path);
        RunLoop::main().runUntilIdle();
        output.clear();
        return text;
    }

    // The app's temporary container; documentsPath() is its Documents folder.
    TempDeliverable deliverable;
    TempFolder user;  // the user's own files, outside the app
};

// ---- Save ---------------------------------------------------------------------------------------

TEST_F(PresetFiles, ScriptedSavesProposeFreeNamesAndFillGaps) {
    controller().onPresetFileSave();
    // The first save proposes the plain "New Preset", and nothing is written until OK is tapped.
    EXPECT_EQ(prompt(), std::make_pair(kPrompt1, std::string("New Preset")));
    EXPECT_FALSE(fs::exists(userFolder())) << "nothing is written before OK";
    ASSERT_TRUE(tapAlertAction("OK"));
    EXPECT_EQ(transcript(), Lines{});
    EXPECT_EQ(userFiles(), (std::set<std::string>{"New Preset.aupreset"}));

    controller().onPresetFileSave();
    // With "New Preset" taken the proposal moves to "(1)", and the warning about the plain name is
    // logged.
    EXPECT_EQ(prompt(), std::make_pair(kPrompt1, std::string("New Preset (1)")));
    ASSERT_TRUE(tapAlertAction("OK"));
    EXPECT_EQ(transcript(), Lines{kWarnNewPreset});
    EXPECT_EQ(userFiles(), (std::set<std::string>{"New Preset.aupreset", "New Preset (1).aupreset"}));

    // A gap at (2): it is filled before (4) is taken.
    deliverable.writeDocument("Presets/User/New Preset (3).aupreset", "kept");
    // With the plain name, (1) and (3) present, the lowest free number is (2), so the gap is
    // filled rather than (4) taken.
    controller().onPresetFileSave();
    EXPECT_EQ(prompt(), std::make_pair(kPrompt1, std::string("New Preset (2)")));
    ASSERT_TRUE(setFieldText(0, ""));  // an empty field takes the proposed name
    ASSERT_TRUE(tapAlertAction("OK"));
    EXPECT_EQ(transcript(), Lines{kWarnNewPreset});
    EXPECT_EQ(userFiles(), (std::set<std::string>{"New Preset.aupreset", "New Preset (1).aupreset",
                                                  "New Preset (2).aupreset", "New Preset (3).aupreset"}));
    // The file placed at (3) by hand keeps its content, so the proposal never wrote over it.
    EXPECT_EQ(deliverable.root().read("Documents/Presets/User/New Preset (3).aupreset"), "kept");
}

TEST_F(PresetFiles, ThePromptIsDrawnOverThePluginAndTakesTypedText) {
    // A 1x picture without the prompt gives the undimmed pixel the corner is compared with.
    auto before = host->render(1.0);
    ASSERT_TRUE(before);
    controller().onPresetFileSave();
    for (double scale : {1.0, 2.0}) {
        auto image = host->render(scale);
        ASSERT_TRUE(image);
        // The pixel at the window's centre (256, 256), scaled to the picture, must be near-white
        // card colour.
        const auto card = image->pixel(int(256 * scale), int(256 * scale));
        EXPECT_GT(card.r, 230) << "the card lies in the middle";
        const auto corner = image->pixel(int(3 * scale), int(3 * scale));
        // The baseline is only rendered at 1x, so its pixel (3, 3) serves for both scales, where
        // the same point is (3 * scale, 3 * scale).
        const auto plain = before->pixel(3, 3);
        EXPECT_LE(int(corner.r) + corner.g + corner.b, int(plain.r) + plain.g + plain.b) << "the rest is dimmed";
        if (const char* dir = std::getenv("QOV_PICTURES_DIR"))
            image->writePNG(std::string(dir) + "/save-prompt@" + std::to_string(int(scale)) + "x.png");
    }
    // The proposed name is selected, so what the user types replaces it.
    auto field = UITextField::firstResponder();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text, "New Preset");
    // The proposed name is selected when the prompt opens, so the insertText below replaces it
    // instead of appending to it.
    EXPECT_TRUE(field->isTextSelected());
    field->insertText("My Jet");
    ASSERT_TRUE(tapAlertAction("OK"));
    // Only "My Jet" is saved: the typed text replaced the whole proposal.
    EXPECT_EQ(userFiles(), (std::set<std::string>{"My Jet.aupreset"}));
}

// Every alert of the preset commands sets its title and message without a word alone on a
// line: the text keeps its words, and when it takes more than one line, every line holds two
// or more of them (the name prompt once ended its message with "file:" alone).
TEST_F(PresetFiles, AlertTextsLeaveNoWordAloneOnALine) {
    struct Case {
        const char* name;
        std::function<void()> present;
        std::string message;
    };
    // Each case presents one alert the preset commands show and gives its exact message; "name
    // refused" gets there by confirming a name with "/" in the prompt, and "export done" by
    // exporting into a folder that already holds a file of the same name.
    const std::vector<Case> cases = {
        {"name prompt", [&] { controller().onPresetFileSave(); }, kPrompt1},
        {"name taken", [&] { controller().alertFileName2("preset", "New Preset"); }, kPrompt2},
        {"name refused",
         [&] {
             controller().onPresetFileSave();
             ASSERT_TRUE(setFieldText(0, "AC/DC Jet"));
             ASSERT_TRUE(tapAlertAction("OK"));
         },
         "The name \xE2\x80\x9C" "AC/DC Jet\xE2\x80\x9D cannot be used. A name cannot hold \xE2\x80\x9C/\xE2\x80\x9D, "
         "which separates folders. Please type in another file name: "},
        {"save failed",
         [&] {
             controller().alert("SAVE PRESET", "Could not save this preset. The file \xE2\x80\x9CNew Preset.aupreset\xE2\x80\x9D "
                                               "couldn\xE2\x80\x99t be saved: No space left on device.");
         },
         "Could not save this preset. The file \xE2\x80\x9CNew Preset.aupreset\xE2\x80\x9D couldn\xE2\x80\x99t be saved: No "
         "space left on device."},
        {"file exists",
         [&] { controller().alert("FILE EXISTS", "A file with such name already exists. Please delete it first manually."); },
         "A file with such name already exists. Please delete it first manually."},
        {"load preset",
         [&] {
             controller().alert("LOAD PRESET", "Could not load this preset. Are you sure that this preset belongs to this "
                                               "audio unit? It was not added to your presets.");
         },
         "Could not load this preset. Are you sure that this preset belongs to this audio unit? It was not added to "
         "your presets."},
        {"import failed",
         [&] {
             controller().alert("IMPORT PRESET", "Could not add this preset to your presets. \xE2\x80\x9CWarm.aupreset\xE2\x80\x9D "
                                                 "couldn\xE2\x80\x99t be moved to \xE2\x80\x9CUser\xE2\x80\x9D: No space left on device.");
         },
         "Could not add this preset to your presets. \xE2\x80\x9CWarm.aupreset\xE2\x80\x9D couldn\xE2\x80\x99t be moved to "
         "\xE2\x80\x9CUser\xE2\x80\x9D: No space left on device."},
        {"export done",
         [&] {
             deliverable.writeDocument("Presets/User/My Jet.aupreset", "jet");
             user.write("Desk/My Jet.aupreset", "older");
             controller().onPresetFileExport(userFolder() + "/My Jet.aupreset");
             ASSERT_TRUE(pickerChooseFolder(user / "Desk"));
         },
         "Saved \xE2\x80\x9CMy Jet 2.aupreset\xE2\x80\x9D in the folder\n" + (user / "Desk") + "\nA file named \xE2\x80\x9CMy "
         "Jet.aupreset\xE2\x80\x9D is already there and was left as it was; the copy took the next free name."},
    };
    // Splitting on whitespace with istringstream makes line breaks and spaces compare the same, so
    // only the words and their order are compared.
    auto words = [](const std::string& text) {
        std::vector<std::string> list;
        std::istringstream in(text);
        for (std::string w; in >> w;) list.push_back(w);
        return list;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.present();
        RunLoop::main().runUntilIdle();
        auto alert = presentedAlert();
        ASSERT_TRUE(alert);
        // The message must be kept exactly; the wrapping is judged from the alert's laid-out lines
        // only.
        ASSERT_EQ(alert->message, c.message) << "the text is kept";
        // Title and message are judged alike: each is paired with the lines the alert laid it out
        // in.
        const std::pair<std::string, std::vector<std::string>> texts[] = {
            {alert->title.value_or(""), alert->titleLines()}, {c.message, alert->messageLines()}};
        // Rejoining the lines and comparing word lists shows that wrapping only moved line breaks
        // and neither lost, split nor added a word.
        for (const auto& [text, lines] : texts) {
            std::string joined;
            for (const auto& line : lines) joined += line + " ";
            EXPECT_EQ(words(joined), words(text));
            // A text on one line needs no check for lone words.
            if (lines.size() < 2) continue;
            // A folder's path stands on a line of its own.
            for (const auto& line : lines)
                if (!line.starts_with("/")) EXPECT_GE(words(line).size(), 2u) << "'" << line << "' stands alone";
        }
        if (const char* dir = std::getenv("QOV_PICTURES_DIR"))
            for (double scale : {1.0, 2.0})
                host->render(scale)->writePNG(std::string(dir) + "/alert-" + c.name + "@" +
                                              std::to_string(int(scale)) + "x.png");
        while (presentedAlert()) tapAlertAction(presentedAlert()->actions().back()->title());
        // Draining the queue after the alerts close keeps the next case from seeing work left by
        // this one.
        RunLoop::main().runUntilIdle();
    }
}

// The selected proposal is shown: a light blue highlight lies behind "New Preset" in the
// prompt's field, at 1x and 2x.
TEST_F(PresetFiles, TheProposedNameIsShownSelected) {
    controller().onPresetFileSave();
    auto field = UITextField::firstResponder();
    ASSERT_TRUE(field);
    for (double scale : {1.0, 2.0}) {
        auto image = host->render(scale);
        ASSERT_TRUE(image);
        // The field's origin, converted with a null target view, gives the field's rectangle in
        // window points, which is then scaled to picture pixels.
        const CGPoint o = field->convert(CGPoint{0, 0}, nullptr);
        const CGRect f(o.x, o.y, field->bounds().width(), field->bounds().height());
        int highlight = 0;
        for (int y = int(f.minY() * scale); y < int(f.maxY() * scale); ++y)
            for (int x = int(f.minX() * scale); x < int(f.maxX() * scale); ++x) {
                const auto p = image->pixel(x, y);
                // A pixel counts as highlight when blue is above 240, red between 160 and 200 and
                // green between 200 and 230.
                if (p.b > 240 && p.r > 160 && p.r < 200 && p.g > 200 && p.g < 230) ++highlight;
            }
        // The area grows with the square of the scale, so the bar is 300 pixels at 1x and 1200 at
        // 2x.
        EXPECT_GT(highlight, int(300 * scale * scale)) << "scale " << scale;
        if (const char* dir = std::getenv("QOV_PICTURES_DIR"))
            image->writePNG(std::string(dir) + "/save-prompt-selected@" + std::to_string(int(scale)) + "x.png");
    }
    ASSERT_TRUE(tapAlertAction("Cancel"));
}

// A refused name comes back to be mended, not replaced: its text is not selected, so the first
// Backspace takes away the last character (the "/" typed by mistake) and typing adds to the
// end. (Selected, one Backspace emptied the field, and OK then saved under the proposed name.)
TEST_F(PresetFiles, ARefusedNameComesBackWithTheCaretAtItsEnd) {
    struct Case {
        std::string typed;
        std::function<void(UITextField&)> mend;
        std::string saved;
    };
    const Case cases[] = {
        {"Jet/", [](UITextField& f) { f.deleteBackward(); }, "Jet.aupreset"},
        {"Slow/",
         [](UITextField& f) {
             f.deleteBackward();
             f.insertText(" Sweep");
         },
         "Slow Sweep.aupreset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Emptying the user folder lets the file set after each case hold only the name that case
        // saved.
        fs::remove_all(userFolder());
        controller().onPresetFileSave();
        ASSERT_TRUE(setFieldText(0, c.typed));
        ASSERT_TRUE(tapAlertAction("OK"));
        // After the refusal the prompt is back with its field focused; that field is the one being
        // mended.
        auto field = UITextField::firstResponder();
        ASSERT_TRUE(field);
        EXPECT_EQ(field->text, c.typed);
        EXPECT_FALSE(field->isTextSelected()) << "the kept text is there to be mended";
        // "Jet/" less one character is "Jet", and "Slow/" less one character plus " Sweep" is
        // "Slow Sweep", the names the files are expected to get.
        c.mend(*field);
        ASSERT_TRUE(tapAlertAction("OK"));
        EXPECT_EQ(presentedAlert(), nullptr);
        EXPECT_EQ(userFiles(), (std::set<std::string>{c.saved}));
    }
    // The first prompt still shows its proposed name selected, so typing replaces it.
    controller().onPresetFileSave();
    ASSERT_TRUE(UITextField::firstResponder());
    // The selection on the first prompt is checked after the refused names, so mending them did
    // not change how a new prompt opens.
    EXPECT_TRUE(UITextField::firstResponder()->isTextSelected());
    ASSERT_TRUE(tapAlertAction("Cancel"));
}

TEST_F(PresetFiles, ProposedNameLooksOnlyAtThePlainNameFirst) {
    // "(1)" alone does not make the plain name taken; a folder of the plain name does.
    deliverable.writeDocument("Presets/User/New Preset (1).aupreset", "x");
    controller().onPresetFileSave();
    EXPECT_EQ(prompt().second, "New Preset");
    ASSERT_TRUE(tapAlertAction("Cancel"));
    // Cancel writes nothing and logs one line.
    EXPECT_EQ(transcript(), Lines{"Save action was canceled."});

    fs::remove(userFolder() + "/New Preset (1).aupreset");
    // A folder of the plain preset file name is enough to make the name count as taken.
    deliverable.root().makeFolder("Documents/Presets/User/New Preset.aupreset");
    controller().onPresetFileSave();
    EXPECT_EQ(prompt().second, "New Preset (1)");
    ASSERT_TRUE(tapAlertAction("Cancel"));
    // The transcript holds the cancel line and the warning about the plain name, in that order.
    EXPECT_EQ(transcript(), (Lines{"Save action was canceled.", kWarnNewPreset}));
}

TEST_F(PresetFiles, ATakenNameAsksAgainUntilAFreeOneIsConfirmed) {
    deliverable.writeDocument("Presets/User/Mine.aupreset", "old mine");
    controller().onPresetFileSave();
    ASSERT_TRUE(setFieldText(0, "Mine"));
    ASSERT_TRUE(tapAlertAction("OK"));
    // The taken name comes back in the field of the second prompt.
    EXPECT_EQ(prompt(), std::make_pair(kPrompt2, std::string("Mine")));
    // Confirming the taken name unchanged just brings the second prompt back; it is never written
    // over.
    ASSERT_TRUE(tapAlertAction("OK"));  // the same name again
    EXPECT_EQ(prompt(), std::make_pair(kPrompt2, std::string("Mine")));
    answerWithAFreeName();
    EXPECT_EQ(deliverable.root().read("Documents/Presets/User/Mine.aupreset"), "old mine");
}

TEST_F(PresetFiles, ANameTakenWhileSavingIsKeptAndAskedForAgain) {
    // Another instance saves "Mine" after this one found the name free and before its file is
    // in place: here, while the unit's state is being read for the save.
    auto tree = host->audioUnit()->parameterTree();
    // The tree's own provider is kept and called by the wrapper, so the values read for the save
    // stay those of the unit.
    auto provider = tree->implementorValueProvider();
    ASSERT_TRUE(provider);
    bool armed = false;
    const std::string theirs = userFolder() + "/Mine.aupreset";
    // Once armed, the first parameter read during the save writes another "Mine.aupreset" and
    // disarms itself, placing a file between the moment the name was found free and the moment
    // this save places its own.
    tree->setImplementorValueProvider([provider, &armed, theirs](AUParameter& p) {
        if (armed) {
            armed = false;
            std::ofstream(theirs) << "their preset";
        }
        return (*provider)(p);
    });
    controller().onPresetFileSave();
    ASSERT_TRUE(setFieldText(0, "Mine"));
    // Arming only now keeps reads made before OK from triggering the other file.
    armed = true;
    ASSERT_TRUE(tapAlertAction("OK"));
    // A still-armed flag would mean the save read no parameter, and the race was never staged.
    ASSERT_FALSE(armed) << "the other save happened during this one";
    EXPECT_EQ(TempFolder::readFile(theirs), "their preset") << "never replaced";
    // The name taken during the save sends the user back to the second prompt, with "Mine" still
    // typed.
    EXPECT_EQ(prompt(), std::make_pair(kPrompt2, std::string("Mine")));
    answerWithAFreeName();
    EXPECT_EQ(TempFolder::readFile(theirs), "their preset");
}

TEST_F(PresetFiles, CancelOnEitherPromptWritesNothing) {
    deliverable.writeDocument("Presets/User/Mine.aupreset", "old");
    controller().onPresetFileSave();
    // Cancel on the first prompt.
    ASSERT_TRUE(tapAlertAction("Cancel"));
    controller().onPresetFileSave();
    ASSERT_TRUE(setFieldText(0, "Mine"));
    ASSERT_TRUE(tapAlertAction("OK"));
    ASSERT_EQ(prompt().first, kPrompt2);
    // Cancel on the second prompt.
    ASSERT_TRUE(tapAlertAction("Cancel"));
    // Each cancel, on either prompt, logs the same line.
    EXPECT_EQ(transcript(), (Lines{"Save action was canceled.", "Save action was canceled."}));
    EXPECT_EQ(userFiles(), (std::set<std::string>{"Mine.aupreset"}));
}

// A name that cannot be one visible file name is refused in the prompt itself: the prompt
// comes back saying why, with the typed text still in its field to be mended (an empty field
// still stands for the proposed name); nothing is written anywhere.
TEST_F(PresetFiles, RefusedNamesAreAskedForAgainSayingWhyWithTheTypedTextKept) {
    const std::string slash = "A name cannot hold \xE2\x80\x9C/\xE2\x80\x9D, which separates folders.";
    const std::string dots = "\xE2\x80\x9C.\xE2\x80\x9D and \xE2\x80\x9C..\xE2\x80\x9D name folders, not files.";
    const std::string control = "A name cannot hold line breaks, tabs or other control characters.";
    const std::string hidden = "A name cannot start with \xE2\x80\x9C.\xE2\x80\x9D: the file would be hidden, and the "
                               "preset browser would not show it.";
    // The limit of 246 bytes plus the 9 bytes of ".aupreset" gives a file name of 255 bytes; 247
    // is one byte over.
    const std::string tooLong = "A name can be at most 246 bytes long and this one has 247 (a letter beyond plain "
                                "English ones takes 2 to 4 bytes).";
    struct Case {
        std::string typed;
        std::string quoted;  // the name as the message quotes it
        std::string why;
    };
    const Case cases[] = {
        {"AC/DC Jet", "AC/DC Jet", slash},
        {"../x", "../x", slash},
        {"/", "/", slash},
        {".", ".", dots},
        {"..", "..", dots},
        {".hidden", ".hidden", hidden},
        {std::string("nul\0byte", 8), "nul\\x00byte", control},
        {"tab\there", "tab\\x09here", control},
        {"line\nbreak", "line\\x0Abreak", control},
        {"del\x7f", "del\\x7F", control},
        // Line breaks and controls beyond ASCII: next line, a C1 control, the line and
        // paragraph separators.
        {"next\xC2\x85line", "next\\u0085line", control},
        {"csi\xC2\x9B", "csi\\u009B", control},
        {"line\xE2\x80\xA8separator", "line\\u2028separator", control},
        {"paragraph\xE2\x80\xA9separator", "paragraph\\u2029separator", control},
        // Quoted shortened.
        {std::string(247, 'n'), std::string(48, 'n') + "\xE2\x80\xA6", tooLong},
    };
    fs::create_directories(user.path());
    for (const auto& c : cases) {
        // printableName keeps control characters out of the trace, since several typed names hold
        // them.
        SCOPED_TRACE(printableName(c.typed));
        controller().onPresetFileSave();
        ASSERT_TRUE(setFieldText(0, c.typed));
        ASSERT_TRUE(tapAlertAction("OK"));
        // The refused prompt's message is built from the quoted name, the reason and the question
        // that ends every refusal.
        const std::string message = "The name \xE2\x80\x9C" + c.quoted + "\xE2\x80\x9D cannot be used. " + c.why +
                                    " Please type in another file name: ";
        EXPECT_EQ(prompt(), std::make_pair(message, c.typed)) << "the reason is in the prompt, the typed text kept";
        // Refused again as often as it is confirmed unchanged.
        ASSERT_TRUE(tapAlertAction("OK"));
        EXPECT_EQ(prompt(), std::make_pair(message, c.typed));
        ASSERT_TRUE(tapAlertAction("Cancel"));
        // One warning is logged for each refused OK, so the two refusals give two lines after the
        // cancel line.
        const std::string logged =
            "AudioUnitViewController::alertFileName() : WARNING: The name '" + printableName(c.typed) + "' is not a valid file name.";
        EXPECT_EQ(transcript(), (Lines{"Save action was canceled.", logged, logged}));
    }
    EXPECT_TRUE(userFiles().empty());
    // "../x" would have landed one folder above the user folder; nothing is written there either.
    EXPECT_FALSE(fs::exists(deliverable.documentsPath() + "/Presets/x.aupreset"));

    // Nothing typed and nothing proposed: the prompt asks again.
    controller().alertFileName("preset", "");
    ASSERT_TRUE(tapAlertAction("OK"));
    EXPECT_EQ(prompt(), std::make_pair(std::string("A name cannot be empty. Please type in another file name: "),
                                       std::string()));
    ASSERT_TRUE(tapAlertAction("Cancel"));
    // Called only to throw away the lines this part wrote.
    transcript();

    // Mending the kept text saves under the mended name; emptying the field takes the proposed one.
    controller().onPresetFileSave();
    ASSERT_TRUE(setFieldText(0, "AC/DC Jet"));
    ASSERT_TRUE(tapAlertAction("OK"));
    // The refused "AC/DC Jet" mended to "AC-DC Jet" is saved at once.
    ASSERT_TRUE(setFieldText(0, "AC-DC Jet"));
    ASSERT_TRUE(tapAlertAction("OK"));
    EXPECT_EQ(presentedAlert(), nullptr);
    controller().onPresetFileSave();
    ASSERT_TRUE(setFieldText(0, ".hidden"));
    ASSERT_TRUE(tapAlertAction("OK"));
    // Emptying the field after a refusal takes the proposed "New Preset".
    ASSERT_TRUE(setFieldText(0, ""));
    ASSERT_TRUE(tapAlertAction("OK"));
    EXPECT_EQ(presentedAlert(), nullptr);
    EXPECT_EQ(userFiles(), (std::set<std::string>{"AC-DC Jet.aupreset", "New Preset.aupreset"}));

    // The longest name that still fits one file name is taken.
    controller().onPresetFileSave();
    // 246 bytes plus ".aupreset" makes 255 bytes, and that name is accepted.
    ASSERT_TRUE(setFieldText(0, std::string(246, 'n')));
    ASSERT_TRUE(tapAlertAction("OK"));
    EXPECT_TRUE(userFiles().contains(std::string(246, 'n') + ".aupreset"));
}

// A save that fails is never shown as done: the alert says so and gives the reason, as the
// recording's alert does (a full disk, a folder's place taken by a file).
TEST_F(PresetFiles, AFailedSaveIsToldToTheUserWithItsReason) {
    // The destructor clears the injected file failures even when an ASSERT leaves the test early.
    struct Reset {
        ~Reset() { file_manager_testing::resetFailures(); }
    } reset;
    const std::string file = deliverable.documentsPath() + "/Presets/User/New Preset.aupreset";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string reason;  // errno text of the failure
        std::string code;
    };
    // Each case gives the errno text and the error code the save's log line must show.
    const Case cases[] = {
        // The user preset folder's place is taken by a file, so the folder cannot be made.
        {"folder's place taken", [&] { deliverable.writeDocument("Presets/User", "not a folder"); }, "Not a directory",
         "512"},
        // The disk fills up while the new file is written (on a file system that writes new
        // files under their own name: neither no-replace renames nor hard links).
        {"disk full",
         [&] {
             // Removes the file the first case left at Presets/User, then turns down both
             // no-replace renames and hard links so the save writes under the file's own name,
             // where the write fails with ENOSPC.
             fs::remove(deliverable.documentsPath() + "/Presets/User");
             file_manager_testing::failNoReplaceRename(EINVAL);
             file_manager_testing::failHardLink(EPERM);
             file_manager_testing::failDirectWrite(ENOSPC);
         },
         "No space left on device", "640"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        controller().onPresetFileSave();
        // OK saves under the proposed "New Preset", which is where each failure strikes.
        ASSERT_TRUE(tapAlertAction("OK"));
        auto failure = presentedAlert();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->title, "SAVE PRESET");
        const std::string message = "Could not save this preset. The file \xE2\x80\x9CNew Preset.aupreset\xE2\x80\x9D "
                                    "couldn\xE2\x80\x99t be saved: " + c.reason + ".";
        EXPECT_EQ(failure->message, message);
        ASSERT_TRUE(tapAlertAction("OK"));
        // One failure gives four lines: the alert, its acceptance, the writer's error with its
        // error domain and code, and the prompt's note that "New Preset" was not saved.
        EXPECT_EQ(transcript(), (Lines{"Alert: SAVE PRESET : " + message, "Alert was accepted.",
                                       "QOVPreset::saveToFile() : ERROR: Could not write the file '" + file +
                                           "': The file \xE2\x80\x9CNew Preset.aupreset\xE2\x80\x9D couldn\xE2\x80\x99t be "
                                           "saved: " + c.reason + ". (domain NSCocoaErrorDomain, code " + c.code + ")",
                                       "AudioUnitViewController::alertFileName() : ERROR: The preset 'New Preset' could not be saved."}));
        EXPECT_FALSE(fs::exists(file));
    }
    // After the second case the folder exists and is empty, so the failed write left no partial
    // file.
    EXPECT_TRUE(fs::is_empty(deliverable.documentsPath() + "/Presets/User")) << "no half-written file is left";
}

// On a file system with neither no-replace renames nor hard links (FAT: EINVAL, then EPERM)
// a new preset is still saved, whole, and loads again.
TEST_F(PresetFiles, SavesOnAFileSystemWithoutNoReplaceRenamesOrHardLinks) {
    // The failures are injected before the save starts and cleared by Reset at the end of the
    // test.
    file_manager_testing::failNoReplaceRename(EINVAL);
    file_manager_testing::failHardLink(EPERM);
    struct Reset {
        ~Reset() { file_manager_testing::resetFailures(); }
    } reset;
    controller().onPresetFileSave();
    ASSERT_TRUE(tapAlertAction("OK"));
    EXPECT_EQ(presentedAlert(), nullptr) << "no failure alert";
    EXPECT_EQ(transcript(), Lines{});
    EXPECT_EQ(userFiles(), (std::set<std::string>{"New Preset.aupreset"}));
    // The saved file must load again by its file name, so the write under its own name produced a
    // whole preset.
    EXPECT_TRUE(host->audioUnit()->loadPreset("New Preset.aupreset"));
}

TEST_F(PresetFiles, WithoutAnAudioUnitNothingIsAskedOrLoaded) {
    // A controller with no audio unit: a save asks nothing and a selection loads nothing, and
    // neither logs a line.
    auto bare = AudioUnitViewController::makeBare();
    bare->onPresetFileSave();
    bare->onPresetFileSelect(0, "/nowhere.aupreset");
    EXPECT_EQ(presentedAlert(), nullptr);
    EXPECT_EQ(transcript(), Lines{});
}

// ---- Load ---------------------------------------------------------------------------------------

TEST_F(PresetFiles, SelectingAPresetLoadsItAndSaysSoOnlyWhenItBelongsToThisUnit) {
    const std::string valid = validPresetText();
    const std::string own = userFolder() + "/Own.aupreset";
    deliverable.writeDocument("Presets/User/Own.aupreset", valid);
    std::string foreignText = valid;
    // The search text is 29 characters long (9 + 10 + 10), which is why exactly 29 are replaced
    // below; one added to the subtype number makes the component description differ.
    const auto at = foreignText.find("<integer>1903584876</integer>");  // subtype 'qvfl'
    ASSERT_NE(at, std::string::npos);
    foreignText.replace(at, 29, "<integer>1903584877</integer>");
    deliverable.writeDocument("Presets/User/Foreign.aupreset", foreignText);
    user.write("Outside.aupreset", valid);

    // The unit's own preset loads, sets the overlay and logs nothing, since the parameter lines
    // are filtered out of transcript().
    controller().onPresetFileSelect(3, own);
    EXPECT_EQ(overlay(), "A preset was loaded.");
    EXPECT_EQ(transcript(), Lines{});

    // The overlay is cleared so the next check shows whether the foreign load set it again.
    controller().infoMessage->setText("");
    controller().onPresetFileSelect(4, userFolder() + "/Foreign.aupreset");
    // The foreign preset leaves the overlay empty and logs one error about the component
    // description.
    EXPECT_EQ(overlay(), "");
    EXPECT_EQ(transcript(), (Lines{"QOV_Dudurod_Extension_AudioUnit::loadPresetFile() : ERROR: The component "
                                   "description of the loaded preset does not match."}));

    // Only files of the preset folders, never through a link.
    fs::create_symlink(user / "Outside.aupreset", userFolder() + "/Link.aupreset");
    // A file outside the folders, a link inside the user folder that points outside, and a path
    // whose ".." steps leave the folders are each refused with one error line, and none sets the
    // overlay.
    for (const std::string& path : {user / "Outside.aupreset", userFolder() + "/Link.aupreset",
                                    userFolder() + "/../../Presets/User/../../../" + "x.aupreset"}) {
        controller().onPresetFileSelect(0, path);
        EXPECT_EQ(overlay(), "") << path;
        EXPECT_EQ(transcript(), (Lines{"AudioUnitViewController::onPresetFileSelect() : ERROR: '" + path +
                                       "' is not a preset file of the preset folders."}));
    }
}

// ---- Import -------------------------------------------------------------------------------------

TEST_F(PresetFiles, ImportedFilesOfEveryAcceptedSpellingArriveAsTheyWereAndLoad) {
    const std::string valid = validPresetText();
    // Extension case does not matter, ".plist" is accepted next to ".aupreset", and a double dot
    // before the extension is no obstacle.
    for (const std::string name : {"Warm.aupreset", "Cold.AUPRESET", "Pad.plist", "Lead.PList", "Dot..aupreset"}) {
        user.write(name, valid);
        controller().onPresetFileImport();
        EXPECT_EQ(controller().reasonForImport, "import");
        auto picker = presentedPicker();
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker->mode(), UIDocumentPickerViewController::Mode::open);
        EXPECT_EQ(picker->contentTypes(), (std::vector<UTType>{UTType::data()}));
        EXPECT_FALSE(picker->allowsMultipleSelection);
        ASSERT_TRUE(pickerChoose(user / name));

        // The picked file arrives as a copy inside a "pick-" folder of the picker's inbox, which
        // the transcript shows as "pick-*".
        const std::string inbox = UIDocumentPickerViewController::inboxFolder().path();
        const std::string in = (fs::path(inbox) / "pick-*" / name).string();
        const std::string dest = userFolder() + "/" + name;
        // The five lines of a successful import: the picked URL list, the inbox path, the
        // destination path, and the URLs of both.
        EXPECT_EQ(transcript(), (Lines{"documentPicker: [" + URL::fileURL(in).absoluteString() + "]", in, dest,
                                       URL::fileURL(in).absoluteString(), URL::fileURL(dest).absoluteString()}));
        EXPECT_EQ(overlay(), "Loaded imported file '" + name + "'.");
        EXPECT_EQ(TempFolder::readFile(dest), valid);
        // Importing copies the file; the one in the user's own folder keeps its content.
        EXPECT_EQ(user.read(name), valid) << "the user's file survives";
    }
    EXPECT_EQ(userFiles(), (std::set<std::string>{"Warm.aupreset", "Cold.AUPRESET", "Pad.plist", "Lead.PList",
                                                  "Dot..aupreset"}));
}

TEST_F(PresetFiles, UnsupportedOrNamelessFilesAreRefusedWithTheOverlayAndNothingMoves) {
    struct Case {
        std::string name;
        std::string overlay;
    };
    // The extension shown is the text after the last dot of a visible name: a name that starts
    // with a dot shows an empty extension, ".hidden.aupreset" is refused though it ends in
    // ".aupreset", and a 60-letter extension is cut to 32 letters and a trailing mark.
    const std::vector<Case> cases = {
        {"noext", "The file extension () is not supported for import."},
        {".aupreset", "The file extension () is not supported for import."},
        {"sound.wav", "The file extension (wav) is not supported for import."},
        {"archive.aupreset.zip", "The file extension (zip) is not supported for import."},
        {".hidden.aupreset", "The file extension (aupreset) is not supported for import."},
        {"x." + std::string(60, 'e'), "The file extension (" + std::string(32, 'e') + "\xE2\x80\xA6) is not supported for import."},
    };
    for (const auto& c : cases) {
        user.write(c.name, "data");
        controller().infoMessage->setText("");
        controller().onPresetFileImport();
        ASSERT_TRUE(pickerChoose(user / c.name)) << c.name;
        EXPECT_EQ(overlay(), c.overlay) << c.name;
        // A refused import logs only the picked list and the inbox path.
        EXPECT_EQ(transcript().size(), 2u) << "the pick and its path, nothing more: " << c.name;
        EXPECT_EQ(user.read(c.name), "data");
    }
    EXPECT_TRUE(userFiles().empty());
    // The inbox copy of each refused file is removed as well.
    EXPECT_TRUE(fs::is_empty(UIDocumentPickerViewController::inboxFolder().path())) << "no copy left behind";
}

TEST_F(PresetFiles, AnImportedNameThatIsTakenGetsTheNextFreeNumber) {
    const std::string valid = validPresetText();
    deliverable.writeDocument("Presets/User/New Preset.aupreset", "first");
    user.write("New Preset.aupreset", valid);
    controller().onPresetFileImport();
    ASSERT_TRUE(pickerChoose(user / "New Preset.aupreset"));
    const auto lines = transcript();
    ASSERT_FALSE(lines.empty());
    // The last line is the warning about the plain name, the same one a proposed save logs.
    EXPECT_EQ(lines.back(), kWarnNewPreset);
    // lines[2] is the destination path, so the import landed under the first free number.
    EXPECT_EQ(lines[2], userFolder() + "/New Preset (1).aupreset");
    EXPECT_EQ(lines[4], URL::fileURL(userFolder() + "/New Preset (1).aupreset").absoluteString());
    // The spaces of the destination come out percent-encoded in its URL.
    EXPECT_NE(lines[4].find("New%20Preset%20(1).aupreset"), std::string::npos);
    EXPECT_EQ(overlay(), "Loaded imported file 'New Preset (1).aupreset'.");
    EXPECT_EQ(deliverable.root().read("Documents/Presets/User/New Preset.aupreset"), "first");
}

TEST_F(PresetFiles, AnImportMeetingAnExistingFileOfTheSameNameIsRefused) {
    // Unlike the numbered "New Preset" import above, this name being taken refuses the import with
    // an alert.
    deliverable.writeDocument("Presets/User/Taken.plist", "mine");
    user.write("Taken.plist", "theirs");
    controller().onPresetFileImport();
    ASSERT_TRUE(pickerChoose(user / "Taken.plist"));
    auto alert = presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "FILE EXISTS");
    EXPECT_EQ(alert->message, "A file with such name already exists. Please delete it first manually.");
    EXPECT_EQ(actionTitles(*alert), Lines{"OK"});
    ASSERT_TRUE(tapAlertAction("OK"));
    const auto lines = transcript();
    // Five lines: the picked list, inbox path and destination path, then the alert and its
    // acceptance.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "Alert: FILE EXISTS : A file with such name already exists. Please delete it first manually.");
    EXPECT_EQ(lines[4], "Alert was accepted.");
    EXPECT_EQ(deliverable.root().read("Documents/Presets/User/Taken.plist"), "mine");
    EXPECT_EQ(user.read("Taken.plist"), "theirs");
}

// Only what this unit can load joins the user's presets: another plug-in's preset, a damaged,
// an empty or an oversized file is refused with the load alert, which says that nothing was
// added; the user preset folder stays as it was and the user's file where it was.
TEST_F(PresetFiles, FilesThatDoNotLoadAreRefusedAndNotAddedToThePresets) {
    const std::string valid = validPresetText();
    std::string foreign = valid;
    const auto at = foreign.find("<integer>1903584876</integer>");
    ASSERT_NE(at, std::string::npos);
    foreign.replace(at, 29, "<integer>1903584877</integer>");
    user.write("Foreign.aupreset", foreign);
    user.write("Corrupt.aupreset", "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    user.write("Empty.aupreset", "");
    user.write("Nothing.plist", "");
    {
        // The stream creates an empty file and truncate extends it to 100 * 1024 * 1024 =
        // 104857600 bytes without writing data.
        std::ofstream(user / "Huge.aupreset");
        ASSERT_EQ(::truncate((user / "Huge.aupreset").c_str(), 100LL * 1024 * 1024), 0);  // sparse
    }
    const std::string message = "Could not load this preset. Are you sure that this preset belongs to this audio unit? "
                                "It was not added to your presets.";
    for (const std::string name : {"Foreign.aupreset", "Corrupt.aupreset", "Empty.aupreset", "Nothing.plist", "Huge.aupreset"}) {
        SCOPED_TRACE(name);
        controller().infoMessage->setText("");
        controller().onPresetFileImport();
        ASSERT_TRUE(pickerChoose(user / name));
        auto alert = presentedAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "LOAD PRESET");
        EXPECT_EQ(alert->message, message);
        ASSERT_TRUE(tapAlertAction("OK"));
        const auto lines = transcript();
        ASSERT_GE(lines.size(), 7u);
        EXPECT_EQ(lines[5], "Alert: LOAD PRESET : " + message);
        EXPECT_EQ(lines[6], "Alert was accepted.");
        EXPECT_EQ(overlay(), "");
        EXPECT_TRUE(fs::exists(user / name)) << "the user's file survives";
        // A file that does not load is never added to the user folder.
        EXPECT_TRUE(userFiles().empty()) << "nothing was added";
    }
    EXPECT_TRUE(fs::is_empty(UIDocumentPickerViewController::inboxFolder().path())) << "no copy left behind";
}

// An import that cannot be placed among the user's presets says why in an alert; nothing is
// loaded and the user's file stays.
TEST_F(PresetFiles, AnImportThatCannotBePlacedSaysWhy) {
    user.write("Warm.aupreset", validPresetText());
    // The user preset folder's place is taken by a file.
    fs::remove_all(userFolder());
    // A plain file stands where the user preset folder should be, so the import cannot place its
    // copy.
    deliverable.writeDocument("Presets/User", "not a folder");
    controller().onPresetFileImport();
    ASSERT_TRUE(pickerChoose(user / "Warm.aupreset"));
    auto alert = presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "IMPORT PRESET");
    EXPECT_EQ(alert->message, "Could not add this preset to your presets. \xE2\x80\x9CWarm.aupreset\xE2\x80\x9D "
                              "couldn\xE2\x80\x99t be moved to \xE2\x80\x9CUser\xE2\x80\x9D: Not a directory.");
    ASSERT_TRUE(tapAlertAction("OK"));
    EXPECT_EQ(overlay(), "");
    // The file standing in the folder's place keeps its content.
    EXPECT_EQ(deliverable.root().read("Documents/Presets/User"), "not a folder");
    EXPECT_TRUE(fs::exists(user / "Warm.aupreset"));
}

TEST_F(PresetFiles, PickerEndingsOtherThanAnImportOnlyReport) {
    // Cancel: one line, the reason kept.
    controller().onPresetFileImport();
    ASSERT_TRUE(pickerCancel());
    EXPECT_EQ(transcript(), Lines{"The document picker was canceled."});
    // Cancel keeps the reason set by onPresetFileImport.
    EXPECT_EQ(controller().reasonForImport, "import");

    // An empty list for an import: only the list line.
    auto picker = UIDocumentPickerViewController::make(std::vector<UTType>{UTType::data()}, true);
    // An empty URL list logs only the list line and does nothing else.
    controller().documentPicker(*picker, std::vector<URL>{});
    EXPECT_EQ(transcript(), Lines{"documentPicker: []"});

    // The single-URL form ends in the list form.
    user.write("Gone.aupreset", "x");
    // The single-URL call logs its own line, then the list form logs its line and the path, and
    // the missing source ends it with an error.
    controller().documentPicker(*picker, URL::fileURL(user / "Missing.aupreset"));
    EXPECT_EQ(transcript(), (Lines{"documentPicker: " + URL::fileURL(user / "Missing.aupreset").absoluteString(),
                                   "documentPicker: [" + URL::fileURL(user / "Missing.aupreset").absoluteString() + "]",
                                   user / "Missing.aupreset",
                                   "AudioUnitViewController::documentPicker() : ERROR: The source file does not exist."}));

    // A file handed over from outside the inbox is copied, never taken from the user.
    const std::string valid = validPresetText();
    user.write("Direct.aupreset", valid);
    // A URL from outside the inbox is copied into the user folder and loaded; the user's file
    // stays where it was.
    controller().documentPicker(*picker, std::vector<URL>{URL::fileURL(user / "Direct.aupreset")});
    EXPECT_EQ(overlay(), "Loaded imported file 'Direct.aupreset'.");
    EXPECT_EQ(user.read("Direct.aupreset"), valid);
    EXPECT_TRUE(fs::exists(userFolder() + "/Direct.aupreset"));
}

// ---- Export -------------------------------------------------------------------------------------

// An export places a copy under a free name of the chosen folder, never over a file there, and
// says what was written where: the folder, and the name the copy took when its own was taken.
TEST_F(PresetFiles, ExportPlacesACopyWithoutOverwritingAndSaysWhereItWent) {
    deliverable.writeDocument("Presets/User/Bright.aupreset", "bright");
    user.write("Desk/Bright.aupreset", "older");
    const std::string source = userFolder() + "/Bright.aupreset";
    struct Case {
        const char* what;
        std::string placed;
        std::string message;
    };
    const Case cases[] = {
        {"name taken", "Bright 2.aupreset",
         "Saved \xE2\x80\x9C" "Bright 2.aupreset\xE2\x80\x9D in the folder\n" + (user / "Desk") + "\nA file named \xE2\x80\x9C"
         "Bright.aupreset\xE2\x80\x9D is already there and was left as it was; the copy took the next free name."},
        {"name free", "Bright.aupreset", "Saved \xE2\x80\x9C" "Bright.aupreset\xE2\x80\x9D in the folder\n" + (user / "Empty")},
    };
    user.makeFolder("Empty");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        controller().onPresetFileExport(source);
        EXPECT_EQ(controller().reasonForImport, "export");
        auto picker = presentedPicker();
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker->mode(), UIDocumentPickerViewController::Mode::exportToService);
        EXPECT_EQ(picker->exportURLs(), (std::vector<URL>{URL::fileURL(source)}));
        EXPECT_TRUE(picker->shouldShowFileExtensions);
        // "name taken" exports into Desk, which already holds "Bright.aupreset"; "name free"
        // exports into the empty folder.
        const std::string into = std::string(c.what) == std::string("name taken") ? user / "Desk" : user / "Empty";
        ASSERT_TRUE(pickerChooseFolder(into));
        auto alert = presentedAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "EXPORT PRESET");
        EXPECT_EQ(alert->message, c.message);
        ASSERT_TRUE(tapAlertAction("OK"));
        std::string logged = c.message;
        // The log line is the alert message with its line breaks turned into spaces, so one alert
        // gives one log line.
        std::replace(logged.begin(), logged.end(), '\n', ' ');
        EXPECT_EQ(transcript(), (Lines{"documentPicker: [" + URL::fileURL((fs::path(into) / c.placed).string()).absoluteString() + "]",
                                       "Alert: EXPORT PRESET : " + logged, "Alert was accepted."}))
            << "one log line";
        EXPECT_EQ(TempFolder::readFile((fs::path(into) / c.placed).string()), "bright");
    }
    // The file already in Desk keeps its content, and the copy went beside it as "Bright 2".
    EXPECT_EQ(user.read("Desk/Bright.aupreset"), "older");
    EXPECT_EQ(TempFolder::readFile(source), "bright");
    // Exporting leaves the user folder holding only the source file.
    EXPECT_EQ(userFiles(), (std::set<std::string>{"Bright.aupreset"}));

    controller().onPresetFileExport(source);
    ASSERT_TRUE(pickerCancel());
    // Cancelling the export picker logs one line and shows no alert.
    EXPECT_EQ(transcript(), Lines{"The document picker was canceled."});
    EXPECT_EQ(presentedAlert(), nullptr);
}

TEST_F(PresetFiles, ExportTakesOnlyFilesOfThePresetFolders) {
    user.write("Elsewhere.aupreset", "x");
    deliverable.writeDocument("Presets/Factory/Folder.aupreset/inner", "x");
    // A file outside the preset folders and a folder whose name ends in ".aupreset" are both
    // refused before any picker is shown.
    for (const std::string& path : {user / "Elsewhere.aupreset", deliverable.documentsPath() + "/Presets/Factory/Folder.aupreset"}) {
        controller().onPresetFileExport(path);
        EXPECT_EQ(presentedPicker(), nullptr) << path;
        EXPECT_EQ(transcript(), (Lines{"AudioUnitViewController::onPresetFileExport() : ERROR: '" + path +
                                       "' is not a preset file of the preset folders."}));
    }
    // No picker was shown, so no export reason was set.
    EXPECT_EQ(controller().reasonForImport, "");
}

// ---- Alerts and the share sheet -----------------------------------------------------------------

TEST_F(PresetFiles, MessageAndQuestionAlertsPrintTheirLinesAndRunTheCompletionOnScreen) {
    struct Case {
        bool question;
        std::string tap;
        Lines actions;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {false, "OK", {"OK"}, "Alert was accepted."},
        {true, "Yes", {"Yes", "No"}, "Answer was YES."},
        {true, "No", {"Yes", "No"}, "Answer was NO."},
    };
    for (const auto& c : cases) {
        bool completionWhileOnScreen = false;
        // The completion records whether an alert is on screen when it runs, which shows that it
        // runs once the alert is presented, not when it is answered.
        auto completion = [&] { completionWhileOnScreen = presentedAlert() != nullptr; };
        // A question reason is set before each case, as the question alert is shown.
        controller().reasonForQuestion = "anything";
        if (c.question) controller().alertQuestion("Caption", "Really?", completion);
        else controller().alert("Caption", "Really?", completion);
        EXPECT_TRUE(completionWhileOnScreen);
        auto a = presentedAlert();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->title, "Caption");
        EXPECT_EQ(a->message, "Really?");
        EXPECT_EQ(actionTitles(*a), c.actions);
        // The last action is Cancel-styled for a question (No) and default-styled for a message
        // alert (OK).
        EXPECT_EQ(a->actions().back()->style(), c.question ? UIAlertAction::Style::cancel : UIAlertAction::Style::defaultStyle);
        // Presenting logs the title and message on one line; the answer is logged only when an
        // action is tapped.
        EXPECT_EQ(transcript(), Lines{"Alert: Caption : Really?"});
        ASSERT_TRUE(tapAlertAction(c.tap));
        EXPECT_EQ(transcript(), Lines{c.answer});
    }
}

TEST_F(PresetFiles, TheShareSheetIsAPopoverOnTheControllersView) {
    const URL file = URL::fileURL(userFolder() + "/A.aupreset");
    controller().shareFile(file);
    auto sheet = std::dynamic_pointer_cast<UIActivityViewController>(controller().presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->presentationCount(), 1);
    EXPECT_EQ(sheet->title, "Share Preset File");
    EXPECT_TRUE(sheet->excludedActivityTypes.empty());
    EXPECT_EQ(sheet->activityItems(), (std::vector<URL>{file}));
    // The sheet is anchored as a popover on the controller's view, with the view's frame as its
    // source rectangle.
    ASSERT_NE(sheet->popoverPresentationController(), nullptr);
    EXPECT_EQ(sheet->popoverPresentationController()->sourceView.lock(), controller().view());
    EXPECT_EQ(sheet->popoverPresentationController()->sourceRect, controller().view()->frame());
    // Dismissing the sheet leaves nothing presented for TearDown.
    controller().dismiss(false);
}

}  // namespace
