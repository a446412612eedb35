// CLUSheet and CLUReadMeSheet: the updater's generic sheet, and the sheet that shows an update's readme.
//
// The readme sheet borrows the window's downloader while the readme downloads (giving it its own status
// text and progress bar), downloads the readme into the session's private download folder, gives the
// downloader back, and shows whatever file is then at that place as rich text (RTF, or an RTFD folder
// holding "TXT.rtf"); it logs "Readme file invalid" when that cannot be read. OK cancels a download in
// progress, empties the text and ends the sheet with 1.
//
// View file "ReadMeSheet.layout": outlets activityView, downloadText, progressBar, textView; action
// "onOK:". Callbacks: the download's completion, from the loop.
#pragma once

#include "cvg/diagnostics.h"
#include "platform/ui/progress_indicator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "sheets/sheet.h"
#include "updater/downloader.h"
#include "updater/update_entry.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace corvane::updater {

class CLUSheet : public sheets::ComCorvaneTDSheet {
public:
    using ComCorvaneTDSheet::ComCorvaneTDSheet;
    [[nodiscard]] std::string_view class_name() const override { return "CLUSheet"; }
};

class TextFieldStatus;
class ProgressBarDisplay;

class CLUReadMeSheet final : public CLUSheet {
public:
    // `give_back` hands the borrowed downloader back to its owner (restoring its displays).
    CLUReadMeSheet(sheets::SheetHost& host, cvg::Diagnostics& diagnostics,
                   std::function<void(Downloader&)> give_back);

    [[nodiscard]] std::string_view class_name() const override { return "CLUReadMeSheet"; }

    base::Status connect_outlets(const ui::Layout& layout) override;
    void add_actions(ui::ActionTable& actions) override;

    void display_readme_for_update(const UpdateEntry& entry, Downloader& downloader,
                                   const std::filesystem::path& download_path);
    void download_did_end(int32_t status, DownloadObject object);
    void on_ok();

    [[nodiscard]] ui::TextView& text_view() const { return *text_view_; }
    [[nodiscard]] ui::View& activity_view() const { return *activity_view_; }
    [[nodiscard]] const std::filesystem::path& readme_path() const { return readme_path_; }
    [[nodiscard]] bool downloading() const { return current_downloader_ != nullptr; }

private:
    void give_downloader_back();

    cvg::Diagnostics& diagnostics_;
    std::function<void(Downloader&)> give_back_;
    // The fields in the system's order.
    std::shared_ptr<ui::View> activity_view_;
    std::shared_ptr<ui::TextField> download_text_;
    std::shared_ptr<ui::ProgressIndicator> progress_bar_;
    std::shared_ptr<ui::TextView> text_view_;
    Downloader* current_downloader_ = nullptr;
    std::filesystem::path readme_path_;

    std::shared_ptr<TextFieldStatus> status_;
    std::shared_ptr<ProgressBarDisplay> progress_;
};

} // namespace corvane::updater
