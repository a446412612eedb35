// CIMainWindow, the installer's one window, which leads the person through the package's pages:
//
//   Readme     the package's readme (text or rich text), when the information file names one that loads
//   License    the license, agreed to in a sheet before the install can go on
//   Welcome    only when there is neither a readme nor a license
//   Installing runs the install commands (install_run.h); its button does nothing
//   Finished   the result; Quit, or Restart and Quit; optionally hands over to Corvane Live Update first
//
// Each page has a bullet in the list at the window's side: blue for the current page, grey for a page
// done, pale grey (with grey text) for a page not reached. Pages move on by the notification
// "CIStartNextViewNotification" and back by "CIStartPreviousViewNotification". A broken information
// file, a page that cannot be set up or a failed command ends on the Finished page in its error form.
//
// The window is the install commands' context. Texts come from the bundle's tables "InfoPlist" (the
// package's) and "CorvaneInstaller" (the installer's own); the layout from "MainWindow.layout", the
// alert from "AlertSheet.layout", the information file is the resource "CVGInstaller.plist", the items
// are the folder "Installer Items". Callbacks come from the run loop and from the model's controls and
// sheets; `terminate` is called once. Not thread-safe.
#pragma once

#include "cvg/diagnostics.h"
#include "installer/app/updater_watch.h"
#include "installer/install_run.h"
#include "installer/installer_context.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"
#include "platform/cf/strings_table.h"
#include "platform/power/system_power.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/notification_center.h"
#include "platform/ui/progress_indicator.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/window.h"
#include "platform/workspace/launcher.h"
#include "sheets/alert_sheet.h"
#include "updater/session.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::installer {

inline constexpr const char* kStartNextViewNotification = "CIStartNextViewNotification";
inline constexpr const char* kStartPreviousViewNotification = "CIStartPreviousViewNotification";

enum BulletState : int32_t { kBulletCurrent = 1, kBulletDone = 2, kBulletNotReached = 3 };

class CIAlertSheet final : public sheets::ComCorvaneTDAlertSheet {
public:
    using ComCorvaneTDAlertSheet::ComCorvaneTDAlertSheet;
    [[nodiscard]] std::string_view class_name() const override { return "CIAlertSheet"; }
};

class CIMainWindow;

// The base of the five pages: a view of the window file, its bullet state and whether it belongs in the
// sequence.
class CIContentView {
public:
    CIContentView(CIMainWindow& window, std::shared_ptr<ui::View> view)
        : window_(window), view_(std::move(view)) {}
    virtual ~CIContentView() = default;

    // The base sets "not reached" and "not valid" and answers true.
    virtual bool assign_settings(const cf::Value* settings);
    virtual void activate_content() { bullet_state_ = kBulletCurrent; }
    virtual void deactivate_content() { bullet_state_ = kBulletDone; }
    [[nodiscard]] virtual std::string bullet_name() const { return ""; }
    [[nodiscard]] virtual std::string label_name() const { return ""; }
    virtual void on_ok() {}
    virtual void on_cancel() {}

    [[nodiscard]] bool is_valid_view() const { return is_valid_view_; }
    void set_is_valid_view(bool valid) { is_valid_view_ = valid; }
    [[nodiscard]] int32_t bullet_state() const { return bullet_state_; }
    void set_bullet_state(int32_t state) { bullet_state_ = state; }
    [[nodiscard]] ui::View& view() const { return *view_; }

protected:
    CIMainWindow& window_;
    std::shared_ptr<ui::View> view_;
    int32_t bullet_state_ = kBulletNotReached;
    bool is_valid_view_ = false;
};

class CIReadmeView : public CIContentView {
public:
    using CIContentView::CIContentView;
    bool assign_settings(const cf::Value* settings) override;
    void activate_content() override;
    std::string bullet_name() const override;
    std::string label_name() const override;
    void on_ok() override;

    std::shared_ptr<ui::Button> ok_button;
    std::shared_ptr<ui::TextView> text_view;
};

class CILicenseView final : public CIReadmeView {
public:
    using CIReadmeView::CIReadmeView;
    void activate_content() override;
    std::string bullet_name() const override;
    std::string label_name() const override;
    void on_ok() override;
    void on_cancel() override;
    void on_license_sheet_did_end(int32_t value);

    std::shared_ptr<ui::Button> back_button;
};

