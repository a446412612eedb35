// What a button opens or pastes: a URL (event 2), a file named by an alias record (event 1), the user's
// home page (event 6) and stored text (event 9), carried out through the program's workspace.
//
// - A URL payload is the URL in the driver's 8-bit encoding, usually ending in a zero byte: the URL is the
//   payload up to its length, less that zero byte. It is opened through the Internet Config stand-in
//   (creator 'CTms'), that is with the desktop's handler for its scheme.
// - A file payload is an alias record; it is sent, as the direct object of an 'aevt'/'odoc' event, to the
//   Finder, which is brought to the front first and resolves and opens it. Without a running Finder, or
//   before the agent has its Apple-event transport, nothing happens.
// - The home page is the Internet Config setting "WWWHomePage" (creator 'CMTE'), a length-prefixed
//   string read into 512 bytes; its length byte is bounded by what was read.
// - Text is UTF-8, usually ending in a zero byte, which is dropped (a payload of one zero byte pastes
//   nothing and leaves the clipboard alone). The clipboard is cleared and given the 'TEXT' flavour (the
//   8-bit encoding, "?" where a character has no equivalent) and the 'utxt' flavour (UTF-16); only once
//   'utxt' is there is Command-V posted (Command down, V down, V up, Command up).
//
// None of this reports a failure: a missing Finder, a refused URL, undecodable text or an unavailable
// clipboard ends the action without effect; keys that cannot be posted leave a diagnostic line. What it
// is given must outlive this; runs on the
// run loop's thread; no callbacks.
#pragma once

#include "agent_services/diaglog/diag_log.h"
#include "mouse_agent/features/features.h"
#include "platform/ae/apple_event.h"
#include "platform/ae/transport.h"
#include "platform/workspace/workspace.h"

#include <cstddef>
#include <memory>
#include <span>

namespace corvane::mouse_agent {

inline constexpr base::FourCharCode kUrlLaunchCreator = base::fourcc("CTms");
inline constexpr base::FourCharCode kHomePageCreator = base::fourcc("CMTE");
inline constexpr std::size_t kHomePageBufferBytes = 512;
inline constexpr uint16_t kPasteCharacterCode = 86; // "V"

class AgentLaunching final : public LaunchFeature {
public:
    // `transport` is the agent's, made at start-up (null before).
    AgentLaunching(const std::unique_ptr<ae::Transport>& transport, agent_services::DiagLog& diag,
                   workspace::Workspace& workspace)
        : transport_(transport), diag_(diag), workspace_(workspace) {}

    // launch_file.
    void open_file(const Payload& alias_record) override;
    // launch_URL.
    void open_url(const Payload& url_text) override;
    // launch_home_page_URL.
    void open_home_page() override;
    void paste_text(const Payload& text) override;

private:
    const std::unique_ptr<ae::Transport>& transport_;
    agent_services::DiagLog& diag_;
    workspace::Workspace& workspace_;
};

} // namespace corvane::mouse_agent
