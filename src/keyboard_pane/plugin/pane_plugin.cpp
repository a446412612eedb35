// The KeyDeck pane as a plug-in of the preference host: its principal object made through the C entry
// point, its main view loaded from "PrefsPane.layout", the warning view kept in step with the core's
// warning bits, and the active keyboard's device view put in place of the settings view's "devView".
#include "settings/pane_plugin.h"

#include "keyboard_pane/about_sheet.h"
#include "keyboard_pane/kbd_device_view.h"
#include "keyboard_pane/kbd_prefs_pane.h"
#include "keyboard_pane/url_sheet.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/text_field.h"
#include "settings/pane_warning_views.h"
#include "sheets/sheet_host.h"
#include "updater/start/start_live_update.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace corvane::keyboard_pane {
namespace {

namespace fs = std::filesystem;

// Where the open panel starts: the first applications folder there is, else the home folder.
fs::path applications_folder() {
    // The `error_code` overload keeps `is_directory` from throwing; a folder that cannot be
    // checked counts as absent.
    std::error_code error;
    for (const char* folder : {"/usr/share/applications", "/usr/local/share/applications"})
        if (fs::is_directory(folder, error))
            return folder;
    // With HOME unset the panel starts at the root folder.
    const char* home = std::getenv("HOME");
    return home != nullptr ? fs::path(home) : fs::path("/");
}

// What the pane's sheets get: the host's application, the pane's texts. There is no help system here.
class PaneSheetHost final : public sheets::SheetHost {
public:
    // Holds references only: the application and the pane core must outlive this host, which the
    // pane's destructor resets before `core_`.
    PaneSheetHost(ui::Application& application, const KDPrefsPane& pane)
        : application_(application), pane_(pane) {}
    ui::Application& application() override { return application_; }
    std::optional<ui::Font> help_button_font() override { return std::nullopt; }
    std::string localized_string(std::string_view key) override { return pane_.loadCKPString(key); }
    void open_help_book(std::string_view, std::string_view) override {}

private:
    ui::Application& application_;
    const KDPrefsPane& pane_;
};

// The plug-in object: it owns the bundle, the main layout's views and the pane core, and swaps the
// active keyboard's device view into the settings view.
class KeyboardPane final : public settings::PreferencePane {
public:
    // Any failure (bundle, layout, a missing named element, action binding) is written to stderr
    // and answers null, destroying the partly built pane.
    static std::unique_ptr<KeyboardPane> create(const fs::path& bundle_path,
                                                const settings::PaneHostServices& services) {
        auto bundle = cf::Bundle::create(bundle_path);
        if (!bundle.ok()) {
            std::fprintf(stderr, "KeyDeck.prefPane: %s\n", bundle.error().context().c_str());
            return nullptr;
        }
        // The constructor is private, so the pointer is made with `new` here rather than
        // `make_unique`.
        auto pane = std::unique_ptr<KeyboardPane>(new KeyboardPane(std::move(*bundle)));
        ui::LayoutOptions options;
        // This closure and the ones below capture the raw pane pointer, so none of them may run
        // after the pane is destroyed.
        options.localize = [raw = pane.get()](std::string_view text) {
            return raw->bundle_.localized_string(text, kStringsTable);
        };
        options.images = ui::bundle_images(pane->bundle_);
        auto layout = ui::load_layout(pane->bundle_, "PrefsPane", options);
        if (!layout.ok()) {
            std::fprintf(stderr, "KeyDeck.prefPane: %s\n", layout.error().context().c_str());
            return nullptr;
        }
        auto settings_view = layout->require<ui::View>("settingsView");
        auto dev_view = layout->require<ui::View>("devView");
        auto warnings_view = layout->require<ui::View>("warningsView");
        auto warning_message = layout->require<ui::TextField>("warningMessage");
        auto info_message = layout->require<ui::TextField>("infoMessage");
        // Each lookup gives its error, or null when found; the first missing element in this order
        // is reported and ends creation.
        for (const base::Error* missing : {settings_view.ok() ? nullptr : &settings_view.error(),
                                           dev_view.ok() ? nullptr : &dev_view.error(),
                                           warnings_view.ok() ? nullptr : &warnings_view.error(),
                                           warning_message.ok() ? nullptr : &warning_message.error(),
                                           info_message.ok() ? nullptr : &info_message.error()}) {
            if (missing != nullptr) {
                std::fprintf(stderr, "KeyDeck.prefPane: %s\n", missing->context().c_str());
                return nullptr;
            }
        }
        ui::ActionTable actions;
        actions["onAbout:"] = [raw = pane.get()](ui::ActionSender&) { raw->onAbout(); };
        if (auto bound = layout->bind_actions(actions); !bound.ok()) {
            std::fprintf(stderr, "KeyDeck.prefPane: %s\n", bound.error().context().c_str());
            return nullptr;
        }
        // Views are stored only after every lookup and the binding have succeeded.
        pane->main_view_ = layout->content();
        pane->settings_view_ = *settings_view;
        pane->dev_view_ = *dev_view;
        pane->warnings_view_ = *warnings_view;
        pane->warning_message_ = *warning_message;
        pane->info_message_ = *info_message;

        PaneContext context;
        context.loop = services.loop;
        context.transport = services.transport;
        context.launcher = services.launcher;
        // The core borrows the pane's own `bundle_`; the destructor resets `core_` before that
        // member goes away.
        context.bundle = &pane->bundle_;
        context.preferences = services.preferences;
        context.notifications = services.notifications;
        context.host_active = services.host_active;
        // The core installs no 'UPDt' handler; the host's update event reaches it through
        // `update_mice`.
        context.install_event_handlers = false;
        // `core_` is constructed only here, and every other member function dereferences it, so
        // they all rely on `create` having got this far.
        pane->core_.emplace(context);

        pane->services_ = services;
        // Points into the optional's storage, which does not move, so it stays valid while `core_`
        // holds a value.
        pane->environment_.pane = &*pane->core_;
        pane->environment_.application = services.application;
        pane->environment_.applications_folder = applications_folder();
        pane->environment_.url_sheet = [raw = pane.get()] { return raw->launchURLSheet(); };

        // `loadDeviceView` is called only from the device-change observer. Without a notification
        // center, the placeholder "devView" is never replaced, and the warning view is set only
        // once below.
        if (services.notifications != nullptr) {
            // Both observers are registered with the core as sender, matching the notifications
            // the core posts.
            pane->device_change_ = services.notifications->add_observer(
                kDeviceChangeNotification, &*pane->core_, [raw = pane.get()](const ui::Notification&) {
                    raw->loadDeviceView();
                    raw->show_settings_or_warnings();
                });
            // A reload only reaches a device view that has already been loaded; before the first
            // device change it does nothing.
            pane->reload_ = services.notifications->add_observer(kReloadNotification, &*pane->core_,
                                                                 [raw = pane.get()](const ui::Notification&) {
                                                                     if (raw->device_view_)
                                                                         raw->device_view_->reload();
                                                                 });
        }
        // Sets the first settings-or-warnings state before any notification arrives.
        pane->show_settings_or_warnings();
        return pane;
    }

