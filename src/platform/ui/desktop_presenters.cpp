/*
 * Loads the desktop plug-in or settles on running headless. Loading goes bundle, plug-in, exported
 * symbol, and then calls that symbol with the ABI number, the run loop and an out pointer; it
 * stops at the first failing step with that step's error. Choosing asks the environment first and
 * then turns each failure into null presenters with a "ui: headless (...)" reason.
 */
#include "platform/ui/desktop_presenters.h"

#include "platform/cf/plugin.h"
#include "platform/ui/backend_choice.h"

namespace corvane::ui {

using CreateFunction = int32_t(int32_t abi, runloop::RunLoop* loop, DesktopPresenters** out);

base::Result<std::unique_ptr<DesktopPresenters>>
load_desktop_presenters(runloop::RunLoop& loop, const std::filesystem::path& bundle) {
    auto created = cf::Bundle::create(bundle);
    if (!created)
        return created.error();
    auto plugin = cf::Plugin::load(*created);
    if (!plugin)
        return plugin.error();
    auto* create = plugin->function<CreateFunction>("corvane_desktop_presenters_create");
    if (!create)
        return base::Error(cf::kPluginSymbolErr,
                           plugin->path().string() + " has no corvane_desktop_presenters_create");
    DesktopPresenters* presenters = nullptr;
    // A non-negative code that leaves the pointer null becomes kParamErr, so a null pointer is
    // never returned as success.
    if (const int32_t code = create(kDesktopPresentersAbi, &loop, &presenters); code < 0 || !presenters)
        return base::Error(code < 0 ? code : base::kParamErr,
                           plugin->path().string() + " did not start (" + std::to_string(code) + ")");
    // The unique_ptr takes ownership of the plug-in's object and deletes it through
    // DesktopPresenters' virtual destructor.
    return std::unique_ptr<DesktopPresenters>(presenters);
}

DesktopPresentersChoice choose_desktop_presenters(runloop::RunLoop& loop, const cf::Bundle* main_bundle) {
    UiBackendChoice choice = choose_ui_backend_from_environment(true);
    if (choice.backend == UiBackend::Headless)
        return {nullptr, choice.description};
    if (!main_bundle)
        return {nullptr, "ui: headless (the program has no bundle to hold the desktop plug-in)"};
    auto bundle = main_bundle->resource_path(kDesktopPresentersBundle, "bundle");
    if (!bundle)
        return {nullptr, "ui: headless (" + bundle.error().context() + ")"};
    auto presenters = load_desktop_presenters(loop, *bundle);
    if (!presenters)
        return {nullptr,
                "ui: headless (the desktop plug-in did not load: " + presenters.error().context() + ")"};
    // On success the backend's own description gains the bundle's file name.
    return {std::move(*presenters),
            choice.description + ", agent presenters from " + bundle->filename().string()};
}

} // namespace corvane::ui