class CIWelcomeView final : public CIContentView {
public:
    using CIContentView::CIContentView;
    std::string bullet_name() const override;
    std::string label_name() const override;
    void on_ok() override;

    std::shared_ptr<ui::Button> ok_button;
    std::shared_ptr<ui::TextField> welcome_text;
};

class CIInstallingView final : public CIContentView, public InstallProgress {
public:
    using CIContentView::CIContentView;
    bool assign_settings(const cf::Value* settings) override;
    void activate_content() override;
    std::string bullet_name() const override;
    std::string label_name() const override;

    // InstallProgress.
    void set_progress(double percent) override;
    void set_progress_text(const std::string& text) override;
    void finished() override;

    [[nodiscard]] bool is_uninstall() const { return is_uninstall_; }
    [[nodiscard]] bool authenticate() const { return authenticate_; }
    [[nodiscard]] const InstallCommandList& commands() const { return commands_; }
    [[nodiscard]] const std::shared_ptr<InstallRun>& run() const { return run_; }

    std::shared_ptr<ui::Button> ok_button;
    std::shared_ptr<ui::ProgressIndicator> progress_bar;
    std::shared_ptr<ui::TextField> progress_text;
    std::shared_ptr<ui::TextField> status_text;

private:
    bool is_uninstall_ = false;
    bool authenticate_ = false;
    InstallCommandList commands_;
    std::shared_ptr<InstallRun> run_;
};

class CIFinishedView final : public CIContentView {
public:
    using CIContentView::CIContentView;
    bool assign_settings(const cf::Value* settings) override;
    void activate_content() override;
    std::string bullet_name() const override;
    std::string label_name() const override;
    void on_ok() override;
    void on_cancel() override;
    void adjust_button_labels();
    void set_result_description(const std::string& text, const std::optional<std::string>& info,
                                bool was_error);
    void on_clu_timer_elapsed();

    [[nodiscard]] bool launch_clu() const { return launch_clu_; }
    [[nodiscard]] bool needs_restart() const { return needs_restart_; }
    [[nodiscard]] bool clu_timer_running() const { return clu_timer_.is_registered(); }
    [[nodiscard]] int32_t clu_idle_count() const { return clu_idle_count_; }

    std::shared_ptr<ui::Button> cancel_button;
    std::shared_ptr<ui::Button> ok_button;
    std::shared_ptr<ui::TextField> status_description;
    std::shared_ptr<ui::TextField> status_info_field;
    std::shared_ptr<ui::TextView> status_info_text;
    std::shared_ptr<ui::ScrollView> status_info;

private:
    void enable_buttons(bool enabled);
    bool launch_clu_ = false;
    bool needs_restart_ = false;
    runloop::Timer clu_timer_;
    int32_t clu_idle_count_ = 0;
};

// One row of the bullet list.
class CIBullet {
public:
    CIBullet(std::shared_ptr<ui::ImageView> bullet, std::shared_ptr<ui::TextField> name_field,
             CIContentView& content_view, CIMainWindow& window);
    void sync_bullet();
    [[nodiscard]] CIContentView& content_view() const { return content_view_; }
    [[nodiscard]] ui::ImageView& bullet() const { return *bullet_; }
    [[nodiscard]] ui::TextField& name_field() const { return *name_field_; }
    // The image name shown ("bulletBlue", "bulletGray", "bulletGrayDisabled").
    [[nodiscard]] const std::string& image_name() const { return image_name_; }

private:
    std::shared_ptr<ui::ImageView> bullet_;
    std::shared_ptr<ui::TextField> name_field_;
    CIContentView& content_view_;
    CIMainWindow& window_;
    int32_t state_ = 0;
    std::string image_name_;
};

// What the window needs from the program. All must outlive the window.
struct InstallerServices {
    cvg::Diagnostics& diagnostics;
    cf::Preferences& preferences;
    const cf::Bundle& bundle;
    updater::ToolPaths tools;
    power::SystemPower& power;
    workspace::Launcher& launcher;
    UpdaterWatch& updater_watch;
    // "/" normally; the root prefix in tests and the demo.
    std::filesystem::path install_root;
    // <root>/tmp/CorvInstallTemp.
    std::filesystem::path temp_folder;
    // The installed Corvane Live Update.
    std::filesystem::path live_update_app;
    // Ends the application (the program stops its loop); called once.
    std::function<void()> terminate;
};

