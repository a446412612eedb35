/*
 * Mirrors the model's on-screen windows as Qt widgets and carries the user's input back to the
 * model. Before each run-loop wait, the desktop's sync walks the application's on-screen windows
 * and drops mirrors of windows that are gone or whose presentation or sheet parent changed. It
 * then creates the missing mirrors and brings each one up to date. A WindowMirrorImpl keeps one
 * Node per model view, keyed by the view's address, and rebuilds a node's widget when the view's
 * kind or parent widget changes. Widget signals count as input only while neither the node's
 * syncing flag nor the mirror's writing_ flag is set. Open panels are answered by a QFileDialog.
 */
#include "platform/ui_qt/qt_desktop.h"

#include "platform/ui/button.h"
#include "platform/ui/errors.h"
#include "platform/ui/menu.h"
#include "platform/ui/open_panel.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/progress_indicator.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/slider.h"
#include "platform/ui/split_view.h"
#include "platform/ui/tab_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/window.h"
#include "platform/ui_qt/qt_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace corvane::ui::qt {
namespace {

// Decodes with an explicit length, so a string_view need not end with a terminator.
QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// How a view is mirrored.
enum class Kind {
    Button,    // QPushButton, QCheckBox, QRadioButton or QToolButton ("?")
    LineEdit,  // an editable text field
    Label,     // a text field that is not editable
    PopUp,     // a pop-up or pull-down button: a QPushButton that pops a QMenu up
    Slider,    // QSlider
    Progress,  // QProgressBar (a bar); spinners are drawn
    Text,      // a text view: QTextBrowser, its runs as character formats and its links as anchors
    Table,     // a table or list view: QTableWidget, check-box columns as check indicators
    Tabs,      // a tab view: a QTabBar over a tab-widget frame that holds the selected item's view
    Scroll,    // a scroll view: QScrollArea around the mirror of its document view
    Split,     // a split view: QSplitter over the mirrors of its subviews
    Container, // draws itself through the Painter and holds the mirrors of its subviews
    Drawn,     // draws itself and its subviews through the Painter; clicks go to the model
};

// Compares the exact class name, so a subclass that reports its own name fails this test even
// where dynamic_cast would match.
bool is_exactly(const View& view, std::string_view class_name) {
    return view.class_name() == class_name;
}

// Recursive: a turned view at any depth below makes the view Drawn.
bool has_turned_subviews(const View& view) {
    return std::any_of(view.subviews().begin(), view.subviews().end(), [](const auto& subview) {
        return subview->frame_rotation() != 0 || has_turned_subviews(*subview);
    });
}

// Views of their own classes (a subclass names itself) draw themselves: only the model's own classes
// map to Qt's controls.
Kind kind_of(View& view) {
    // Only the exact model classes become native widgets. A TextField subclass with its own name,
    // or a progress indicator in a non-bar style, falls through to Container or Drawn.
    if (is_exactly(view, "Button"))
        return Kind::Button;
    if (auto* field = dynamic_cast<TextField*>(&view); field && is_exactly(view, "TextField"))
        return field->is_editable() ? Kind::LineEdit : Kind::Label;
    if (is_exactly(view, "PopUpButton"))
        return Kind::PopUp;
    if (is_exactly(view, "Slider"))
        return Kind::Slider;
    if (auto* progress = dynamic_cast<ProgressIndicator*>(&view);
        progress && is_exactly(view, "ProgressIndicator") && progress->style() == ProgressStyle::Bar)
        return Kind::Progress;
    // Built once, on the first call.
    static const std::map<std::string_view, Kind> native = {
        {"TextView", Kind::Text},     {"TableView", Kind::Table}, {"TabView", Kind::Tabs},
        {"ScrollView", Kind::Scroll}, {"SplitView", Kind::Split},
    };
    if (auto found = native.find(view.class_name()); found != native.end())
        return found->second;
    // Any other view draws itself and then its subviews, each over the last, as the model displays it,
    // so its subviews can be widgets of their own over its drawing. Only turned subviews, which widgets
    // cannot show, are drawn with it.
    return has_turned_subviews(view) ? Kind::Drawn : Kind::Container;
}

// The model window a widget belongs to, and whether the person may work it now.
bool user_can_reach(const View& view) {
    // A view outside any window is never reachable. Otherwise the application's access check for
    // that window decides.
    Window* window = view.window();
    return window && window->application().check_user_access(*window).ok();
}

// Each Qt modifier adds its model counterpart independently, so Ctrl+Shift gives Command and
// Shift.
Modifiers modifiers_of(Qt::KeyboardModifiers qt_modifiers) {
    Modifiers modifiers = Modifiers::None;
    if (qt_modifiers & Qt::ShiftModifier)
        modifiers = modifiers | Modifiers::Shift;
    // Ctrl plays the platform's Command key (Command-period, Command-Q); Meta its Control key.
    if (qt_modifiers & Qt::ControlModifier)
        modifiers = modifiers | Modifiers::Command;
    if (qt_modifiers & Qt::MetaModifier)
        modifiers = modifiers | Modifiers::Control;
    if (qt_modifiers & Qt::AltModifier)
        modifiers = modifiers | Modifiers::Option;
    return modifiers;
}

// The model's keys for a Qt key press (several for a composed text), none for keys it has no name for.
std::vector<KeyEvent> key_events_of(const QKeyEvent& event) {
    // Built once, on the first call.
    const Modifiers modifiers = modifiers_of(event.modifiers());
    static const std::map<int, Key> named = {
        {Qt::Key_Return, Key::Return},
        {Qt::Key_Enter, Key::Enter},
        {Qt::Key_Escape, Key::Escape},
        {Qt::Key_Tab, Key::Tab},
        {Qt::Key_Backtab, Key::BackTab},
        {Qt::Key_Backspace, Key::Backspace},
        {Qt::Key_Delete, Key::ForwardDelete},
        {Qt::Key_Left, Key::LeftArrow},
        {Qt::Key_Right, Key::RightArrow},
        {Qt::Key_Up, Key::UpArrow},
        {Qt::Key_Down, Key::DownArrow},
        {Qt::Key_Home, Key::Home},
        {Qt::Key_End, Key::End},
        {Qt::Key_PageUp, Key::PageUp},
        {Qt::Key_PageDown, Key::PageDown},
    };
    // A named key gives exactly one event and ignores any text the press carries.
    if (auto found = named.find(event.key()); found != named.end())
        return {KeyEvent::of(found->second, modifiers)};
    std::vector<KeyEvent> events;
    // Each code point of the typed text at 0x20 or above, other than DEL, becomes its own typed
    // event. Control characters in the text are dropped.
    for (char32_t character : event.text().toUcs4())
        if (character >= 0x20 && character != 0x7F)
            events.push_back(KeyEvent::typed(character, modifiers));
    // When a Ctrl or Alt chord leaves no printable text, a printable ASCII key code stands in,
    // lowered. For example, Ctrl+Q, whose text is a control character, gives a typed 'q' with
    // Command.
    if (events.empty() && (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
        event.key() < 0x80 && event.key() >= 0x20)
        events.push_back(
            KeyEvent::typed(static_cast<char32_t>(QChar(event.key()).toLower().unicode()), modifiers));
    return events;
}

// Draws a view through the Painter: its own drawing only (a container, whose subviews are widgets of
// their own) or with its subviews (a drawn view). Clicks become the model's mouse-downs.
class ViewCanvas final : public QWidget {
public:
    // Called with a drawn pop-up the person clicked (its will-open moment has passed): its menu opens at
    // `global`.
    using OpenMenu = std::function<void(PopUpButton& popup, QWidget& canvas, QPoint global)>;

    // The view is held weakly. with_subviews chooses between display (the whole subtree) and draw
    // (the view alone).
    ViewCanvas(std::weak_ptr<View> view, bool with_subviews, OpenMenu open_menu, QWidget* parent)
        : QWidget(parent), view_(std::move(view)), with_subviews_(with_subviews),
          open_menu_(std::move(open_menu)) {}

protected:
    // Paints nothing for a view that is gone or is no longer in a window.
    void paintEvent(QPaintEvent*) override {
        auto view = view_.lock();
        if (!view || !view->window())
            return;
        QPainter qpainter(this);
        qpainter.setRenderHint(QPainter::Antialiasing);
        // Text is laid out in the fonts it is drawn in, not in the model's metrics.
        const QtTextMetrics metrics;
        // Text metrics come from Qt's fonts here, so measured text matches the glyphs drawn.
        QtPainter painter(qpainter, metrics, view->frame().height, 1.0);
        // A drawn view paints its subtree through display. A container paints only itself and
        // clears its needs-display flag, since its subviews are widgets of their own.
        if (with_subviews_) {
            view->display(painter, metrics);
            return;
        }
        DrawContext context{painter, metrics};
        view->draw(context);
        view->set_needs_display(false);
    }

    // Clicks are dropped for a view that is gone or unreachable.
    void mousePressEvent(QMouseEvent* event) override {
        auto view = view_.lock();
        if (!view || !user_can_reach(*view))
            return;
        const QPointF local = event->position();
        // Qt's y runs down from the widget's top and the model's runs up, so y is flipped against
        // the view's height. A click 10 pixels below the top of a 50-high view lands at y 40,
        // which is then converted to root coordinates.
        const Point point = view->convert_to_root({local.x(), view->frame().height - local.y()});
        // view->window() is non-null here, because user_can_reach has just checked it. The lock
        // keeps the window alive through send_mouse_down.
        auto window = view->window()->weak_from_this().lock();
        View* hit = window->send_mouse_down(point, event->type() == QEvent::MouseButtonDblClick ? 2 : 1);
        // A pop-up drawn by its own class opens its menu as a native one does.
        auto* popup = dynamic_cast<PopUpButton*>(hit);
        // The menu opens only if the hit view is a pop-up that is enabled and still in the same
        // window after the mouse-down has run.
        if (popup && popup->is_enabled() && popup->window() == window.get() && open_menu_)
            open_menu_(*popup, *this, event->globalPosition().toPoint());
    }

    // The double-click event type gives a click count of 2.
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }

private:
    std::weak_ptr<View> view_;
    bool with_subviews_;
    OpenMenu open_menu_;
};

// The frame a tab view's selected item shows in, drawn as the style draws a tab widget's.
class TabPage final : public QWidget {
public:
    explicit TabPage(QWidget* parent) : QWidget(parent) {}

protected:
    // Only the frame is drawn. The selected item's widgets are children of this page.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QStyleOptionTabWidgetFrame option;
        option.initFrom(this);
        option.rect = rect();
        // Tabs sit on the top edge.
        option.shape = QTabBar::RoundedNorth;
        option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, this);
    }
};

