/*
 * Checks that a notification center calls the observers whose name and sender match a post, in the
 * order they registered, with an empty name or a null sender matching anything. It also checks
 * that removing or adding observers during a post takes effect within that same post, and that an
 * observation which outlives its center turns inactive and can still be removed.
 */
#include "platform/ui/notification_center.h"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

TEST(NotificationCenter, DeliversByNameAndSenderInRegistrationOrder) {
    NotificationCenter center;
    // Only the addresses of pane and other matter here: they are two distinct senders, and their
    // values are never read.
    const int pane = 0;
    const int other = 0;
    std::vector<std::string> events;
    auto any_reload = center.add_observer("Reload", nullptr, [&](const Notification& n) {
        events.push_back("any " + n.name + " " + std::to_string(*n.user_info.as_integer()));
    });
    auto pane_reload =
        center.add_observer("Reload", &pane, [&](const Notification&) { events.push_back("pane"); });
    auto everything =
        center.add_observer("", nullptr, [&](const Notification& n) { events.push_back("all " + n.name); });

    center.post("Reload", &pane, cf::Value::integer(1));
    center.post("Reload", &other, cf::Value::integer(2));
    center.post("DeviceChange", &pane);
    // Tracing the posts: from pane all three observers match, in registration order; from other
    // the pane-only observer is skipped; for DeviceChange only the empty-name observer matches.
    EXPECT_EQ(events, (std::vector<std::string>{"any Reload 1", "pane", "all Reload", "any Reload 2",
                                                "all Reload", "all DeviceChange"}));
}

TEST(NotificationCenter, RemovalDuringAPostTakesEffectAtOnce) {
    NotificationCenter center;
    std::vector<std::string> events;
    // Declared before the lambda so the first observer can capture them by reference and change
    // them while a post is running.
    Observation second;
    Observation late;
    auto first = center.add_observer("N", nullptr, [&](const Notification&) {
        events.push_back("first");
        second.remove();
        late = center.add_observer("N", nullptr, [&](const Notification&) { events.push_back("late"); });
    });
    second = center.add_observer("N", nullptr, [&](const Notification&) { events.push_back("second"); });
    center.post("N", nullptr);
    EXPECT_EQ(events, std::vector<std::string>{"first"}); // second removed, late added during the post
    EXPECT_FALSE(second.is_active());
    EXPECT_TRUE(late.is_active());
    // With first removed, the next post reaches only late, and no further late observer gets
    // added.
    first.remove();
    center.post("N", nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"first", "late"}));

    Observation outliving;
    {
        NotificationCenter short_lived;
        outliving = short_lived.add_observer("N", nullptr, [](const Notification&) {});
        EXPECT_EQ(short_lived.observer_count(), 1u);
    }
    // Destroying the center deactivates the observation it handed out.
    EXPECT_FALSE(outliving.is_active());
    outliving.remove(); // harmless once the centre is gone
}

} // namespace
} // namespace corvane::ui
