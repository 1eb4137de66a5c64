// qov-plugin-probe: tries one plug-in module for the component registry, in a process of its
// own, before a host loads it (see platform/audiotoolbox/AudioComponentBundle.h). It does with
// the module what a session does: opens it exactly as the registry does and finds its entry
// point, makes a unit of each component its bundle declares, allocates the unit's render
// resources, renders a few cycles of silence through it and draws its view once, off-screen,
// and ends: a fault the module makes later (a thread of its own, a view drawn many times) is
// caught by the host's crash guard. A module damaged so that any of this crashes or stops the
// process takes down only this program. The verdict goes to the pipe the registry hands over
// as descriptor 3: "trying" before the module is opened, then "usable" or the reason the module
// cannot be used; the crash guard adds a line of its own when the program crashes, saying
// whether the crash was in the module's code. Status 0 means usable, 1 not usable, 2 wrong use.
// The program then ends normally, so a module that crashes when it is closed at the end is
// caught as well. Run by hand (descriptor 3 is no pipe), it tries the module as the registry
// does, with itself as the trial program, and says the verdict in words (status 3: it could not
// be tried here).
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cxxabi.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audiotoolbox/AUAudioUnit.h"
#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/AVAudioFormat.h"
#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "platform/audiotoolbox/AudioComponentRegistry+CrashRecord.h"
#include "platform/audiotoolbox/AudioComponentRegistry+Trial.h"
#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/LibraryFailures.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/ViewRenderer.h"

