/*
 * Loads a shared object with dlopen, looks up its exported symbols, and maps an address in loaded
 * code back to the bundle that holds it. A Plugin owns one dlopen handle, which is released by
 * dlclose in the destructor or when a move assignment replaces it. A moved-from Plugin has a null
 * handle, and its symbol lookups fail with kParamErr.
 */
#include "platform/cf/plugin.h"

#include "platform/cf/bundle.h"

#include <dlfcn.h>

#include <string>
#include <system_error>
#include <utility>

namespace corvane::cf {

using base::Error;
using base::Result;

Result<Plugin> Plugin::load(const Bundle& bundle) {
    auto object = bundle.executable_path();
    if (!object)
        return object.error();
    return load_file(*object);
}

Result<Plugin> Plugin::load_file(const std::filesystem::path& object) {
    std::error_code error;
    if (!std::filesystem::exists(object, error))
        return Error(base::kFnfErr, object.string() + ": no such file");
    // dlopen searches the library path for a bare name; a path with a slash is taken as it is.
    auto absolute = std::filesystem::absolute(object, error);
    if (error)
        return Error(base::kFnfErr, object.string() + ": " + error.message());
    // dlerror is cleared first, so the text read after a failed dlopen belongs to this call.
    dlerror();
    void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return Error(kPluginLoadErr, reason != nullptr ? reason : absolute.string() + ": cannot be loaded");
    }
    return Plugin(std::move(absolute), handle);
}

Plugin::Plugin(Plugin&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, nullptr)) {}

// Self-assignment is skipped, so a handle is never closed while this object still holds it;
// otherwise the old handle is closed before the other's is taken.
Plugin& Plugin::operator=(Plugin&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr)
            dlclose(handle_);
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Plugin::~Plugin() {
    if (handle_ != nullptr)
        dlclose(handle_);
}

Result<void*> Plugin::symbol(std::string_view name) const {
    // The copy supplies the terminating NUL that dlsym needs. An embedded NUL would cut the name
    // short, so such a name is refused.
    std::string symbol_name(name);
    if (handle_ == nullptr || symbol_name.empty() || symbol_name.find('\0') != std::string::npos)
        return Error(base::kParamErr, path_.string() + ": bad symbol name \"" + symbol_name + "\"");
    dlerror();
    void* address = dlsym(handle_, symbol_name.c_str());
    // A symbol may legitimately resolve to a null address, so failure is judged by dlerror,
    // cleared just before the lookup. A null address without an error is still refused.
    if (const char* reason = dlerror())
        return Error(kPluginSymbolErr, reason);
    if (address == nullptr)
        return Error(kPluginSymbolErr, path_.string() + ": symbol " + symbol_name + " has no address");
    return address;
}

Result<Bundle> bundle_of_loaded_code(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return Error(base::kFnfErr, "the address lies in no loaded object");
    std::error_code error;
    // Symlinks are resolved where possible, so the Contents/MacOS check sees the real location; on
    // error the raw name from dladdr is used. Example: /x/Foo.bundle/Contents/MacOS/Foo yields the
    // bundle /x/Foo.bundle.
    std::filesystem::path object = std::filesystem::weakly_canonical(info.dli_fname, error);
    if (error)
        object = info.dli_fname;
    const std::filesystem::path macos = object.parent_path();
    if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents")
        return Error(base::kFnfErr, object.string() + " is not a bundle's executable");
    return Bundle::create(macos.parent_path().parent_path());
}

} // namespace corvane::cf
