// The TrackDeck pane as a plug-in of the preference host: its principal object made through the C entry
// point, its main view loaded from "PrefsPane.layout", the warning view kept in step with the core's
// warning bits, and the help button (in the help buttons' font) opening the pane's help book.
#include "settings/pane_plugin.h"

#include "mouse_pane/about_sheet.h"
#include "mouse_pane/acceleration_tab.h"
#include "mouse_pane/appsets_view.h"
#include "mouse_pane/buttons_tab.h"
#include "mouse_pane/click_speed_tab.h"
#include "mouse_pane/key_state_source.h"
#include "mouse_pane/prefs_pane.h"
#include "mouse_pane/response_sheets.h"
#include "mouse_pane/scrolling_tab.h"
#include "mouse_pane/settings_tabs.h"
#include "platform/ae/registry_process_source.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/slider.h"
#include "platform/ui/tab_view.h"
#include "platform/ui/text_field.h"
#include "platform/workspace/workspace.h"
#include "settings/pane_warning_views.h"
#include "sheets/alert_sheet.h"
#include "sheets/sheet_host.h"
#include "updater/start/start_live_update.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace corvane::mouse_pane {
namespace {

namespace fs = std::filesystem;

// Where the open panel starts: the first applications folder there is, else the home folder.
std::string applications_folder() {
    // Passing error keeps is_directory from throwing; a folder that cannot be checked counts as
    // absent.
    std::error_code error;
    for (const char* folder : {"/usr/share/applications", "/usr/local/share/applications"})
        if (fs::is_directory(folder, error))
            return folder;
    // If HOME is unset, the root folder is used.
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "/";
}

// The processes as the agent sees them: the agent's workspace makes the same choice, so a set made for a
// listed application carries the name the agent reports when that application comes to the front.
std::unique_ptr<ae::ProcessSource> agent_process_source(const ae::Transport* transport) {
    // Without a transport there is no process list, and the appsets tab gets a null source.
    if (transport == nullptr)
        return nullptr;
    // CORVANE_WORKSPACE=headless selects the registry's own process list; any other value, or
    // none, leaves the choice to the workspace.
    const char* mode = std::getenv("CORVANE_WORKSPACE");
    if (mode != nullptr && std::string_view(mode) == "headless")
        return std::make_unique<ae::RegistryProcessSource>(transport->registry());
    return workspace::choose_process_source(transport->registry()).source;
}

// What the pane's alert sheet gets: the host's application and the pane's texts. No help system here.
class PaneSheetHost final : public sheets::SheetHost {
public:
    // Holds references only, so the application and the pane core must outlive every use of this
    // host.
    PaneSheetHost(ui::Application& application, const TDPrefsPane& pane)
        : application_(application), pane_(pane) {}
    ui::Application& application() override { return application_; }
    std::optional<ui::Font> help_button_font() override { return std::nullopt; }
    std::string localized_string(std::string_view key) override { return pane_.loadTDString(key); }
    // The book name is ignored; only the anchor reaches the pane.
    void open_help_book(std::string_view, std::string_view anchor) override { pane_.openHelpBook(anchor); }

private:
    ui::Application& application_;
    const TDPrefsPane& pane_;
};

class MousePane final : public settings::PreferencePane {
public:
    // Builds the pane in a fixed order: bundle, layout, required outlets, core, observers, tabs,
    // sheets and button actions. Any failure before the core is made prints to standard error and
    // returns null.
    static std::unique_ptr<MousePane> create(const std::filesystem::path& bundle_path,
                                             const settings::PaneHostServices& services) {
        auto bundle = cf::Bundle::create(bundle_path);
        if (!bundle.ok()) {
            std::fprintf(stderr, "TrackDeck.prefPane: %s\n", bundle.error().context().c_str());
            return nullptr;
        }
        // The constructor is private, so make_unique cannot reach it.
        auto pane = std::unique_ptr<MousePane>(new MousePane(std::move(*bundle)));
        ui::LayoutOptions options;
        // The lambda reads the bundle through the local pointer captured by reference, so it is
        // valid only while create runs.
        options.localize = [&pane](std::string_view text) {
            return pane->bundle_.localized_string(text, kStringsTable);
        };
        auto layout = ui::load_layout(pane->bundle_, "PrefsPane", options);
        if (!layout.ok()) {
            std::fprintf(stderr, "TrackDeck.prefPane: %s\n", layout.error().context().c_str());
            return nullptr;
        }
        auto settings_view = layout->require<ui::View>("settingsView");
        auto warnings_view = layout->require<ui::View>("warningsView");
        auto warning_message = layout->require<ui::TextField>("warningMessage");
        auto info_message = layout->require<ui::TextField>("infoMessage");
        auto help_button = layout->require<ui::Button>("helpButton");
        auto tab_view = layout->require<ui::TabView>("tabView");
        // All six outlets are fetched before any is checked; the first missing one, in this order,
        // is the one reported.
        for (const base::Error* missing : {settings_view.ok() ? nullptr : &settings_view.error(),
                                           warnings_view.ok() ? nullptr : &warnings_view.error(),
                                           warning_message.ok() ? nullptr : &warning_message.error(),
                                           info_message.ok() ? nullptr : &info_message.error(),
                                           help_button.ok() ? nullptr : &help_button.error(),
                                           tab_view.ok() ? nullptr : &tab_view.error()}) {
            if (missing != nullptr) {
                std::fprintf(stderr, "TrackDeck.prefPane: %s\n", missing->context().c_str());
                return nullptr;
            }
        }
        auto about_button = layout->require<ui::Button>("aboutButton");
        if (!about_button.ok()) {
            std::fprintf(stderr, "TrackDeck.prefPane: %s\n", about_button.error().context().c_str());
            return nullptr;
        }
        pane->main_view_ = layout->content();
        pane->settings_view_ = *settings_view;
        pane->warnings_view_ = *warnings_view;
        pane->warning_message_ = *warning_message;
        pane->info_message_ = *info_message;
        pane->tab_view_ = *tab_view;

        PaneContext context;
        context.driver_services = services.driver_services;
        context.loop = services.loop;
        context.transport = services.transport;
        context.launcher = services.launcher;
        context.bundle = &pane->bundle_;
        context.preferences = services.preferences;
        // choose_keyboard must run before keys_ is copied into the context, because it may repoint
        // keys_ from no_keys_ to the keyboard source.
        pane->choose_keyboard();
        context.keys = pane->keys_;
        context.notifications = services.notifications;
        context.host_active = services.host_active;
        // The core installs no event handlers; the host's events arrive through the overrides
        // below, which forward to the core's handlers.
        context.install_event_handlers = false;
        pane->core_.emplace(context);
        pane->notifications_ = services.notifications;
        pane->application_ = services.application;
        pane->loop_ = services.loop;
        pane->preferences_ = services.preferences;
        pane->launcher_ = services.launcher;
        pane->processes_ = agent_process_source(services.transport);
        // The observer holds a raw pane pointer; the destructor removes device_change_ first, so
        // the callback cannot run on a destroyed pane. Each device change swaps in the device
        // views, lets scrolling recheck the device, and chooses the warning or settings view
        // again.
        if (services.notifications != nullptr)
            pane->device_change_ = services.notifications->add_observer(
                kDeviceChangeNotification, &*pane->core_, [raw = pane.get()](const ui::Notification&) {
                    raw->update_settings_view();
                    if (raw->scrolling_)
                        raw->scrolling_->onDeviceChange();
                    raw->show_settings_or_warnings();
                });
        // The tab bar comes with the first device change.
        pane->make_tabs();
        // Runs after make_tabs because the reload observer calls click_speed_, scrolling_,
        // appsets_ and acceleration_ without checking them, and make_tabs is what makes them.
        pane->attach_sheets();
        pane->observe_reloads();
        // The help button's font is changed only when the core supplies one; otherwise the
        // layout's font stays.
        if (const auto font = pane->core_->helpButtonFont())
            (*help_button)->set_font(*font);
        (*help_button)
            ->set_action([raw = pane.get()](ui::ActionSender&) { raw->core_->openHelpBook(); }, "onHelp:");
        (*about_button)->set_action([raw = pane.get()](ui::ActionSender&) { raw->onAbout(); }, "onAbout:");
        // Chosen once here and again on each device change.
        pane->show_settings_or_warnings();
        return pane;
    }

