// How a preference pane reaches its background agent: it finds the agent by signature in the user's own
// process registry, sends it Apple events with or without waiting for the reply, launches the programs
// kept in the pane's Support folder (the agent, the login-item helper), and watches a launched agent come
// up with a one-second timer on the host's run loop.
//
// Results are the platform's codes: -600 (kProcNotFound) when there is no transport or no agent; the
// transport's codes otherwise. The link borrows everything it is given, which must outlive it; its timer
// never fires after the link is destroyed.
#pragma once

#include "platform/ae/apple_event.h"
#include "platform/ae/transport.h"
#include "platform/cf/bundle.h"
#include "platform/runloop/run_loop.h"
#include "platform/workspace/launcher.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::settings {

struct AgentLinkServices {
    runloop::RunLoop* loop = nullptr;
    ae::Transport* transport = nullptr;
    workspace::Launcher* launcher = nullptr;
    // The pane's bundle, whose strings name the Support folder and the programs in it.
    const cf::Bundle* bundle = nullptr;
};

class AgentLink {
public:
    // `pane_name` begins the line that reports a failed helper launch ("TrackDeck.prefPane"); `strings`
    // looks up the pane's localized strings.
    AgentLink(AgentLinkServices services, ae::FourCharCode agent_signature, std::string pane_name,
              std::function<std::string(std::string_view key)> strings);

    int find_agent(ae::ProcessSerialNumber& psn) const;
    int send(const ae::AppleEvent& event, ae::AppleEvent& reply);
    int send_without_reply(const ae::AppleEvent& event);

    // The program the string `name_key` names in the Support folder of the pane's resources.
    [[nodiscard]] std::optional<std::filesystem::path> support_resource(std::string_view name_key) const;
    // Launches the agent of the Support folder. True when it was started.
    bool launch_agent();
    // Launches the login-item helper; a failure is only reported on standard error.
    void add_login_item();

    // Calls `tick` once a second until stopped; true when the timer runs.
    bool start_launch_watch(std::function<void()> tick);
    void stop_launch_watch();
    [[nodiscard]] bool launch_watch_running() const;

private:
    AgentLinkServices services_;
    ae::FourCharCode agent_signature_;
    std::string pane_name_;
    std::function<std::string(std::string_view key)> strings_;
    std::optional<runloop::Timer> launch_watch_;
};

} // namespace corvane::settings
