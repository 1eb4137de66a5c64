// What the crash guard knows of the plug-in modules and the host's calls into them: the ranges
// their code was mapped to and the modules being opened, the processes modules started, the
// resolvers of module calls (platform/dispatch/ModuleCalls.h), and the guard's installation
// (see AudioComponentRegistry+CrashRecord.h).
#include "platform/audiotoolbox/AudioComponentRegistry+CrashRecord.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "platform/audiotoolbox/AudioComponentRegistry+CrashGuardShared.h"
#include "platform/audiotoolbox/AudioComponentRegistry+TrialCache.h"
#include "platform/dispatch/ModuleCalls.h"

namespace audio_component_crash {
namespace __attribute__((visibility("hidden"))) detail {
namespace {

// The processes modules started (fork), by the module's slot; the oldest give way when full.
struct ModuleChild {
    std::atomic<pid_t> pid{0};
    std::atomic<int> slot{-1};
};
constexpr int kMaximumModuleChildren = 64;
ModuleChild gModuleChildren[kMaximumModuleChildren];
std::atomic<unsigned> gModuleChildCount{0};
// The module whose fork is under way (its child may signal before the fork returns here).
std::atomic<int> gForkingSlot{-1};

// The parent of process `pid`, from /proc (0 when it cannot be read).
pid_t parentOf(pid_t pid) {
    char path[64];
    std::size_t at = 0;
    path[0] = '\0';
    appendText(path, sizeof path, at, "/proc/");
    appendNumber(path, sizeof path, at, static_cast<std::uintmax_t>(pid));
    appendText(path, sizeof path, at, "/stat");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, so the last ")" ends it.
    const char* end = nullptr;
    for (const char* c = text; *c; ++c) {
        if (*c == ')') end = c;
    }
    if (!end || end[1] != ' ' || !end[2] || end[3] != ' ') return 0;
    pid_t parent = 0;
    for (const char* c = end + 4; *c >= '0' && *c <= '9'; ++c) parent = parent * 10 + (*c - '0');
    return parent;
}

}  // namespace

int moduleOfSender(pid_t sender) {
    const unsigned count =
        std::min<unsigned>(gModuleChildCount.load(std::memory_order_acquire), kMaximumModuleChildren);
    const int forking = gForkingSlot.load(std::memory_order_acquire);
    if (count == 0 && forking < 0) return -1;
    const pid_t self = ::getpid();
    for (int depth = 0; depth < 16 && sender > 1 && sender != self; ++depth) {
        for (unsigned i = 0; i < count; ++i) {
            if (gModuleChildren[i].pid.load(std::memory_order_acquire) == sender)
                return gModuleChildren[i].slot.load(std::memory_order_acquire);
        }
        const pid_t parent = parentOf(sender);
        if (parent == self) return forking;  // a child of ours not noted yet: the fork under way
        sender = parent;
    }
    return -1;
}

namespace {

// The module files of the slots (by slot), for the writers only.
std::vector<std::pair<std::string, FileIdentity>>& slotFiles() {
    static auto* files = new std::vector<std::pair<std::string, FileIdentity>>;
    return *files;
}

void addRange(std::uintptr_t start, std::uintptr_t end, int owner) {
    const int count = gGuard.rangeCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        if (gGuard.ranges[i].start == start) return;  // noted already
    }
    if (count >= kMaximumRanges || end <= start) return;
    gGuard.ranges[count] = Range{start, end, owner};
    gGuard.rangeCount.store(count + 1, std::memory_order_release);
}

// The loaded segments of the objects `wanted` picks, noted for `owner`.
template <class Wanted>
void addObjectRanges(Wanted wanted, int owner) {
    struct Search {
        Wanted* wanted;
        int owner;
    } search{&wanted, owner};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* argument) {
            auto& s = *static_cast<Search*>(argument);
            if (!(*s.wanted)(*info)) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
                const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                addRange(start, start + segment.p_memsz, s.owner);
            }
            return 0;
        },
        &search);
}