    // Observers are removed first, so no notification reaches a pane that is partly torn down.
    ~MousePane() override {
        device_change_.remove();
        reload_.remove();
        chord_.remove();
        // A sheet of the pane still up ends first: it works for views and a driver that go with the pane.
        if (application_ != nullptr && application_->main_window() != nullptr)
            if (auto* sheet =
                    dynamic_cast<sheets::ComCorvaneTDSheet*>(application_->main_window()->attached_sheet()))
                sheet->finish_sheet();
        // The tabs may hold the device layout's views, whose pop-ups call into the core.
        if (tab_view_)
            tab_view_->remove_all_items();
        // Cleared before core_, because these objects hold the core's driver or call into the core
        // through the lambdas they were given.
        tabs_.clear();
        appsets_.reset();
        acceleration_.reset();
        buttons_.reset();
        click_speed_.reset();
        core_.reset();
    }

    [[nodiscard]] ui::ViewPointer main_view() const override { return main_view_; }
    void main_view_did_load() override { core_->mainViewDidLoad(); }
    // Each host call goes straight to the core; core_ is always set once create has returned a
    // pane.
    void did_select() override { core_->didSelect(); }
    void did_unselect() override { core_->didUnselect(); }
    void host_became_active() override { core_->onActivate(); }
    void host_resigned_active() override { core_->onDeactivate(); }
    void host_will_terminate() override { core_->onWillTerminate(); }
    void update_mice() override { core_->handleUpdateMiceEvent(); }
    void chord() override { core_->handleChordEvent(); }
    void background_activated() override { core_->handleBackgroundActivatedEvent(); }
    // The core's value goes back to the host unchanged.
    int16_t background_deactivated() override { return core_->handleBackgroundDeactivatedEvent(); }

private:
    explicit MousePane(cf::Bundle bundle) : bundle_(std::move(bundle)) {}

