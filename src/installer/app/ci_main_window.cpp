/*
 * Runs the installer's single window, which steps through the Readme, License, Welcome, Installing
 * and Finished pages and keeps a column of bullets marking progress. create loads the layout,
 * binds outlets and actions in load_views, and loads the alert sheet. It then calls
 * awake_from_nib, which registers the page notifications, reads the installer plist in
 * parse_installer_properties, assigns settings and adds one bullet per page, then shows the first
 * page. Pages advance by posting kStartNextViewNotification or kStartPreviousViewNotification,
 * which the window answers through next_view, previous_view and set_current_view. exit_with_error
 * jumps straight to the Finished page from any point.
 */
#include "installer/app/ci_main_window.h"

#include "cvg/describe.h"
#include "cvg/key_path.h"
#include "cvg/localized_format.h"
#include "cvg/window_geometry.h"
#include "platform/cf/plist_io.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/rich_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace corvane::installer {
namespace {

using namespace std::chrono_literals;
// Takes an outlet of the window file (kLayoutMissingOutlet when it is missing or of another class).
template <typename T>
base::Status take_outlet(const ui::Layout& layout, std::string_view name, std::shared_ptr<T>& target) {
    // require fails when the outlet is missing or of another class. CORVANE_TRY then returns that
    // error, and target is left unchanged.
    auto view = layout.require<T>(name);
    CORVANE_TRY(view);
    target = *view;
    return base::Status();
}

// The updater is polled at this interval once the Finished page has launched it.
constexpr auto kCLUTimerInterval = 500ms;
// 4 << 20 bytes (4 MiB) is the largest plain-text readme read; a larger file is refused.
constexpr size_t kMaxTextFileBytes = 4u << 20;

// Set by awake_from_nib. The destructor clears it only when it still points at the window being
// destroyed.
CIMainWindow* g_shared_window = nullptr;

std::string lowercase(std::string text) {
    // Each char goes through unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A plain-text resource, never through a link.
std::optional<std::string> read_text_file(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO from blocking
    // the open. S_ISREG below then rejects anything that is not a regular file.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> text;
    struct stat info {};
    // The size is checked before the buffer is allocated.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<size_t>(info.st_size) <= kMaxTextFileBytes) {
        std::string bytes(static_cast<size_t>(info.st_size), '\0');
        // A single read is made; a shorter result keeps only the bytes read. The function returns
        // nullopt when fstat fails, the file is not regular, it is too large, or the read fails.
        ssize_t count = ::read(fd, bytes.data(), bytes.size());
        if (count >= 0) {
            bytes.resize(static_cast<size_t>(count));
            text = updater::decode_output(bytes);
        }
    }
    ::close(fd);
    return text;
}

std::optional<std::string> string_at(const cf::Value& dictionary, std::string_view key) {
    // The key is looked up without recursion and must hold a string; any other value gives
    // nullopt.
    cf::Value value = cvg::find_key(key, dictionary, cvg::ValueClass::String, cvg::Recursion::No);
    if (const std::string* text = value.as_string())
        return *text;
    return std::nullopt;
}

// A null dictionary, a missing key, or a value that does not read as a number all give false.
bool bool_at(const cf::Value* dictionary, std::string_view key) {
    if (dictionary == nullptr)
        return false;
    return cvg::number_bool(cvg::find_key(key, *dictionary, cvg::ValueClass::Number, cvg::Recursion::No))
        .value_or(false);
}

} // namespace

// ---- Pages

bool CIContentView::assign_settings(const cf::Value*) {
    // Each page's assign_settings calls this first, so a page starts not reached and invalid until
    // its own checks succeed.
    bullet_state_ = kBulletNotReached;
    is_valid_view_ = false;
    return true;
}

