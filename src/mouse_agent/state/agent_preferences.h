// What the agent asks of the preference store: the active user's preference tree (`pref_data`), loaded
// into the driver when the agent becomes active, saved when the pane or the session asks, restored to the
// defaults on request, released at shutdown. prefs/ adapts the store to it.
//
// Calls come from the run loop's thread; none of them calls back into the agent except through the hook
// that forgets the frontmost application, which the store calls while it loads.
#pragma once

#include <cstdint>

namespace corvane::mouse_agent {

class AgentPreferences {
public:
    virtual ~AgentPreferences() = default;

    // Releases the tree held, if any, and loads the user's preferences afresh, sending them to the driver.
    virtual void load_user_preferences() = 0;
    // Whether a tree is held.
    [[nodiscard]] virtual bool loaded() const = 0;
    virtual void release_preferences() = 0;
    // Backs up the preference file and stores what the driver holds through the tree: 1 when the file
    // was written (or nothing needed writing), 0 when it could not be or no tree is held.
    virtual int write_plist_prefs() = 0;
    // Sends the defaults of one kind (1 buttons, 2 acceleration) to the driver: 1 restored, 0 not.
    // Only while loaded.
    virtual int retore_default_prefs(int16_t which) = 0;
};

} // namespace corvane::mouse_agent