// The code of the exported function at `address`, noted for `owner`.
void noteFunction(void* address, int owner) {
    Dl_info info{};
    void* entry = nullptr;
    if (::dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || !entry || !info.dli_saddr) return;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    const auto start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    if (symbol->st_size > 0) addRange(start, start + symbol->st_size, owner);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The resolvers of module_calls: whose code or data lies at an address, whose code calls.
module_calls::Owner ownerOfAddressForCalls(const void* address) noexcept {
    if (gGuard.moduleCount.load(std::memory_order_acquire) == 0) return 0;
    const Owner owner = ownerOf(reinterpret_cast<std::uintptr_t>(address));
    return owner.kind == Owner::module ? owner.slot + 1 : 0;
}

module_calls::Owner ownerOfCallerForCalls(const void* returnAddress) noexcept {
    if (gGuard.moduleCount.load(std::memory_order_acquire) == 0) return 0;
    return ownerAtCallSite(reinterpret_cast<std::uintptr_t>(returnAddress));
}

// Whether code of the object at `caller` can call the function at `callee` itself: it is that
// function's own object, or it links the object that holds it (names it as a library it needs).
// True where that cannot be read.
bool mayCall(std::uintptr_t caller, std::uintptr_t callee) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
    dl_find_object from{}, to{};
    if (::_dl_find_object(reinterpret_cast<void*>(caller), &from) != 0) return false;  // no object: no code of anyone's
    if (::_dl_find_object(reinterpret_cast<void*>(callee), &to) != 0 || !from.dlfo_link_map || !to.dlfo_link_map)
        return true;
    if (from.dlfo_link_map == to.dlfo_link_map) return true;
    const link_map* map = from.dlfo_link_map;
    const char* target = to.dlfo_link_map->l_name;
    if (!map->l_ld || !target || !*target) return true;
    const char* slash = std::strrchr(target, '/');
    const std::string_view targetName = slash ? slash + 1 : target;
    // The loader relocates the table's addresses in place where it may write it.
    const char* strings = nullptr;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag != DT_STRTAB) continue;
        std::uintptr_t at = d->d_un.d_ptr;
        if (at < map->l_addr) at += map->l_addr;
        strings = reinterpret_cast<const char*>(at);
    }
    if (!strings) return true;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_NEEDED && targetName == std::string_view(strings + d->d_un.d_val)) return true;
    }
    return false;
#else
    (void)caller;
    (void)callee;
    return true;
#endif
}

// The frames of a raise: those of the raising functions, then the first three past them.
struct RaiserWalk {
    std::uintptr_t from;
    const char* prefix;
    bool started = false;
    bool inRaising = false;
    std::uintptr_t raising = 0;  // the outermost raising function's start
    int frames = 0;
    int past = 0;
    std::uintptr_t pc[3]{};
    std::uintptr_t stack[3]{};  // each frame's stack pointer: where the frame it called ends
};

_Unwind_Reason_Code raiserStep(_Unwind_Context* context, void* argument) {
    auto& walk = *static_cast<RaiserWalk*>(argument);
    if (++walk.frames > 256) return _URC_END_OF_STACK;
    int before = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &before);
    if (ip == 0) return _URC_END_OF_STACK;
    if (!walk.started) {
        if (ip != walk.from) return _URC_NO_REASON;
        walk.started = true;
    }
    const std::uintptr_t pc = before ? ip : ip - 1;
    if (walk.past == 0) {
        Dl_info info{};
        const bool raising = ::dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_sname &&
                             std::strncmp(info.dli_sname, walk.prefix, std::strlen(walk.prefix)) == 0;
        if (raising) {
            walk.inRaising = true;
            walk.raising = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
            return _URC_NO_REASON;
        }
        if (!walk.inRaising) return _URC_NO_REASON;
    }
    walk.pc[walk.past] = pc;
    walk.stack[walk.past] = _Unwind_GetCFA(context);
    return ++walk.past == 3 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// See module_calls::ownerOfRaiser. The raiser is the frame the outermost raising function