// Needs both File and FileType as strings, with the type txt, rtf or rtfd in any case. Failure
// leaves the page invalid, and the caller then ends setup.
bool CIReadmeView::assign_settings(const cf::Value* settings) {
    CIContentView::assign_settings(settings);
    if (settings == nullptr)
        return false;
    auto file = string_at(*settings, "File");
    auto type = string_at(*settings, "FileType");
    if (!file || !type)
        return false;
    const std::string kind = lowercase(*type);
    if (kind != "txt" && kind != "rtf" && kind != "rtfd")
        return false;
    const cf::Bundle& bundle = window_.services().bundle;
    // The resource "<File>.<type>", or "<File>" when the name carries its own extension.
    auto path = bundle.resource_path(*file, kind);
    // Example: File "ReadMe" with FileType "RTF" gives kind "rtf", so "ReadMe.rtf" is tried first
    // and the bare "ReadMe" only when that is missing.
    if (!path.ok() || !std::filesystem::exists(*path))
        path = bundle.resource_path(*file, "");
    if (!path.ok() || !std::filesystem::exists(*path))
        return false;
    // The base font attributes apply only to rtf and rtfd; a txt file is set as a plain string.
    const ui::TextAttributes base = ui::TextAttributes::of(ui::Font::system());
    if (kind == "txt") {
        auto text = read_text_file(*path);
        if (!text)
            return false;
        text_view->set_string(*text);
    } else {
        auto text = ui::read_rich_text_file(*path, base);
        if (!text.ok())
            return false;
        text_view->set_attributed_string(std::move(*text));
    }
    // The page becomes valid only after its text loaded, and next_view skips pages that are not
    // valid.
    is_valid_view_ = true;
    return true;
}

void CIReadmeView::activate_content() {
    CIContentView::activate_content();
    // The OK title names the step that follows: Install or Uninstall when the Installing page
    // comes next, Continue otherwise (a readme followed by a license).
    if (window_.is_next_view_installer())
        ok_button->set_title(window_.load_installer_string(window_.is_uninstall() ? "keyButtonUninstall"
                                                                                  : "keyButtonInstall"));
    else
        ok_button->set_title(window_.load_installer_string("keyButtonContinue"));
}

std::string CIReadmeView::bullet_name() const {
    return window_.load_installer_string("keyReadMeBullet");
}
std::string CIReadmeView::label_name() const {
    return window_.load_installer_string("keyReadMeLabel");
}
void CIReadmeView::on_ok() {
    window_.post(kStartNextViewNotification);
}

void CILicenseView::activate_content() {
    CIReadmeView::activate_content();
    // Back is enabled only when previous_view finds a page, which for the license means a valid
    // readme.
    back_button->set_enabled(window_.previous_view() != nullptr);
}
std::string CILicenseView::bullet_name() const {
    return window_.load_installer_string("keyLicenseBullet");
}
std::string CILicenseView::label_name() const {
    return window_.load_installer_string("keyLicenseLabel");
}
void CILicenseView::on_cancel() {
    window_.post(kStartPreviousViewNotification);
}
void CILicenseView::on_ok() {
    // Without a loaded alert sheet, OK does nothing.
    auto& sheet = window_.alert_sheet();
    if (!sheet)
        return;
    sheet->set_alert_text(window_.load_installer_string("keyLicenseSheetText"),
                          window_.load_installer_string("keyLicenseSheetInfo"),
                          window_.load_installer_string("keyLicenseSheetOK"),
                          window_.load_installer_string("keyLicenseSheetCancel"), std::nullopt);
    sheet->start_sheet_and_respond(sheets::SheetCompletion(
        [this](int32_t value, sheets::SheetObject) { on_license_sheet_did_end(value); }));
}
void CILicenseView::on_license_sheet_did_end(int32_t value) {
    // Only a sheet result of 1 moves on; any other result leaves the license page showing.
    if (value == 1)
        window_.post(kStartNextViewNotification);
}

std::string CIWelcomeView::bullet_name() const {
    return window_.load_installer_string("keyWelcomeBullet");
}
std::string CIWelcomeView::label_name() const {
    return window_.load_installer_string("keyWelcomeLabel");
}
void CIWelcomeView::on_ok() {
    window_.post(kStartNextViewNotification);
}

bool CIInstallingView::assign_settings(const cf::Value* settings) {
    CIContentView::assign_settings(settings);
    // Both flags are read before the null check, so a missing Install dictionary leaves them false
    // and the title Install. The method then returns false, and setup fails.
    authenticate_ = bool_at(settings, "Authenticate");
    is_uninstall_ = bool_at(settings, "IsUninstall");
    ok_button->set_title(
        window_.load_installer_string(is_uninstall_ ? "keyButtonUninstall" : "keyButtonInstall"));
    if (settings == nullptr)
        return false;
    cf::Value list = cvg::find_key("Commands", *settings, cvg::ValueClass::Array, cvg::Recursion::No);
    // If the command list cannot be built, the page stays invalid and setup fails.
    auto commands = install_commands_from_array(list, window_);
    if (!commands)
        return false;
    commands_ = std::move(*commands);
    is_valid_view_ = true;
    return true;
}