// A tab view: the tab row (centred, as the model draws it) over the page.
class TabsWidget final : public QWidget {
public:
    // The bar is created after the page, which stacks it above the page, and update_tabs raises it
    // again.
    explicit TabsWidget(QWidget* parent) : QWidget(parent), page(new TabPage(this)), bar(new QTabBar(this)) {
        bar->setDrawBase(false);
        bar->setExpanding(false);
        bar->setFont(qfont_for(Font::system()));
    }
    TabPage* page;
    QTabBar* bar;
};

// Whether a check-box cell is one the person cannot flip.
constexpr int kFixedCheckRole = Qt::UserRole + 1;

// Check-box cells show their check indicator in the middle of the cell, as the model draws them.
class CheckCellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A cell without check-state data paints normally.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant check = index.data(Qt::CheckStateRole);
        if (!check.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // Paints the cell's background and selection with its text and Qt's own indicator removed,
        // then one indicator on top.
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        cell.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        cell.text.clear();
        QStyle* style = cell.widget ? cell.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
        QStyleOptionButton box;
        box.initFrom(cell.widget);
        const int width = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, cell.widget);
        const int height = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, cell.widget);
        // Centred in the cell: a 100-wide cell at x 0 with a 16-pixel indicator puts the indicator
        // at x 42.
        box.rect =
            QRect(option.rect.center().x() - width / 2, option.rect.center().y() - height / 2, width, height);
        // A check box the person cannot flip shows dimmed, as the model draws it.
        const bool enabled = (cell.state & QStyle::State_Enabled) && !index.data(kFixedCheckRole).toBool();
        // Either enabled or nothing, then On or Off, so a PartiallyChecked state shows as Off.
        box.state = enabled ? QStyle::State_Enabled : QStyle::State_None;
        box.state |= check.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, cell.widget);
    }
};

// Strings are shown as they are, integers in decimal, and reals through format_number. Any other
// value gives empty text.
QString cell_text(const cf::Value& value) {
    if (const std::string* text = value.as_string())
        return to_qstring(*text);
    if (auto integer = value.as_integer())
        return QString::number(*integer);
    if (auto real = value.as_real())
        return to_qstring(format_number(*real));
    return {};
}

// A boolean is taken as it is and a real is on when it is nonzero. Any other value is off.
bool cell_on(const cf::Value& value) {
    if (auto flag = value.as_bool())
        return *flag;
    if (auto number = value.as_real())
        return *number != 0;
    return false;
}

// Used to skip rebuilding a text document whose text, run boundaries and run attributes all match
// what was last written.
bool same_text(const AttributedString& a, const AttributedString& b) {
    if (a.text() != b.text() || a.runs().size() != b.runs().size())
        return false;
    for (size_t i = 0; i < a.runs().size(); ++i)
        if (a.runs()[i].start != b.runs()[i].start || a.runs()[i].length != b.runs()[i].length ||
            !(a.runs()[i].attributes == b.runs()[i].attributes))
            return false;
    return true;
}

// UTF-16 positions of a text for the model's character positions, and back.
int utf16_position(const QString& text, size_t characters) {
    // Advances two units at a high surrogate that has a following unit, and one unit otherwise.
    // For example, in "a😀b" two characters end at UTF-16 position 3. Counting past the end stops
    // at the text's length.
    qsizetype at = 0;
    for (size_t counted = 0; at < text.size() && counted < characters; ++counted)
        at += text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
    return static_cast<int>(at);
}

// Counts the code points in the first utf16 units.
size_t character_position(const QString& text, int utf16) {
    return static_cast<size_t>(text.left(utf16).toUcs4().size());
}

// Anchors name the link's place among the view's links, which is how the model's click entry counts.
constexpr const char* kLinkScheme = "corvane-link";

// One view's mirror. Lambdas capture a raw Node pointer, but they are connected with the node's
// widget as context, and sync deletes the widget before erasing the node.
struct Node {
    std::weak_ptr<View> view;
    Kind kind = Kind::Drawn;
    // A QPointer reads null once Qt has deleted the widget, for example together with a deleted
    // parent.
    QPointer<QWidget> widget;
    // Where the mirrors of the view's subviews go (null: they are drawn with the view, or there are none).
    QPointer<QWidget> children;
    // Created on the first open and parented to the pop-up's widget.
    QPointer<QMenu> menu; // a pop-up's open menu
    // Set by update_node, and by arrange_children around its scroll-bar writes.
    bool syncing = false; // true while the mirror writes the widget, so its signals are not input
    // Empty until the first write, which forces the first update_text to build the document.
    std::optional<AttributedString> shown_text; // a text view's text as the widget holds it
    TextAlignment shown_alignment = TextAlignment::Natural;
};

// The top-level Qt window of one model window: a plain window, a window-modal sheet or an
// application-modal dialog. Keys nobody inside used go to the model window; closing it is the model's
// business (a sheet or dialog is asked with Escape, as its cancel button answers).
class MirrorDialog final : public QDialog {
public:
    // Holds the model window weakly. A key or close that arrives after the window is gone does
    // nothing.
    MirrorDialog(std::weak_ptr<Window> window, QWidget* parent)
        : QDialog(parent), window_(std::move(window)) {}

protected:
    // The base class never sees the key, so QDialog's own Escape and Return handling never runs.
    // handle_key's answer is ignored.
    void keyPressEvent(QKeyEvent* event) override {
        auto window = window_.lock();
        if (!window || !window->application().check_user_access(*window).ok())
            return;
        for (const KeyEvent& key : key_events_of(*event))
            window->handle_key(key);
    }

    // Qt's close is always refused here. A plain window is closed in the model, and the next sync
    // removes its mirror.
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        auto window = window_.lock();
        if (!window)
            return;
        // A sheet or dialog is sent Escape, but only while the user can reach it.
        if (window->presentation() == Presentation::None)
            window->close();
        else if (window->application().check_user_access(*window).ok())
            window->handle_key(KeyEvent::of(Key::Escape));
    }

private:
    std::weak_ptr<Window> window_;
};

} // namespace

// One mirrored window and its widgets, keyed by the model's views.
class WindowMirrorImpl {
public:
    // The desktop argument is not used. The dialog is parented to parent, which is the sheet
    // parent's dialog or null.
    WindowMirrorImpl(QtDesktop::Impl& desktop, std::shared_ptr<Window> window, QWidget* parent);
    // A sheet's dialog is a child of its window's: it may be gone already with it.
    ~WindowMirrorImpl() { delete top_.data(); }

    // False once Qt has deleted the dialog, for example along with its parent's dialog.
    [[nodiscard]] bool alive() const { return !top_.isNull(); }
    // Whether this mirrors `window` (a new window may take a gone one's address).
    [[nodiscard]] bool mirrors(const Window* window) const { return window_.lock().get() == window; }