    // The warning view shows the first warning that stands; the main view shows it or the settings.
    void show_settings_or_warnings() {
        // The flag passed on is whether any warning bit is set; the title and info come from the
        // core's warning texts.
        const WarningTexts texts = core_->warningTexts();
        settings::show_settings_or_warnings(
            {main_view_, settings_view_, warnings_view_, warning_message_, info_message_}, texts.title,
            texts.info, core_->warningFlags() != 0);
    }

    // The tabs in their order; the buttons and direct-launch tabs show the device layout's views.
    void make_tabs() {
        // Every tab's placeholder and controls are sized from the tab view's content area.
        const ui::Rect content = tab_view_->content_rect();
        const auto tab = [content](const char* key, std::function<bool()> can_display) {
            // Each tab starts with one blank placeholder as its back-most subview, which
            // load_device_view later replaces.
            auto made = std::make_shared<TDTabView>(key, std::move(can_display), content);
            // What shows until a device layout is loaded.
            (void)made->add_subview(
                std::make_shared<ui::View>(ui::Rect{0, 0, content.width, content.height}));
            return made;
        };
        // The buttons and direct-launch predicates hold only when the loaded device layout has the
        // matching view.
        buttons_tab_ =
            tab("keyTabNameButtons", [this] { return core_->deviceNib() && core_->deviceNib()->buttons; });
        make_buttons(*buttons_tab_);
        direct_launch_tab_ = tab("keyTabNameDirectLaunch",
                                 [this] { return core_->deviceNib() && core_->deviceNib()->directlaunch; });
        auto click_speed = tab("keyTabNameClickSpeed", [] { return true; });
        make_click_speed(*click_speed, content);
        auto scrolling = tab("keyTabNameScrolling", [this] {
            const cf::Dictionary* device = core_->activeDeviceDescription();
            // The scrolling tab needs a wheel or a ring on the active device.
            return dirt_feature(device, "HasWheel") || dirt_feature(device, "HasRing");
        });
        make_scrolling(*scrolling);
        auto appsets = tab("keyTabNameAppsets", [] { return true; });
        make_appsets(*appsets);
        auto acceleration = tab("keyTabNameAcceleration", [] { return true; });
        make_acceleration(*acceleration);
        // tabs_ fixes the order on the bar, which differs from the order of creation: direct
        // launch follows click speed, and appsets come last.
        tabs_ = {
            buttons_tab_, click_speed, direct_launch_tab_, scrolling, acceleration, appsets,
        };
    }