    // The observers go first, so no callback reaches members being torn down. The sheets, their
    // host and the device view go before `core_`, because the sheet host holds a reference to the
    // core and the device view was given `environment_`, which points at it.
    ~KeyboardPane() override {
        device_change_.remove();
        reload_.remove();
        about_sheet_.reset();
        sheet_host_.reset();
        device_view_.reset();
        core_.reset();
    }

    [[nodiscard]] ui::ViewPointer main_view() const override { return main_view_; }
    void main_view_did_load() override { core_->mainViewDidLoad(); }
    void did_select() override { core_->didSelect(); }
    void did_unselect() override { core_->didUnselect(); }
    void host_became_active() override { core_->onActivate(); }
    void host_resigned_active() override { core_->onDeactivate(); }
    void host_will_terminate() override { core_->onWillTerminate(); }
    // The host's keyboard update event is routed here, because the core was told not to install
    // its own handler.
    void update_mice() override { core_->handleUpdateKeyboardEvent(); }
    void chord() override {}
    void background_activated() override {}
    // Always answers 0.
    int16_t background_deactivated() override { return 0; }

private:
    explicit KeyboardPane(cf::Bundle bundle) : bundle_(std::move(bundle)) {}

    // The URL sheet, loaded the first time it is asked for; null without an application.
    std::shared_ptr<ComCorvaneKbdURLSheet> launchURLSheet() {
        if (url_sheet_ || environment_.application == nullptr)
            return url_sheet_;
        ui::LayoutOptions options;
        options.localize = [this](std::string_view text) { return core_->loadCKPString(text); };
        auto layout = ui::load_layout(bundle_, "URLSheet", options);
        if (!layout.ok()) {
            std::fprintf(stderr, "KeyDeck.prefPane: %s\n", layout.error().context().c_str());
            return nullptr;
        }
        auto sheet = ComCorvaneKbdURLSheet::load(*environment_.application, std::move(*layout));
        if (!sheet.ok()) {
            std::fprintf(stderr, "KeyDeck.prefPane: %s\n", sheet.error().context().c_str());
            return nullptr;
        }
        url_sheet_ = *sheet;
        return url_sheet_;
    }