    void sync();
    [[nodiscard]] QWidget* top() const { return top_; }
    [[nodiscard]] QWidget* content() const { return content_; }
    [[nodiscard]] Presentation shown_as() const { return shown_as_; }
    [[nodiscard]] const Window* parent_window() const { return parent_window_; }
    // Null for a view that has no node here.
    [[nodiscard]] QWidget* widget_for(const View& view) const {
        auto found = nodes_.find(&view);
        return found == nodes_.end() ? nullptr : found->second->widget.data();
    }

private:
    void sync_view(View& view, QWidget* parent_widget, std::set<const View*>& seen);
    std::unique_ptr<Node> make_node(View& view, QWidget* parent_widget);
    void update_node(Node& node, View& view);
    void place(QWidget& widget, View& view);
    void update_text(Node& node, TextView& view);
    void update_table(Node& node, TableView& table);
    void update_tabs(Node& node, TabView& tabs);
    // After the subviews: what a scroll or split view arranges of its subviews' mirrors.
    void arrange_children(Node& node, View& view);
    // No key is ever null, so node_of(nullptr) answers null. deliver_key relies on this when no
    // view has the focus.
    [[nodiscard]] Node* node_of(const View* view) const {
        auto found = nodes_.find(view);
        return found == nodes_.end() ? nullptr : found->second.get();
    }
    // Whether a widget's signal is the person's doing (the mirror writing widgets is not).
    [[nodiscard]] bool is_input(const Node& node) const { return !node.syncing && !writing_; }
    void rebuild_menu(Node& node, PopUpButton& popup);
    void fill_menu(QMenu& qmenu, Menu& menu, PopUpButton* popup, bool top_level,
                   const std::weak_ptr<View>& weak);
    void open_drawn_menu(PopUpButton& popup, QWidget& canvas, QPoint global);
    // Stacks the subviews' mirrors in the model's order (back to front).
    void restack(View& view);
    void deliver_key(View& view, const QKeyEvent& event);

    // Weak, so a mirror left over for a freed window is detected by mirrors().
    std::weak_ptr<Window> window_;
    // A QPointer, so a dialog deleted by Qt reads null and alive() turns false.
    QPointer<MirrorDialog> top_;
    QPointer<QWidget> content_;
    // Fixed at construction. Impl::sync replaces the whole mirror when the window's presentation
    // changes.
    Presentation shown_as_;
    const Window* parent_window_;
    // Every sync marks each view it visits, and nodes left unmarked are deleted with their
    // widgets.
    std::map<const View*, std::unique_ptr<Node>> nodes_;
    bool writing_ = false; // true while the mirror writes widgets

    friend class KeyForwarder;
};

// Keys go to the model view, which owns the text or the selection; the mirror then shows what it made of
// them. A read-only text view leaves them to Qt (selecting, copying); what Qt does not use reaches the
// model window through the dialog. Taking the focus in Qt makes the view the model's first responder.
class KeyForwarder final : public QObject {
public:
    KeyForwarder(WindowMirrorImpl& mirror, std::weak_ptr<View> view, QObject* parent)
        : QObject(parent), mirror_(mirror), view_(std::move(view)) {}

    // Returns true for a key press passed to the model, so the widget never handles the key
    // itself. The widget then shows the key's effect through update_node.
    bool eventFilter(QObject*, QEvent* event) override {
        auto held = view_.lock();
        if (!held)
            return false;
        // A read-only text view lets Qt handle its keys for selecting and copying.
        if (event->type() == QEvent::KeyPress) {
            if (auto* text = dynamic_cast<TextView*>(held.get()); text && !text->is_editable())
                return false;
            mirror_.deliver_key(*held, static_cast<QKeyEvent&>(*event));
            return true;
        }
        // Qt focus arriving at a widget makes the view the model's first responder if it accepts
        // and is reachable. The focus event still reaches the widget.
        if (event->type() == QEvent::FocusIn && held->window() &&
            held->window()->first_responder() != held.get() && held->accepts_first_responder() &&
            user_can_reach(*held))
            held->window()->make_first_responder(held.get());
        return false;
    }

private:
    WindowMirrorImpl& mirror_;
    std::weak_ptr<View> view_;
};

// The desktop's state: the application, the run-loop host whose before-wait hook calls sync, and
// one mirror per on-screen window.
struct QtDesktop::Impl {
    Application& application;
    QtLoopHost host;
    // Keyed by window address. mirrors() checks the weak pointer, so a new window that reuses a
    // freed address is not mistaken for the old one.
    std::map<const Window*, std::unique_ptr<WindowMirrorImpl>> mirrors;
    // Guards against re-entry, since syncing can run model code such as a menu's will-open.
    bool syncing = false;

    explicit Impl(Application& app) : application(app) {}

    void sync() {
        // A sync can run model code (a menu's will-open); it must not start another one inside.
        if (syncing)
            return;
        syncing = true;
        // The list's order is also the order in which mirrors are created and synced below.
        auto windows = application.on_screen_windows();
        // Open panels are the desktop's file dialog (QtOpenPanels), not windows of their own.
        std::erase_if(windows,
                      [](const auto& window) { return dynamic_cast<OpenPanel*>(window.get()) != nullptr; });
        // Holds the addresses of the windows on screen now, for the pass that drops gone windows.
        std::set<const Window*> shown;
        for (const auto& window : windows)
            shown.insert(window.get());
        // Gone windows first (children before parents: a sheet's dialog is parented to its window's).
        for (auto it = mirrors.begin(); it != mirrors.end();) {
            // A mirror is gone when its window is off screen or the address now belongs to another
            // window. It has changed when Qt deleted its dialog, or when the presentation or the
            // sheet parent differs. Either way it is erased, and a changed window is recreated
            // below with the right flags and parent.
            const bool gone = !shown.contains(it->first) || !it->second->mirrors(it->first);
            const bool changed =
                !gone && (!it->second->alive() || it->second->shown_as() != it->first->presentation() ||
                          it->second->parent_window() != it->first->sheet_parent());
            // Erasing deletes the mirror and, through its destructor, its dialog.
            if (gone || changed)
                it = mirrors.erase(it);
            else
                ++it;
        }
        // Creates a mirror for each window that lacks one, then syncs every window.
        for (const auto& window : windows) {
            auto found = mirrors.find(window.get());
            if (found == mirrors.end()) {
                // A sheet is parented to its parent window's dialog only if that mirror exists at
                // this point. Without one, the sheet's dialog is top-level and becomes
                // application-modal.
                QWidget* parent = nullptr;
                if (const Window* sheet_parent = window->sheet_parent())
                    if (auto parent_mirror = mirrors.find(sheet_parent); parent_mirror != mirrors.end())
                        parent = parent_mirror->second->top();
                found =
                    mirrors.emplace(window.get(), std::make_unique<WindowMirrorImpl>(*this, window, parent))
                        .first;
            }
            found->second->sync();
        }
        syncing = false;
    }
};

// The dialog's flags and modality follow the presentation seen here and are not changed
// afterwards.
WindowMirrorImpl::WindowMirrorImpl(QtDesktop::Impl&, std::shared_ptr<Window> window, QWidget* parent)
    : window_(window), shown_as_(window->presentation()), parent_window_(window->sheet_parent()) {
    top_ = new MirrorDialog(window, parent);
    // Closing never deletes the dialog. Only the mirror's destructor does.
    top_->setAttribute(Qt::WA_DeleteOnClose, false);
    switch (shown_as_) {
    case Presentation::Sheet:
        top_->setWindowFlag(Qt::Sheet, true);
        // A sheet without a parent dialog blocks the whole application instead of one window.
        top_->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        break;
    case Presentation::Dialog:
        top_->setWindowModality(Qt::ApplicationModal);
        break;
    case Presentation::None:
        // Replaces QDialog's dialog flags with a plain window's.
        top_->setWindowFlags(Qt::Window);
        top_->setWindowModality(Qt::NonModal);
        break;
    }
    // Sized to the content in sync.
    content_ = new QWidget(top_);
    content_->move(0, 0);
}

void WindowMirrorImpl::sync() {
    auto window = window_.lock();
    if (!window || !top_)
        return;
    const QString title = to_qstring(window->title());
    if (top_->windowTitle() != title)
        top_->setWindowTitle(title);
    // The model's size is rounded, so 199.5 becomes 200. setFixedSize keeps the user from resizing
    // the dialog away from the model's size.
    const QSize size(static_cast<int>(std::lround(window->content_size().width)),
                     static_cast<int>(std::lround(window->content_size().height)));
    if (top_->size() != size)
        top_->setFixedSize(size);
    if (content_->size() != size)
        content_->resize(size);

    // writing_ stays set across the whole walk, so signals the mirror causes are not taken as
    // input.
    std::set<const View*> seen;
    writing_ = true;
    if (const auto& content = window->content_view())
        sync_view(*content, content_, seen);
    writing_ = false;
    // Drops every node that this walk did not visit.
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        // If a parent's widget was deleted first, its children's QPointers already read null, and
        // deleting null does nothing.
        delete it->second->widget.data();
        it = nodes_.erase(it);
    }
    // Shown only after the first walk, so the dialog appears with its widgets.
    if (!top_->isVisible())
        top_->show();
}

// Each node keeps its widget while the kind, the widget's existence and the parent widget stay the
// same. For example, a text field that becomes editable turns from Label into LineEdit and gets a
// new widget.
void WindowMirrorImpl::sync_view(View& view, QWidget* parent_widget, std::set<const View*>& seen) {
    auto found = nodes_.find(&view);
    const Kind kind = kind_of(view);
    // A widget moved under another parent widget, for example a scroll area's document, also
    // forces a rebuild.
    if (found != nodes_.end() && (found->second->kind != kind || !found->second->widget ||
                                  found->second->widget->parentWidget() != parent_widget)) {
        delete found->second->widget.data();
        nodes_.erase(found);
        found = nodes_.end();
    }
    if (found == nodes_.end())
        found = nodes_.emplace(&view, make_node(view, parent_widget)).first;
    seen.insert(&view);
    Node& node = *found->second;
    update_node(node, view);
    // Subviews of a view with no children widget are neither mirrored nor marked seen, so any
    // nodes left from earlier walks are dropped in sync.
    if (!node.children)
        return;
    for (const auto& subview : view.subviews())
        sync_view(*subview, node.children, seen);
    // Runs after the subviews have nodes, which it needs to find their widgets.
    arrange_children(node, view);
    // A split view's panes are ordered by arrange_children instead.
    if (node.kind != Kind::Split)
        restack(view);
}

