// CorvaneDesktop.bundle: the agents' desktop presenters over Qt (platform/ui/desktop_presenters.h). Only
// "corvane_desktop_presenters_create" is exported; everything linked in stays private to the plug-in.
#include "platform/ui/desktop_presenters.h"
#include "platform/ui_qt/qt_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

namespace corvane::ui::qt {
namespace {

// Decodes the bytes as UTF-8.
QString to_qstring(const std::string& text) {
    return QString::fromStdString(text);
}

// Fills `qmenu` with the model menu's visible items; `on_item` decides what choosing an item does.
void fill_menu(QMenu& qmenu, const Menu& menu,
               const std::function<void(QAction*, const MenuItem&, int64_t)>& on_item) {
    // The index counts every model item, hidden ones included, so on_item receives the item's
    // place in the model menu rather than its place in the Qt menu.
    for (size_t index = 0; index < menu.size(); ++index) {
        const MenuItem& item = *menu.item_at(static_cast<int64_t>(index));
        if (item.is_hidden())
            continue;
        if (item.is_separator()) {
            qmenu.addSeparator();
            continue;
        }
        // Submenus recurse with the same on_item, and an item's index there is its place in its
        // own submenu.
        if (item.submenu()) {
            QMenu* sub = qmenu.addMenu(to_qstring(item.title()));
            sub->setEnabled(menu.is_item_enabled(item));
            fill_menu(*sub, *item.submenu(), on_item);
            continue;
        }
        QAction* action = qmenu.addAction(to_qstring(item.title()));
        action->setEnabled(menu.is_item_enabled(item));
        // An Off item is not checkable, a Mixed item is checkable but unchecked, and an On item is
        // checked.
        action->setCheckable(item.state() != ControlState::Off);
        action->setChecked(item.state() == ControlState::On);
        // An icon is set only when the item has an image with a file path.
        if (item.image() && !item.image()->file().empty())
            action->setIcon(QIcon(QString::fromStdString(item.image()->file().string())));
        on_item(action, item, static_cast<int64_t>(index));
    }
}

// A tray icon whose context menu is rebuilt from the model menu each time it is about to show. The
// model's will_open runs first, so changes the model makes at that moment appear in the menu.
class QtStatusItem final : public StatusItem {
public:
    QtStatusItem() {
        // The menu member is the connection's context, so the connection ends with this item.
        QObject::connect(&qmenu_, &QMenu::aboutToShow, &qmenu_, [this] { rebuild(); });
        tray_.setContextMenu(&qmenu_);
    }

    void set_icon(const std::filesystem::path& image) override {
        tray_.setIcon(QIcon(QString::fromStdString(image.string())));
    }
    void set_tool_tip(const std::string& text) override { tray_.setToolTip(to_qstring(text)); }
    void set_menu(MenuPointer menu) override {
        menu_ = std::move(menu);
        fill();
    }
    void set_visible(bool visible) override { tray_.setVisible(visible); }
    [[nodiscard]] bool is_visible() const override { return tray_.isVisible(); }

private:
    void rebuild() {
        if (menu_)
            menu_->will_open();
        fill();
    }
    // Empties the Qt menu before refilling it. With no model menu, the menu stays empty.
    void fill() {
        qmenu_.clear();
        if (!menu_)
            return;
        std::weak_ptr<Menu> weak = menu_;
        fill_menu(qmenu_, *menu_, [](QAction* action, const MenuItem& item, int64_t) {
            // Each action holds only a weak pointer to its item. When triggered, it looks up the
            // item's current index in the menu that owns it, so a menu changed since filling still
            // reports the right index, and an item that no longer exists does nothing.
            std::weak_ptr<const MenuItem> weak_item = item.weak_from_this();
            QObject::connect(action, &QAction::triggered, action, [weak_item] {
                auto chosen = std::const_pointer_cast<MenuItem>(weak_item.lock());
                if (chosen && chosen->menu())
                    (void)chosen->menu()->user_chose(chosen->menu()->index_of_item(chosen.get()));
            });
        });
    }

    QMenu qmenu_;
    QSystemTrayIcon tray_;
    MenuPointer menu_;
};

// Presenters that block inside the run loop: run_until keeps spinning the loop until the answer is
// in. Qt's events are meanwhile handled through host_, which serves as the loop's wait host.
class QtDesktopPresenters final : public DesktopPresenters {
public:
    // The destructor removes host_ only if it is still the wait host, so a host installed later
    // stays in place.
    explicit QtDesktopPresenters(runloop::RunLoop& loop) : loop_(loop) { loop_.set_wait_host(&host_); }
    ~QtDesktopPresenters() override {
        if (loop_.wait_host() == &host_)
            loop_.set_wait_host(nullptr);
    }

