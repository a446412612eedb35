/*
 * Edits a launch-file response. updateWithResponse reads the path from the alias in the first
 * action's dataspace. onBrowse asks the enclosing sheet for an open panel, and its result reaches
 * browseDidEnd. synchronizeResponse turns the path back into an alias dataspace and a single
 * launch-file action. absolute_path_ is the state that the label, the filename field and
 * isResponseValid depend on. TDLaunchFileSheet browses before showing when no file is set, and
 * cancels itself if none is chosen.
 */
#include "mouse_pane/launch_file_sheet.h"

#include "driverapi/response_block.h"
#include "mouse_pane/response_sheets.h"
#include "platform/workspace/alias.h"

#include <filesystem>

namespace corvane::mouse_pane {

namespace dr = driverapi;
namespace fs = std::filesystem;

namespace {

std::string last_component(const std::string& path) {
    return fs::path(path).filename().string();
}

} // namespace

base::Status TDLaunchFileSubview::connectOutlets(const ui::Layout& layout) {
    CORVANE_TRY(TDSubview::connectOutlets(layout));
    auto filename = layout.require<ui::TextField>("filename");
    CORVANE_TRY(filename);
    filename_ = *filename;
    // The browse button is optional; without it, no button here starts browsing.
    if (auto browse = layout.outlet_as<ui::Button>("browseButton"))
        browse->set_action([this](ui::ActionSender&) { onBrowse(); }, "onBrowse:");
    return {};
}

void TDLaunchFileSubview::configure(const ResponseSheetContext& context) {
    applications_folder_ = context.applications_folder;
}

std::optional<std::string> TDLaunchFileSubview::filePathFromAlias(std::span<const uint8_t> alias) {
    auto resolved = workspace::resolve_alias(alias);
    // Any resolve failure becomes nullopt, which callers treat as no file.
    if (!resolved.ok())
        return std::nullopt;
    return resolved->string();
}

std::optional<std::vector<uint8_t>> TDLaunchFileSubview::aliasFromFilePath(const std::string& path) {
    auto alias = workspace::make_alias(path);
    if (!alias.ok())
        return std::nullopt;
    return std::move(alias).value();
}

void TDLaunchFileSubview::updateWithResponse(TDResponse::Pointer response) {
    if (filename_)
        filename_->set_string_value({});
    if (labelField())
        labelField()->set_string_value({});
    absolute_path_.reset();
    if (!response)
        return;
    dr::act_item first;
    const std::vector<uint8_t>* data = nullptr;
    // data stays null unless action 0 exists, is a launch-file action and names a dataspace the
    // response holds.
    if (response->actionItem(first, 0) && first.act == dr::ACT_LAUNCH_FILE)
        data = response->dataspaceWithID(TDResponse::getActionDataspaceID(first));
    if (data != nullptr) {
        // A dataspace that does not resolve leaves absolute_path_ empty and the response
        // untouched.
        absolute_path_ = filePathFromAlias(*data);
        if (absolute_path_) {
            clearLabelIfDefault();
            updateLabel();
        }
    } else {
        // A launch-file action without a file yet.
        response->emptyActionList();
        // The actions are replaced by one launch-file action with dataspace ID 0xFFFF, a value
        // synchronizeResponse never writes.
        response->appendActionItem(dr::make_act_item(dr::ACT_LAUNCH_FILE, 0xFFFF, 2));
        clearLabelIfDefault();
        updateLabel();
        handBack(response);
    }
    updateControls();
}

void TDLaunchFileSubview::onBrowse() {
    sheets::ComCorvaneTDSheet* sheet = sheetWindow();
    if (sheet == nullptr)
        return;
    std::string folder = applications_folder_;
    if (folder.empty()) {
        const char* home = std::getenv("HOME");
        // When no applications folder was configured, browsing starts in HOME, or in the root
        // folder if HOME is unset.
        folder = home != nullptr ? home : "/";
    }
    auto self = std::static_pointer_cast<TDLaunchFileSubview>(shared_from_this());
    sheet->defer_to_open_sheet(
        folder, {}, std::nullopt,
        sheets::SheetCompletion(
            [weak = std::weak_ptr<TDLaunchFileSubview>(self)](int32_t code, sheets::SheetObject object) {
                auto subview = weak.lock();
                if (!subview)
                    return;
                const auto* paths = std::any_cast<std::vector<std::string>>(&object);
                subview->browseDidEnd(code, paths != nullptr ? *paths : std::vector<std::string>{});
            }));
}

void TDLaunchFileSubview::browseDidEnd(int32_t code, const std::vector<std::string>& paths) {
    // Only code 1 with at least one path sets a file, and only the first path is used.
    if (code == 1 && !paths.empty()) {
        clearLabelIfDefault();
        absolute_path_ = paths.front();
        updateLabel();
        updateControls();
    }
    // Ending without a choice while an earlier file is still set does not call on_no_file_.
    if (!absolute_path_ && on_no_file_)
        on_no_file_();
}

void TDLaunchFileSubview::synchronizeResponse() {
    updateLabel();
    TDResponse::Pointer response = activeResponse();
    if (!response || !absolute_path_)
        return;
    auto alias = aliasFromFilePath(*absolute_path_);
    // When the alias cannot be made, the method returns before any action changes.
    if (!alias)
        return;
    const int id = response->addDataspace(std::move(*alias));
    // IDs from 0xFFFF up, the value updateWithResponse uses for no file, are not written into the
    // action.
    if (id < 0 || id >= 0xFFFF)
        return;
    response->setActionCount(1);
    (void)response->setActionItem(dr::make_act_item(dr::ACT_LAUNCH_FILE, static_cast<uint16_t>(id), 2), 0);
    handBack(response);
}

std::string TDLaunchFileSubview::generateLabel() const {
    if (pane() == nullptr)
        return {};
    std::string start = string("keyLaunchFileStart");
    if (absolute_path_)
        start += last_component(*absolute_path_);
    return fitted_label(start, string("keyLaunchEnd"), string("keyLaunchEndTruncated"));
}

void TDLaunchFileSubview::updateControls() {
    if (filename_)
        filename_->set_string_value(isResponseValid() ? last_component(*absolute_path_) : std::string());
    showLabel();
    handBack(activeResponse());
}

TDLaunchFileSheet::TDLaunchFileSheet(sheets::SheetHost& host)
    : TDResponseSheetBase(host, "keyHelpLaunchFileSheetAnchor", EditMode::Supported) {}

void TDLaunchFileSheet::show_sheet() {
    auto* file = dynamic_cast<TDLaunchFileSubview*>(subview().get());
    // A subview of another class, or one that already has a file, shows at once with OK enabled.
    if (file == nullptr || file->isResponseValid()) {
        TDResponseSheetBase::show_sheet();
        enableOK();
        return;
    }
    if (TDResponse::Pointer response = activeResponse())
        response->emptyActionList();
    // If browsing ends without a file the sheet is cancelled; this branch does not show the sheet.
    file->setOnNoFile([this] { onCancel(); });
    file->onBrowse();
}

} // namespace corvane::mouse_pane