// Qt's children list gives the stacking order from back to front.
void WindowMirrorImpl::restack(View& view) {
    std::vector<QWidget*> wanted;
    for (const auto& subview : view.subviews())
        if (Node* child = node_of(subview.get()); child && child->widget)
            wanted.push_back(child->widget);
    // Fewer than two widgets need no order.
    if (wanted.size() < 2)
        return;
    std::vector<QWidget*> shown;
    for (QObject* child : wanted.front()->parentWidget()->children())
        if (std::find(wanted.begin(), wanted.end(), child) != wanted.end())
            shown.push_back(static_cast<QWidget*>(child));
    // Raises widgets only when their order differs, raising each in model order so the last
    // subview ends on top. For example, shown [B, A, C] with wanted [A, B, C] raises A, then B,
    // then C.
    if (shown != wanted)
        for (QWidget* widget : wanted)
            widget->raise();
}

// The lambdas below capture the view weakly and do nothing once it is gone. The widget is their
// connection context, so they end with it.
std::unique_ptr<Node> WindowMirrorImpl::make_node(View& view, QWidget* parent_widget) {
    auto node = std::make_unique<Node>();
    node->view = view.weak_from_this();
    node->kind = kind_of(view);
    // Stays valid as long as the widget that the lambdas are connected to.
    Node* raw = node.get();
    std::weak_ptr<View> weak = view.weak_from_this();
    switch (node->kind) {
    case Kind::Button: {
        auto& button = static_cast<Button&>(view);
        QAbstractButton* widget = nullptr;
        switch (button.type()) {
        case ButtonType::CheckBox:
            widget = new QCheckBox(parent_widget);
            break;
        case ButtonType::Radio:
            widget = new QRadioButton(parent_widget);
            // Grouping is left to the model: update_node sets each radio's checked state from the
            // model.
            static_cast<QRadioButton*>(widget)->setAutoExclusive(false);
            break;
        case ButtonType::Help:
            widget = new QToolButton(parent_widget);
            widget->setText("?");
            break;
        case ButtonType::Push: {
            auto* push = new QPushButton(parent_widget);
            // Only the model's Return key equivalent makes a push button default, in update_node.
            push->setAutoDefault(false);
            widget = push;
            break;
        }
        }
        // Whatever the widget shows after a click is overwritten by the next update from the
        // model's state.
        QObject::connect(widget, &QAbstractButton::clicked, widget, [weak, raw] {
            auto held = weak.lock();
            if (!held || raw->syncing || !user_can_reach(*held))
                return;
            static_cast<Button&>(*held).perform_click();
        });
        node->widget = widget;
        break;
    }
    case Kind::LineEdit: {
        auto* edit = new QLineEdit(parent_widget);
        edit->installEventFilter(new KeyForwarder(*this, weak, edit));
        // Reports the selection only while the edit has the focus, converting Qt's UTF-16
        // positions to code points. For example, selecting "ab" in "😀ab" starts at UTF-16 2, which
        // is character 1, with length 2.
        QObject::connect(edit, &QLineEdit::selectionChanged, edit, [weak, raw, edit] {
            auto held = weak.lock();
            if (!held || raw->syncing || !edit->hasFocus())
                return;
            auto& field = static_cast<TextField&>(*held);
            // With nothing selected, the cursor position becomes an empty selection there.
            const auto start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
            const auto length = edit->hasSelectedText() ? edit->selectedText().toUcs4().size() : 0;
            field.set_selection(
                {static_cast<size_t>(edit->text().left(start).toUcs4().size()), static_cast<size_t>(length)});
        });
        node->widget = edit;
        break;
    }
    case Kind::Label: {
        auto* label = new QLabel(parent_widget);
        // Plain text, so any markup in the model's string shows literally.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        node->widget = label;
        break;
    }
    case Kind::PopUp: {
        auto* button = new QPushButton(parent_widget);
        button->setAutoDefault(false);
        // The button's text is aligned left.
        button->setStyleSheet("text-align: left; padding-left: 6px;");
        // user_will_open runs first, so the model can change its menu before the Qt menu is
        // rebuilt from it. The menu opens under the button's bottom-left corner.
        QObject::connect(button, &QPushButton::clicked, button, [this, weak, raw, button] {
            auto held = weak.lock();
            if (!held || raw->syncing || !user_can_reach(*held))
                return;
            auto& popup = static_cast<PopUpButton&>(*held);
            popup.user_will_open();
            rebuild_menu(*raw, popup);
            raw->menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        });
        node->widget = button;
        break;
    }
    case Kind::Slider: {
        auto* slider = new QSlider(Qt::Horizontal, parent_widget);
        // Positions are thousandths of the model's range.
        slider->setRange(0, 1000);
        QObject::connect(slider, &QSlider::valueChanged, slider, [weak, raw](int position) {
            auto held = weak.lock();
            if (!held || raw->syncing || !user_can_reach(*held))
                return;
            auto& model = static_cast<Slider&>(*held);
            // With minimum 0 and maximum 50, position 250 moves the model to 12.5.
            model.user_moved_to(model.minimum() + (model.maximum() - model.minimum()) * position / 1000.0);
        });
        node->widget = slider;
        break;
    }
    case Kind::Progress: {
        auto* bar = new QProgressBar(parent_widget);
        // The bar's percentage text is not shown.
        bar->setTextVisible(false);
        node->widget = bar;
        break;
    }
    case Kind::Text: {
        auto* browser = new QTextBrowser(parent_widget);
        // Anchors only emit anchorClicked. The browser never follows them itself.
        browser->setOpenLinks(false);
        browser->setFrameShape(QFrame::NoFrame);
        browser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        browser->document()->setDocumentMargin(0);
        // The model shows a text view's text from its top (a scroll view around it scrolls); Qt would
        // scroll inside the view to keep the caret in sight.
        for (QScrollBar* bar : {browser->verticalScrollBar(), browser->horizontalScrollBar()})
            QObject::connect(bar, &QScrollBar::valueChanged, bar, [bar](int value) {
                // Any scrolling inside the browser is pushed back to 0 at once.
                if (value != 0)
                    bar->setValue(0);
            });
        // Key presses go through KeyForwarder to the model.
        browser->installEventFilter(new KeyForwarder(*this, weak, browser));
        // Only anchors in kLinkScheme count, and their path is the link's ordinal from
        // update_text. For example, "corvane-link:2" becomes user_clicked_link(2), while a path
        // that is not a number is ignored.
        QObject::connect(browser, &QTextBrowser::anchorClicked, browser, [this, weak, raw](const QUrl& url) {
            auto held = weak.lock();
            if (!held || !is_input(*raw) || !user_can_reach(*held) || url.scheme() != kLinkScheme)
                return;
            bool number = false;
            const qulonglong index = url.path().toULongLong(&number);
            if (number)
                (void)static_cast<TextView&>(*held).user_clicked_link(index);
        });
        // Reported only while the browser has the focus.
        QObject::connect(browser, &QTextBrowser::selectionChanged, browser, [this, weak, raw, browser] {
            auto held = weak.lock();
            if (!held || !is_input(*raw) || !browser->hasFocus())
                return;
            const QString text = browser->toPlainText();
            const QTextCursor cursor = browser->textCursor();
            // A position in Qt's document becomes a count of code points in the plain text, and
            // the length is end minus start.
            const size_t start = character_position(text, cursor.selectionStart());
            static_cast<TextView&>(*held).set_selection(
                {start, character_position(text, cursor.selectionEnd()) - start});
        });
        node->widget = browser;
        break;
    }
    case Kind::Table: {
        // Single-row selection, with no editing in place.
        auto* table = new QTableWidget(parent_widget);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setShowGrid(false);
        // No frame: the columns fill the model's width exactly, as the model draws them.
        table->setFrameShape(QFrame::NoFrame);
        table->setWordWrap(false);
        // Tab is not used by the table, so it reaches KeyForwarder and the model's key-view loop.
        table->setTabKeyNavigation(false);
        // Draws check-box cells with the indicator centred, and dimmed when the cell is fixed.
        table->setItemDelegate(new CheckCellDelegate(table));
        table->verticalHeader()->hide();
        // Lets rows be as short as the model's row height, which update_table keeps at 1 or more.
        table->verticalHeader()->setMinimumSectionSize(1);
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->horizontalHeader()->setStretchLastSection(false);
        table->horizontalHeader()->setSectionsMovable(false);
        table->horizontalHeader()->setHighlightSections(false);
        table->horizontalHeader()->setFont(qfont_for(Font::small_system()));
        table->installEventFilter(new KeyForwarder(*this, weak, table));
        // A click is the model's click on that row and column (a check-box cell flips through the
        // model's data source); the selection the widget shows is then the model's.
        QObject::connect(table, &QTableWidget::cellClicked, table, [this, weak, raw](int row, int column) {
            auto held = weak.lock();
            if (!held || !is_input(*raw) || !user_can_reach(*held))
                return;
            auto& model = static_cast<TableView&>(*held);
            // The table takes the model's focus before the click is passed on.
            if (model.accepts_first_responder() && held->window()->first_responder() != held.get())
                held->window()->make_first_responder(held.get());
            const auto& columns = model.columns();
            // An unknown column is passed as an empty identifier.
            const std::string identifier =
                column >= 0 && static_cast<size_t>(column) < columns.size() ? columns[column].identifier : "";
            (void)model.user_clicked(row, identifier);
            // Brings the table up to date at once with writing_ set, so the selection and checks
            // it shows are the model's answer. This happens only if the view still has a widget.
            if (Node* now = node_of(held.get()); now && now->widget) {
                writing_ = true;
                update_node(*now, *held);
                writing_ = false;
            }
        });
        // A header drag passes the new width to the model by column identifier. The next
        // update_table sets every section back to the model's width.
        QObject::connect(table->horizontalHeader(), &QHeaderView::sectionResized, table,
                         [this, weak, raw](int column, int, int width) {
                             auto held = weak.lock();
                             if (!held || !is_input(*raw) || !user_can_reach(*held))
                                 return;
                             auto& model = static_cast<TableView&>(*held);
                             if (column >= 0 && static_cast<size_t>(column) < model.columns().size())
                                 (void)model.set_column_width(model.columns()[column].identifier, width);
                         });
        node->widget = table;
        break;
    }
    case Kind::Tabs: {
        auto* tabs = new TabsWidget(parent_widget);
        // Qt's index -1, meaning no current tab, is ignored.
        QObject::connect(tabs->bar, &QTabBar::currentChanged, tabs, [this, weak, raw](int index) {
            auto held = weak.lock();
            if (!held || !is_input(*raw) || index < 0 || !user_can_reach(*held))
                return;
            (void)static_cast<TabView&>(*held).user_chose(index);
        });
        node->widget = tabs;
        // The selected item's view is mirrored inside the page.
        node->children = tabs->page;
        break;
    }
    case Kind::Scroll: {
        auto* area = new QScrollArea(parent_widget);
        // The document keeps the model's size, which place gives it, and is not stretched to the
        // viewport.
        area->setWidgetResizable(false);
        area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The person's scrolling (the bars, the wheel, keys): the model scrolls to where Qt moved.
        const auto scrolled = [this, weak, raw, area](int) {
            auto held = weak.lock();
            if (!held || !is_input(*raw))
                return;
            auto& scroll = static_cast<ScrollView&>(*held);
            if (!scroll.document_view())
                return;
            // The model's scroll point is y-up, measured from the document's bottom, while Qt's
            // bar counts from the top. sliderPosition holds where the action is moving. For
            // example, a 1000-high document with 200 showing and the slider at 300 scrolls the
            // model to y 500.
            const double height = scroll.document_view()->frame().height;
            scroll.scroll_to_point(
                {static_cast<double>(area->horizontalScrollBar()->sliderPosition()),
                 height - scroll.content_rect().height - area->verticalScrollBar()->sliderPosition()});
        };
        QObject::connect(area->horizontalScrollBar(), &QScrollBar::actionTriggered, area, scrolled);
        QObject::connect(area->verticalScrollBar(), &QScrollBar::actionTriggered, area, scrolled);
        node->widget = area;
        // The document's mirror is created here and then moved into the area by arrange_children.
        node->children = area->viewport();
        break;
    }
    case Kind::Split: {
        auto* splitter = new QSplitter(parent_widget);
        splitter->setChildrenCollapsible(false);
        // Qt's index names the pane after the moved handle, so index 1 is model divider 0. Index 0
        // is ignored.
        QObject::connect(splitter, &QSplitter::splitterMoved, splitter,
                         [this, weak, raw](int position, int index) {
                             auto held = weak.lock();
                             // A move is also ignored while the user cannot reach the view.
                             if (!held || !is_input(*raw) || index < 1 || !user_can_reach(*held))
                                 return;
                             (void)static_cast<SplitView&>(*held).set_position_of_divider(
                                 position, static_cast<size_t>(index - 1));
                         });
        node->widget = splitter;
        node->children = splitter;
        break;
    }
    case Kind::Container:
    case Kind::Drawn:
        // A Drawn canvas paints the subtree. A Container canvas paints itself and hosts its
        // subviews' widgets.
        node->widget = new ViewCanvas(
            weak, node->kind == Kind::Drawn,
            [this](PopUpButton& popup, QWidget& canvas, QPoint global) {
                open_drawn_menu(popup, canvas, global);
            },
            parent_widget);
        // Only a container gets a children widget, so a drawn view's subviews get no nodes of
        // their own.
        if (node->kind == Kind::Container)
            node->children = node->widget;
        break;
    }
    // The widget is shown explicitly, because it is created under a parent that may already be
    // visible.
    node->widget->show();
    return node;
}

