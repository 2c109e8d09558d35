// Loading the window module. Its bytes are part of the executable (below), so the window that opens is
// always the one built with this program: an update, which replaces the program file alone, can never pair
// it with another build's module, and no path, environment variable or working folder decides what code is
// loaded. The bytes go into an anonymous memory file and are loaded from there; they stay unread on disk
// until the first window.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/graphics.hpp"
#include "shell/gtk_host.hpp"

#ifndef ZUV_WINDOW_MODULE_FILE
#error "ZUV_WINDOW_MODULE_FILE names the built window module (cmake/modules.cmake)"
#endif

asm(".section .rodata\n"
    ".balign 64\n"
    ".global zuv_window_module_image\n"
    "zuv_window_module_image:\n"
    ".incbin \"" ZUV_WINDOW_MODULE_FILE
    "\"\n"
    ".global zuv_window_module_image_end\n"
    "zuv_window_module_image_end:\n"
    ".previous");

extern "C" const std::uint8_t zuv_window_module_image[];
extern "C" const std::uint8_t zuv_window_module_image_end[];

namespace zuv::shell {

namespace {

Result<const WindowModuleEntry*> module_load() {
    auto failed = [](const std::string& why) { return AppError::shell("The window could not be loaded: " + why); };
    unsigned flags = MFD_CLOEXEC;
#ifdef MFD_EXEC
    flags |= MFD_EXEC;  // where memory files are not executable by default
#endif
    int fd = ::memfd_create("zuv-window", flags);
    if (fd < 0) return failed(std::string("memfd_create: ") + std::strerror(errno));
    const std::uint8_t* p = zuv_window_module_image;
    size_t left = static_cast<size_t>(zuv_window_module_image_end - zuv_window_module_image);
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string why = std::strerror(errno);
            ::close(fd);
            return failed("writing the module: " + why);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Every reference bound now: a symbol the executable does not export fails here, not mid-run.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);  // the mapping keeps the memory file alive
    if (!handle) {
        const char* e = ::dlerror();
        return failed(e ? e : "dlopen failed");
    }
    using EntryFn = const WindowModuleEntry* (*)();
    auto entry = reinterpret_cast<EntryFn>(::dlsym(handle, kWindowModuleEntry));
    if (!entry) return failed(std::string("the module has no ") + kWindowModuleEntry);
    return entry();  // the module stays loaded for the rest of the run
}

// Loaded once; the first load's answer, good or bad, holds for the run. A second caller while the first
// loads waits for it (a function-local static's initialisation is thread-safe).
const Result<const WindowModuleEntry*>& module() {
    static const Result<const WindowModuleEntry*> loaded = module_load();
    return loaded;
}

}  // namespace

void gtk_host_environment() {
    // Where OpenGL is drawn by the processor anyway, the web view paints its layers with the processor too
    // (its helpers inherit the environment): painting them through GL would first compile each of its shaders
    // in the software rasteriser, about a second of processor time on a first start, in the way of the
    // first frame. Compositing, WebGL and video keep their GL paths; a value the user set stays.
    if (platform::gl_software_only()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

void gtk_host_preload() { (void)module(); }

Result<bool> gtk_host_init() {
    const auto& m = module();
    if (!m.ok()) return m.error();
    return m.value()->init();
}

GtkHost::GtkHost(App& app, GtkHostOptions options, std::function<void()> on_destroyed) {
    const auto& m = module();
    if (!m.ok()) throw std::runtime_error(m.error().display());
    impl_ = m.value()->open(app, std::move(options), std::move(on_destroyed));
}

GtkHost::~GtkHost() { module().value()->close(*impl_); }

}  // namespace zuv::shell
