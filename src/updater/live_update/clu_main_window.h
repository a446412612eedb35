// CLUMainWindow, the updater's one window, which drives the whole session:
//
//   start      separator lines, centring, a fresh private download folder, the environment check, the
//              property file and the context, the start lines, hidden views; then the prompt (started by
//              the installer) or the check
//   0 idle     before the check and when the update information has answered
//   1 checking the update information is downloading and being verified
//   2 list     the updates that apply, with their sizes, a check box each, the readme button
//   3 install  the chosen updates install one after another (administrator rights asked for once, and
//              again per update that needs them)
//   end        `request_exit`: the restart prompt when an update needs a restart (unless the installer
//              that started us restarts itself), then `force_exit`
//
// The answer to the update information goes through one table of statuses (see `check_did_end`).
// Texts come from the bundle's "CLU" table; the layout from "MainWindow.layout", the alert from
// "AlertSheet.layout" and the readme sheet from "ReadMeSheet.layout".
//
// Callbacks come only from the run loop (downloader, runners, timers) and from the model's controls and
// sheets. `force_exit` calls the services' `terminate` once; the owner then ends the loop and destroys the
// window. Not thread-safe.
#pragma once

#include "cvg/diagnostics.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"
#include "platform/cf/strings_table.h"
#include "platform/power/system_power.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/progress_indicator.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/window.h"
#include "sheets/alert_sheet.h"
#include "updater/downloader.h"
#include "updater/live_update/clu_readme_sheet.h"
#include "updater/live_update/view_adaptors.h"
#include "updater/session.h"
#include "updater/update_entry.h"
#include "updater/update_information.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::updater {

enum class CluState : int32_t { Idle = 0, Checking = 1, ListShown = 2, Installing = 3 };
std::string_view to_string(CluState state);

class CLUAlertSheet final : public sheets::ComCorvaneTDAlertSheet {
public:
    using ComCorvaneTDAlertSheet::ComCorvaneTDAlertSheet;
    [[nodiscard]] std::string_view class_name() const override { return "CLUAlertSheet"; }
};

// What the window needs from the program. All must outlive the window.
struct LiveUpdateServices {
    cvg::Diagnostics& diagnostics;
    cf::Preferences& preferences;
    const cf::Bundle& bundle;
    ToolPaths tools;
    power::SystemPower& power;
    // Ends the application (the program stops its loop); called once, from `force_exit`.
    std::function<void()> terminate;
};

class CLUMainWindow final : public ui::Window, public SessionUi, public ui::TableDataSource {
public:
    // Loads the window and its sheets from the bundle, puts the window on screen as the main window and
    // starts the session (`awake_from_nib`). Fails with the layout loader's codes.
    static base::Result<std::shared_ptr<CLUMainWindow>> create(ui::Application& application,
                                                               LiveUpdateServices services);
    // The window while it lives, else null.
    static CLUMainWindow* shared_clu_main_window();

    CLUMainWindow(ui::Application& application, LiveUpdateServices services);
    ~CLUMainWindow() override;

    [[nodiscard]] std::string_view class_name() const override { return "CLUMainWindow"; }

    // Accessors.
    [[nodiscard]] Session& session() { return session_; }
    [[nodiscard]] CluState clustate() const { return clustate_; }
    [[nodiscard]] const UpdateList& available_updates() const { return available_updates_; }
    [[nodiscard]] bool getting_update_sizes() const { return getting_update_sizes_; }
    [[nodiscard]] bool exited() const { return exited_; }
    [[nodiscard]] const std::shared_ptr<CLUAlertSheet>& alert_sheet() const { return alert_sheet_; }
    [[nodiscard]] const std::shared_ptr<CLUReadMeSheet>& read_me_sheet() const { return read_me_sheet_; }
    [[nodiscard]] ui::TableView& table_view() const { return *table_view_; }
    [[nodiscard]] ui::TextView& text_view() const { return *text_view_; }
    [[nodiscard]] ui::Button& install_button() const { return *install_button_; }
    [[nodiscard]] ui::Button& cancel_button() const { return *cancel_button_; }
    [[nodiscard]] ui::Button& view_read_me_button() const { return *view_read_me_button_; }
    [[nodiscard]] ui::TextField& status_text() const { return *status_text_; }
    [[nodiscard]] ui::TextField& install_count() const { return *install_count_; }
    [[nodiscard]] ui::TextField& download_text_field() const { return *download_text_; }
    [[nodiscard]] ui::View& activity_view() const { return *activity_view_; }
    [[nodiscard]] ui::ProgressIndicator& progress_bar_view() const { return *progress_bar_; }