// Keys are dropped for a view outside any window, or one the user cannot reach.
void WindowMirrorImpl::deliver_key(View& view, const QKeyEvent& event) {
    Window* window = view.window();
    if (!window || !window->application().check_user_access(*window).ok())
        return;
    // The key's view takes the model's focus first, so handle_key offers the key to it.
    if (window->first_responder() != &view)
        window->make_first_responder(&view);
    // Keeps the view and window alive while handle_key runs model code.
    auto keep = view.shared_from_this();
    auto keep_window = window->weak_from_this().lock();
    for (const KeyEvent& key : key_events_of(event))
        window->handle_key(key);
    // The person sees at once what the model made of the key, and the focus follows the model's (a Tab).
    writing_ = true;
    // Shows the key's effect on this view without waiting for the next sync.
    if (Node* node = node_of(&view); node && node->widget)
        update_node(*node, view);
    writing_ = false;
    // Moves Qt's focus to the model's first responder, for example after a Tab. This is done only
    // if that view has a visible widget that does not already have the focus.
    if (Node* focused = node_of(window->first_responder());
        focused && focused->widget && !focused->widget->hasFocus() && focused->widget->isVisible())
        focused->widget->setFocus(Qt::TabFocusReason);
}

// Builds a new menu for each click, owned by the canvas, and deletes it when it closes.
void WindowMirrorImpl::open_drawn_menu(PopUpButton& popup, QWidget& canvas, QPoint global) {
    // Deleted on close, through the attribute set below.
    auto* menu = new QMenu(&canvas);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fill_menu(*menu, popup.menu(), &popup, true, popup.weak_from_this());
    menu->popup(global);
}

// Hidden items are skipped. A pull-down's item 0 is skipped only at the top level. Submenus
// recurse with top_level false.
void WindowMirrorImpl::fill_menu(QMenu& qmenu, Menu& menu, PopUpButton* popup, bool top_level,
                                 const std::weak_ptr<View>& weak) {
    for (size_t index = 0; index < menu.size(); ++index) {
        MenuItem& item = *menu.item_at(static_cast<int64_t>(index));
        // A pull-down's first item is its title, never shown in the open menu.
        if (item.is_hidden() || (top_level && popup && popup->pulls_down() && index == 0))
            continue;
        if (item.is_separator()) {
            qmenu.addSeparator();
            continue;
        }
        if (item.submenu()) {
            QMenu* sub = qmenu.addMenu(to_qstring(item.title()));
            sub->setEnabled(menu.is_item_enabled(item));
            fill_menu(*sub, *item.submenu(), popup, false, weak);
            continue;
        }
        QAction* action = qmenu.addAction(to_qstring(item.title()));
        action->setEnabled(menu.is_item_enabled(item));
        action->setCheckable(item.state() != ControlState::Off);
        action->setChecked(item.state() == ControlState::On);
        if (!item.tool_tip().empty())
            action->setToolTip(to_qstring(item.tool_tip()));
        // The item's index is looked up again when triggered, so an item that was moved still
        // reports its current place. Top-level choices go to the pop-up's user_chose, and submenu
        // choices go to the menu that owns the item.
        std::weak_ptr<MenuItem> weak_item = item.weak_from_this();
        QObject::connect(action, &QAction::triggered, action, [weak, weak_item, top_level] {
            auto held = weak.lock();
            auto chosen = weak_item.lock();
            if (!held || !chosen || !chosen->menu() || !user_can_reach(*held))
                return;
            Menu& owner = *chosen->menu();
            const int64_t at = owner.index_of_item(chosen.get());
            // Choices are also dropped while the user cannot reach the view.
            if (top_level)
                (void)static_cast<PopUpButton&>(*held).user_chose(at);
            else
                (void)owner.user_chose(at);
        });
    }
}

// Makes the menu once per node and refills it on each open, and again while it is open if
// update_node finds the model changed.
void WindowMirrorImpl::rebuild_menu(Node& node, PopUpButton& popup) {
    if (!node.menu)
        node.menu = new QMenu(node.widget);
    node.menu->clear();
    // Submenus made by addMenu are child objects of the menu. deleteLater removes the old ones
    // outside the signal that may be running.
    for (QObject* child : node.menu->children())
        if (auto* sub = qobject_cast<QMenu*>(child))
            sub->deleteLater();
    fill_menu(*node.menu, popup.menu(), &popup, true, node.view);
}