namespace {

// The session tried: this many render cycles of this many frames, at this rate, in stereo.
constexpr int kRenderCycles = 16;
constexpr AUAudioFrameCount kFramesPerCycle = 512;
constexpr double kSampleRate = 44100.0;
// How long the unit may take to hand over its view controller.
constexpr double kViewControllerSeconds = 2.0;
// The most components of one bundle that are tried.
constexpr std::size_t kMaximumComponents = 8;

// Writes one line to the verdict pipe, whole.
bool say(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(kAudioComponentTrialVerdictDescriptor, line.data() + done, line.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t fourCharCode(const PlistDictionary& d, std::string_view key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.string() || it->second.string()->size() != 4) return 0;
    const std::string& s = *it->second.string();
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// The components the module's bundle (the folder holding it) declares in its Info.plist, as the
// registry reads them; one empty description when there is no such declaration, so the factory
// is still tried.
std::vector<AudioComponentDescription> declaredComponents(const std::string& module) {
    std::vector<AudioComponentDescription> found;
    const std::string info = module.substr(0, module.rfind('/')) + "/Info.plist";
    if (auto bytes = FileManager().readFile(info, FileReadOptions{1u << 20, true})) {
        auto plist = PropertyListSerialization::propertyList(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        const PlistDictionary* top = plist ? plist->dictionary() : nullptr;
        const PlistDictionary* extension = nullptr;
        const PlistDictionary* attributes = nullptr;
        const PlistArray* components = nullptr;
        if (top) {
            if (auto e = top->find("NSExtension"); e != top->end()) extension = e->second.dictionary();
        }
        if (extension) {
            if (auto a = extension->find("NSExtensionAttributes"); a != extension->end()) attributes = a->second.dictionary();
        }
        if (attributes) {
            if (auto c = attributes->find("AudioComponents"); c != attributes->end()) components = c->second.array();
        }
        for (const PlistValue& value : components ? *components : PlistArray{}) {
            const PlistDictionary* c = value.dictionary();
            if (!c || found.size() == kMaximumComponents) continue;
            std::uint32_t flags = 0;
            if (auto f = c->find("flags"); f != c->end() && f->second.integer())
                flags = f->second.integer()->uint32Value().value_or(0);
            found.push_back({fourCharCode(*c, "type"), fourCharCode(*c, "subtype"), fourCharCode(*c, "manufacturer"),
                             flags, 0});
        }
    }
    if (found.empty()) found.push_back({});
    return found;
}

// Renders kRenderCycles cycles of silence through `unit`, as a host connected to it does.
void renderSilence(AUAudioUnit& unit) {
    const auto format = AVAudioFormat::standardFormat(kSampleRate, 2);
    unit.hostProperty(&AUAudioUnit::setMaximumFramesToRender, kFramesPerCycle);
    for (const auto& busses : {unit.hostProperty(&AUAudioUnit::inputBusses), unit.hostProperty(&AUAudioUnit::outputBusses)}) {
        if (busses && busses->count() > 0) {
            if (auto bus = (*busses)[0]) (void)bus->setFormat(format);
        }
    }
    Error error;
    if (!unit.hostAllocate(error)) return;  // the host gets the same answer and uses no unit
    const AURenderBlock render = unit.renderBlock();
    std::vector<std::vector<float>> samples(2, std::vector<float>(kFramesPerCycle, 0.0f));
    AudioBufferListHolder output(2);
    const AURenderPullInputBlock pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames,
                                           NSInteger, AudioBufferList* data) -> AUAudioUnitStatus {
        for (std::uint32_t c = 0; c < data->mNumberBuffers; ++c) {
            if (auto* out = static_cast<float*>(data->mBuffers[c].mData)) std::fill(out, out + frames, 0.0f);
            data->mBuffers[c].mDataByteSize = frames * sizeof(float);
        }
        return noErr;
    };
    for (int cycle = 0; render && cycle < kRenderCycles; ++cycle) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            output.buffer(c) = AudioBuffer{1, kFramesPerCycle * sizeof(float), samples[c].data()};
        }
        AudioTimeStamp timestamp{};
        timestamp.mSampleTime = double(cycle) * kFramesPerCycle;
        timestamp.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        (void)render(&flags, &timestamp, kFramesPerCycle, 0, output.get(), &pull);
    }
    unit.hostDeallocate();
}

// Asks `unit` for its view controller and draws the view once, off-screen.
void drawView(AUAudioUnit& unit) {
    bool answered = false;
    std::shared_ptr<AUViewController> controller;
    unit.requestViewController([&](std::shared_ptr<AUViewController> c) {
        controller = std::move(c);
        answered = true;
    });
    RunLoop::main().runUntil([&] { return answered; }, kViewControllerSeconds);
    if (!controller) return;
    if (auto view = controller->view()) {
        view->setFrame(CGRect{{0, 0}, {512, 512}});
        (void)ViewRenderer::render(*view);
    }
    RunLoop::main().runUntilIdle();
}

// Makes a unit of each declared component and plays a short session with it. A factory that
// refuses (or throws) is what the host sees as well, and no crash: the module stays usable,
// and why no unit was made is told on the verdict pipe (kAudioComponentTrialNoUnit).
void trySession(AudioComponentBundleFactory factory, const std::string& module) {
    // Making a unit and letting go of it are calls into the module (the unit's own calls are
    // marked where the host makes them).
    const module_calls::Owner owner = module_calls::ownerOfAddress(reinterpret_cast<const void*>(factory));
    for (const auto& description : declaredComponents(module)) {
        std::shared_ptr<AUAudioUnit> unit;
        std::string why;
        try {
            module_calls::ModuleCall call(owner);
            auto made = factory(description, 0);
            if (made && *made) {
                unit = *made;
            } else if (made) {
                why = "it answered with no unit";
            } else {
                why = made.error().localizedDescription.empty()
                          ? "it answered with an error and gave no reason"
                          : "it answered with an error: " + made.error().localizedDescription;
            }
        } catch (const std::bad_alloc&) {
            // Out of memory while the unit is made: the machine's limit, which the host meets and
            // reports as such too.
        } catch (const std::exception& e) {
            why = std::string("it threw an exception: ") + e.what();
#if defined(__GLIBCXX__)
        } catch (abi::__forced_unwind&) {
            throw;  // a thread's cancellation goes on
#endif
        } catch (...) {
            // Whatever else it throws makes no unit either, as the host finds it (no crash).
            why = "it threw an exception that is no exception of the C++ library";
        }
        while (!why.empty() && (why.back() == '.' || why.back() == ' ' || why.back() == '\n')) why.pop_back();
        // One line, whatever the module's words hold.
        if (!why.empty()) say(std::string(kAudioComponentTrialNoUnit) + "\t" + audio_component_trial::oneLine(why));
        if (!unit) continue;
        try {
            renderSilence(*unit);
        } catch (const std::bad_alloc&) {
            // Out of memory while the unit prepares to render: the machine's limit, which the
            // host meets and reports as such too; no crash of the module.
        }
        drawView(*unit);
        {
            module_calls::ModuleCall call(owner);
            unit.reset();
        }
        RunLoop::main().runUntilIdle();
    }
}

}  // namespace

// What the module leaves allocated when the trial ends is no leak of this program.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