    // SessionUi.
    [[nodiscard]] std::string load_clu_string(std::string_view key) const override;
    void display_status(std::string_view text) override;
    ProgressIndicator* progress_bar() override;
    StatusField* download_text() override;
    void update_table() override;
    void request_exit() override;
    void request_exit_with_error(std::string message, std::string info) override;
    void force_exit() override;

    // The font a key names (see the system's font keys: K, K + "Size", K + "Bold"), or none.
    [[nodiscard]] std::optional<ui::Font> load_clu_font(std::string_view key) const;
    [[nodiscard]] std::optional<ui::Font> help_button_font();

    // The session.
    void awake_from_nib();
    bool check_valid_environment();
    void prompt_for_update();
    void check_for_updates();
    void check_did_end(int32_t status, CheckResult result);
    void check_retry(int32_t value, sheets::SheetObject object);
    void no_updates_found();
    void install_next_update();
    void install_update_complete(int32_t status, std::shared_ptr<UpdateEntry> entry);
    void restart_sheet_did_end(int32_t value, sheets::SheetObject object);
    bool display_error(std::string_view message, std::string_view info, std::optional<std::string> ok,
                       std::optional<std::string> cancel, sheets::SheetCompletion completion);
    void error_sheet_did_end(int32_t value, sheets::SheetObject object);
    void on_cancel_complete(int32_t status, DownloadObject object);

    // The list.
    void setup_table();
    void update_install_button();
    int64_t number_of_rows(ui::TableView& table) override;
    cf::Value object_value(ui::TableView& table, const ui::TableColumn& column, int64_t row) override;
    void set_object_value(ui::TableView& table, const cf::Value& value, const ui::TableColumn& column,
                          int64_t row) override;
    void table_view_selection_did_change();

    // Buttons.
    void on_install();
    void on_cancel();
    void on_view_read_me();

private:
    class Host;

    base::Status load_views(ui::Layout& layout);
    [[nodiscard]] std::weak_ptr<CLUMainWindow> weak_self();
    [[nodiscard]] std::string will_be_installed_text(const UpdateEntry& entry) const;
    void give_downloader_the_window();
    void check_failed_with_retry(std::string_view message, std::string info);
    void exit_with_error_keys(std::string_view message_key);
    void on_restart_request();

    LiveUpdateServices services_;
    std::unique_ptr<Host> host_;
    std::optional<cf::StringsTable> texts_;
    Session session_;

    // The outlets, in the system's order.
    std::shared_ptr<ui::View> activity_view_;
    std::shared_ptr<ui::Button> cancel_button_;
    std::shared_ptr<ui::TextField> download_text_;
    std::shared_ptr<ui::Button> install_button_;
    std::shared_ptr<ui::TextField> install_count_;
    std::shared_ptr<ui::TextField> label_text_;
    std::shared_ptr<ui::ProgressIndicator> progress_bar_;
    std::shared_ptr<ui::View> split_view_;
    std::shared_ptr<ui::TextField> status_text_;
    std::shared_ptr<ui::TableView> table_view_;
    std::shared_ptr<ui::TextView> text_view_;
    std::shared_ptr<ui::Button> view_read_me_button_;
    std::shared_ptr<CLUAlertSheet> alert_sheet_;
    std::shared_ptr<CLUReadMeSheet> read_me_sheet_;

    std::shared_ptr<TextFieldStatus> download_status_;
    std::shared_ptr<ProgressBarDisplay> progress_;
    std::unique_ptr<Downloader> downloader_;
    UpdateList available_updates_;
    bool getting_update_sizes_ = false;
    std::optional<std::optional<ui::Font>> help_button_font_;
    std::shared_ptr<UpdateEntry> installing_update_entry_;
    size_t install_idx_ = 0;
    CluState clustate_ = CluState::Idle;
    std::filesystem::path fresh_download_folder_;
    runloop::Timer delayed_;
    bool exited_ = false;
};

} // namespace corvane::updater
