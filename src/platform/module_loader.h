#pragma once

#include <string>

// Loading code modules at run time and naming the file a piece of code came
// from. A Windows build answers with LoadLibrary/GetProcAddress/FreeLibrary
// and GetModuleFileName; here dlopen/dlsym/dlclose and dladdr.

namespace lumbrelle::platform {

// Opaque module handle; null means "not loaded".
using ModuleHandle = void*;

class ModuleLoader {
public:
    virtual ~ModuleLoader() = default;
    // Null when the file cannot be loaded.
    virtual ModuleHandle Load(const std::string& path) = 0;
    // Null when the module has no such export.
    virtual void* Symbol(ModuleHandle module, const char* name) = 0;
    virtual void Free(ModuleHandle module) = 0;
};

// The platform's loader (dlopen with RTLD_NOW | RTLD_LOCAL), unless a test
// has replaced it.
ModuleLoader& CurrentModuleLoader();

// The platform's own loader, which a test's loader may wrap.
ModuleLoader& SystemModuleLoader();

class ScopedModuleLoaderOverride {
public:
    explicit ScopedModuleLoaderOverride(ModuleLoader& loader);
    ~ScopedModuleLoaderOverride();
    ScopedModuleLoaderOverride(const ScopedModuleLoaderOverride&) = delete;
    ScopedModuleLoaderOverride& operator=(const ScopedModuleLoaderOverride&) = delete;

private:
    ModuleLoader* previous_;
};

// Full path of the file (program or loaded module) that holds `address`;
// the program itself is named by ProgramFilePath(). Empty when unknown.
std::string ModuleFileName(const void* address);

}  // namespace lumbrelle::platform
