#include "platform/module_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "platform/folders.h"

namespace lumbrelle::platform {

namespace {

class DlModuleLoader final : public ModuleLoader {
public:
    ModuleHandle Load(const std::string& path) override {
        // A name without "/" would make dlopen search the library path: only
        // the file named may be loaded.
        if (path.find('/') == std::string::npos) return nullptr;
        return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    void* Symbol(ModuleHandle module, const char* name) override {
        return module ? ::dlsym(module, name) : nullptr;
    }
    void Free(ModuleHandle module) override {
        if (module) ::dlclose(module);
    }
};

DlModuleLoader g_systemLoader;
ModuleLoader* g_loader = &g_systemLoader;

}  // namespace

ModuleLoader& CurrentModuleLoader() {
    return *g_loader;
}
ModuleLoader& SystemModuleLoader() {
    return g_systemLoader;
}

ScopedModuleLoaderOverride::ScopedModuleLoaderOverride(ModuleLoader& loader) : previous_(g_loader) {
    g_loader = &loader;
}

ScopedModuleLoaderOverride::~ScopedModuleLoaderOverride() {
    g_loader = previous_;
}

std::string ModuleFileName(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return std::string();
    }
    // The main program's link map carries an empty name; dladdr then reports
    // argv[0], which need not be a full path.
    if (map->l_name == nullptr || map->l_name[0] == '\0') return ProgramFilePath();
    std::string name = map->l_name;
    if (name.front() != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) name = std::string(cwd) + "/" + name;
    }
    return name;
}

}  // namespace lumbrelle::platform
