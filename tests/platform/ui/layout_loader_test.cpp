/*
 * Tests the layout loader, which reads a property-list description of a view tree, builds the
 * views, records named views as outlets and collects action names and window settings. A loaded
 * layout is completed in steps: bind_actions attaches functions to every action name together, and
 * install_in puts the content into a window. Problems in a file come back as an error code with a
 * context that starts with the file name and gives the path to the bad entry. Custom classes come
 * from a table of factories, and layouts can be read from a bundle's localized resources.
 */
#include "platform/ui/button.h"
#include "platform/ui/errors.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/tab_view.h"
#include "platform/ui/testing/dump.h"
#include "platform/ui/testing/gestures.h"
#include "platform/ui/text_field.h"
#include "test_support.h"
#include "ui_testing.h"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

using namespace test::plist;
using test::UiFixture;

// The form for the first two tests holds a label, an editable URL field linked by NextKeyView to
// the pop-up, a pop-up with a separator between its two items, a tab view whose second tab holds a
// check box, and an OK button bound to Return. Texts starting with "key" are rewritten only where
// a localize option is given.
const std::string kForm = layout_file(
    view("View", "content", 0, 0, 360, 200,
         subviews({
             view("TextField", "label", 20, 160, 200, 17,
                  entry("Text", str("keyURLLabel")) + entry("Font", str("SmallSystem")) +
                      entry("ToolTip", str("keyTip"))),
             view("TextField", "url", 20, 130, 250, 22,
                  entry("Editable", boolean(true)) + entry("Bezeled", boolean(true)) +
                      entry("NextKeyView", str("speed")) +
                      entry("Autoresizing", array({str("Width"), str("MinY")}))),
             view("PopUpButton", "speed", 20, 90, 150, 26,
                  entry("Action", str("onSpeed:")) + entry("SelectedIndex", integer(2)) +
                      entry("Items", array({dict(entry("Title", str("Slow")) + entry("Tag", integer(1))),
                                            dict(entry("Separator", boolean(true))),
                                            dict(entry("Title", str("Fast")) + entry("Tag", integer(5)) +
                                                 entry("Action", str("onFast:")))}))),
             view("TabView", "tabs", 190, 50, 150, 80,
                  entry("Tabs", array({dict(entry("Label", str("One")) + entry("Identifier", str("one"))),
                                       dict(entry("Label", str("Two")) +
                                            entry("View", view("Button", "inner", 5, 5, 60, 20,
                                                               entry("Type", str("CheckBox")) +
                                                                   entry("Title", str("Inner")))))}))),
             view("Button", "ok", 260, 10, 88, 32,
                  entry("Title", str("OK")) + entry("KeyEquivalent", str("Return")) +
                      entry("Action", str("onOK:"))),
         })),
    entry("Title", str("keyTitle")) + entry("InitialFirstResponder", str("url")));