// returns into. Inside a call into a module, with that frame the host's frame of the call (no
// frame at all between the raise and the call's boundary) or a library routine the call began
// with that cannot call the raising function itself, the raise came by a jump from code of the
// module's whose frame is gone: the module's. A library that can call it (GLib, pango), or the
// host's code inside the call, raised it itself.
module_calls::Owner ownerOfRaiserForCalls(const void* returnAddress, const char* prefix) noexcept {
    if (gGuard.moduleCount.load(std::memory_order_acquire) == 0) return 0;
    int here = 0;
    RaiserWalk walk{reinterpret_cast<std::uintptr_t>(returnAddress), prefix};
    (void)walkFrames(raiserStep, &walk);
    if (walk.past == 0) return 0;
    const Owner raiser = ownerOf(walk.pc[0]);
    if (raiser.kind == Owner::module) return raiser.slot + 1;
    const module_calls::Mark* mark = innermostMark(reinterpret_cast<std::uintptr_t>(&here));
    if (!mark || mark->owner <= 0 || mark->owner > gGuard.moduleCount.load(std::memory_order_acquire)) return 0;
    const std::uintptr_t boundary = mark->boundary;
    if (walk.stack[0] > boundary) return 0;  // the call began inside the raise
    // The raiser's frame holds the boundary: it is the host's frame of the call.
    if (walk.past >= 2 && walk.stack[1] > boundary) return mark->owner;
    // The raiser is the routine the call began with (its caller holds the boundary).
    const bool library = raiser.kind == Owner::thirdParty || raiser.kind == Owner::noObject;
    if (library && walk.past >= 3 && walk.stack[2] > boundary && !mayCall(walk.pc[0], walk.raising)) return mark->owner;
    return 0;
}

// A fatal error module `owner` raised itself, which ends the process (a GLib error): accounted
// for as a crash of the module now, before the process ends with `signal`.
void blameModuleForFatalError(module_calls::Owner owner, int signal) noexcept {
    const int index = signalIndexOf(signal);
    if (owner <= 0 || owner > gGuard.moduleCount.load(std::memory_order_acquire) || index < 0 ||
        ::getpid() != gGuard.process) {
        return;
    }
    if (gGuard.handling.exchange(1, std::memory_order_acq_rel) != 0) return;
    account(Blame{Blame::module, owner - 1, 0, true, 0, kModulesFatalError}, index);
    gGuard.handled.store(true, std::memory_order_release);
}

_Unwind_Reason_Code countFrame(_Unwind_Context* context, void* argument) {
    int before = 0;
    (void)_Unwind_GetIPInfo(context, &before);
    ++*static_cast<int*>(argument);
    return _URC_NO_REASON;
}

}  // namespace
}  // namespace detail

using namespace detail;
using audio_component_trial::identify;
using audio_component_trial::RememberedLine;

void installGuard() {
    module_calls::giveThreadAnAlternateStack();
    std::lock_guard lock(gGuard.mutex);
    if (gGuard.installed.load(std::memory_order_acquire)) {
        // A process forked from the one that installed it has its handlers already; it accounts
        // for its own crashes from now on.
        gGuard.process = ::getpid();
        return;
    }
    gGuard.process = ::getpid();
    // The host's own code: the system loader's call in the registry and the guard's terminate
    // handler (noted first, as they lie inside the host's ranges), the executable, and the
    // libraries beside this one.
    noteFunction(reinterpret_cast<void*>(&openAudioComponentBundleModule), kHostLoader);
    noteFunction(reinterpret_cast<void*>(&guardTerminateHandler), kPassOver);
    Dl_info self{};
    (void)::dladdr(reinterpret_cast<void*>(&installGuard), &self);
    const std::string ownFolder = self.dli_fname ? folderOf(self.dli_fname) : std::string();
    bool first = true;
    addObjectRanges(
        [&](const dl_phdr_info& info) {
            const bool executable = first;
            first = false;
            return executable || (!ownFolder.empty() && info.dlpi_name && folderOf(info.dlpi_name) == ownFolder);
        },
        kHost);
    // The unwinder binds its functions and finds its tables now, not inside a crash.
    int frames = 0;
    (void)walkFrames(countFrame, &frames);
    (void)ownerOf(reinterpret_cast<std::uintptr_t>(&installGuard));
    // The C library's ends of the process, which a module's end is handed on to.
    findSystemEnds();
    gGuard.previousTerminate = std::set_terminate(guardTerminateHandler);
    module_calls::setResolvers(
        {&ownerOfAddressForCalls, &ownerOfCallerForCalls, &ownerOfRaiserForCalls, &blameModuleForFatalError});
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &gGuard.previous[i]);
    gGuard.installed.store(true, std::memory_order_release);
}