class CIMainWindow final : public ui::Window, public InstallerContext {
public:
    // Loads the window and its alert from the bundle, puts the window on screen and starts
    // (`awake_from_nib`). Fails with the layout loader's codes.
    static base::Result<std::shared_ptr<CIMainWindow>> create(ui::Application& application,
                                                              InstallerServices services);
    static CIMainWindow* shared_ci_main_window();

    CIMainWindow(ui::Application& application, InstallerServices services);
    ~CIMainWindow() override;
    [[nodiscard]] std::string_view class_name() const override { return "CIMainWindow"; }

    // InstallerContext.
    updater::Session& session() override { return session_; }
    [[nodiscard]] std::filesystem::path installer_items_path() const override;
    [[nodiscard]] std::filesystem::path temp_folder_path() const override { return services_.temp_folder; }
    [[nodiscard]] std::optional<std::filesystem::path> install_files_script() const override;
    [[nodiscard]] std::filesystem::path install_root() const override { return services_.install_root; }
    [[nodiscard]] std::string load_ci_string(std::string_view key) const override;
    [[nodiscard]] std::string load_installer_string(std::string_view key) const override;
    [[nodiscard]] bool authenticate() const override;
    void exit_with_error(std::string message, std::string info) override;

    [[nodiscard]] bool is_uninstall() const;
    [[nodiscard]] ui::ImagePointer load_ci_image(std::string_view name) const;

    // False when the information file could not be used (the error page is then shown).
    bool awake_from_nib();
    bool parse_installer_properties();
    void finished_launching();
    void set_current_view(CIContentView* page);
    [[nodiscard]] CIContentView* next_view() const;
    [[nodiscard]] CIContentView* previous_view() const;
    [[nodiscard]] bool is_next_view_installer() const;
    void start_next_view();
    void start_previous_view();
    void post(const char* notification);
    void terminate();
    void request_restart();
    void add_bullet(CIContentView& page);
    void sync_bullet_for_view(CIContentView& page);
    void sync_bullets();

    [[nodiscard]] CIContentView* current_view() const { return current_view_; }
    [[nodiscard]] CIReadmeView& readme_view() const { return *readme_view_; }
    [[nodiscard]] CILicenseView& license_view() const { return *license_view_; }
    [[nodiscard]] CIWelcomeView& welcome_view() const { return *welcome_view_; }
    [[nodiscard]] CIInstallingView& installing_view() const { return *installing_view_; }
    [[nodiscard]] CIFinishedView& finished_view() const { return *finished_view_; }
    [[nodiscard]] const std::vector<std::unique_ptr<CIBullet>>& bullets() const { return bullet_array_; }
    [[nodiscard]] ui::TextField& label() const { return *label_; }
    [[nodiscard]] const std::shared_ptr<CIAlertSheet>& alert_sheet() const { return alert_sheet_; }
    [[nodiscard]] bool terminated() const { return terminated_; }
    [[nodiscard]] const InstallerServices& services() const { return services_; }
    // The pages in the order they were shown, for logs and the demo.
    [[nodiscard]] const std::vector<std::string>& page_history() const { return page_history_; }

private:
    class Host;
    base::Status load_views(ui::Layout& layout);
    bool setup_failed(const char* message, const cf::Value& iif);

    InstallerServices services_;
    std::unique_ptr<Host> host_;
    std::optional<cf::StringsTable> ci_texts_;
    std::optional<cf::StringsTable> info_texts_;
    updater::Session session_;

    std::shared_ptr<ui::View> bullet_view_;
    std::shared_ptr<ui::ImageView> first_bullet_;
    std::shared_ptr<ui::TextField> first_line_;
    std::shared_ptr<ui::View> active_view_;
    std::shared_ptr<ui::TextField> label_;
    std::unique_ptr<CIReadmeView> readme_view_;
    std::unique_ptr<CILicenseView> license_view_;
    std::unique_ptr<CIWelcomeView> welcome_view_;
    std::unique_ptr<CIInstallingView> installing_view_;
    std::unique_ptr<CIFinishedView> finished_view_;
    std::shared_ptr<CIAlertSheet> alert_sheet_;
    CIContentView* current_view_ = nullptr;
    bool initialized_finish_view_ = false;
    std::vector<std::unique_ptr<CIBullet>> bullet_array_;
    std::vector<ui::Observation> observations_;
    std::vector<std::string> page_history_;
    bool terminated_ = false;
};

} // namespace corvane::installer