void CIInstallingView::activate_content() {
    CIContentView::activate_content();
    // The person cannot press OK while the run goes on; finished() posts the move to the next
    // page.
    ok_button->set_enabled(false);
    progress_bar->set_value(0.0);
    progress_bar->start_animation();
    // The platform asks the person only once while the rights are held.
    if (authenticate_ && !window_.session().authorization().authorized())
        (void)window_.session().authorization().authenticate(window_.session().diagnostics());
    // The run is given this page and the command list, and is kept alive in run_.
    run_ = std::make_shared<InstallRun>(window_, commands_, *this);
    run_->start();
}

std::string CIInstallingView::bullet_name() const {
    return window_.load_installer_string("keyInstallingBullet");
}
std::string CIInstallingView::label_name() const {
    return window_.load_installer_string("keyInstallingLabel");
}
void CIInstallingView::set_progress(double percent) {
    progress_bar->set_value(percent);
}
void CIInstallingView::set_progress_text(const std::string& text) {
    progress_text->set_string_value(text);
}
void CIInstallingView::finished() {
    progress_bar->stop_animation();
    window_.post(kStartNextViewNotification);
}

// The Finish dictionary is optional. Without it, the updater is not launched and no restart is
// asked, and the method always returns true.
bool CIFinishedView::assign_settings(const cf::Value* settings) {
    CIContentView::assign_settings(settings);
    launch_clu_ = false;
    needs_restart_ = false;
    if (settings != nullptr) {
        // Every system this runs on is new enough for the updater.
        launch_clu_ = bool_at(settings, "LaunchCLU");
        needs_restart_ = bool_at(settings, "NeedsRestart");
    }
    set_result_description(window_.load_installer_string("keyInstallComplete"),
                           window_.load_installer_string(needs_restart_ ? "keyInstallCompleteInfoRestart"
                                                                        : "keyInstallCompleteInfoNoRestart"),
                           false);
    return true;
}

// With info, the text goes to both info widgets. The field is shown when its frame is taller than
// the ideal height for the text; otherwise status_info is shown. Without info, both stay hidden.
void CIFinishedView::set_result_description(const std::string& text, const std::optional<std::string>& info,
                                            bool was_error) {
    status_description->set_string_value(text);
    status_info_field->hide_view();
    status_info->hide_view();
    if (info) {
        status_info_field->set_string_value(*info);
        status_info_text->set_string(*info);
        const float ideal =
            CIAlertSheet::ideal_text_field_height(*status_info_field, window_.application().text_metrics());
        if (status_info_field->frame().height > ideal)
            status_info_field->show_view();
        else
            status_info->show_view();
    }
    // After an error there is no updater launch and no restart, so the page offers only Quit.
    if (was_error) {
        launch_clu_ = false;
        needs_restart_ = false;
    }
    adjust_button_labels();
}

void CIFinishedView::adjust_button_labels() {
    // Without a restart, the only button is OK titled Quit. With a restart, Cancel becomes Quit
    // and OK becomes Restart.
    if (!needs_restart_) {
        cancel_button->hide_view();
        ok_button->set_title(window_.load_installer_string("keyButtonQuit"));
    } else {
        cancel_button->show_view();
        cancel_button->set_title(window_.load_installer_string("keyButtonQuit"));
        ok_button->set_title(window_.load_installer_string("keyButtonRestart"));
    }
}

void CIFinishedView::enable_buttons(bool enabled) {
    ok_button->set_enabled(enabled);
    cancel_button->set_enabled(enabled);
}

void CIFinishedView::activate_content() {
    // While the updater is being handed the install, both buttons are disabled. The timer gives
    // them back once the updater has stopped running.
    if (launch_clu_) {
        clu_idle_count_ = 0;
        enable_buttons(false);
        const InstallerServices& services = window_.services();
        cf::Preferences& preferences = services.preferences;
        const auto user = cf::UserScope::CurrentUser;
        const auto host = cf::HostScope::AnyHost;
        // The first synchronize reads the domain before the two values are set. The second writes
        // them out, and its result decides whether the updater is launched.
        preferences.synchronize(updater::kUpdaterContextDomain, user, host);
        preferences.set_value("InstallerInfo",
                              cf::Value::string((window_.installer_items_path() / "Helpers").string()),
                              updater::kUpdaterContextDomain, user, host);
        preferences.set_value("InstallerNoRestart", cf::Value::boolean(!needs_restart_),
                              updater::kUpdaterContextDomain, user, host);
        bool handed_over = false;
        if (!preferences.synchronize(updater::kUpdaterContextDomain, user, host)) {
            services.diagnostics.error("Unable to write the updater's context");
        } else if (auto launched = services.launcher.launch_application(services.live_update_app);
                   !launched.ok()) {
            services.diagnostics.error("Unable to open %s: %s", services.live_update_app.c_str(),
                                       launched.error().context().c_str());
        } else {
            auto timer = window_.application().run_loop().add_timer(kCLUTimerInterval, kCLUTimerInterval,
                                                                    [this] { on_clu_timer_elapsed(); });
            if (timer.ok()) {
                clu_timer_ = std::move(*timer);
                handed_over = true;
            }
        }
        // Without the updater nobody would give the buttons back.
        if (!handed_over)
            enable_buttons(true);
    }
    CIContentView::activate_content();
}

