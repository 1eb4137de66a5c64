// Threads and processes started in a program that loads plug-in modules, for the crash guard
// (AudioComponentRegistry+CrashRecord.h). This library stands before the C library in the
// program's search order, so its pthread_create and fork are the ones every caller reaches
// (the program, the libraries it uses, the modules); each hands on to the C library's own.
// Once the guard is installed:
// - a thread whose start routine lies in a module, or that a module's own code starts (a
//   std::thread or a GLib thread of the module: its routine is the library's), runs as a call
//   into that module from its first instruction, so that a fault there with no frame of ours
//   (a routine that ends in a jump into the C library) is the module's; that call gives it its
//   alternate signal stack (platform/dispatch/ModuleCalls.h), as the first module call of any
//   other thread does;
// - a process a module's own code forks is noted as the module's, so that a fatal signal it
//   sends to the program is the module's doing.
// Before that (no module loaded in the process) they only hand on, and so they always do in the
// thread sanitizer's build: its runtime must be the first code a new thread runs.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "platform/audiotoolbox/AudioComponentRegistry+CrashRecord.h"
#include "platform/dispatch/ModuleCalls.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kWrapThreads = false;
#else
constexpr bool kWrapThreads = true;
#endif

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using ForkFunction = pid_t (*)();

CreateFunction systemCreate() {
    static const auto create = reinterpret_cast<CreateFunction>(::dlsym(RTLD_NEXT, "pthread_create"));
    return create;
}

ForkFunction systemFork() {
    static const auto fork = reinterpret_cast<ForkFunction>(::dlsym(RTLD_NEXT, "fork"));
    return fork;
}

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
    module_calls::Owner owner;
};

void* startThread(void* argument) {
    // Freed when the thread ends, not before the routine runs: a sanitizer's runtime may not
    // know this thread yet.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    module_calls::ModuleCall call(start->owner, module_calls::CallKind::thread);
    return start->routine(start->argument);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                                     const pthread_attr_t* attributes,
                                                                     void* (*routine)(void*), void* argument) {
    const CreateFunction create = systemCreate();
    if (!create) return EAGAIN;
    if (!kWrapThreads || !audio_component_crash::guardInstalled()) {
        return create(thread, attributes, routine, argument);
    }
    module_calls::Owner owner = module_calls::ownerOfAddress(reinterpret_cast<const void*>(routine));
    if (owner <= 0) owner = module_calls::ownerOfCaller(__builtin_return_address(0));
    if (owner <= 0) return create(thread, attributes, routine, argument);
    auto* start = new (std::nothrow) ThreadStart{routine, argument, owner};
    if (!start) return EAGAIN;  // what the system answers when it has no memory for a thread
    const int result = create(thread, attributes, &startThread, start);
    if (result != 0) delete start;
    return result;
}

extern "C" __attribute__((visibility("default"))) pid_t fork() {
    const ForkFunction system = systemFork();
    if (!system) {
        errno = ENOSYS;
        return -1;
    }
    if (!kWrapThreads || !audio_component_crash::guardInstalled()) return system();
    const module_calls::Owner owner = module_calls::ownerOfCaller(__builtin_return_address(0));
    if (owner <= 0) return system();
    audio_component_crash::noteModuleFork(owner);
    const pid_t child = system();
    if (child != 0) audio_component_crash::noteModuleChild(child > 0 ? child : 0, owner);
    return child;
}
