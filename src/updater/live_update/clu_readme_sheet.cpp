/*
 * Implements the readme sheet. Connecting outlets wraps the sheet's download text and progress bar
 * in display objects. Showing a readme lends those displays to the caller's downloader and starts
 * the download. The completion, or OK if it comes first, returns the downloader.
 * `current_downloader_` marks a borrow in progress, and clearing it is what lets either path run
 * second without acting twice.
 */
#include "updater/live_update/clu_readme_sheet.h"

#include "platform/ui/rich_text.h"
#include "updater/live_update/view_adaptors.h"

namespace corvane::updater {

CLUReadMeSheet::CLUReadMeSheet(sheets::SheetHost& host, cvg::Diagnostics& diagnostics,
                               std::function<void(Downloader&)> give_back)
    : CLUSheet(host), diagnostics_(diagnostics), give_back_(std::move(give_back)) {}

base::Status CLUReadMeSheet::connect_outlets(const ui::Layout& layout) {
    CORVANE_TRY(CLUSheet::connect_outlets(layout));
    CORVANE_TRY(take_outlet(layout, "activityView", activity_view_));
    CORVANE_TRY(take_outlet(layout, "downloadText", download_text_));
    CORVANE_TRY(take_outlet(layout, "progressBar", progress_bar_));
    CORVANE_TRY(take_outlet(layout, "textView", text_view_));
    // The displays are made once here and lent to each borrowed downloader, so outlets must be
    // connected before `display_readme_for_update`.
    status_ = std::make_shared<TextFieldStatus>(download_text_);
    progress_ = std::make_shared<ProgressBarDisplay>(progress_bar_);
    activity_view_->hide_view();
    return base::Status();
}

void CLUReadMeSheet::add_actions(ui::ActionTable& actions) {
    CLUSheet::add_actions(actions);
    actions["onOK:"] = action_to(&CLUReadMeSheet::on_ok);
}

void CLUReadMeSheet::display_readme_for_update(const UpdateEntry& entry, Downloader& downloader,
                                               const std::filesystem::path& download_path) {
    // An entry without a readme borrows nothing and leaves the sheet unchanged.
    if (!entry.readme())
        return;
    current_downloader_ = &downloader;
    // For example, folder "/tmp/d" and readme "notes.rtf" give "/tmp/d/notes.rtf".
    readme_path_ = download_path / *entry.readme();
    text_view_->set_string("");
    activity_view_->show_view();
    // These replace the owner's displays until `give_back_` restores them.
    downloader.set_download_status_field(status_);
    downloader.set_progress_bar(progress_);
    downloader.download_file(
        *entry.readme(), download_path,
        DownloadCompletion::to(weak_self<CLUReadMeSheet>(), &CLUReadMeSheet::download_did_end));
}

void CLUReadMeSheet::download_did_end(int32_t status, DownloadObject) {
    diagnostics_.info("Download of readme completed with result %ld", static_cast<long>(status));
    if (current_downloader_ == nullptr)
        return; // OK already ended the sheet and gave the downloader back
    activity_view_->hide_view();
    give_downloader_back();
    // Whatever is at the readme's place is shown, even after a failed download.
    diagnostics_.info("Displaying readme file %s", readme_path_.c_str());
    // The text view's typing attributes act as defaults for the loaded text.
    auto text = ui::read_rich_text_file(readme_path_, text_view_->typing_attributes());
    if (!text.ok()) {
        diagnostics_.error("Readme file invalid");
        return;
    }
    text_view_->set_attributed_string(std::move(*text));
}

void CLUReadMeSheet::on_ok() {
    if (current_downloader_ != nullptr) {
        // `give_downloader_back` then clears the pointer, so a completion that arrives later
        // returns early.
        current_downloader_->cancel_commands();
        give_downloader_back();
    }
    activity_view_->hide_view();
    text_view_->set_string("");
    set_return_value(1);
    finish_sheet();
}

void CLUReadMeSheet::give_downloader_back() {
    // Clearing the pointer before calling `give_back_` ensures the downloader is handed back only
    // once.
    Downloader* downloader = std::exchange(current_downloader_, nullptr);
    if (downloader != nullptr && give_back_)
        give_back_(*downloader);
}

} // namespace corvane::updater