// A tick that sees the updater running resets the count. With the updater gone, the count climbs
// 1, 2, 3, and the fourth idle tick (about 2 s at 500 ms) stops the timer and enables the buttons.
void CIFinishedView::on_clu_timer_elapsed() {
    if (window_.services().updater_watch.updater_running()) {
        clu_idle_count_ = 0;
        return;
    }
    if (clu_idle_count_ > 2) {
        clu_timer_.invalidate();
        enable_buttons(true);
        return;
    }
    ++clu_idle_count_;
}

void CIFinishedView::on_ok() {
    // A failed restart request is only logged; the installer still terminates.
    if (needs_restart_)
        window_.request_restart();
    window_.terminate();
}
void CIFinishedView::on_cancel() {
    window_.terminate();
}
std::string CIFinishedView::bullet_name() const {
    return window_.load_installer_string("keyFinishedBullet");
}
std::string CIFinishedView::label_name() const {
    return window_.load_installer_string("keyFinishedLabel");
}

// ---- Bullets

CIBullet::CIBullet(std::shared_ptr<ui::ImageView> bullet, std::shared_ptr<ui::TextField> name_field,
                   CIContentView& content_view, CIMainWindow& window)
    : bullet_(std::move(bullet)), name_field_(std::move(name_field)), content_view_(content_view),
      window_(window) {
    name_field_->set_string_value(content_view_.bullet_name());
    sync_bullet();
}

void CIBullet::sync_bullet() {
    const int32_t state = content_view_.bullet_state();
    // The image and color change only when the page's state differs from the last one applied.
    if (state == state_)
        return;
    state_ = state;
    switch (state) {
    case kBulletCurrent:
        image_name_ = "bulletBlue";
        name_field_->set_text_color(ui::Color::black());
        break;
    case kBulletDone:
        image_name_ = "bulletGray";
        name_field_->set_text_color(ui::Color::black());
        break;
    // Not-reached and any other state show the disabled gray bullet with gray text.
    default:
        image_name_ = "bulletGrayDisabled";
        name_field_->set_text_color(ui::Color::gray());
        break;
    }
    bullet_->set_image(window_.load_ci_image(image_name_));
}

// ---- The window

class CIMainWindow::Host final : public sheets::SheetHost {
public:
    // Lets the alert sheet use the window's application and strings. It has no help-button font,
    // and opening a help book does nothing.
    explicit Host(CIMainWindow& window) : window_(window) {}
    ui::Application& application() override { return window_.ui::Window::application(); }
    std::optional<ui::Font> help_button_font() override { return std::nullopt; }
    std::string localized_string(std::string_view key) override { return window_.load_installer_string(key); }
    void open_help_book(std::string_view, std::string_view) override {}

private:
    CIMainWindow& window_;
};

CIMainWindow::CIMainWindow(ui::Application& application, InstallerServices services)
    : ui::Window(application, ui::Rect{0, 0, 620, 420}), services_(std::move(services)),
      host_(std::make_unique<Host>(*this)),
      session_(application.run_loop(), services_.diagnostics, services_.preferences, services_.tools) {
    // A missing or unreadable .strings file leaves that table empty, and lookups then fall back to
    // the key itself.
    const auto read_table = [this](const char* name) -> std::optional<cf::StringsTable> {
        auto file = services_.bundle.resource_path(name, "strings");
        if (!file.ok())
            return std::nullopt;
        auto table = cf::StringsTable::read_file(*file);
        if (!table.ok())
            return std::nullopt;
        return std::move(*table);
    };
    ci_texts_ = read_table("CorvaneInstaller");
    info_texts_ = read_table("InfoPlist");
}

CIMainWindow::~CIMainWindow() {
    if (g_shared_window == this)
        g_shared_window = nullptr;
}