// Each property is written only when it differs, so an unchanged view causes no signals and no
// repaints. syncing is set for the whole update.
void WindowMirrorImpl::update_node(Node& node, View& view) {
    QWidget* widget = node.widget;
    if (!widget)
        return;
    node.syncing = true;
    place(*widget, view);
    const bool visible = view.is_visible();
    // Compares the widget's own visibility against its parent, whether or not the dialog is shown.
    if (widget->isVisibleTo(widget->parentWidget()) != visible)
        widget->setVisible(visible);
    const QString tip = to_qstring(view.tool_tip());
    if (widget->toolTip() != tip)
        widget->setToolTip(tip);
    // Only controls carry an enabled state and a font.
    if (auto* control = dynamic_cast<Control*>(&view)) {
        if (widget->isEnabled() != control->is_enabled())
            widget->setEnabled(control->is_enabled());
        const QFont font = qfont_for(control->font());
        if (widget->font() != font)
            widget->setFont(font);
    }

    switch (node.kind) {
    case Kind::Button: {
        auto& button = static_cast<Button&>(view);
        auto* qbutton = static_cast<QAbstractButton*>(widget);
        // A help button keeps its "?" text.
        if (button.type() != ButtonType::Help && qbutton->text() != to_qstring(button.title()))
            qbutton->setText(to_qstring(button.title()));
        // Tristate is switched on only while the model is Mixed.
        if (auto* box = qobject_cast<QCheckBox*>(qbutton)) {
            box->setTristate(button.state() == ControlState::Mixed);
            const Qt::CheckState state = button.state() == ControlState::On      ? Qt::Checked
                                         : button.state() == ControlState::Mixed ? Qt::PartiallyChecked
                                                                                 : Qt::Unchecked;
            if (box->checkState() != state)
                box->setCheckState(state);
        } else if (auto* radio = qobject_cast<QRadioButton*>(qbutton)) {
            if (radio->isChecked() != button.is_on())
                radio->setChecked(button.is_on());
        } else if (auto* push = qobject_cast<QPushButton*>(qbutton)) {
            // A push button is marked default when its key equivalent is Return.
            const bool is_default = button.key_equivalent() == KeyEquivalent::Return;
            if (push->isDefault() != is_default)
                push->setDefault(is_default);
        }
        break;
    }
    case Kind::LineEdit: {
        auto& field = static_cast<TextField&>(view);
        auto* edit = static_cast<QLineEdit*>(widget);
        const QString text = to_qstring(field.string_value());
        if (edit->text() != text)
            edit->setText(text);
        if (edit->placeholderText() != to_qstring(field.placeholder()))
            edit->setPlaceholderText(to_qstring(field.placeholder()));
        // Characters to UTF-16 positions.
        const auto position = [&](size_t characters) {
            qsizetype at = 0;
            for (size_t counted = 0; at < text.size() && counted < characters; ++counted)
                at += text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
            return static_cast<int>(at);
        };
        // Converts characters to UTF-16 positions with the same stepping as utf16_position.
        const TextRange selection = field.selection();
        const int start = position(selection.location);
        const int end = position(selection.location + selection.length);
        // An empty selection places the cursor, and a cursor position that is already right still
        // drops a Qt selection. Otherwise the selection is set from start to end.
        if (selection.length == 0) {
            if (edit->cursorPosition() != start || edit->hasSelectedText())
                edit->setCursorPosition(start);
        } else if (edit->selectionStart() != start || edit->selectionEnd() != end) {
            edit->setSelection(start, end - start);
        }
        break;
    }
    case Kind::Label: {
        auto& field = static_cast<TextField&>(view);
        auto* label = static_cast<QLabel*>(widget);
        const QString text = to_qstring(field.string_value());
        if (label->text() != text)
            label->setText(text);
        // Both word wrap and character wrap map to QLabel's word wrap. Every other mode turns
        // wrapping off.
        label->setWordWrap(field.line_break_mode() == LineBreakMode::WordWrap ||
                           field.line_break_mode() == LineBreakMode::CharWrap);
        const Color& color = field.text_color();
        // Red, green and blue go from 0 to 1 up to 0 to 255, while alpha stays between 0 and 1.
        // For example, red 0.5 becomes 128.
        const QString style = QString("color: rgba(%1,%2,%3,%4);")
                                  .arg(std::lround(color.red * 255))
                                  .arg(std::lround(color.green * 255))
                                  .arg(std::lround(color.blue * 255))
                                  .arg(color.alpha);
        if (label->styleSheet() != style)
            label->setStyleSheet(style);
        break;
    }
    case Kind::PopUp: {
        auto& popup = static_cast<PopUpButton&>(view);
        // The face title is followed by two spaces and a down triangle.
        const QString face = to_qstring(popup.face_title()) + QStringLiteral("  \u25BE");
        auto* button = static_cast<QPushButton*>(widget);
        if (button->text() != face)
            button->setText(face);
        // An open menu follows the model too (an item added while it is up).
        if (node.menu && node.menu->isVisible())
            rebuild_menu(node, popup);
        break;
    }
    case Kind::Slider: {
        auto& slider = static_cast<Slider&>(view);
        auto* qslider = static_cast<QSlider*>(widget);
        const double span = slider.maximum() - slider.minimum();
        // With minimum 10, maximum 20 and value 12.5, the position is 250. A span of zero or less
        // gives 0.
        const int position =
            span > 0 ? static_cast<int>(std::lround((slider.double_value() - slider.minimum()) / span * 1000))
                     : 0;
        if (qslider->value() != position)
            qslider->setValue(position);
        const int ticks = slider.number_of_tick_marks();
        qslider->setTickPosition(ticks > 1 ? QSlider::TicksBelow : QSlider::NoTicks);
        // Ticks run at even steps: 5 ticks give an interval of 250.
        if (ticks > 1)
            qslider->setTickInterval(1000 / (ticks - 1));
        break;
    }
    case Kind::Progress: {
        auto& progress = static_cast<ProgressIndicator&>(view);
        auto* bar = static_cast<QProgressBar*>(widget);
        if (progress.is_indeterminate()) {
            // A 0 to 0 range makes Qt show a busy bar.
            bar->setRange(0, 0);
        } else {
            const double span = progress.maximum() - progress.minimum();
            bar->setRange(0, 1000);
            bar->setValue(span > 0 ? static_cast<int>(
                                         std::lround((progress.value() - progress.minimum()) / span * 1000))
                                   : 0);
        }
        break;
    }
    case Kind::Text:
        update_text(node, static_cast<TextView&>(view));
        break;
    case Kind::Table:
        update_table(node, static_cast<TableView&>(view));
        break;
    case Kind::Tabs:
        update_tabs(node, static_cast<TabView&>(view));
        break;
    case Kind::Scroll: {
        auto& scroll = static_cast<ScrollView&>(view);
        auto* area = static_cast<QScrollArea*>(widget);
        // The model keeps room for its scrollers whether or not there is anything to scroll.
        const auto policy = [](bool shown) { return shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff; };
        // The policy is rewritten only when it changed.
        if (area->verticalScrollBarPolicy() != policy(scroll.has_vertical_scroller()))
            area->setVerticalScrollBarPolicy(policy(scroll.has_vertical_scroller()));
        if (area->horizontalScrollBarPolicy() != policy(scroll.has_horizontal_scroller()))
            area->setHorizontalScrollBarPolicy(policy(scroll.has_horizontal_scroller()));
        break;
    }
    case Kind::Split: {
        auto& split = static_cast<SplitView&>(view);
        auto* splitter = static_cast<QSplitter*>(widget);
        // A model split with direction Vertical lays its panes side by side, which is Qt's
        // Horizontal. arrange_children likewise takes pane widths for it.
        const Qt::Orientation orientation =
            split.direction() == SplitDirection::Vertical ? Qt::Horizontal : Qt::Vertical;
        if (splitter->orientation() != orientation)
            splitter->setOrientation(orientation);
        const int thickness = static_cast<int>(std::lround(split.divider_thickness()));
        if (splitter->handleWidth() != thickness)
            splitter->setHandleWidth(thickness);
        break;
    }
    case Kind::Container:
    case Kind::Drawn:
        widget->update();
        break;
    }
    node.syncing = false;
}