    // The buttons tab's restore button, in front of the device view.
    void make_buttons(TDTabView& tab) {
        ButtonsTabServices services;
        services.localize = [this](std::string_view key) { return core_->loadTDString(key); };
        // Without an application, run_alert stays unset, since there is no window to show a sheet
        // on.
        if (application_ != nullptr)
            services.run_alert = [this](const std::string& message, const std::string& info,
                                        const std::string& ok, const std::string& cancel,
                                        std::function<void(int32_t)> done) {
                sheets::ComCorvaneTDAlertSheet* alert = alert_sheet();
                // If the alert sheet cannot be loaded, done is never called.
                if (alert == nullptr)
                    return;
                alert->set_alert_text(message, info, ok, cancel, std::nullopt);
                // done gets the sheet's integer result; the sheet object is dropped.
                alert->start_sheet_and_respond(
                    sheets::SheetCompletion([done](int32_t value, sheets::SheetObject) { done(value); }));
            };
        services.restore_default_prefs = [this](int16_t selector) {
            return core_->restoreDefaultPrefs(selector);
        };
        services.notify_reload = [this] { core_->notifyReload(); };
        // The restore button is placed on the tab, and the buttons tab object owns what it does.
        buttons_.emplace(make_restore_defaults_button(tab, core_->loadTDString("keyRestoreDefaults")),
                         std::move(services));
    }

    // The acceleration level and curves of the active device's type.
    void make_acceleration(TDTabView& tab) {
        AccelerationServices services;
        services.driver = &core_->driver();
        // Asked on each use, so the tab follows whichever device is active.
        services.device = [this] { return core_->activeDeviceDescription(); };
        services.restore_default_prefs = [this](int16_t selector) {
            return core_->restoreDefaultPrefs(selector);
        };
        services.notify_reload = [this] { core_->notifyReload(); };
        acceleration_.emplace(make_acceleration_controls(
                                  tab, [this](std::string_view key) { return core_->loadTDString(key); }),
                              std::move(services));
    }