    // The about button: the about sheet, loaded the first time, with no completion.
    void onAbout() {
        // Without an application the about button does nothing.
        if (services_.application == nullptr)
            return;
        // A failed load leaves `about_sheet_` empty, so the next click retries; `sheet_host_` is
        // made anew on each attempt.
        if (!about_sheet_) {
            sheet_host_ = std::make_unique<PaneSheetHost>(*services_.application, *core_);
            ui::LayoutOptions options;
            options.localize = [this](std::string_view text) { return core_->loadCKPString(text); };
            options.images = ui::bundle_images(bundle_);
            auto layout = ui::load_layout(bundle_, "AboutSheet", options);
            if (!layout.ok()) {
                std::fprintf(stderr, "KeyDeck.prefPane: %s\n", layout.error().context().c_str());
                return;
            }
            AboutSheetServices about;
            about.preferences = services_.preferences;
            about.launcher = services_.launcher;
            about.updater = updater::live_update_app_path();
            // Falls back to the pane's domain when the bundle has no identifier.
            about.bundle_identifier = bundle_.identifier().value_or(kPaneDomain);
            auto sheet = sheets::load_sheet<ComCorvaneKeyboardAboutSheet>(*sheet_host_, std::move(*layout),
                                                                          std::move(about));
            if (!sheet.ok()) {
                std::fprintf(stderr, "KeyDeck.prefPane: %s\n", sheet.error().context().c_str());
                return;
            }
            about_sheet_ = *sheet;
        }
        // An empty completion: nothing runs when the about sheet closes.
        about_sheet_->start_sheet_and_respond(sheets::SheetCompletion());
    }

    // The settings view's device view: the active keyboard's, in the place of the one shown before.
    void loadDeviceView() {
        const auto& nib = core_->deviceNib();
        // Returns when there is no description, or when the keyboard shown is already the active
        // one. Testing `device_view_` first keeps the initial `loaded_keyboard_` of 0 from
        // matching a keyboard whose id is 0.
        if (!nib || (device_view_ && loaded_keyboard_ == nib->keyboard_id))
            return;
        auto loaded = load_device_view(environment_, bundle_, nib->layout_name);
        if (!loaded.ok()) {
            std::fprintf(stderr, "KeyDeck.prefPane: %s\n", loaded.error().context().c_str());
            return;
        }
        ui::ViewPointer view = (*loaded)->view();
        // The new view takes the old one's origin and, when the old one has a parent, its place in
        // that parent.
        view->set_frame_origin({dev_view_->frame().x, dev_view_->frame().y});
        if (ui::View* parent = dev_view_->superview(); parent != nullptr) {
            dev_view_->remove_from_superview();
            (void)parent->add_subview(view);
        }
        // Even without a parent, `dev_view_` now names the new view, so the next swap replaces
        // this one.
        dev_view_ = view;
        device_view_ = std::move(*loaded);
        loaded_keyboard_ = nib->keyboard_id;
    }

    // The warning view shows the first warning that stands; the main view shows it or the settings.
    void show_settings_or_warnings() {
        const WarningTexts texts = core_->warningTexts();
        // The warning view is shown whenever any warning bit is set, not only connection warnings.
        settings::show_settings_or_warnings(
            {main_view_, settings_view_, warnings_view_, warning_message_, info_message_}, texts.title,
            texts.info, core_->warningFlags() != 0);
    }

    cf::Bundle bundle_;
    ui::ViewPointer main_view_;
    ui::ViewPointer settings_view_;
    ui::ViewPointer dev_view_;
    ui::ViewPointer warnings_view_;
    std::shared_ptr<ui::TextField> warning_message_;
    std::shared_ptr<ui::TextField> info_message_;
    // Optional because the core's context needs the address of `bundle_`, so the core is built
    // only after the pane exists.
    std::optional<KDPrefsPane> core_;
    ResponseEnvironment environment_;
    std::unique_ptr<KbdDeviceView> device_view_;
    uint32_t loaded_keyboard_ = 0;
    std::shared_ptr<ComCorvaneKbdURLSheet> url_sheet_;
    settings::PaneHostServices services_;
    std::unique_ptr<PaneSheetHost> sheet_host_;
    std::shared_ptr<ComCorvaneKeyboardAboutSheet> about_sheet_;
    ui::Observation device_change_;
    ui::Observation reload_;
};

} // namespace
} // namespace corvane::keyboard_pane

extern "C" __attribute__((visibility("default"))) corvane::settings::PreferencePane*
corvane_create_preference_pane(const char* bundle_path, const corvane::settings::PaneHostServices* services) {
    // Rejects null arguments and a host whose plug-in version differs from this one.
    if (bundle_path == nullptr || services == nullptr ||
        services->version != corvane::settings::kPanePluginVersion)
        return nullptr;
    // Ownership passes to the host; null when creation failed.
    return corvane::keyboard_pane::KeyboardPane::create(bundle_path, *services).release();
}