TEST(LayoutLoader, BuildsTheTreeWithOutletsTextsAndLinks) {
    LayoutOptions options;
    // Turns "keyTitle" into "<Title>" and leaves other text as it is, for view texts, tooltips and
    // the window title alike.
    options.localize = [](std::string_view text) {
        return text.starts_with("key") ? "<" + std::string(text.substr(3)) + ">" : std::string(text);
    };
    auto layout = test::load_layout_xml(kForm, options);
    ASSERT_TRUE(layout.content());
    // SelectedIndex 2 counts the separator, so the face shows "Fast". The first tab has no View of
    // its own, so it gets an empty one sized to the tab's content area: 150 wide and 80 - 24 = 56
    // high.
    EXPECT_EQ(testing::dump_view_tree(*layout.content()),
              "View \"content\" {0 0 360 200}\n"
              "  TextField \"label\" {20 160 200 17} text=\"<URLLabel>\" tooltip=\"<Tip>\"\n"
              "  TextField \"url\" {20 130 250 22} text=\"\" editable\n"
              "  PopUpButton \"speed\" {20 90 150 26} face=\"Fast\" selected=2 items=3 action=onSpeed:\n"
              "  TabView \"tabs\" {190 50 150 80} tabs=[\"One\",\"Two\"] selected=0\n"
              "    View {0 0 150 56}\n"
              "  Button \"ok\" {260 10 88 32} push title=\"OK\" key=Return action=onOK:\n");
    EXPECT_EQ(layout.title(), "<Title>");
    // Outlets are sorted by name and include "inner", which sits in a tab not yet shown. Action
    // names are sorted too and include the menu item's onFast:.
    EXPECT_EQ(layout.outlet_names(),
              (std::vector<std::string>{"content", "inner", "label", "ok", "speed", "tabs", "url"}));
    EXPECT_EQ(layout.action_names(), (std::vector<std::string>{"onFast:", "onOK:", "onSpeed:"}));
    auto url = layout.outlet_as<TextField>("url");
    ASSERT_TRUE(url);
    // The Autoresizing array becomes the OR of one mask bit per entry.
    EXPECT_EQ(url->autoresizing_mask(), kWidthSizable | kMinYMargin);
    // "speed" comes after "url" in the file, so the link by name is resolved against the finished
    // tree.
    EXPECT_EQ(url->next_key_view(), layout.outlet("speed").get());
    EXPECT_EQ(layout.initial_first_responder(), url.get());
    EXPECT_EQ(layout.outlet_as<TextField>("label")->font(), Font::small_system());
    auto speed = layout.outlet_as<PopUpButton>("speed");
    EXPECT_EQ(testing::dump_menu(speed->menu()),
              "[ ] \"Slow\" tag=1\n---\n[x] \"Fast\" tag=5 action=onFast:\n");
    auto tabs = layout.outlet_as<TabView>("tabs");
    tabs->select_item_at(1);
    EXPECT_EQ(layout.outlet("inner")->superview(), tabs.get());
    // Selecting the second tab moves the check box into the tab view and replaces its own frame {5
    // 5 60 20} with the content area.
    EXPECT_EQ(layout.outlet("inner")->frame(), (Rect{0, 0, 150, 56})); // the tab's content area
}

TEST(LayoutLoader, BindsActionsByNameAndRefusesMissingOnes) {
    UiFixture ui;
    auto layout = test::load_layout_xml(kForm);
    std::vector<std::string> events;
    ActionTable partial{{"onOK:", [&](ActionSender&) { events.push_back("ok"); }}};
    // Only onOK: has a function, so binding fails. The error lists the missing names in sorted
    // order, and no action is attached.
    auto refused = layout.bind_actions(partial);
    EXPECT_EQ(refused.code(), kLayoutUnknownAction);
    EXPECT_EQ(refused.error().context(), "test.layout: no function for the actions onFast:, onSpeed:");
    EXPECT_FALSE(layout.outlet_as<Button>("ok")->action().is_set()); // all or nothing

    ActionTable all{{"onOK:", [&](ActionSender&) { events.push_back("ok"); }},
                    {"onSpeed:", [&](ActionSender&) { events.push_back("speed"); }},
                    {"onFast:", [&](ActionSender& sender) {
                         events.push_back("fast " + sender_as<MenuItem>(sender)->title());
                     }}};
    ASSERT_TRUE(layout.bind_actions(all).ok());
    // The window starts at 10 by 10, and install_in sizes its content to the layout's 360 by 200.
    // No localize option is given here, so the title keeps its key.
    auto shared = std::make_shared<Window>(ui.application, Rect{0, 0, 10, 10});
    layout.install_in(*shared);
    shared->order_front();
    EXPECT_EQ(shared->content_size(), (Size{360, 200}));
    EXPECT_EQ(shared->title(), "keyTitle");
    // Choosing "Slow" sends the pop-up's onSpeed:. "Fast" has its own onFast:, which is sent
    // instead, with the menu item as sender. Return then reaches the OK button through its key
    // equivalent.
    ASSERT_TRUE(testing::choose_menu_item(*layout.outlet_as<PopUpButton>("speed"), "Slow").ok());
    ASSERT_TRUE(testing::choose_menu_item(*layout.outlet_as<PopUpButton>("speed"), "Fast").ok());
    ASSERT_TRUE(testing::press_key(*shared, Key::Return).ok());
    EXPECT_EQ(events, (std::vector<std::string>{"speed", "fast Fast", "ok"}));

    // require<T> fails both for a view of another class and for a name no view has, and the
    // contexts tell the two apart.
    EXPECT_EQ(layout.require<Button>("url").code(), kLayoutMissingOutlet);
    EXPECT_EQ(layout.require<Button>("url").error().context(),
              "test.layout: \"url\" is a TextField, not the class needed");
    EXPECT_EQ(layout.require<Button>("nothing").error().context(),
              "test.layout: no view is named \"nothing\"");
}

