#include "container/SoundLibraryMessages.h"

#include <dlfcn.h>

namespace {

// The library's error handler type: file, line, function, error number, printf format.
using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using SetErrorHandler = int (*)(ErrorHandler);

void ignoreSoundLibraryError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void silenceSoundLibraryMessages() {
    // The sound device layer loads the same library by the same name later and shares this copy,
    // handler included; the handle is kept so the library stays loaded.
    void* library = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    if (auto set = reinterpret_cast<SetErrorHandler>(::dlsym(library, "snd_lib_error_set_handler"))) {
        set(&ignoreSoundLibraryError);
    }
}