CIMainWindow* CIMainWindow::shared_ci_main_window() {
    return g_shared_window;
}

base::Result<std::shared_ptr<CIMainWindow>> CIMainWindow::create(ui::Application& application,
                                                                 InstallerServices services) {
    // Order matters: the layout is installed and its outlets and actions bound, and the alert
    // sheet is loaded before the window is shown. Any failure up to there returns the error before
    // the window appears.
    auto window = std::make_shared<CIMainWindow>(application, std::move(services));
    const cf::Bundle& bundle = window->services_.bundle;
    CIMainWindow* raw = window.get();
    const ui::LayoutOptions options = ui::keyed_layout_options(
        bundle, [raw](std::string_view key) { return raw->load_installer_string(key); });

    auto layout = ui::load_layout(bundle, "MainWindow", options);
    CORVANE_TRY(layout);
    layout->install_in(*window);
    CORVANE_TRY(window->load_views(*layout));

    auto alert_layout = ui::load_layout(bundle, sheets::kAlertSheetLayout, options);
    CORVANE_TRY(alert_layout);
    auto alert = sheets::load_sheet<CIAlertSheet>(*window->host_, std::move(*alert_layout));
    CORVANE_TRY(alert);
    window->alert_sheet_ = *alert;

    window->order_front();
    application.set_main_window(window.get());
    application.set_key_window(window.get());
    // awake_from_nib returns false when the installer plist is unusable. It has then already shown
    // the Finished page with the error, and the window is still returned.
    if (window->awake_from_nib())
        window->finished_launching();
    return window;
}

base::Status CIMainWindow::load_views(ui::Layout& layout) {
    // Each name must match an outlet of the MainWindow layout; the first missing one ends loading
    // with its error.
    CORVANE_TRY(take_outlet(layout, "bulletView", bullet_view_));
    CORVANE_TRY(take_outlet(layout, "firstBullet", first_bullet_));
    CORVANE_TRY(take_outlet(layout, "firstLine", first_line_));
    CORVANE_TRY(take_outlet(layout, "activeView", active_view_));
    CORVANE_TRY(take_outlet(layout, "label", label_));

    std::shared_ptr<ui::View> view;
    CORVANE_TRY(take_outlet(layout, "readmeView", view));
    readme_view_ = std::make_unique<CIReadmeView>(*this, view);
    CORVANE_TRY(take_outlet(layout, "readmeOKButton", readme_view_->ok_button));
    CORVANE_TRY(take_outlet(layout, "readmeTextView", readme_view_->text_view));

    CORVANE_TRY(take_outlet(layout, "licenseView", view));
    license_view_ = std::make_unique<CILicenseView>(*this, view);
    CORVANE_TRY(take_outlet(layout, "licenseBackButton", license_view_->back_button));
    CORVANE_TRY(take_outlet(layout, "licenseOKButton", license_view_->ok_button));
    CORVANE_TRY(take_outlet(layout, "licenseTextView", license_view_->text_view));

    CORVANE_TRY(take_outlet(layout, "welcomeView", view));
    welcome_view_ = std::make_unique<CIWelcomeView>(*this, view);
    CORVANE_TRY(take_outlet(layout, "welcomeOKButton", welcome_view_->ok_button));
    CORVANE_TRY(take_outlet(layout, "welcomeText", welcome_view_->welcome_text));

    CORVANE_TRY(take_outlet(layout, "installingView", view));
    installing_view_ = std::make_unique<CIInstallingView>(*this, view);
    CORVANE_TRY(take_outlet(layout, "installingOKButton", installing_view_->ok_button));
    CORVANE_TRY(take_outlet(layout, "progressBar", installing_view_->progress_bar));
    CORVANE_TRY(take_outlet(layout, "progressText", installing_view_->progress_text));
    CORVANE_TRY(take_outlet(layout, "statusText", installing_view_->status_text));

    CORVANE_TRY(take_outlet(layout, "finishedView", view));
    finished_view_ = std::make_unique<CIFinishedView>(*this, view);
    CORVANE_TRY(take_outlet(layout, "finishedCancelButton", finished_view_->cancel_button));
    CORVANE_TRY(take_outlet(layout, "finishedOKButton", finished_view_->ok_button));
    CORVANE_TRY(take_outlet(layout, "statusDescription", finished_view_->status_description));
    CORVANE_TRY(take_outlet(layout, "statusInfoField", finished_view_->status_info_field));
    CORVANE_TRY(take_outlet(layout, "statusInfoText", finished_view_->status_info_text));
    CORVANE_TRY(take_outlet(layout, "statusInfo", finished_view_->status_info));

    // Each action calls a page method through a reference to the page. The page is held by the
    // window's unique_ptr members.
    auto to = [this](CIContentView& page, void (CIContentView::*method)()) -> ui::Action {
        return [&page, method](ui::ActionSender&) { (page.*method)(); };
    };
    ui::ActionTable actions;
    actions["onReadmeOK:"] = to(*readme_view_, &CIContentView::on_ok);
    actions["onLicenseOK:"] = to(*license_view_, &CIContentView::on_ok);
    actions["onLicenseBack:"] = to(*license_view_, &CIContentView::on_cancel);
    actions["onWelcomeOK:"] = to(*welcome_view_, &CIContentView::on_ok);
    // The Installing page cannot be left by the person.
    actions["onInstallingOK:"] = [](ui::ActionSender&) {};
    actions["onFinishedOK:"] = to(*finished_view_, &CIContentView::on_ok);
    actions["onFinishedCancel:"] = to(*finished_view_, &CIContentView::on_cancel);
    return layout.bind_actions(actions);
}

