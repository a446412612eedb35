#include "mouse_agent/menus/scripted_menu_presenter.h"

#include "platform/base/posix_error.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace corvane::mouse_agent {
namespace {

namespace fs = std::filesystem;
using base::Error;
using base::Result;
using base::UniqueFd;

constexpr char kAnswersFile[] = "answers";
constexpr char kShownFile[] = "shown";

Result<UniqueFd> open_file(const fs::path& file, int flags) {
    UniqueFd fd(::open(file.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        const int error = errno;
        return Error(base::code_for_errno(error),
                     "cannot open " + file.string() + ": " + std::strerror(error));
    }
    return fd;
}

std::string point_text(ScreenPoint point) {
    return std::to_string(point.x) + "," + std::to_string(point.y);
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

struct Answer {
    int16_t item = 0;
    std::string refusal; // empty when the answer fits the menu
};

Answer parse_answer(const ui::Menu& menu, const std::string& line) {
    if (line == "dismiss")
        return {};
    constexpr std::string_view kPick = "pick ";
    if (!line.starts_with(kPick))
        return {0, "not \"pick N\" or \"dismiss\""};
    const std::string_view number = std::string_view(line).substr(kPick.size());
    int value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || value < 1 ||
        static_cast<std::size_t>(value) > menu.size())
        return {0, "the menu has items 1 to " + std::to_string(menu.size())};
    const ui::MenuItem& item = *menu.items()[static_cast<std::size_t>(value) - 1];
    if (item.is_separator() || item.is_hidden() || !menu.is_item_enabled(item))
        return {0, "item " + std::to_string(value) + " cannot be chosen"};
    return {static_cast<int16_t>(value), {}};
}

} // namespace

std::string describe_menu_item(const ui::Menu& menu, std::size_t index) {
    const ui::MenuItem& item = *menu.items().at(index);
    std::string text = std::to_string(index + 1) + " ";
    if (item.is_separator())
        return text + "---";
    text += "\"" + item.title() + "\"";
    if (item.state() == ui::ControlState::On)
        text += " checked";
    if (!menu.is_item_enabled(item))
        text += " disabled";
    if (item.image())
        text += ", icon " + item.image()->file().string();
    return text;
}

Result<std::unique_ptr<ScriptedMenuPresenter>> ScriptedMenuPresenter::create(runloop::RunLoop& loop,
                                                                             const fs::path& folder) {
    auto answers = open_file(folder / kAnswersFile, O_RDONLY);
    if (!answers)
        return answers.error();
    auto shown = open_file(folder / kShownFile, O_WRONLY | O_APPEND);
    if (!shown)
        return shown.error();
    UniqueFd changes(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!changes.valid() ||
        inotify_add_watch(changes.get(), (folder / kAnswersFile).c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0)
        return Error(base::kIoErr,
                     "cannot watch " + (folder / kAnswersFile).string() + ": " + std::strerror(errno));
    return std::unique_ptr<ScriptedMenuPresenter>(
        new ScriptedMenuPresenter(loop, std::move(*answers), std::move(*shown), std::move(changes)));
}

ScriptedMenuPresenter::ScriptedMenuPresenter(runloop::RunLoop& loop, UniqueFd answers, UniqueFd shown,
                                             UniqueFd changes)
    : loop_(loop), answers_(std::move(answers)), shown_(std::move(shown)), changes_(std::move(changes)) {}

void ScriptedMenuPresenter::move_pointer(ScreenPoint where) {
    pointer_ = where;
    record("pointer moved to " + point_text(where) + "\n");
}

int16_t ScriptedMenuPresenter::pop_up(const ui::Menu& menu, int16_t menu_id, ScreenPoint where,
                                      int16_t marked_item) {
    std::string text = "menu " + std::to_string(menu_id) + " \"" + menu.title() + "\" at " +
                       point_text(where) + ", item " + std::to_string(marked_item) + " marked, " +
                       std::to_string(menu.size()) + " items\n";
    for (std::size_t index = 0; index < menu.size(); ++index)
        text += "  " + describe_menu_item(menu, index) + "\n";
    record(text);

    const auto line = wait_for_answer();
    if (!line) {
        record("answer: none (the agent stopped); dismissed\n");
        return 0;
    }
    const Answer answer = parse_answer(menu, *line);
    if (!answer.refusal.empty()) {
        record("answer: " + *line + " (refused: " + answer.refusal + "); dismissed\n");
        return 0;
    }
    record("answer: " + *line + "\n");
    return answer.item;
}

std::optional<std::string> ScriptedMenuPresenter::next_answer() {
    struct stat status {};
    if (fstat(answers_.get(), &status) == 0 && status.st_size < read_offset_) {
        read_offset_ = 0;
        unread_.clear();
    }
    std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t count = pread(answers_.get(), buffer.data(), buffer.size(), read_offset_);
        if (count <= 0)
            break;
        unread_.append(buffer.data(), static_cast<std::size_t>(count));
        read_offset_ += count;
    }
    for (;;) {
        const auto end = unread_.find('\n');
        if (end == std::string::npos)
            return std::nullopt;
        std::string line = trimmed(std::string_view(unread_).substr(0, end));
        unread_.erase(0, end + 1);
        // Blank lines answer nothing.
        if (!line.empty())
            return line;
    }
}

std::optional<std::string> ScriptedMenuPresenter::wait_for_answer() {
    drain_changes();
    if (auto line = next_answer())
        return line;
    std::optional<std::string> line;
    auto watch = loop_.add_fd(changes_.get(), runloop::FdEvents::Readable, [this, &line](runloop::FdEvents) {
        drain_changes();
        line = next_answer();
    });
    if (!watch)
        return std::nullopt;
    const runloop::RunResult result = loop_.run_until([&line] { return line.has_value(); });
    watch->remove();
    if (result == runloop::RunResult::Stopped)
        loop_.stop();
    return line;
}

void ScriptedMenuPresenter::drain_changes() {
    std::array<char, 4096> buffer;
    while (read(changes_.get(), buffer.data(), buffer.size()) > 0) {
    }
}

void ScriptedMenuPresenter::record(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = write(shown_.get(), text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

} // namespace corvane::mouse_agent