void writeText(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

std::string usage() {
    return "usage: " + std::string(kAudioComponentTrialProgram) +
           " MODULE\n"
           "\n"
           "Tries one plug-in module (the .so file in a plug-in bundle) the way the component\n"
           "registry does before it loads the module into a program: in a process of its own, it\n"
           "opens the module, makes a unit of each component its bundle declares, renders a few\n"
           "cycles of silence and draws its view once. Run by hand it says the verdict in words:\n"
           "usable, not usable and why, or why the module could not be tried here.\n"
           "\n"
           "Exit status: 0 the module is usable, 1 it is not, 2 wrong use, 3 it could not be\n"
           "tried here (a limit of this machine, or no trial could run).\n";
}

// The one line of a wrong use, and where to read more.
int wrongUse(const std::string& what) {
    const std::string name = kAudioComponentTrialProgram;
    writeText(STDERR_FILENO, name + ": " + what + "\nTry '" + name + " --help' for more information.\n");
    return 2;
}

// Run by hand: the module is tried as the registry tries it, by this program in a process of
// its own, and the verdict said in words.
int tryByHand(const char* given) {
    const std::string name = kAudioComponentTrialProgram;
    char* resolved = ::realpath(given, nullptr);
    if (!resolved) {
        const int error = errno;
        return wrongUse(audio_component_trial::quotedPath(given) + " cannot be found (" + std::strerror(error) + ")");
    }
    const std::string module = resolved;
    std::free(resolved);
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string();
    const auto verdict = audio_component_trial::tryModule(program, module);
    using Kind = audio_component_trial::Verdict::Kind;
    const std::string shown = audio_component_trial::quotedPath(module);
    switch (verdict.kind) {
    case Kind::usable:
        if (!verdict.noUnit.empty()) {
            // Loading it crashes nothing, but its factory makes no unit: no host can use it.
            std::string why;
            for (const std::string& reason : verdict.noUnit) why += (why.empty() ? "" : "; ") + reason;
            writeText(STDOUT_FILENO, name + ": " + shown + " is not usable: its factory made no unit (" + why + ").\n");
            return 1;
        }
        writeText(STDOUT_FILENO, name + ": " + shown +
                                     " is usable: in a process of its own it was opened, made its units, rendered and "
                                     "drew its view without a fault.\n");
        return 0;
    case Kind::refused:
        writeText(STDOUT_FILENO, name + ": " + shown + " is not usable: " + verdict.why + ".\n");
        return 1;
    case Kind::untried:
        break;
    }
    writeText(STDOUT_FILENO, name + ": " + shown + " could not be tried here: " + verdict.why + ".\n");
    return 3;
}

// Whether the program was started by the component registry: the verdict descriptor is a pipe
// open for writing, and the module is named by its whole path.
bool startedByTheRegistry(const char* module) {
    struct stat st {};
    const int flags = ::fcntl(kAudioComponentTrialVerdictDescriptor, F_GETFL);
    return module[0] == '/' && flags >= 0 && (flags & O_ACCMODE) != O_RDONLY &&
           ::fstat(kAudioComponentTrialVerdictDescriptor, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = kAudioComponentTrialProgram;
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        const std::string text = usage();
        return ::write(STDOUT_FILENO, text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1;
    }
    if (argc < 2) return wrongUse("no module given");
    if (argc > 2) return wrongUse("give one module only");
    if (argv[1][0] == '\0') return wrongUse("the module's path is empty");
    if (argv[1][0] == '-' && argv[1][1] != '\0') return wrongUse("unknown option " + audio_component_trial::quotedPath(argv[1]));
    if (!startedByTheRegistry(argv[1])) return tryByHand(argv[1]);
    // A trial outlives no host: when the registry's process ends, so does this one.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Every crash from here on is told on the verdict pipe, with whose code it was in.
    audio_component_crash::guardTrial(kAudioComponentTrialVerdictDescriptor);
    // GLib ends the process at an error it cannot recover from (a thread it cannot start under
    // the machine's limits, while the view is drawn) instead of trapping: that is told as a crash
    // outside the module's code, at a limit of the machine when it is one, so that the module is
    // not blamed for it.
    library_failures::setTeller([](const std::string& reason) {
        constexpr std::string_view kEnds = "; the program ends.";
        std::string what = reason;
        if (what.ends_with(kEnds)) what.resize(what.size() - kEnds.size());
        const bool limit = what.starts_with("a thread could not be started");
        say(std::string(kAudioComponentTrialCrashed) + "\t" +
            (limit ? kAudioComponentTrialCrashAtLimit : kAudioComponentTrialCrashElsewhere) + "\tGLib: " + what);
        const std::string line = std::string(kAudioComponentTrialProgram) + ": " + reason + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    });
    if (!say(kAudioComponentTrialStarted)) return 2;
    auto opened = openAudioComponentBundleModule(argv[1]);
    if (!opened) {
        say(opened.error());
        return 1;
    }
    trySession(*opened, argv[1]);
    say(kAudioComponentTrialUsable);
    return 0;
}
