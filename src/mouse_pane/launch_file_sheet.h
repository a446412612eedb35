// The launch-file subview (`TDLaunchFileSubview`) and its sheet (`TDLaunchFileSheet`). The response is
// one launch-file action whose dataspace is an alias record of the file (platform/workspace/alias.h);
// the subview shows the file's name and keeps its path. Choosing the file goes through the sheet's open
// panel (it starts in the applications folder, any file type).
//
// The sheet asks for the file before it shows itself when the response holds none yet, and is cancelled
// when the open panel ends without a file. An alias that cannot be made leaves the response's actions as
// they were; one that cannot be resolved leaves the subview without a file.
#pragma once

#include "mouse_pane/response_sheet.h"
#include "mouse_pane/response_subview.h"
#include "platform/ui/text_field.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::mouse_pane {

class TDLaunchFileSubview final : public TDSubview {
public:
    static constexpr std::string_view kClassName = "TDLaunchFileSubview";
    explicit TDLaunchFileSubview(ui::Rect frame = {}) : TDSubview(frame) {}
    [[nodiscard]] std::string_view class_name() const override { return kClassName; }

    // Outlets "filename" and "label"; the "browseButton" (optional) browses.
    base::Status connectOutlets(const ui::Layout& layout) override;
    void configure(const ResponseSheetContext& context) override;

    [[nodiscard]] std::string generateLabel() const override;
    void updateControls() override;
    void updateWithResponse(TDResponse::Pointer response) override;
    void synchronizeResponse() override;
    [[nodiscard]] bool isResponseValid() const override { return absolute_path_.has_value(); }
    [[nodiscard]] ui::View* preferredFirstResponder() const override { return labelField().get(); }

    // Asks the sheet the subview sits in for an open panel.
    void onBrowse();
    // The open panel ended: code 1 with the chosen paths.
    void browseDidEnd(int32_t code, const std::vector<std::string>& paths);
    // What to do when browsing ends without a file (the launch-file sheet cancels itself).
    void setOnNoFile(std::function<void()> on_no_file) { on_no_file_ = std::move(on_no_file); }

    [[nodiscard]] const std::optional<std::string>& absolutePath() const { return absolute_path_; }
    [[nodiscard]] const std::shared_ptr<ui::TextField>& filenameField() const { return filename_; }

    static std::optional<std::string> filePathFromAlias(std::span<const uint8_t> alias);
    static std::optional<std::vector<uint8_t>> aliasFromFilePath(const std::string& path);

private:
    std::shared_ptr<ui::TextField> filename_;
    std::optional<std::string> absolute_path_;
    std::string applications_folder_;
    std::function<void()> on_no_file_;
};

class TDLaunchFileSheet final : public TDResponseSheetBase {
public:
    explicit TDLaunchFileSheet(sheets::SheetHost& host);
    [[nodiscard]] std::string_view class_name() const override { return "TDLaunchFileSheet"; }

    // With a file: shows as usual. Without: empties the response and lets the subview browse first.
    void show_sheet() override;
};

} // namespace corvane::mouse_pane