// ---- Texts, images, paths

std::string CIMainWindow::load_ci_string(std::string_view key) const {
    // With no table or no entry, the key itself is returned.
    if (ci_texts_) {
        if (const std::string* text = ci_texts_->find(key))
            return *text;
    }
    return std::string(key);
}

std::string CIMainWindow::load_installer_string(std::string_view key) const {
    if (info_texts_) {
        // An InfoPlist entry is used only when it is non-empty and differs from the key. Otherwise
        // the CorvaneInstaller table, and then the key, are used.
        if (const std::string* text = info_texts_->find(key);
            text != nullptr && !text->empty() && *text != key)
            return *text;
    }
    return load_ci_string(key);
}

ui::ImagePointer CIMainWindow::load_ci_image(std::string_view name) const {
    // A tiff image is preferred over a png; with neither, the result is nullptr.
    for (const char* type : {"tiff", "png"}) {
        if (auto image = ui::load_bundle_image(services_.bundle, name, type); image.ok())
            return *image;
    }
    return nullptr;
}

std::filesystem::path CIMainWindow::installer_items_path() const {
    return services_.bundle.resources_dir() / "Installer Items";
}

std::optional<std::filesystem::path> CIMainWindow::install_files_script() const {
    auto path = services_.bundle.resource_path("installFiles", "sh");
    if (!path.ok() || !std::filesystem::is_regular_file(*path))
        return std::nullopt;
    return *path;
}

bool CIMainWindow::authenticate() const {
    return installing_view_->authenticate();
}

bool CIMainWindow::is_uninstall() const {
    return installing_view_->is_uninstall();
}

// ---- Start

bool CIMainWindow::awake_from_nib() {
    // The notification observers are registered before start_next_view, because every page move
    // goes through the notifications they answer.
    g_shared_window = this;
    set_title(load_installer_string("CFBundleName"));
    current_view_ = nullptr;
    const ui::Screen& screen = ui::Window::application().screen_of(*this);
    set_frame_top_left(cvg::centered_window_top_left(screen.visible_frame, frame()));
    session_.settings = {};

    ui::NotificationCenter& center = ui::Window::application().notification_center();
    observations_.push_back(center.add_observer(kStartNextViewNotification, this,
                                                [this](const ui::Notification&) { start_next_view(); }));
    observations_.push_back(center.add_observer(kStartPreviousViewNotification, this,
                                                [this](const ui::Notification&) { start_previous_view(); }));
    label_->set_font(ui::Font::bold_system(ui::kSystemFontSize * 1.2));
    // All pages, and the template bullet and line, start hidden. add_bullet shows the template for
    // the first page.
    for (CIContentView* page :
         std::initializer_list<CIContentView*>{readme_view_.get(), license_view_.get(), welcome_view_.get(),
                                               installing_view_.get(), finished_view_.get()})
        page->view().hide_view();
    first_bullet_->hide_view();
    first_line_->hide_view();

    // On failure, exit_with_error has already moved to the Finished page.
    if (!parse_installer_properties())
        return false;
    start_next_view();
    return true;
}

void CIMainWindow::finished_launching() {
    // The Authenticate flag comes from the Install settings read during parsing.
    if (installing_view_->authenticate())
        (void)session_.authorization().authenticate(services_.diagnostics);
}