ModuleOpening::ModuleOpening(const std::string& path) : folder_(folderOf(path)) {
    const auto identity = identify(path);
    if (!identity) return;
    std::lock_guard lock(gGuard.mutex);
    auto& files = slotFiles();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].first == path && files[i].second == *identity) slot_ = static_cast<int>(i);
    }
    if (slot_ < 0) {
        const int count = gGuard.moduleCount.load(std::memory_order_relaxed);
        if (count >= kMaximumModules) return;
        const std::string text = std::string(kRecordHeader) + "\n" +
                                 audio_component_trial::rememberedLineText(
                                     RememberedLine{std::string(kRecordKind), *identity, path, std::string()});
        // The line without its reason and line break: the handler adds them.
        const std::size_t length = text.size() - 1;
        if (length >= kMaximumRecordPrefix || path.size() >= kMaximumModulePath) return;
        ModuleSlot& slot = gGuard.modules[count];
        std::memcpy(slot.record, text.data(), length);
        slot.recordLength = length;
        slot.base = 0;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        std::string shown = audio_component_trial::quotedPath(path);
        if (shown.size() >= kMaximumModulePath) shown = "a plug-in module";
        std::memcpy(slot.quotedPath, shown.c_str(), shown.size() + 1);
        slot.folderLength = folder_.size();
        files.emplace_back(path, *identity);
        slot_ = count;
        gGuard.moduleCount.store(count + 1, std::memory_order_release);
    }
    const pid_t self = currentThread();
    for (int i = 0; i < kMaximumOpenings; ++i) {
        pid_t free = 0;
        if (gGuard.openings[i].thread.compare_exchange_strong(free, self, std::memory_order_acq_rel)) {
            gGuard.openings[i].slot.store(slot_, std::memory_order_release);
            opening_ = i;
            break;
        }
    }
}

ModuleOpening::~ModuleOpening() {
    std::lock_guard lock(gGuard.mutex);
    if (opening_ >= 0) gGuard.openings[opening_].thread.store(0, std::memory_order_release);
}

void ModuleOpening::opened(void* handle) {
    if (!handle || slot_ < 0) return;
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return;
    std::lock_guard lock(gGuard.mutex);
    gGuard.modules[slot_].base = map->l_addr;
    const std::string name = map->l_name ? map->l_name : "";
    const std::uintptr_t bias = map->l_addr;
    // The module, and the libraries it brought from its own bundle folder.
    addObjectRanges(
        [&](const dl_phdr_info& info) {
            if (!info.dlpi_name || !*info.dlpi_name) return false;
            return (info.dlpi_addr == bias && name == info.dlpi_name) ||
                   (!folder_.empty() && std::string_view(info.dlpi_name).starts_with(folder_ + "/"));
        },
        slot_);
}

bool guardInstalled() noexcept { return gGuard.installed.load(std::memory_order_acquire); }

void noteModuleFork(int owner) noexcept { gForkingSlot.store(owner > 0 ? owner - 1 : -1, std::memory_order_release); }

void noteModuleChild(pid_t child, int owner) noexcept {
    if (child > 0 && owner > 0) {
        const unsigned at = gModuleChildCount.fetch_add(1, std::memory_order_acq_rel) % kMaximumModuleChildren;
        gModuleChildren[at].pid.store(0, std::memory_order_release);
        gModuleChildren[at].slot.store(owner - 1, std::memory_order_release);
        gModuleChildren[at].pid.store(child, std::memory_order_release);
    }
    // Only now: a signal the child sends while it is being noted (handled on another thread)
    // still finds the fork under way.
    gForkingSlot.store(-1, std::memory_order_release);
}

}  // namespace audio_component_crash