TEST(LayoutLoader, RefusesBadFilesNamingThePlace) {
    struct Case {
        std::string body;
        int32_t code;
        std::string context;
    };
    const std::string button = view("Button", "b", 0, 0, 10, 10);
    // Each entry is a file with one problem and the error it must give. layout_file supplies a
    // valid LayoutVersion, so the first and third entries build the dictionary by hand to leave
    // the version out or set it to 2. Paths start at Content and add .Subviews[i] or .Items[i] for
    // children, plus the Name in parentheses when it is not empty. The NextKeyView error carries
    // no path.
    const Case cases[] = {
        {dict(entry("Content", view("View", "", 0, 0, 1, 1))), kLayoutMalformed,
         "test.layout: LayoutVersion is missing"},
        {layout_file(view("View", "", 0, 0, 1, 1), entry("Extra", integer(1))), kLayoutMalformed,
         "test.layout: unknown key \"Extra\""},
        {dict(entry("LayoutVersion", integer(2)) + entry("Content", view("View", "", 0, 0, 1, 1))),
         kLayoutMalformed, "test.layout: LayoutVersion 2 is not 1"},
        {layout_file(view("View", "", 0, 0, 1, 1, subviews({view("Buton", "", 0, 0, 1, 1)}))),
         kLayoutUnknownClass, "test.layout: Content.Subviews[0]: unknown Class \"Buton\""},
        {layout_file(view("View", "", 0, 0, 1, 1,
                          subviews({view("Button", "b", 0, 0, 1, 1, entry("Titel", str("x")))}))),
         kLayoutMalformed, "test.layout: Content.Subviews[0]: unknown key \"Titel\""},
        {layout_file(view("View", "", 0, 0, 1, 1, subviews({button, button}))), kLayoutMalformed,
         "test.layout: Content.Subviews[1]: Name \"b\" is used twice"},
        {layout_file(
             dict(entry("Class", str("View")) + entry("Frame", array({integer(1), integer(2), integer(3)})))),
         kLayoutMalformed, "test.layout: Content: Frame must be an array of four numbers"},
        {layout_file(view("View", "", 0, 0, -1, 1)), kLayoutMalformed,
         "test.layout: Content: Frame must not have a negative size"},
        {layout_file(view("View", "v", 0, 0, 1, 1,
                          subviews({view("Button", "b", 0, 0, 1, 1, entry("Type", str("Round")))}))),
         kLayoutMalformed,
         "test.layout: Content(v).Subviews[0](b): Type \"Round\" is not one of Push, CheckBox, Radio, Help"},
        {layout_file(
             view("PopUpButton", "p", 0, 0, 1, 1, entry("Items", array({dict(entry("Tag", integer(1)))})))),
         kLayoutMalformed, "test.layout: Content(p).Items[0]: Title is missing"},
        {layout_file(view("View", "", 0, 0, 1, 1, entry("NextKeyView", str("ghost")))), kLayoutMalformed,
         "test.layout: NextKeyView \"ghost\" names no view"},
        {layout_file(view("View", "", 0, 0, 1, 1, entry("CustomClass", str("Graph")))), kLayoutUnknownClass,
         "test.layout: Content: unknown CustomClass \"Graph\""},
        {"<array/>", kLayoutMalformed, "test.layout: a view file must hold a dictionary"},
    };
    for (const auto& c : cases) {
        // parse_layout takes the parsed property list and the file name that begins every context.
        auto layout = parse_layout(test::plist::parse(c.body), "test.layout");
        ASSERT_FALSE(layout.ok()) << c.context;
        EXPECT_EQ(layout.code(), c.code) << c.context;
        EXPECT_EQ(layout.error().context(), c.context);
    }
}

