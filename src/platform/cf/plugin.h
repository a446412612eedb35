// Plug-ins: the shared object inside a bundle (Contents/MacOS/<CFBundleExecutable>), loaded with
// dlopen(RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE), and its functions found by name.
//
// Every undefined symbol is resolved at load time, so a plug-in that links against something missing
// fails to load instead of failing later in a call. The object is never unmapped: function pointers taken
// from a Plugin stay valid after it is destroyed, as a plug-in's callbacks may outlive the handle.
//
// Errors: a missing object is kFnfErr; a load the dynamic linker refuses is kPluginLoadErr and a missing
// symbol kPluginSymbolErr, each with the linker's own text. A Plugin is move-only; it does not call into
// the plug-in by itself.
#pragma once

#include "platform/base/result.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <type_traits>

namespace corvane::cf {

class Bundle;

enum PluginError : int32_t {
    kPluginLoadErr = -4970,
    kPluginSymbolErr = -4971,
};

class Plugin {
public:
    // Loads the bundle's executable.
    static base::Result<Plugin> load(const Bundle& bundle);
    // Loads a shared object by path.
    static base::Result<Plugin> load_file(const std::filesystem::path& object);

    Plugin(Plugin&& other) noexcept;
    Plugin& operator=(Plugin&& other) noexcept;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    ~Plugin();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // The address of an exported symbol; the error text names the object and the symbol.
    [[nodiscard]] base::Result<void*> symbol(std::string_view name) const;

    // The exported function `name` as a `Function*` (for example `function<int()>("GetAnswer")`), or
    // null when the object does not export it. The caller vouches for the signature.
    template <typename Function>
    [[nodiscard]] Function* function(std::string_view name) const {
        static_assert(std::is_function_v<Function>, "function<>() takes a function type such as int(int)");
        auto address = symbol(name);
        return address.ok() ? reinterpret_cast<Function*>(*address) : nullptr;
    }

private:
    Plugin(std::filesystem::path path, void* handle) : path_(std::move(path)), handle_(handle) {}

    std::filesystem::path path_;
    void* handle_ = nullptr;
};

// The bundle whose executable holds `address` (code or data of a loaded plug-in): how a plug-in finds
// its own resources. kFnfErr when the address lies in no loaded object or the object is not in a
// bundle's Contents/MacOS folder.
base::Result<Bundle> bundle_of_loaded_code(const void* address);

} // namespace corvane::cf