    // The application sets: which one the other tabs edit, adding and removing them.
    void make_appsets(TDTabView& tab) {
        AppsetsServices services;
        services.driver = &core_->driver();
        services.localize = [this](std::string_view key) { return core_->loadTDString(key); };
        services.change_current_edit_app = [this](const std::string& label, const std::string& appname) {
            core_->changeCurrentEditApp(label, appname);
        };
        services.notify_reload = [this] { core_->notifyReload(); };
        // Borrowed: processes_ must outlive appsets_, and the destructor resets appsets_ first.
        services.processes = processes_.get();
        // Worked out once here, not each time the panel opens.
        services.applications_folder = applications_folder();
        if (application_ != nullptr) {
            services.run_open_panel = [this](const std::string& directory, auto done) {
                auto panel = application_->make_open_panel();
                panel->set_directory(directory);
                panel->set_allowed_types(std::nullopt);
                // The completion holds only a weak pointer; if the panel is gone by then, done
                // gets an empty path list.
                std::weak_ptr<ui::OpenPanel> weak_panel = panel;
                (void)application_->begin_open_panel(panel, application_->main_window(),
                                                     [weak_panel, done](int32_t code) {
                                                         std::vector<std::string> paths;
                                                         if (auto open = weak_panel.lock()) {
                                                             paths = open->filenames();
                                                             // The panel is ordered out only after its filenames
                                                             // have been copied.
                                                             open->order_out();
                                                         }
                                                         done(code, paths);
                                                     });
            };
            services.run_alert = [this](const std::string& message, const std::string& info,
                                        const std::string& ok, std::function<void(int32_t)> done) {
                sheets::ComCorvaneTDAlertSheet* alert = alert_sheet();
                if (alert == nullptr)
                    return;
                // This alert takes only an OK text, so the cancel button gets the sheet's default
                // text.
                alert->set_alert_text(message, info, ok, alert->default_cancel_text(), std::nullopt);
                alert->start_sheet_and_respond(
                    sheets::SheetCompletion([done](int32_t value, sheets::SheetObject) { done(value); }));
            };
        }
        AppsetsControls controls =
            make_appsets_controls(tab, [this](std::string_view key) { return core_->loadTDString(key); });
        appsets_.emplace(std::move(controls), std::move(services));
    }

    // The keyboard the keystroke field records from (and the preset history asks): the X server's where
    // windows are real; none headless.
    void choose_keyboard() {
        // Only an unset or non-headless CORVANE_UI tries the X server; open_x11_key_state may
        // still return null, as it does in builds without X11.
        const char* mode = std::getenv("CORVANE_UI");
        if (mode == nullptr || std::string_view(mode) != "headless")
            key_source_ = open_x11_key_state();
        // keys_ keeps pointing at no_keys_ unless a source opened. keys_from_source_ refers to
        // key_source_, which is declared before it and so is destroyed after it.
        if (key_source_) {
            keys_from_source_.emplace(*key_source_);
            keys_ = &*keys_from_source_;
        }
    }

    // What the pane's sheets are shown with; null without an application.
    PaneSheetHost* sheet_host() {
        // Made on first use and kept. It needs both the application and core_, so it must not be
        // called before the core exists.
        if (!sheet_host_ && application_ != nullptr)
            sheet_host_ = std::make_unique<PaneSheetHost>(*application_, *core_);
        return sheet_host_.get();
    }

    // A sheet of the pane's bundle, loaded with its texts and pictures; null (said on standard error) when
    // it cannot be.
    template <typename Sheet, typename... Args>
    std::shared_ptr<Sheet> load_pane_sheet(std::string_view name, Args&&... args) {
        PaneSheetHost* host = sheet_host();
        if (host == nullptr)
            return nullptr;
        const ui::LayoutClassTable classes = sheet_layout_classes(ui::bundle_images(bundle_));
        ui::LayoutOptions options;
        options.classes = &classes;
        // Sheet texts are localized through the core, whereas the main layout reads the bundle's
        // strings table directly.
        options.localize = [this](std::string_view text) { return core_->loadTDString(text); };
        options.images = ui::bundle_images(bundle_);
        auto layout = ui::load_layout(bundle_, name, options);
        if (!layout.ok()) {
            std::fprintf(stderr, "TrackDeck.prefPane: %s\n", layout.error().context().c_str());
            return nullptr;
        }
        auto sheet = sheets::load_sheet<Sheet>(*host, std::move(*layout), std::forward<Args>(args)...);
        if (!sheet.ok()) {
            std::fprintf(stderr, "TrackDeck.prefPane: %s\n", sheet.error().context().c_str());
            return nullptr;
        }
        return *sheet;
    }

