/*
 * A status bar driven by files: items register with the bar while they live, and lines appended to
 * the answers file are read whenever the run loop finds the change watch readable. Each "choose N"
 * line opens the menu of the newest visible item that has a menu, records that menu's items and
 * picks the item tagged N. Every step and every refusal is appended to the shown file, and items
 * also record changes of icon, tool tip and visibility.
 */
#include "mouse_agent/menu_extra/scripted_status_bar.h"

#include "mouse_agent/menus/scripted_menu_presenter.h"

#include <algorithm>
#include <charconv>

namespace corvane::mouse_agent {
namespace {

constexpr char kAnswersFile[] = "status";

// The tag of a "choose N" line, or nothing.
std::optional<int64_t> chosen_tag(const std::string& line) {
    constexpr std::string_view kChoose = "choose ";
    if (!line.starts_with(kChoose))
        return std::nullopt;
    const std::string_view number = std::string_view(line).substr(kChoose.size());
    int64_t tag = 0;
    // The whole rest of the line must be a number: "choose 12" gives 12, while "choose 12x" or a
    // bare "choose " is rejected.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), tag);
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return tag;
}

} // namespace

class ScriptedStatusBar::Item final : public ui::StatusItem {
public:
    // Registering in the constructor and removing in the destructor keep items_ to live items
    // only, the newest last.
    explicit Item(ScriptedStatusBar& bar) : bar_(bar) { bar_.items_.push_back(this); }
    ~Item() override { std::erase(bar_.items_, this); }

    void set_icon(const std::filesystem::path& image) override {
        bar_.record("status item icon " + image.filename().string() + "\n");
    }
    void set_tool_tip(const std::string& text) override {
        bar_.record("status item tool tip \"" + text + "\"\n");
    }
    void set_menu(ui::MenuPointer menu) override { menu_ = std::move(menu); }
    // Only changes are recorded, so repeated calls with the same state write nothing.
    void set_visible(bool visible) override {
        if (visible == visible_)
            return;
        visible_ = visible;
        bar_.record(visible ? "status item shown\n" : "status item hidden\n");
    }
    [[nodiscard]] bool is_visible() const override { return visible_; }
    [[nodiscard]] const ui::MenuPointer& menu() const { return menu_; }

private:
    ScriptedStatusBar& bar_;
    ui::MenuPointer menu_;
    bool visible_ = false;
};

base::Result<std::unique_ptr<ScriptedStatusBar>>
ScriptedStatusBar::create(runloop::RunLoop& loop, const std::filesystem::path& folder) {
    auto files = open_script_files(folder, kAnswersFile);
    if (!files)
        return files.error();
    std::unique_ptr<ScriptedStatusBar> bar(new ScriptedStatusBar(std::move(*files)));
    auto watch = loop.add_fd(bar->changes_.get(), runloop::FdEvents::Readable,
                             [bar = bar.get()](runloop::FdEvents) { bar->read_answers(); });
    if (!watch)
        return watch.error();
    // The watch is stored before the first read; its callback reaches the bar through a raw
    // pointer.
    bar->watch_ = std::move(*watch);
    // Lines written before the agent started are answered too.
    bar->read_answers();
    return bar;
}

ScriptedStatusBar::ScriptedStatusBar(ScriptFiles files)
    : answers_(std::move(files.answers)), shown_(std::move(files.shown)), changes_(std::move(files.changes)) {
}

ScriptedStatusBar::~ScriptedStatusBar() = default;

std::unique_ptr<ui::StatusItem> ScriptedStatusBar::make_status_item() {
    return std::make_unique<Item>(*this);
}

void ScriptedStatusBar::read_answers() {
    // The watch's pending events are drained first, then every new line is answered in order.
    drain_script_watch(changes_.get());
    while (auto line = answers_.next())
        answer(*line);
}

void ScriptedStatusBar::answer(const std::string& line) {
    const auto refuse = [&](const std::string& reason) {
        record("status answer: " + line + " (refused: " + reason + ")\n");
    };
    const auto tag = chosen_tag(line);
    if (!tag)
        return refuse("not \"choose N\"");
    // Searching from the back makes the newest visible item with a menu win.
    const auto shown = std::find_if(items_.rbegin(), items_.rend(),
                                    [](const Item* item) { return item->is_visible() && item->menu(); });
    if (shown == items_.rend())
        return refuse("no status item is shown");
    // The menu is opened as the person would open it, and read after its will-open callback.
    const ui::MenuPointer menu = (*shown)->menu();
    // will_open lets the menu bring its states, such as the check mark, up to date before it is
    // described.
    menu->will_open();
    std::string opened = "status menu opened:";
    for (std::size_t index = 0; index < menu->size(); ++index)
        opened += (index == 0 ? " " : "; ") + describe_menu_item(*menu, index);
    record(opened + "\n");
    // A negative index means no item has that tag; the opened menu has already been recorded.
    const int64_t index = menu->index_of_item_with_tag(*tag);
    if (index < 0)
        return refuse("no item is tagged " + std::to_string(*tag));
    record("status answer: " + line + "\n");
    // The answer is recorded before the choice is made, so whatever the choice writes follows it
    // in the shown file.
    if (const base::Status chosen = menu->user_chose(index); !chosen.ok())
        record("status answer not taken: " + chosen.error().context() + "\n");
}

void ScriptedStatusBar::record(const std::string& text) {
    append_script_text(shown_.get(), text);
}

} // namespace corvane::mouse_agent