// Always returns false, so a caller can return its result directly.
bool CIMainWindow::setup_failed(const char* message, const cf::Value& iif) {
    services_.diagnostics.error("%s", message);
    services_.diagnostics.show(cvg::kLevelError, iif);
    exit_with_error(load_ci_string("keyInvalidInstallerInfoError"),
                    load_ci_string("keyInvalidInstallerInfoErrorInfo"));
    return false;
}

bool CIMainWindow::parse_installer_properties() {
    cf::Value iif;
    // CVGInstaller.plist must read as a dictionary; anything else ends the install with the
    // invalid-installer error.
    auto path = services_.bundle.resource_path("CVGInstaller", "plist");
    if (path.ok()) {
        if (auto read = cf::read_property_list_file(*path); read.ok() && read->as_dictionary() != nullptr)
            iif = std::move(*read);
    }
    if (iif.as_dictionary() == nullptr) {
        services_.diagnostics.error("Unable to read IIF at path: %s",
                                    path.ok() ? path->c_str() : services_.bundle.resources_dir().c_str());
        exit_with_error(load_ci_string("keyInvalidInstallerInfoError"),
                        load_ci_string("keyInvalidInstallerInfoErrorInfo"));
        return false;
    }
    const auto dictionary = [&](const char* key) -> std::optional<cf::Value> {
        cf::Value value = cvg::find_key(key, iif, cvg::ValueClass::Dictionary, cvg::Recursion::No);
        if (value.as_dictionary() == nullptr)
            return std::nullopt;
        return value;
    };
    // Readme and License are optional, and Welcome is used only when neither is present. Install
    // must be present because its page rejects null settings, while Finish is optional. Bullets
    // are added in page order, so they list from top to bottom.
    bool added = false;
    if (auto readme = dictionary("Readme")) {
        if (!readme_view_->assign_settings(&*readme))
            return setup_failed("Unable to setup Readme settings", iif);
        add_bullet(*readme_view_);
        added = true;
    }
    if (auto license = dictionary("License")) {
        if (!license_view_->assign_settings(&*license))
            return setup_failed("Unable to setup License settings", iif);
        add_bullet(*license_view_);
        added = true;
    }
    if (!added) {
        if (!welcome_view_->assign_settings(nullptr))
            return setup_failed("Unable to setup Welcome settings", iif);
        add_bullet(*welcome_view_);
    }
    auto install = dictionary("Install");
    if (!installing_view_->assign_settings(install ? &*install : nullptr))
        return setup_failed("Unable to setup Install settings", iif);
    add_bullet(*installing_view_);
    auto finish = dictionary("Finish");
    if (!finished_view_->assign_settings(finish ? &*finish : nullptr))
        return setup_failed("Unable to setup Finished settings", iif);
    add_bullet(*finished_view_);
    // This flag keeps exit_with_error from adding a second Finished bullet.
    initialized_finish_view_ = true;
    return true;
}

// ---- Pages

CIContentView* CIMainWindow::next_view() const {
    // Example: with the readme invalid and the license valid, the order is license, installing,
    // finished, then nullptr, which set_current_view ignores.
    if (current_view_ == nullptr) {
        if (readme_view_->is_valid_view())
            return readme_view_.get();
        if (license_view_->is_valid_view())
            return license_view_.get();
        return welcome_view_.get();
    }
    if (current_view_ == readme_view_.get())
        return license_view_->is_valid_view() ? static_cast<CIContentView*>(license_view_.get())
                                              : installing_view_.get();
    if (current_view_ == license_view_.get() || current_view_ == welcome_view_.get())
        return installing_view_.get();
    if (current_view_ == installing_view_.get())
        return finished_view_.get();
    return nullptr;
}

// Welcome has no previous page. Installing goes back to the license, or else the readme, and
// Finished goes back to Installing.
CIContentView* CIMainWindow::previous_view() const {
    if (current_view_ == license_view_.get())
        return readme_view_->is_valid_view() ? readme_view_.get() : nullptr;
    if (current_view_ == installing_view_.get()) {
        if (license_view_->is_valid_view())
            return license_view_.get();
        if (readme_view_->is_valid_view())
            return readme_view_.get();
        return nullptr;
    }
    if (current_view_ == finished_view_.get())
        return installing_view_.get();
    return nullptr;
}

bool CIMainWindow::is_next_view_installer() const {
    return next_view() == installing_view_.get();
}