    // The devices the about sheet's device sheet lists: the driver's mice, named and pictured from the
    // device descriptions.
    DeviceSheetServices device_sheet_services() {
        DeviceSheetServices services;
        services.localize = [this](std::string_view key) { return core_->loadTDString(key); };
        // Gives nothing when the core is not connected or when the request answers 0 or less; the
        // size field is set to kSize before asking.
        services.mouse_info = [this]() -> std::optional<driverapi::mouse_version_info> {
            if (!core_->isConnected())
                return std::nullopt;
            driverapi::mouse_version_info info;
            info.size = driverapi::mouse_version_info::kSize;
            if (core_->driver().driverGetMouseInfo(info) <= 0)
                return std::nullopt;
            return info;
        };
        services.device_name = [this](uint32_t unique_id) {
            const DirtPlists& plists = core_->dirtPlists();
            // The unique id is cast to signed for the device lookup.
            return dirt_device_name(plists, find_dirt_device(plists, static_cast<int32_t>(unique_id)));
        };
        services.device_icon = [this](uint32_t unique_id) -> ui::ImagePointer {
            const auto path = device_icon_path(core_->dirtPlists(), unique_id);
            if (!path)
                return nullptr;
            auto size = ui::read_png_size(*path);
            // If the PNG size cannot be read, the image still points at the path, with an empty
            // size; the file's stem names it.
            return std::make_shared<ui::Image>(path->stem().string(), size.ok() ? *size : ui::Size{}, *path);
        };
        return services;
    }

    // The about button: the about sheet with its credits and device sheets, loaded the first time, run
    // with no completion.
    void onAbout() {
        // Loaded once and reused; a failed load leaves about_sheet_ null, so the next click tries
        // again.
        if (!about_sheet_) {
            AboutSheetServices about;
            about.preferences = preferences_;
            about.launcher = launcher_;
            about.updater = updater::live_update_app_path();
            // Falls back to kPaneDomain when the bundle has no identifier.
            about.bundle_identifier = bundle_.identifier().value_or(kPaneDomain);
            // The author and device sheets may come back null; the about sheet is loaded either
            // way.
            about.author_sheet = load_pane_sheet<ComCorvaneTDAuthorSheet>(kAuthorSheetLayout);
            about.device_sheet =
                load_pane_sheet<ComCorvaneTDDeviceSheet>(kDeviceSheetLayout, device_sheet_services());
            about_sheet_ = load_pane_sheet<ComCorvaneTDAboutSheet>(kAboutSheetLayout, std::move(about));
            if (!about_sheet_)
                return;
        }
        // An empty completion: nothing runs when the sheet ends.
        about_sheet_->start_sheet_and_respond(sheets::SheetCompletion());
    }

    // The response kinds' sheets (only where there is a window to show them on).
    void attach_sheets() {
        // Headless hosts get no response sheets.
        if (application_ == nullptr)
            return;
        ResponseSheetContext context;
        context.host = sheet_host();
        context.bundle = &bundle_;
        context.pane = &*core_;
        context.environment = &core_->responseEnvironment();
        context.applications_folder = applications_folder();
        context.loop = loop_;
        // The sheets get the raw key source, null when none opened, not the keys_ wrapper given to
        // the core.
        context.keys = key_source_.get();
        context.host_active = [this] { return core_->isActive(); };
        context.font = [this](std::string_view key) { return core_->loadTDFont(key); };
        attach_response_sheets(context, core_->responseList());
    }

    // The alert sheet, loaded the first time; null when it cannot be.
    sheets::ComCorvaneTDAlertSheet* alert_sheet() {
        // A failed create is reported each time the sheet is asked for, since alert_sheet_ stays
        // null.
        if (!alert_sheet_ && sheet_host() != nullptr) {
            auto sheet = sheets::ComCorvaneTDAlertSheet::create(*sheet_host_, bundle_);
            if (!sheet.ok()) {
                std::fprintf(stderr, "TrackDeck.prefPane: %s\n", sheet.error().context().c_str());
                return nullptr;
            }
            alert_sheet_ = *sheet;
        }
        return alert_sheet_.get();
    }