// A product view: a pop-up that reads a key of its own.
class ResponsePopUp : public PopUpButton {
public:
    [[nodiscard]] std::string_view class_name() const override { return "ResponsePopUp"; }
    // Stays -1 when the file has no ButtonID, because the factory below uses value_or(-1).
    int64_t button_id = -1;
};

TEST(LayoutLoader, MakesCustomClassesThatAreKindsOfTheirClass) {
    LayoutClassTable classes;
    // Each entry pairs a factory, given the view's whole property dictionary, with a list of
    // names. Here the list is {"ButtonID"}, the key this factory reads itself.
    classes["ResponsePopUp"] = {[](const cf::Dictionary& properties) -> ViewPointer {
                                    auto popup = std::make_shared<ResponsePopUp>();
                                    popup->button_id = properties.get("ButtonID").as_integer().value_or(-1);
                                    return popup;
                                },
                                {"ButtonID"}};
    // Makes a bare View, which the last check uses as a class that is not a kind of the declared
    // one.
    classes["Plain"] = {[](const cf::Dictionary&) -> ViewPointer { return std::make_shared<View>(); }, {}};
    LayoutOptions options;
    options.classes = &classes;
    const std::string popup =
        view("PopUpButton", "left", 0, 0, 100, 20,
             entry("CustomClass", str("ResponsePopUp")) + entry("ButtonID", integer(17)) +
                 entry("Items", array({dict(entry("Title", str("Click")))})));
    auto layout =
        test::load_layout_xml(layout_file(view("View", "", 0, 0, 200, 100, subviews({popup}))), options);
    // The view comes back as a ResponsePopUp with ButtonID read, and ordinary PopUpButton keys
    // such as Items are still applied to it.
    auto made = layout.outlet_as<ResponsePopUp>("left");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->button_id, 17);
    EXPECT_EQ(made->title_of_selected_item(), "Click");

    // A Button entry whose CustomClass makes a bare View is refused as malformed.
    auto wrong = parse_layout(
        test::plist::parse(layout_file(view("Button", "", 0, 0, 1, 1, entry("CustomClass", str("Plain"))))),
        "test.layout", options);
    EXPECT_EQ(wrong.code(), kLayoutMalformed);
    EXPECT_EQ(wrong.error().context(), "test.layout: Content: CustomClass \"Plain\" is not a kind of Button");
}

TEST(LayoutLoader, LoadsFromABundlesResources) {
    test::TempDir dir;
    const auto resources = dir.path() / "Pane.bundle" / "Contents" / "Resources";
    // Builds Pane.bundle/Contents/Resources/English.lproj/Icon.layout, the file that load_layout
    // finds for the name "Icon".
    std::filesystem::create_directories(resources / "English.lproj");
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" +
        layout_file(view("ImageView", "icon", 0, 0, 32, 32, entry("Image", str("Missing")))) + "</plist>";
    test::write_text_file(resources / "English.lproj" / "Icon.layout", body);
    auto bundle = cf::Bundle::create(dir.path() / "Pane.bundle");
    ASSERT_TRUE(bundle.ok());
    LayoutOptions options;
    // With the bundle as image source, the image "Missing" is not found and the view gets no
    // image.
    options.images = bundle_images(*bundle);
    auto layout = load_layout(*bundle, "Icon", options);
    ASSERT_TRUE(layout.ok()) << layout.error().context();
    EXPECT_EQ(testing::dump_view_tree(*layout->content()), "ImageView \"icon\" {0 0 32 32} image=none\n");
    // Without an image source the name is kept, so dumps still say which image the file wants.
    auto named = load_layout(*bundle, "Icon");
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(testing::dump_view_tree(*named->content()),
              "ImageView \"icon\" {0 0 32 32} image=\"Missing\"\n");
    // An unknown name gives kFnfErr, and a name that climbs out of the resources with .. is
    // refused with kParamErr.
    EXPECT_EQ(load_layout(*bundle, "Absent").code(), base::kFnfErr);
    EXPECT_EQ(load_layout(*bundle, "../Icon").code(), base::kParamErr);
}

} // namespace
} // namespace corvane::ui