// Converts a y-up frame, relative to the area of the superview covered by the parent widget, into
// Qt's y-down geometry. For example, in a 300-high area starting at 0, a frame at y 50 that is 100
// high gets top 150.
void WindowMirrorImpl::place(QWidget& widget, View& view) {
    View* superview = view.superview();
    const Node* parent = superview ? node_of(superview) : nullptr;
    const Rect& frame = view.frame();
    const QSize size(static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
    // A splitter lays its panes out itself (arrange_children gives it the model's sizes); a scroll area
    // places its document where it is scrolled to.
    if (parent && parent->kind == Kind::Split)
        return;
    // Only a scroll view's document is sized here without being moved.
    if (parent && parent->kind == Kind::Scroll &&
        static_cast<ScrollView&>(*superview).document_view().get() == &view) {
        if (widget.size() != size)
            widget.resize(size);
        return;
    }
    // The area of the superview the parent widget covers: a tab view's page is its content rectangle.
    Rect area = superview ? superview->bounds() : Rect{0, 0, frame.width, frame.height};
    // For a tab view, the area is its content rectangle, which the page covers.
    if (parent && parent->kind == Kind::Tabs)
        area = static_cast<TabView&>(*superview).content_rect();
    // Rounds to whole pixels. x is measured from the area's left edge, and y from the area's top
    // edge downward.
    const QRect geometry(QPoint(static_cast<int>(std::lround(frame.x - area.x)),
                                static_cast<int>(std::lround(area.max_y() - frame.max_y()))),
                         size);
    if (widget.geometry() != geometry)
        widget.setGeometry(geometry);
}

// Rebuilds the whole document only when the text, the runs or the alignment differ from what was
// last written.
void WindowMirrorImpl::update_text(Node& node, TextView& view) {
    auto* browser = static_cast<QTextBrowser*>(node.widget.data());
    // The first update always builds, since shown_text starts empty.
    if (!node.shown_text || !same_text(*node.shown_text, view.attributed_string()) ||
        node.shown_alignment != view.alignment()) {
        QTextDocument& document = *browser->document();
        document.clear();
        QTextCursor cursor(&document);
        QTextBlockFormat block;
        static const std::map<TextAlignment, Qt::Alignment> alignments = {
            {TextAlignment::Left, Qt::AlignLeft},       {TextAlignment::Center, Qt::AlignHCenter},
            {TextAlignment::Right, Qt::AlignRight},     {TextAlignment::Justified, Qt::AlignJustify},
            {TextAlignment::Natural, Qt::AlignLeading},
        };
        block.setAlignment(alignments.at(view.alignment()));
        cursor.setBlockFormat(block);
        // A run's start and length are byte offsets into the UTF-8 string.
        const std::string_view bytes(view.string());
        // Counts the non-empty linked runs in order. The count becomes the anchor's path, which
        // anchorClicked reads back.
        size_t link = 0;
        for (const TextRun& run : view.attributed_string().runs()) {
            QTextCharFormat format;
            format.setFont(qfont_for(run.attributes.font));
            format.setForeground(qcolor(run.attributes.color));
            format.setFontUnderline(run.attributes.underline);
            // A linked run shows its link target as a tooltip.
            if (run.attributes.link && run.length > 0) {
                format.setAnchor(true);
                format.setAnchorHref(QString("%1:%2").arg(kLinkScheme).arg(link++));
                format.setToolTip(to_qstring(*run.attributes.link));
            }
            cursor.insertText(to_qstring(bytes.substr(run.start, run.length)), format);
        }
        node.shown_text = view.attributed_string();
        node.shown_alignment = view.alignment();
    }
    // An editable view gets editor interaction with clickable links, a selectable one gets browser
    // interaction, and any other view gets none.
    const Qt::TextInteractionFlags flags = view.is_editable()
                                               ? Qt::TextEditorInteraction | Qt::LinksAccessibleByMouse
                                           : view.is_selectable() ? Qt::TextBrowserInteraction
                                                                  : Qt::NoTextInteraction;
    // Read-only exactly when the model is not editable.
    if (browser->isReadOnly() == view.is_editable())
        browser->setReadOnly(!view.is_editable());
    if (browser->textInteractionFlags() != flags)
        browser->setTextInteractionFlags(flags);
    QPalette palette = browser->palette();
    // A transparent base lets the parent show through when the model draws no background.
    const QColor background =
        view.draws_background() ? qcolor(view.background_color()) : QColor(Qt::transparent);
    if (palette.color(QPalette::Base) != background) {
        palette.setColor(QPalette::Base, background);
        browser->setPalette(palette);
        browser->viewport()->setAutoFillBackground(view.draws_background());
    }
    // The model's selection (characters) as Qt's (UTF-16 positions, a paragraph break counting one).
    const QString text = browser->toPlainText();
    const TextRange selection = view.selection();
    const int start = utf16_position(text, selection.location);
    const int end = utf16_position(text, selection.location + selection.length);
    QTextCursor cursor = browser->textCursor();
    // The cursor is rewritten only when the selection differs.
    if (cursor.selectionStart() != start || cursor.selectionEnd() != end) {
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        browser->setTextCursor(cursor);
    }
}

// Columns, header titles and widths, header visibility and height, row height, every cell value,
// and then the selection. All of it is written from the model.
void WindowMirrorImpl::update_table(Node& node, TableView& table) {
    auto* qtable = static_cast<QTableWidget*>(node.widget.data());
    const auto& columns = table.columns();
    const int column_count = static_cast<int>(columns.size());
    if (qtable->columnCount() != column_count)
        qtable->setColumnCount(column_count);
    QHeaderView& header = *qtable->horizontalHeader();
    for (int column = 0; column < column_count; ++column) {
        const TableColumn& info = columns[static_cast<size_t>(column)];
        QTableWidgetItem* title = qtable->horizontalHeaderItem(column);
        if (!title) {
            title = new QTableWidgetItem;
            title->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            qtable->setHorizontalHeaderItem(column, title);
        }
        if (title->text() != to_qstring(info.title))
            title->setText(to_qstring(info.title));
        const int width = static_cast<int>(std::lround(info.width));
        if (header.sectionSize(column) != width)
            header.resizeSection(column, width);
    }
    if (header.isVisibleTo(qtable) != table.header_visible())
        header.setVisible(table.header_visible());
    // The header's height is fixed at the model's header height.
    const int header_height = static_cast<int>(TableView::kHeaderHeight);
    if (header.height() != header_height)
        header.setFixedHeight(header_height);
    // Rounded, and never below 1.
    const int row_height = std::max(1, static_cast<int>(std::lround(table.row_height())));
    if (qtable->verticalHeader()->defaultSectionSize() != row_height)
        qtable->verticalHeader()->setDefaultSectionSize(row_height);

    // Row counts above INT32_MAX are capped.
    const int rows = static_cast<int>(std::min<int64_t>(table.number_of_rows(), INT32_MAX));
    if (qtable->rowCount() != rows)
        qtable->setRowCount(rows);
    // The data source answers the values each turn, as it does for every drawing of the model.
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < column_count; ++column) {
            const TableColumn& info = columns[static_cast<size_t>(column)];
            const cf::Value value = table.value_at(row, info.identifier);
            QTableWidgetItem* item = qtable->item(row, column);
            if (!item) {
                item = new QTableWidgetItem;
                qtable->setItem(row, column, item);
            }
            // Every cell takes clicks (a click selects the row in any column); none is edited in place.
            const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
            if (item->flags() != flags)
                item->setFlags(flags);
            // A check-box cell holds only a check state, plus the fixed flag that the delegate
            // reads. Its text is not set.
            if (info.cell == CellKind::CheckBox) {
                const Qt::CheckState state = cell_on(value) ? Qt::Checked : Qt::Unchecked;
                if (item->data(Qt::CheckStateRole) != QVariant(state))
                    item->setData(Qt::CheckStateRole, state);
                // Fixed when the column is not editable or the table is disabled, and then drawn
                // dimmed.
                const bool fixed = !info.editable || !table.is_enabled();
                if (item->data(kFixedCheckRole) != QVariant(fixed))
                    item->setData(kFixedCheckRole, fixed);
            } else if (item->text() != cell_text(value)) {
                item->setText(cell_text(value));
            }
        }
    }
    // A negative selected row means no selection.
    const int64_t selected = table.selected_row();
    const QList<QTableWidgetSelectionRange> ranges = qtable->selectedRanges();
    // Matches when both sides have no selection, or when Qt has exactly one range covering only
    // the model's row.
    const bool matches = selected < 0 ? ranges.isEmpty()
                                      : ranges.size() == 1 && ranges.front().topRow() == selected &&
                                            ranges.front().bottomRow() == selected;
    if (!matches) {
        if (selected < 0) {
            qtable->clearSelection();
        } else {
            // Moves the current cell without touching the selection, then selects the row.
            qtable->setCurrentCell(static_cast<int>(selected), 0, QItemSelectionModel::NoUpdate);
            qtable->selectRow(static_cast<int>(selected));
        }
    }
}