    // The chording-speed slider and its picture, kept in step with the driver on every reload.
    void make_click_speed(TDTabView& tab, const ui::Rect& content) {
        // The slider and the icon are both placed relative to half of the tab's content height.
        chord_slider_ =
            std::make_shared<ui::Slider>(ui::Rect{150, content.height / 2 - 12, 275, 24}, 0, 40, 20);
        chord_icon_ = std::make_shared<ui::ImageView>(ui::Rect{255, content.height / 2 + 30, 64, 64});
        chord_slider_->set_name("chordingSpeed");
        chord_icon_->set_name("chordIcon");
        (void)tab.add_subview(chord_slider_);
        (void)tab.add_subview(chord_icon_);
        click_speed_.emplace(core_->driver(), *chord_slider_, *chord_icon_,
                             [images = ui::bundle_images(bundle_)](std::string_view name) {
                                 ui::ImagePointer image = images(name);
                                 return image ? image
                                              : std::make_shared<ui::Image>(std::string(name), ui::Size{});
                             });
        // Every move of the slider calls setChordSpeed.
        chord_slider_->set_action([this](ui::ActionSender&) { click_speed_->setChordSpeed(); },
                                  "setChordSpeed:");
        ChordTestServices chord_test;
        chord_test.loop = loop_;
        // Any warning bit counts.
        chord_test.has_warning = [this] { return core_->warningFlags() != 0; };
        chord_test.pointer = [this]() -> std::optional<ui::Point> {
            // With no window yet there is no pointer location.
            const ui::Window* window = main_view_->window();
            if (window == nullptr)
                return std::nullopt;
            return window->mouse_location();
        };
        click_speed_->setChordTest(std::move(chord_test));
    }

    // The scrolling record's controls and the menu-bar box.
    void make_scrolling(TDTabView& tab) {
        ScrollingServices services;
        services.driver = &core_->driver();
        services.environment = &core_->responseEnvironment();
        services.horzScrollResponse = find_kind(core_->responseList(), KindId::ToggleHorzScroll);
        services.feature = [this](std::string_view key) {
            return dirt_feature(core_->activeDeviceDescription(), key);
        };
        // The wheel pop-up exists only when the device layout has a buttons view.
        services.wheel_popup = [this]() -> TDDeviceResponse* {
            const auto& nib = core_->deviceNib();
            return nib && nib->buttons ? nib->buttons->popupForButton(kWheelButton) : nullptr;
        };
        services.images = [images = ui::bundle_images(bundle_)](std::string_view name) {
            ui::ImagePointer image = images(name);
            return image ? image : std::make_shared<ui::Image>(std::string(name), ui::Size{});
        };
        services.get_preference = [this](std::string_view key) {
            return core_->getPrefsValueForKey(key, false);
        };
        services.set_preference = [this](const cf::Value& value, std::string_view key) {
            core_->setPrefsValue(value, key, false);
        };
        services.send_menu_extra = [this](bool show) { core_->sendMenuExtraEvent(show); };
        scrolling_.emplace(
            make_scrolling_controls(tab, [this](std::string_view key) { return core_->loadTDString(key); }),
            std::move(services));
    }

    // The tabs that read the driver follow every reload.
    void observe_reloads() {
        // Both observers capture this; the destructor removes them before it resets what they
        // call.
        if (notifications_ != nullptr)
            reload_ =
                notifications_->add_observer(kReloadNotification, &*core_, [this](const ui::Notification&) {
                    // make_tabs has already made all four of these objects by the time create
                    // registers this observer.
                    click_speed_->onReload();
                    scrolling_->onReload();
                    appsets_->onReload();
                    acceleration_->onReload();
                });
        if (notifications_ != nullptr)
            chord_ = notifications_->add_observer(
                kChordNotification, &*core_, [this](const ui::Notification&) { click_speed_->onChord(); });
    }