    // Returns 1 when the default button is clicked. Returns 0 for the other button or for closing
    // the box.
    int32_t run_note_alert(const NoteAlert& alert) override {
        QMessageBox box(QMessageBox::Information, QString(), to_qstring(alert.message));
        box.setInformativeText(to_qstring(alert.informative));
        box.setWindowModality(Qt::ApplicationModal);
        if (!alert.icon.empty()) {
            const QPixmap icon(QString::fromStdString(alert.icon.string()));
            if (!icon.isNull())
                box.setIconPixmap(icon.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
        // The default button is also what Return presses.
        QPushButton* ok = box.addButton(to_qstring(alert.default_button), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        // With no other button, Escape presses the default button and so answers 1.
        if (!alert.other_button.empty())
            box.setEscapeButton(box.addButton(to_qstring(alert.other_button), QMessageBox::RejectRole));
        else
            box.setEscapeButton(ok);
        // The lambdas below write these locals by reference. The box and its connections end with
        // this function.
        bool done = false;
        int32_t answer = 0;
        QObject::connect(&box, &QMessageBox::buttonClicked, &box, [&](QAbstractButton* button) {
            answer = button == ok ? 1 : 0;
            done = true;
        });
        // Closing the window counts as the escape button.
        QObject::connect(&box, &QDialog::finished, &box, [&] { done = true; });
        box.show();
        box.raise();
        loop_.run_until([&] { return done; });
        box.hide();
        return answer;
    }

    // Returns the 1-based number of the chosen item, or 0 when the menu is dismissed. marked_item
    // uses the same numbering. Items in a submenu are numbered within that submenu.
    int32_t pop_up_menu(const Menu& menu, ScreenPosition where, int32_t marked_item) override {
        QMenu qmenu;
        int32_t chosen = 0;
        bool closed = false;
        QAction* marked = nullptr;
        fill_menu(qmenu, menu, [&](QAction* action, const MenuItem&, int64_t index) {
            // For example, the model item at index 2 is number 3, hidden items included in the
            // count.
            const auto number = static_cast<int32_t>(index + 1);
            if (number == marked_item)
                marked = action;
            QObject::connect(action, &QAction::triggered, action, [&chosen, number] { chosen = number; });
        });
        // Hiding the menu, whether by choice or by dismissal, ends the wait.
        QObject::connect(&qmenu, &QMenu::aboutToHide, &qmenu, [&closed] { closed = true; });
        // popup places the marked action under the given screen point.
        qmenu.popup(QPoint(where.x, where.y), marked);
        // The choice is delivered in the same round as the hiding, so both are in when the wait ends.
        loop_.run_until([&] { return closed; });
        return chosen;
    }

    // Qt's global cursor position, in screen coordinates.
    ScreenPosition pointer_position() override {
        const QPoint position = QCursor::pos();
        return {position.x(), position.y()};
    }
    void move_pointer(ScreenPosition where) override { QCursor::setPos(where.x, where.y); }

    std::unique_ptr<StatusItem> make_status_item() override { return std::make_unique<QtStatusItem>(); }

    // Replaces any panel already shown with a frameless tool window that stays on top. The window
    // holds an optional 48-pixel icon to the left of one label per line, and this method returns
    // true.
    bool show_info_panel(const InfoPanel& panel) override {
        hide_info_panel();
        auto window =
            std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
        // The layouts and labels are owned by the window, so resetting info_panel_ deletes all of
        // them.
        auto* row = new QHBoxLayout(window.get());
        if (!panel.icon.empty()) {
            const QPixmap icon(QString::fromStdString(panel.icon.string()));
            if (!icon.isNull()) {
                auto* image = new QLabel(window.get());
                image->setPixmap(icon.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                row->addWidget(image);
            }
        }
        auto* column = new QVBoxLayout();
        for (const std::string& line : panel.lines)
            column->addWidget(new QLabel(to_qstring(line), window.get()));
        row->addLayout(column);
        window->show();
        window->raise();
        info_panel_ = std::move(window);
        return true;
    }
    // Hides the panel before deleting it. Calling this with no panel shown does nothing.
    void hide_info_panel() override {
        if (info_panel_)
            info_panel_->hide();
        info_panel_.reset();
    }

private:
    std::unique_ptr<QWidget> info_panel_;
    runloop::RunLoop& loop_;
    // Destroyed after the destructor body has taken it off the run loop.
    QtLoopHost host_;
};

} // namespace
} // namespace corvane::ui::qt

// Exported entry point. Returns kParamErr for an ABI mismatch or a null argument, and the start
// error's code if Qt fails to start. Otherwise it returns 0 and hands a new presenters object back
// through out.
extern "C" __attribute__((visibility("default"))) int32_t
corvane_desktop_presenters_create(int32_t abi, corvane::runloop::RunLoop* loop,
                                  corvane::ui::DesktopPresenters** out) {
    // out is written only on success.
    if (abi != corvane::ui::kDesktopPresentersAbi || !loop || !out)
        return corvane::base::kParamErr;
    if (auto started = corvane::ui::qt::start_qt(); !started.ok())
        return started.code();
    *out = new corvane::ui::qt::QtDesktopPresenters(*loop);
    return 0;
}
