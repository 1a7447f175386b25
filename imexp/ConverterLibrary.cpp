#include "ConverterLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace formgate {

namespace {

// The system loads and unloads one module at a time, running its
// initialisers and finalisers under a lock of its own, which the thread
// sanitizer does not see: taken here too, the order in which one thread
// initialises a module's tables and another then uses them is visible to it.
std::mutex& LoaderLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

bool ConverterLibrary::Open(const std::string& path) {
    Close();
    error_.clear();
    std::lock_guard<std::mutex> lock(LoaderLock());
    dlerror();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = why ? why : "cannot load " + path;
    }
    return handle_ != nullptr;
}

void ConverterLibrary::Close() {
    if (handle_) {
        std::lock_guard<std::mutex> lock(LoaderLock());
        ::dlclose(handle_);
    }
    handle_ = nullptr;
}

void* ConverterLibrary::Symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace formgate