void CIMainWindow::set_current_view(CIContentView* page) {
    // A null page is ignored, so moving past the last page does nothing.
    if (page == nullptr)
        return;
    if (current_view_ != nullptr) {
        // The old page's bullet is synced before it is hidden, so it shows whatever state
        // deactivating left.
        current_view_->deactivate_content();
        sync_bullet_for_view(*current_view_);
        current_view_->view().hide_view();
    }
    current_view_ = page;
    page->view().show_view();
    page_history_.push_back(page->label_name());
    services_.diagnostics.info("Page: %s", page->label_name().c_str());
    page->activate_content();
    // Activating can end the install at once (an empty command list, an error): only the page that is
    // still current shows its label.
    if (current_view_ != page)
        return;
    sync_bullet_for_view(*page);
    label_->set_string_value(page->label_name());
    content_view()->set_needs_display();
}

void CIMainWindow::start_next_view() {
    set_current_view(next_view());
}

void CIMainWindow::start_previous_view() {
    // The page being left is reset to not reached after the move, so its bullet turns gray again.
    CIContentView* left = current_view_;
    CIContentView* previous = previous_view();
    if (previous == nullptr)
        return;
    set_current_view(previous);
    left->set_bullet_state(kBulletNotReached);
    sync_bullet_for_view(*left);
}

void CIMainWindow::post(const char* notification) {
    ui::Window::application().notification_center().post(notification, this);
}

void CIMainWindow::terminate() {
    // Only the first call acts. Authorization is given up before the terminate callback runs.
    if (terminated_)
        return;
    terminated_ = true;
    session_.authorization().deauthenticate();
    if (services_.terminate)
        services_.terminate();
}

void CIMainWindow::request_restart() {
    auto status = services_.power.request_restart();
    if (!status.ok())
        services_.diagnostics.error("Restart request failed: %s (%d)", status.error().context().c_str(),
                                    static_cast<int>(status.error().code()));
}

// ---- Bullets

void CIMainWindow::add_bullet(CIContentView& page) {
    // The first page uses the layout's template bullet and line. Each later one gets copies moved
    // by n × step on y. Example: a bullet height of 12 and a line height of 17 give a step of 21,
    // so the third bullet (n = 2) sits 42 lower in y.
    const size_t n = bullet_array_.size();
    std::shared_ptr<ui::ImageView> image = first_bullet_;
    std::shared_ptr<ui::TextField> line = first_line_;
    if (n == 0) {
        first_bullet_->show_view();
        first_line_->show_view();
    } else {
        const double step = std::max(first_bullet_->frame().height, first_line_->frame().height) + 4.0;
        const double down = static_cast<double>(n) * step;
        ui::Rect bullet_frame = first_bullet_->frame();
        ui::Rect line_frame = first_line_->frame();
        bullet_frame.y -= down;
        line_frame.y -= down;
        image = std::make_shared<ui::ImageView>(bullet_frame);
        line = std::make_shared<ui::TextField>(line_frame);
        line->set_font(first_line_->font());
        line->set_editable(false);
        line->set_bezeled(false);
        line->set_draws_background(false);
        (void)bullet_view_->add_subview(image);
        (void)bullet_view_->add_subview(line);
    }
    bullet_array_.push_back(std::make_unique<CIBullet>(image, line, page, *this));
}

void CIMainWindow::sync_bullet_for_view(CIContentView& page) {
    // Bullets are matched to the page by identity.
    for (const auto& bullet : bullet_array_) {
        if (&bullet->content_view() == &page)
            bullet->sync_bullet();
    }
}

void CIMainWindow::sync_bullets() {
    for (const auto& bullet : bullet_array_)
        bullet->sync_bullet();
}

// ---- Errors

void CIMainWindow::exit_with_error(std::string message, std::string info) {
    // Makes sure a Finished page and bullet exist, shows the error on it (which clears restart and
    // the updater launch), switches to it, and marks every other bullet done.
    services_.diagnostics.error("Install ends with an error: %s %s", message.c_str(), info.c_str());
    if (!initialized_finish_view_) {
        (void)finished_view_->assign_settings(nullptr);
        add_bullet(*finished_view_);
        initialized_finish_view_ = true;
    }
    finished_view_->set_result_description(message, info, true);
    set_current_view(finished_view_.get());
    for (CIContentView* page : std::initializer_list<CIContentView*>{
             readme_view_.get(), license_view_.get(), welcome_view_.get(), installing_view_.get()})
        page->set_bullet_state(kBulletDone);
    sync_bullets();
}

} // namespace corvane::installer