    // A tab shows the layout's device view in place of the view it shows now (its back-most subview; the
    // tab's own controls stand in front of it).
    static void load_device_view(TDTabView& tab, const std::shared_ptr<TDDeviceView>& device_view) {
        // Nothing happens without a device view, or when the tab has no subviews.
        if (!device_view || tab.subviews().empty())
            return;
        // front() is the back-most subview: the placeholder or the device view shown before.
        const ui::ViewPointer current = tab.subviews().front();
        // If the same view is already in place nothing is done, so repeated device changes leave
        // it where it is.
        if (current == device_view)
            return;
        // The view is detached from any earlier parent first, then moved to where the replaced
        // view stood.
        device_view->remove_from_superview();
        device_view->set_frame_origin(current->frame().origin());
        (void)tab.replace_subview(*current, device_view);
    }

    void update_settings_view() {
        if (const auto& nib = core_->deviceNib()) {
            load_device_view(*buttons_tab_, nib->buttons);
            load_device_view(*direct_launch_tab_, nib->directlaunch);
        }
        // The bar is rebuilt on each device change, in the order of tabs_.
        update_tab_bar(*tab_view_, tabs_, [this](std::string_view key) { return core_->loadTDString(key); });
    }

    cf::Bundle bundle_;
    // Declared before keys_from_source_, which refers to it, so it is destroyed after it.
    std::unique_ptr<KeyStateSource> key_source_;
    std::optional<KeyStateFromSource> keys_from_source_;
    // Without a keyboard to ask, the preset history never starts again by key.
    NoKeysHeld no_keys_;
    // Points at no_keys_ or at keys_from_source_; both are members, so the core's copy of this
    // pointer stays valid for as long as the pane lives.
    const KeyState* keys_ = &no_keys_;
    ui::ViewPointer main_view_;
    ui::ViewPointer settings_view_;
    ui::ViewPointer warnings_view_;
    std::shared_ptr<ui::TextField> warning_message_;
    std::shared_ptr<ui::TextField> info_message_;
    std::shared_ptr<ui::TabView> tab_view_;
    TabChain tabs_;
    std::shared_ptr<TDTabView> buttons_tab_;
    std::shared_ptr<TDTabView> direct_launch_tab_;
    std::shared_ptr<ui::Slider> chord_slider_;
    std::shared_ptr<ui::ImageView> chord_icon_;
    std::optional<TDClickSpeedTab> click_speed_;
    std::optional<TDScrollingTab> scrolling_;
    // Borrowed from the host services; null when the host gave none.
    ui::Application* application_ = nullptr;
    runloop::RunLoop* loop_ = nullptr;
    // Owned here and lent to the appsets tab as a raw pointer.
    std::unique_ptr<ae::ProcessSource> processes_;
    std::unique_ptr<PaneSheetHost> sheet_host_;
    std::shared_ptr<sheets::ComCorvaneTDAlertSheet> alert_sheet_;
    std::shared_ptr<ComCorvaneTDAboutSheet> about_sheet_;
    cf::Preferences* preferences_ = nullptr;
    workspace::Launcher* launcher_ = nullptr;
    std::optional<TDAppsetsView> appsets_;
    std::optional<TDAccelerationTab> acceleration_;
    std::optional<TDButtonsTab> buttons_;
    ui::NotificationCenter* notifications_ = nullptr;
    ui::Observation reload_;
    ui::Observation chord_;
    // Declared after the tab objects, so by default it would be destroyed before them; the
    // destructor resets them first instead.
    std::optional<TDPrefsPane> core_;
    // Declared last, so it is destroyed first; the destructor also removes it explicitly before
    // anything else.
    ui::Observation device_change_;
};

} // namespace
} // namespace corvane::mouse_pane

// Returns null for null arguments or for any services version other than kPanePluginVersion, and
// null when create fails. On success, ownership of the pane passes to the caller.
extern "C" __attribute__((visibility("default"))) corvane::settings::PreferencePane*
corvane_create_preference_pane(const char* bundle_path, const corvane::settings::PaneHostServices* services) {
    if (bundle_path == nullptr || services == nullptr ||
        services->version != corvane::settings::kPanePluginVersion)
        return nullptr;
    return corvane::mouse_pane::MousePane::create(bundle_path, *services).release();
}
