/*
 * Runs the Live Update main window. It loads its layout and sheets, prepares a private download
 * folder and the session, then moves through the CluState steps: checking the server, showing the
 * list, and installing the chosen updates one after another. Timers, downloads, sheets and
 * installs call back through weak pointers, so a callback arriving after the window is gone does
 * nothing. Texts and fonts come from the CLU strings table, falling back to the key itself. The
 * window must live in a shared_ptr, as create makes it, because weak_self and the table data
 * source use shared_from_this. Every ending goes through request_exit or force_exit.
 */
#include "updater/live_update/clu_main_window.h"

#include "cvg/localized_format.h"
#include "cvg/private_folder.h"
#include "cvg/window_geometry.h"
#include "platform/ui/layout_loader.h"
#include "updater/update_properties.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

namespace corvane::updater {
namespace {

using namespace std::chrono_literals;

// Startup sheets are shown from a one-shot timer this long after awake_from_nib, not from inside
// it.
constexpr auto kPromptDelay = 100ms;

// Set in awake_from_nib and cleared by the same window's destructor.
CLUMainWindow* g_shared_window = nullptr;

const char* or_null(const std::optional<std::string>& text) {
    // Lets an optional setting be logged with %s without passing a null pointer.
    return text ? text->c_str() : "(null)";
}

} // namespace

std::string_view to_string(CluState state) {
    switch (state) {
    case CluState::Idle:
        return "idle";
    case CluState::Checking:
        return "checking";
    case CluState::ListShown:
        return "list";
    case CluState::Installing:
        return "installing";
    }
    // Reached only for a value outside the enum's named cases.
    return "?";
}

// What the window's sheets ask of the program: texts from "CLU", the window's help button font.
class CLUMainWindow::Host final : public sheets::SheetHost {
public:
    explicit Host(CLUMainWindow& window) : window_(window) {}
    // The qualified call reaches the Window base's application().
    ui::Application& application() override { return window_.ui::Window::application(); }
    std::optional<ui::Font> help_button_font() override { return window_.help_button_font(); }
    std::string localized_string(std::string_view key) override { return window_.load_clu_string(key); }
    void open_help_book(std::string_view book, std::string_view anchor) override {
        // No help book is opened; the request is only logged.
        window_.services_.diagnostics.info("Help book %.*s (anchor %.*s) is not installed",
                                           static_cast<int>(book.size()), book.data(),
                                           static_cast<int>(anchor.size()), anchor.data());
    }

private:
    CLUMainWindow& window_;
};

// session_ is built from services_, so services_ must be declared before it in the class. Members
// initialize in declaration order, not in the order of this list.
CLUMainWindow::CLUMainWindow(ui::Application& application, LiveUpdateServices services)
    : ui::Window(application, ui::Rect{0, 0, 560, 420}), services_(std::move(services)),
      host_(std::make_unique<Host>(*this)),
      session_(application.run_loop(), services_.diagnostics, services_.preferences, services_.tools) {
    // A missing or unreadable CLU.strings leaves texts_ empty, and load_clu_string then returns
    // every key as is.
    if (auto file = services_.bundle.resource_path("CLU", "strings"); file.ok()) {
        if (auto table = cf::StringsTable::read_file(*file); table.ok())
            texts_ = std::move(*table);
    }
}

CLUMainWindow::~CLUMainWindow() {
    // Clears the global only when it points to this window, so destroying another window leaves
    // the registered one in place.
    if (g_shared_window == this)
        g_shared_window = nullptr;
    // Detaches the session from this window so it is not left pointing at a destroyed UI.
    session_.set_ui(nullptr);
}

CLUMainWindow* CLUMainWindow::shared_clu_main_window() {
    return g_shared_window;
}

std::weak_ptr<CLUMainWindow> CLUMainWindow::weak_self() {
    // Requires the window to be owned by a shared_ptr; otherwise shared_from_this throws
    // std::bad_weak_ptr.
    return std::static_pointer_cast<CLUMainWindow>(shared_from_this());
}

base::Result<std::shared_ptr<CLUMainWindow>> CLUMainWindow::create(ui::Application& application,
                                                                   LiveUpdateServices services) {
    auto window = std::make_shared<CLUMainWindow>(application, std::move(services));
    const cf::Bundle& bundle = window->services_.bundle;
    CLUMainWindow* raw = window.get();
    const ui::LayoutOptions options =
        ui::keyed_layout_options(bundle, [raw](std::string_view key) { return raw->load_clu_string(key); });

    auto layout = ui::load_layout(bundle, "MainWindow", options);
    CORVANE_TRY(layout);
    layout->install_in(*window);
    CORVANE_TRY(window->load_views(*layout));

    auto alert_layout = ui::load_layout(bundle, sheets::kAlertSheetLayout, options);
    CORVANE_TRY(alert_layout);
    auto alert = sheets::load_sheet<CLUAlertSheet>(*window->host_, std::move(*alert_layout));
    CORVANE_TRY(alert);
    window->alert_sheet_ = *alert;

    auto readme_layout = ui::load_layout(bundle, "ReadMeSheet", options);
    CORVANE_TRY(readme_layout);
    // The readme callback holds only a weak pointer, so it does not keep the window alive, and it
    // does nothing once the window is gone.
    std::weak_ptr<CLUMainWindow> weak = window;
    auto readme = sheets::load_sheet<CLUReadMeSheet>(*window->host_, std::move(*readme_layout),
                                                     window->services_.diagnostics, [weak](Downloader&) {
                                                         if (auto self = weak.lock())
                                                             self->give_downloader_the_window();
                                                     });
    CORVANE_TRY(readme);
    window->read_me_sheet_ = *readme;

    // The window is shown and made main and key before awake_from_nib, which centers it and may
    // start sheets on it.
    window->order_front();
    application.set_main_window(window.get());
    application.set_key_window(window.get());
    window->awake_from_nib();
    return window;
}

base::Status CLUMainWindow::load_views(ui::Layout& layout) {
    // Every outlet is required; the first one missing fails the load, and create with it.
    CORVANE_TRY(take_outlet(layout, "activityView", activity_view_));
    CORVANE_TRY(take_outlet(layout, "cancelButton", cancel_button_));
    CORVANE_TRY(take_outlet(layout, "downloadText", download_text_));
    CORVANE_TRY(take_outlet(layout, "installButton", install_button_));
    CORVANE_TRY(take_outlet(layout, "installCount", install_count_));
    CORVANE_TRY(take_outlet(layout, "labelText", label_text_));
    CORVANE_TRY(take_outlet(layout, "progressBar", progress_bar_));
    CORVANE_TRY(take_outlet(layout, "splitView", split_view_));
    CORVANE_TRY(take_outlet(layout, "statusText", status_text_));
    CORVANE_TRY(take_outlet(layout, "tableView", table_view_));
    CORVANE_TRY(take_outlet(layout, "textView", text_view_));
    CORVANE_TRY(take_outlet(layout, "viewReadMeButton", view_read_me_button_));
    // Made once here, so the same status and progress objects can be handed to the downloader on
    // every give_downloader_the_window call.
    download_status_ = std::make_shared<TextFieldStatus>(download_text_);
    progress_ = std::make_shared<ProgressBarDisplay>(progress_bar_);

    auto weak = weak_self();
    // Wraps a member function as a layout action that does nothing once the window is gone.
    auto to = [weak](void (CLUMainWindow::*method)()) -> ui::Action {
        return [weak, method](ui::ActionSender&) {
            if (auto self = weak.lock())
                ((*self).*method)();
        };
    };
    ui::ActionTable actions;
    actions["onInstall:"] = to(&CLUMainWindow::on_install);
    actions["onCancel:"] = to(&CLUMainWindow::on_cancel);
    actions["onViewReadMe:"] = to(&CLUMainWindow::on_view_read_me);
    // The list's own action, About and Help do nothing.
    actions["onTable:"] = [](ui::ActionSender&) {};
    actions["onAbout:"] = [](ui::ActionSender&) {};
    actions["onHelp:"] = [](ui::ActionSender&) {};
    return layout.bind_actions(actions);
}

// ---- Texts and fonts

std::string CLUMainWindow::load_clu_string(std::string_view key) const {
    // Falls back to the key itself, so a missing text shows its key. load_clu_font checks name ==
    // key to spot this.
    if (texts_) {
        if (const std::string* text = texts_->find(key))
            return *text;
    }
    return std::string(key);
}

std::optional<ui::Font> CLUMainWindow::load_clu_font(std::string_view key) const {
    const std::string name = load_clu_string(key);
    // No font when the key's text is empty or is only the key itself.
    if (name.empty() || name == key)
        return std::nullopt;
    const std::string size_key = std::string(key) + "Size";
    const std::string size_text = load_clu_string(size_key);
    // Size is 0.0 when no <key>Size text exists, and atof also gives 0 for text that is not a
    // number. Example: a keyHelpButtonFontSize of 11 gives 11.
    const double size = size_text == size_key ? 0.0 : std::atof(size_text.c_str());
    const std::string bold_text = load_clu_string(std::string(key) + "Bold");
    // A missing Bold key falls back to "keyHelpButtonFontBold", which starts with k, so it is not
    // bold; only text starting with Y or y is.
    const bool bold = !bold_text.empty() && (bold_text[0] == 'Y' || bold_text[0] == 'y');
    // A name that reads as the number 1 selects the system font; any other name is looked up as a
    // font name.
    if (std::atoi(name.c_str()) == 1)
        return ui::Font::system(size).with_bold(bold);
    return ui::Font::named(name, size).with_bold(bold);
}

std::optional<ui::Font> CLUMainWindow::help_button_font() {
    // Loaded once and cached, including a result of no font, so later calls never read the table
    // again.
    if (!help_button_font_)
        help_button_font_ = load_clu_font("keyHelpButtonFont");
    return *help_button_font_;
}

std::string CLUMainWindow::will_be_installed_text(const UpdateEntry& entry) const {
    // Chooses the text by the entry's install choice and fills in its label.
    return cvg::format_localized(load_clu_string(entry.install_requested() ? "keyStatusWillBeInstalled"
                                                                           : "keyStatusWillNotBeInstalled"),
                                 {entry.label()});
}

// ---- SessionUi

void CLUMainWindow::display_status(std::string_view text) {
    status_text_->set_string_value(std::string(text));
}

ProgressIndicator* CLUMainWindow::progress_bar() {
    return progress_.get();
}

StatusField* CLUMainWindow::download_text() {
    return download_status_.get();
}

// Does nothing before the downloader exists; check_for_updates calls it again once the downloader
// is made.
void CLUMainWindow::give_downloader_the_window() {
    if (!downloader_)
        return;
    downloader_->set_download_status_field(download_status_);
    downloader_->set_progress_bar(progress_);
}

// ---- Start

void CLUMainWindow::awake_from_nib() {
    cvg::Diagnostics& diagnostics = services_.diagnostics;
    diagnostics.diag(cvg::kLevelStartSeparator, "%s", "================================");
    diagnostics.diag(cvg::kLevelStartSeparator, "%s", " ");

    g_shared_window = this;
    const ui::Screen& screen = ui::Window::application().screen_of(*this);
    set_frame_top_left(cvg::centered_window_top_left(screen.visible_frame, frame()));

    // Resets session settings and list state, so the run starts Idle with nothing to install.
    session_.settings = {};
    session_.set_ui(this);
    available_updates_.clear();
    getting_update_sizes_ = false;
    installing_update_entry_.reset();
    install_idx_ = 0;
    clustate_ = CluState::Idle;
    // A fresh folder only this user can reach: the update information, the update files and readmes
    // land here, and nothing is read from a shared path.
    auto folder = cvg::make_private_folder("CLU");
    if (!folder.ok()) {
        diagnostics.severe("Unable to make the download folder: %s", folder.error().context().c_str());
        // Without a download folder nothing can be fetched, so the run ends with the file write
        // error sheet.
        exit_with_error_keys("keyFileWriteError");
        return;
    }
    fresh_download_folder_ = *folder;
    // The fresh folder is the default download path; the property reads below may replace it.
    session_.settings.download_path = *folder;

    // When this returns false, check_valid_environment has already scheduled its error exit.
    if (!check_valid_environment())
        return;
    // Falls back to a fixed domain when the bundle has no identifier.
    const std::string domain = services_.bundle.identifier().value_or("com.corvane.liveupdate");
    if (!read_update_properties(session_, services_.bundle, domain))
        return;
    if (!read_context_properties(session_))
        return;
    if (session_.settings.download_path != fresh_download_folder_) {
        // Resuming after the updater replaced itself: the earlier run's folder is used instead.
        std::error_code ignored;
        // remove deletes only a file or an empty directory, and the fresh folder holds nothing
        // yet. The error code keeps a failure from throwing.
        std::filesystem::remove(fresh_download_folder_, ignored);
        fresh_download_folder_.clear();
    }

    const SessionSettings& settings = session_.settings;
    diagnostics.info("installerHelpersPath    = %s", or_null(settings.installer_helpers_path));
    diagnostics.info("callingBundleIdentifier = %s", or_null(settings.calling_bundle_identifier));
    diagnostics.info("updateServer            = %s", settings.update_server.c_str());
    diagnostics.info("updateDirectory         = %s", settings.update_directory.c_str());
    diagnostics.info("updateInfoFilename      = %s", settings.update_info_filename.c_str());
    diagnostics.info("downloadPath            = %s", settings.download_path.c_str());
    diagnostics.info("%s", settings.install_no_restart ? "installNoRestart = YES" : "installNoRestart = NO");
    diagnostics.info("%s", settings.was_updated ? "wasUpdated = YES" : "wasUpdated = NO");

    activity_view_->hide_view();
    install_count_->hide_view();
    view_read_me_button_->hide_view();
    setup_table();
    update_install_button();

    // With installer helpers set and no earlier self-update, the user is asked before checking;
    // otherwise the check starts at once.
    if (settings.installer_helpers_path && !settings.was_updated)
        prompt_for_update();
    else
        check_for_updates();
}

bool CLUMainWindow::check_valid_environment() {
    // The updater needs its helpers: the privileged helper for administrator rights and the disk-image
    // mounter. Without them no update could install.
    const ToolPaths& tools = session_.tools();
    // X_OK tests that each helper exists and is executable by the process's real user; both must
    // pass.
    bool valid =
        ::access(tools.update_helper.c_str(), X_OK) == 0 && ::access(tools.mount_image.c_str(), X_OK) == 0;
    if (valid)
        return true;
    services_.diagnostics.error("Invalid environment: %s or %s is missing", tools.update_helper.c_str(),
                                tools.mount_image.c_str());
    // The error sheet comes from a one-shot timer after kPromptDelay. delayed_ holds the timer so
    // force_exit can invalidate it, and the weak capture does nothing if the window is gone.
    auto timer = ui::Window::application().run_loop().add_one_shot(kPromptDelay, [weak = weak_self()] {
        if (auto self = weak.lock())
            self->request_exit_with_error(self->load_clu_string("keyInvalidEnvironmentError"),
                                          self->load_clu_string("keyInvalidEnvironmentErrorInfo"));
    });
    if (timer.ok())
        delayed_ = std::move(*timer);
    return false;
}

void CLUMainWindow::prompt_for_update() {
    auto timer = ui::Window::application().run_loop().add_one_shot(kPromptDelay, [weak = weak_self()] {
        auto self = weak.lock();
        if (!self)
            return;
        // The completion treats value 1 as OK and starts the check; any other answer exits.
        bool shown = self->display_error(self->load_clu_string("keyPromptForUpdatesMessage"),
                                         self->load_clu_string("keyPromptForUpdatesInfo"),
                                         self->load_clu_string("keyPromptForUpdatesOK"),
                                         self->load_clu_string("keyPromptForUpdatesCancel"),
                                         sheets::SheetCompletion([weak](int32_t value, sheets::SheetObject) {
                                             if (auto self = weak.lock()) {
                                                 if (value == 1)
                                                     self->check_for_updates();
                                                 else
                                                     self->request_exit();
                                             }
                                         }));
        // Without an alert sheet nobody can be asked, so the run exits.
        if (!shown)
            self->request_exit();
    });
    if (timer.ok())
        delayed_ = std::move(*timer);
}

// ---- Checking

void CLUMainWindow::check_for_updates() {
    // The downloader is made on the first check and reused for retries, sizes, readmes and
    // installs.
    if (!downloader_) {
        auto made = Downloader::create(ui::Window::application().run_loop(), services_.diagnostics,
                                       session_.settings.update_server);
        if (!made.ok()) {
            services_.diagnostics.severe("Unable to create downloader");
            request_exit();
            return;
        }
        downloader_ = std::move(*made);
        // Passes the strings table by pointer, or null when no table was read.
        downloader_->set_texts(texts_ ? &*texts_ : nullptr);
    }
    clustate_ = CluState::Checking;
    // The server directory is set again on every check, including retries.
    downloader_->set_server_directory(session_.settings.update_directory);
    give_downloader_the_window();
    activity_view_->show_view();
    // The result arrives in check_did_end through a weak pointer to the window.
    updater::check_for_updates(session_, *downloader_,
                               CheckCompletion::to(weak_self(), &CLUMainWindow::check_did_end));
}

void CLUMainWindow::check_did_end(int32_t status, CheckResult result) {
    clustate_ = CluState::Idle;
    // Any non-negative status is a successful check; an empty list is handled as no updates.
    if (status >= 0) {
        clustate_ = CluState::ListShown;
        available_updates_ = std::move(result.updates);
        if (available_updates_.empty())
            return no_updates_found();
        // The list now waits for every entry's size; update_table hides the activity area once all
        // sizes are known.
        getting_update_sizes_ = true;
        update_table();
        return;
    }
    // A cancel is expected, so only other failures are logged as errors.
    if (status != kDownloadCancelled)
        services_.diagnostics.error("Check For Updates FTP failed with error %d", static_cast<int>(status));

    // What each failure of the check leads to; any status not listed offers a retry.
    using Action = void (*)(CLUMainWindow&, const CheckResult&);
    struct Outcome {
        int32_t status;
        Action action;
    };
    // Each listed status maps to a single action. A missing information file counts as no updates,
    // and signature, digest and information errors end the run with their own sheet.
    static constexpr std::array<Outcome, 7> kOutcomes = {{
        {kDownloadCancelled,
         [](CLUMainWindow& w, const CheckResult&) {
             w.services_.diagnostics.info("Check for updates canceled - exiting");
             w.request_exit();
         }},
        {kDownloadFailed,
         [](CLUMainWindow& w, const CheckResult& r) {
             w.check_failed_with_retry("keyCheckFTPFailedError",
                                       cvg::format_localized(w.load_clu_string("keyCheckFTPFailedErrorInfo"),
                                                             {std::string_view(r.reason)}));
         }},
        {kDownloadFileNotFound, [](CLUMainWindow& w, const CheckResult&) { w.no_updates_found(); }},
        {kDownloadWriteFailed,
         [](CLUMainWindow& w, const CheckResult&) { w.exit_with_error_keys("keyFileWriteError"); }},
        {kSignatureNotValid,
         [](CLUMainWindow& w, const CheckResult&) { w.exit_with_error_keys("keyUpdateSignatureError"); }},
        {kDigestMismatch,
         [](CLUMainWindow& w, const CheckResult&) { w.exit_with_error_keys("keyUpdateDigestError"); }},
        {kUpdateInformationNotValid,
         [](CLUMainWindow& w, const CheckResult&) { w.exit_with_error_keys("keyInvalidUpdateInfoError"); }},
    }};
    for (const Outcome& outcome : kOutcomes) {
        if (outcome.status == status)
            return outcome.action(*this, result);
    }
    // Any status not listed gets the generic retry prompt.
    check_failed_with_retry("keyFTPError", load_clu_string("keyFTPErrorInfo"));
}

void CLUMainWindow::check_failed_with_retry(std::string_view message, std::string info) {
    bool shown = display_error(load_clu_string(message), info, load_clu_string("keyPromptWithRetryOK"),
                               load_clu_string("keyPromptWithRetryCancel"),
                               sheets::SheetCompletion::to(weak_self(), &CLUMainWindow::check_retry));
    // Without an alert sheet no retry can be offered, so the run exits.
    if (!shown)
        request_exit();
}

void CLUMainWindow::exit_with_error_keys(std::string_view message_key) {
    // Error texts come in pairs of key and key+"Info". Example: keyFileWriteError takes its detail
    // from keyFileWriteErrorInfo.
    request_exit_with_error(load_clu_string(message_key), load_clu_string(std::string(message_key) + "Info"));
}

void CLUMainWindow::check_retry(int32_t value, sheets::SheetObject) {
    // Only Cancel (0) ends; a refused sheet answers 0 too, so a run without a window cannot loop here.
    if (value == 0)
        request_exit();
    else
        check_for_updates();
}

void CLUMainWindow::no_updates_found() {
    services_.diagnostics.info("No Updates Found");
    // With installer helpers set, finding no updates exits quietly; otherwise the user sees the
    // no-updates error first.
    if (session_.settings.installer_helpers_path)
        request_exit();
    else
        exit_with_error_keys("keyNoUpdatesFound");
}

// ---- The list

void CLUMainWindow::setup_table() {
    // Aliasing constructor: the pointer shares the window's ownership while pointing at the window
    // as its TableDataSource.
    table_view_->set_data_source(std::shared_ptr<ui::TableDataSource>(shared_from_this(), this));
    table_view_->set_on_selection_change([weak = weak_self()](ui::TableView&) {
        if (auto self = weak.lock())
            self->table_view_selection_did_change();
    });
    table_view_->reload_data();
}

int64_t CLUMainWindow::number_of_rows(ui::TableView&) {
    return static_cast<int64_t>(available_updates_.size());
}

cf::Value CLUMainWindow::object_value(ui::TableView&, const ui::TableColumn& column, int64_t row) {
    // A row outside the list reads as empty text.
    if (row < 0 || static_cast<size_t>(row) >= available_updates_.size())
        return cf::Value::string("");
    const UpdateEntry& entry = *available_updates_[static_cast<size_t>(row)];
    if (column.identifier == "name")
        return cf::Value::string(entry.label());
    if (column.identifier == "size")
        return cf::Value::string(entry.display_size().value_or(""));
    if (column.identifier == "install")
        return cf::Value::integer(entry.install_requested() ? 1 : 0);
    return cf::Value::string("");
}

void CLUMainWindow::set_object_value(ui::TableView&, const cf::Value& value, const ui::TableColumn& column,
                                     int64_t row) {
    // Only the install column accepts edits, only with a number and only for a row in the list;
    // any other edit is ignored.
    if (column.identifier != "install" || row < 0 || static_cast<size_t>(row) >= available_updates_.size() ||
        !value.is_number())
        return;
    UpdateEntry& entry = *available_updates_[static_cast<size_t>(row)];
    // Any nonzero number means install.
    entry.set_install_requested(value.as_real().value_or(0) != 0);
    // During an install the status line is left to the install.
    if (clustate_ != CluState::Installing)
        display_status(will_be_installed_text(entry));
    update_install_button();
}

void CLUMainWindow::table_view_selection_did_change() {
    int64_t row = table_view_->selected_row();
    if (row < 0 || static_cast<size_t>(row) >= available_updates_.size()) {
        text_view_->set_string("");
        view_read_me_button_->hide_view();
        return;
    }
    const UpdateEntry& entry = *available_updates_[static_cast<size_t>(row)];
    text_view_->set_string(entry.description().value_or(""));
    // The description updates in every state, but the status line and readme button change only
    // while the list is shown.
    if (clustate_ == CluState::ListShown) {
        display_status(will_be_installed_text(entry));
        if (entry.readme())
            view_read_me_button_->show_view();
        else
            view_read_me_button_->hide_view();
    }
}

void CLUMainWindow::update_install_button() {
    bool any = false;
    for (const auto& entry : available_updates_)
        any = any || entry->install_requested();
    // Install is enabled only while the list is shown and at least one entry is chosen.
    install_button_->set_enabled(clustate_ == CluState::ListShown && any);
}

void CLUMainWindow::update_table() {
    table_view_->reload_data();
    update_install_button();
    // Once all sizes are known, later calls only reload the table and refresh the button.
    if (!getting_update_sizes_)
        return;
    for (const auto& entry : available_updates_) {
        if (!entry->display_size())
            return; // a failed size query keeps the activity area up
    }
    getting_update_sizes_ = false;
    activity_view_->hide_view();
    // Shows the number of available updates in the localized text.
    install_count_->set_string_value(cvg::format_localized(
        load_clu_string("keyAvailableUpdates"), {static_cast<int64_t>(available_updates_.size())}));
    install_count_->show_view();
    content_view()->set_needs_display();
}

// ---- Installing

void CLUMainWindow::on_install() {
    // Ignored outside the list state, so a click while checking or installing does nothing.
    if (clustate_ != CluState::ListShown || !downloader_)
        return;
    bool needs_rights = false;
    for (const auto& entry : available_updates_)
        needs_rights = needs_rights || (entry->install_requested() && entry->needs_authentication());
    // Asks for administrator rights up front when any chosen entry needs them.
    if (needs_rights && !session_.authorization().authenticate(services_.diagnostics))
        return; // refused: the list stays and Install can be clicked again
    install_count_->hide_view();
    activity_view_->show_view();
    view_read_me_button_->hide_view();
    give_downloader_the_window();
    clustate_ = CluState::Installing;
    update_install_button();
    install_idx_ = 0;
    install_next_update();
}

void CLUMainWindow::install_next_update() {
    services_.diagnostics.info("Installing next update...");
    std::shared_ptr<UpdateEntry> entry;
    // install_idx_ keeps its place across calls, so each completion resumes the scan after the
    // entry just installed. Example: with A chosen, B not, and C chosen, the first call installs A
    // and leaves idx 1. The next call skips B and installs C, and the third finds none and exits.
    while (install_idx_ < available_updates_.size()) {
        auto candidate = available_updates_[install_idx_++];
        if (candidate->install_requested()) {
            entry = std::move(candidate);
            break;
        }
    }
    // Set before the install starts, so on_cancel can reach the running entry.
    installing_update_entry_ = entry;
    if (!entry) {
        services_.diagnostics.info("No More Updates to Install - exiting");
        request_exit();
        return;
    }
    // Rights are checked again for each entry; a refusal here ends the run instead of skipping the
    // entry.
    if (entry->needs_authentication() && !session_.authorization().authenticate(services_.diagnostics)) {
        services_.diagnostics.info("Authentication during install canceled, exiting...");
        installing_update_entry_.reset();
        request_exit();
        return;
    }
    clustate_ = CluState::Installing;
    entry->install(*downloader_, EntryCompletion::to(weak_self(), &CLUMainWindow::install_update_complete));
}

void CLUMainWindow::install_update_complete(int32_t status, std::shared_ptr<UpdateEntry> entry) {
    services_.diagnostics.info("Installaton of update \"%s\" complete with status: %d",
                               entry ? entry->label().c_str() : "", static_cast<int>(status));
    installing_update_entry_.reset();
    // A non-negative status moves on to the next chosen entry.
    if (status >= 0)
        return install_next_update();
    if (status == kInstallCancelled)
        services_.diagnostics.info("Install canceled, exiting...");
    // A digest mismatch shows its own error sheet; any other failure exits without one.
    if (status == kDigestMismatch)
        return exit_with_error_keys("keyUpdateDigestError");
    request_exit();
}

// ---- Cancel and the end

void CLUMainWindow::on_cancel() {
    // Disables both buttons and shows the canceling text while the cancel is in flight.
    auto canceling = [this] {
        install_button_->set_enabled(false);
        cancel_button_->set_enabled(false);
        download_text_->set_string_value(load_clu_string("keyDownloadCanceling"));
    };
    switch (clustate_) {
    case CluState::Checking:
        if (downloader_) {
            canceling();
            downloader_->cancel_commands(); // -10001 ends the session in check_did_end
            return;
        }
        break;
    case CluState::ListShown:
        if (getting_update_sizes_ && downloader_) {
            canceling();
            // Failed with the size queries, this request's answer ends the session.
            downloader_->download_directory_info(
                DownloadCompletion::to(weak_self(), &CLUMainWindow::on_cancel_complete));
            downloader_->cancel_commands();
            return;
        }
        break;
    case CluState::Installing:
        if (installing_update_entry_) {
            canceling();
            installing_update_entry_->cancel_install(); // its completion ends the session
            return;
        }
        break;
    case CluState::Idle:
        break;
    }
    // Reached when there is nothing running to wait for, so the run ends at once.
    request_exit();
}

void CLUMainWindow::on_cancel_complete(int32_t, DownloadObject) {
    request_exit();
}

void CLUMainWindow::request_exit() {
    // exited_ turns every later exit request into nothing once force_exit has run.
    if (exited_)
        return;
    const SessionSettings& settings = session_.settings;
    // The restart prompt comes only when an update asked for a restart and the alert sheet exists.
    if (settings.needs_restart && alert_sheet_) {
        if (settings.installer_helpers_path && !settings.install_no_restart)
            return force_exit(); // the installer offers the restart
        bool shown = display_error(
            load_clu_string("keyPromptForRestartMessage"), load_clu_string("keyPromptForRestartInfo"),
            load_clu_string("keyPromptForRestartOK"), load_clu_string("keyPromptForRestartCancel"),
            sheets::SheetCompletion::to(weak_self(), &CLUMainWindow::restart_sheet_did_end));
        // The sheet's answer finishes the exit through restart_sheet_did_end.
        if (shown)
            return;
    }
    force_exit();
}

void CLUMainWindow::restart_sheet_did_end(int32_t value, sheets::SheetObject) {
    // Value 1 is the OK button; either way the run ends after the answer.
    if (value == 1)
        on_restart_request();
    force_exit();
}

void CLUMainWindow::on_restart_request() {
    auto status = services_.power.request_restart();
    if (!status.ok())
        services_.diagnostics.error("Restart request failed: %s (%d)", status.error().context().c_str(),
                                    static_cast<int>(status.error().code()));
}

void CLUMainWindow::force_exit() {
    if (exited_)
        return;
    exited_ = true;
    // Drops administrator rights and stops any pending startup timer before the program is told to
    // end.
    session_.authorization().deauthenticate();
    delayed_.invalidate();
    // terminate may be empty; then the window only marks itself exited.
    if (services_.terminate)
        services_.terminate();
}

bool CLUMainWindow::display_error(std::string_view message, std::string_view info,
                                  std::optional<std::string> ok, std::optional<std::string> cancel,
                                  sheets::SheetCompletion completion) {
    // Returns false when there is no sheet, and the callers fall back to exiting.
    if (!alert_sheet_)
        return false;
    // The last argument is empty, so the sheet has no third button.
    alert_sheet_->set_alert_text(message, info, std::move(ok), std::move(cancel), std::nullopt);
    alert_sheet_->start_sheet_and_respond(std::move(completion));
    return true;
}

void CLUMainWindow::request_exit_with_error(std::string message, std::string info) {
    if (exited_)
        return;
    // One OK button only. Its answer reaches request_exit through error_sheet_did_end, which may
    // still prompt for a restart.
    bool shown = display_error(message, info, load_clu_string("keyPromptWithErrorOK"), std::nullopt,
                               sheets::SheetCompletion::to(weak_self(), &CLUMainWindow::error_sheet_did_end));
    if (!shown)
        force_exit();
}

void CLUMainWindow::error_sheet_did_end(int32_t, sheets::SheetObject) {
    request_exit();
}

// ---- Readme

void CLUMainWindow::on_view_read_me() {
    int64_t row = table_view_->selected_row();
    // Works only while the list is shown, with a downloader and a selected row inside the list.
    if (clustate_ != CluState::ListShown || !downloader_ || row < 0 ||
        static_cast<size_t>(row) >= available_updates_.size())
        return;
    const auto& entry = available_updates_[static_cast<size_t>(row)];
    if (!entry->readme())
        return;
    // The sheet starts before its contents load, and its completion is empty, so closing it calls
    // nothing back.
    read_me_sheet_->start_sheet_and_respond({});
    read_me_sheet_->display_readme_for_update(*entry, *downloader_, session_.settings.download_path);
}

} // namespace corvane::updater