// Trims tabs from the end, then adds or relabels the rest by index. The selection, the page's
// geometry and the bar's geometry follow.
void WindowMirrorImpl::update_tabs(Node& node, TabView& tabs) {
    auto* widget = static_cast<TabsWidget*>(node.widget.data());
    QTabBar& bar = *widget->bar;
    const int count = static_cast<int>(tabs.item_count());
    // Removes tabs from the end until the count matches.
    while (bar.count() > count)
        bar.removeTab(bar.count() - 1);
    for (int index = 0; index < count; ++index) {
        const QString label = to_qstring(tabs.item_at(index)->label());
        if (index >= bar.count())
            bar.addTab(label);
        else if (bar.tabText(index) != label)
            bar.setTabText(index, label);
    }
    // A selected index outside the tabs gives Qt an index it does not show.
    const int selected = static_cast<int>(tabs.selected_index());
    if (bar.currentIndex() != selected)
        bar.setCurrentIndex(selected);
    // The page covers the model's content rectangle; the tab row sits centred on its top edge.
    const Rect content = tabs.content_rect();
    const int height = widget->height();
    // The content rectangle is flipped against the tab view's height to get Qt's top.
    const QRect page(static_cast<int>(std::lround(content.x)),
                     static_cast<int>(std::lround(tabs.frame().height - content.max_y())),
                     static_cast<int>(std::lround(content.width)),
                     static_cast<int>(std::lround(content.height)));
    if (widget->page->geometry() != page)
        widget->page->setGeometry(page);
    const QSize hint = bar.sizeHint();
    const int bar_width = std::min(hint.width(), widget->width());
    // The bar is centred, and never wider than the widget. Its top is 2 pixels lower than the
    // page's top minus the bar's height, and never above 0. For example, a 400-wide widget with a
    // 150-wide bar puts the bar at x 125.
    const QRect bar_geometry((widget->width() - bar_width) / 2, std::max(0, page.top() - hint.height() + 2),
                             bar_width, std::min(hint.height(), height));
    if (bar.geometry() != bar_geometry)
        bar.setGeometry(bar_geometry);
    // Keeps the bar above the page, whose contents are rebuilt under it.
    bar.raise();
    // With no items, the bar is hidden.
    bar.setVisible(count > 0);
}

// A scroll area gets the document's widget and scroll position. A splitter gets its panes' order
// and sizes.
void WindowMirrorImpl::arrange_children(Node& node, View& view) {
    if (node.kind == Kind::Scroll) {
        auto& scroll = static_cast<ScrollView&>(view);
        auto* area = static_cast<QScrollArea*>(node.widget.data());
        const ViewPointer& document = scroll.document_view();
        Node* mirrored = document ? node_of(document.get()) : nullptr;
        QWidget* document_widget = mirrored ? mirrored->widget.data() : nullptr;
        // When the document changed, the old widget is taken back out of the area and hidden.
        if (area->widget() != document_widget) {
            // The old document's mirror is the mirror's to delete, not the scroll area's.
            if (area->widget())
                area->takeWidget()->hide();
            if (document_widget) {
                area->setWidget(document_widget);
                document_widget->setVisible(document->is_visible());
            }
        }
        // With no mirrored document there is nothing to scroll.
        if (!document_widget)
            return;
        // Where the model is scrolled to, in Qt's terms (from the document's top).
        const Rect visible = scroll.document_visible_rect();
        const int x = static_cast<int>(std::lround(visible.x));
        // Qt counts from the document's top: in a 1000-high document whose visible rectangle ends
        // at y 800, the bar's value is 200.
        const int y = static_cast<int>(std::lround(document->frame().height - visible.max_y()));
        // Marks these writes as the mirror's own.
        node.syncing = true;
        if (area->horizontalScrollBar()->value() != x)
            area->horizontalScrollBar()->setValue(x);
        if (area->verticalScrollBar()->value() != y)
            area->verticalScrollBar()->setValue(y);
        node.syncing = false;
        return;
    }
    // Puts each pane at its model index. A pane without a widget is skipped and does not move the
    // index forward.
    if (node.kind == Kind::Split) {
        auto& split = static_cast<SplitView&>(view);
        auto* splitter = static_cast<QSplitter*>(node.widget.data());
        QList<int> sizes;
        int index = 0;
        for (const auto& subview : view.subviews()) {
            Node* pane = node_of(subview.get());
            if (!pane || !pane->widget)
                continue;
            // insertWidget moves a widget that is already in the splitter.
            if (splitter->indexOf(pane->widget) != index)
                splitter->insertWidget(index, pane->widget);
            ++index;
            const Rect& frame = subview->frame();
            // A vertical-direction split sizes its panes by frame width, any other by frame
            // height.
            sizes << static_cast<int>(
                std::lround(split.direction() == SplitDirection::Vertical ? frame.width : frame.height));
        }
        if (splitter->sizes() != sizes)
            splitter->setSizes(sizes);
    }
}

// Constructed only through start.
QtDesktop::QtDesktop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Takes the host off the run loop only if it is still the wait host.
QtDesktop::~QtDesktop() {
    if (impl_->application.run_loop().wait_host() == &impl_->host)
        impl_->application.run_loop().set_wait_host(nullptr);
    // Sheets and dialogs before the windows they belong to.
    while (!impl_->mirrors.empty()) {
        // Erases one mirror per round: any mirror that has a parent window, and only when none is
        // left, the first in the map.
        auto child = std::find_if(impl_->mirrors.begin(), impl_->mirrors.end(),
                                  [](const auto& entry) { return entry.second->parent_window() != nullptr; });
        impl_->mirrors.erase(child != impl_->mirrors.end() ? child : impl_->mirrors.begin());
    }
}

// Starts Qt before anything else. Any failure is returned before the host is installed.
base::Result<std::unique_ptr<QtDesktop>> QtDesktop::start(Application& application) {
    CORVANE_TRY(start_qt());
    auto impl = std::make_unique<Impl>(application);
    Impl* raw = impl.get();
    // Brings the widgets up to date each time the run loop is about to wait. raw stays valid while
    // the QtDesktop owns the Impl, and the destructor takes the host off the loop first.
    impl->host.set_before_wait([raw] { raw->sync(); });
    application.run_loop().set_wait_host(&impl->host);
    return std::unique_ptr<QtDesktop>(new QtDesktop(std::move(impl)));
}

void QtDesktop::sync() {
    impl_->sync();
}

// Searches every mirror and answers the first widget found.
QWidget* QtDesktop::widget_for(const View& view) const {
    for (const auto& [window, mirror] : impl_->mirrors)
        if (QWidget* widget = mirror->widget_for(view))
            return widget;
    return nullptr;
}

// Answers the window's dialog, or null for a window without a mirror.
QWidget* QtDesktop::widget_for(const Window& window) const {
    auto found = impl_->mirrors.find(&window);
    return found == impl_->mirrors.end() ? nullptr : found->second->top();
}

// Returns kNotVisible for a window without a mirror. Otherwise it renders the content widget,
// which leaves out the dialog's frame.
base::Status QtDesktop::write_png(const Window& window, const std::filesystem::path& file, double scale) {
    auto found = impl_->mirrors.find(&window);
    if (found == impl_->mirrors.end())
        return base::Error(kNotVisible, "the window \"" + window.title() + "\" is not mirrored");
    return write_widget_png(*found->second->content(), file, scale);
}

} // namespace corvane::ui::qt

namespace corvane::ui {
namespace {

// The file dialog answers the model's open panel; the panel's rules (types, one or many) stay the model's.
class QtOpenPanels final : public OpenPanelBackend {
public:
    // The dialog is application-modal, non-blocking, and deleted when closed. The panel's answer
    // arrives through the signals below.
    void present(const std::shared_ptr<OpenPanel>& panel) override {
        auto* dialog = new QFileDialog(nullptr, QString::fromStdString(panel->title()),
                                       QString::fromStdString(panel->directory()));
        // Deleted when it closes.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setFileMode(panel->allows_multiple_selection() ? QFileDialog::ExistingFiles
                                                               : QFileDialog::ExistingFile);
        // Each type is matched in lower and upper case: "png" gives the filter "(*.png *.PNG)".
        if (const auto& types = panel->allowed_types()) {
            QStringList patterns;
            for (const std::string& type : *types)
                patterns << "*." + QString::fromStdString(type).toLower()
                         << "*." + QString::fromStdString(type).toUpper();
            dialog->setNameFilter("(" + patterns.join(' ') + ")");
        }
        if (!panel->file().empty())
            dialog->selectFile(QString::fromStdString(panel->file()));
        std::weak_ptr<OpenPanel> weak = panel;
        // The dialog holds the panel weakly, so a panel that is gone ignores the answer.
        QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [weak](const QStringList& files) {
            auto held = weak.lock();
            if (!held)
                return;
            std::vector<std::string> paths;
            for (const QString& file : files)
                paths.push_back(file.toStdString());
            // If the model refuses the files, the panel is finished as cancelled instead.
            if (!held->finish(kOKButton, std::move(paths)).ok())
                (void)held->finish(kCancelButton, {});
        });
        // A rejected dialog finishes the panel as cancelled.
        QObject::connect(dialog, &QDialog::rejected, dialog, [weak] {
            if (auto held = weak.lock())
                (void)held->finish(kCancelButton, {});
        });
        dialog->open();
    }
};

} // namespace

// Qt must start before a backend is returned.
base::Result<std::unique_ptr<OpenPanelBackend>> make_desktop_open_panels() {
    CORVANE_TRY(qt::start_qt());
    return std::unique_ptr<OpenPanelBackend>(std::make_unique<QtOpenPanels>());
}

// Answers true here.
bool desktop_windows_built() {
    return true;
}

// Start failures are passed back unchanged. On success, the QtDesktop is returned as
// DesktopWindows.
base::Result<std::unique_ptr<DesktopWindows>> start_desktop_windows(Application& application) {
    auto started = qt::QtDesktop::start(application);
    if (!started)
        return started.error();
    return std::unique_ptr<DesktopWindows>(std::move(*started));
}

} // namespace corvane::ui
