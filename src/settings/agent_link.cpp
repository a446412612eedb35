/*
 * Forwards each call to one of the borrowed services, after checking that the service exists. A
 * missing transport gives kProcNotFound, a missing bundle gives nullopt, and a missing launcher or
 * loop gives false. Otherwise each call turns the service's result into a plain code, path or
 * flag. `support_resource` turns string keys into a path inside the bundle, and the two launch
 * calls build on it. The launch watch keeps its run-loop timer in an optional, so stopping the
 * watch only resets the optional.
 */
#include "settings/agent_link.h"

#include "platform/ae/process_manager.h"
#include "platform/ae/registry_process_source.h"

#include <cstdio>

namespace corvane::settings {

AgentLink::AgentLink(AgentLinkServices services, ae::FourCharCode agent_signature, std::string pane_name,
                     std::function<std::string(std::string_view key)> strings)
    : services_(services), agent_signature_(agent_signature), pane_name_(std::move(pane_name)),
      strings_(std::move(strings)) {}

// `psn` is written only when the lookup succeeds; on any failure it keeps whatever the caller put
// in it.
int AgentLink::find_agent(ae::ProcessSerialNumber& psn) const {
    if (services_.transport == nullptr)
        return ae::kProcNotFound;
    // The registry is this user's own, so only this user's agent can be found.
    ae::RegistryProcessSource source(services_.transport->registry());
    ae::ProcessManager processes(source);
    auto found = processes.find_process_by_signature(agent_signature_);
    if (!found.ok())
        return found.code();
    psn = *found;
    return 0;
}

// Blocks until the reply arrives or the standard timeout passes; `reply` is replaced only on
// success, so a failed send leaves it as it was.
int AgentLink::send(const ae::AppleEvent& event, ae::AppleEvent& reply) {
    if (services_.transport == nullptr)
        return ae::kProcNotFound;
    auto answer = services_.transport->send(
        event, ae::SendOptions{ae::ReplyMode::WaitReply, ae::Priority::Normal, ae::Timeout::standard()});
    if (!answer.ok())
        return answer.code();
    reply = std::move(*answer);
    return 0;
}

int AgentLink::send_without_reply(const ae::AppleEvent& event) {
    if (services_.transport == nullptr)
        return ae::kProcNotFound;
    auto sent = services_.transport->send(event, ae::SendOptions{});
    return sent.ok() ? 0 : sent.code();
}

// All three parts come from the pane's strings: the program's name under `name_key`, the file
// extension and the Support folder's name. A failed lookup in the bundle gives nullopt.
std::optional<std::filesystem::path> AgentLink::support_resource(std::string_view name_key) const {
    if (services_.bundle == nullptr)
        return std::nullopt;
    auto path = services_.bundle->resource_path(strings_(name_key), strings_("keyAppFileExtension"),
                                                strings_("keySupportFolder"));
    if (!path.ok())
        return std::nullopt;
    return *path;
}

bool AgentLink::launch_agent() {
    const auto agent = support_resource("keyBackgroundAppFileName");
    return agent && services_.launcher != nullptr && services_.launcher->launch_application(*agent).ok();
}

void AgentLink::add_login_item() {
    const auto helper = support_resource("keyAddLoginItemAppFileName");
    if (!helper || services_.launcher == nullptr || !services_.launcher->launch_application(*helper).ok())
        std::fprintf(stderr, "%s - Launch of AddLoginItem.app Failed\n", pane_name_.c_str());
}

// Ticks every second, starting one second after the call. A second start replaces the optional's
// earlier timer. The result comes from `launch_watch_running`, so a timer that was created but is
// not registered counts as a failure.
bool AgentLink::start_launch_watch(std::function<void()> tick) {
    if (services_.loop == nullptr)
        return false;
    auto timer = services_.loop->add_timer(std::chrono::seconds(1), std::chrono::seconds(1), std::move(tick));
    if (!timer.ok())
        return false;
    launch_watch_ = std::move(*timer);
    return launch_watch_running();
}

void AgentLink::stop_launch_watch() {
    launch_watch_.reset();
}

bool AgentLink::launch_watch_running() const {
    return launch_watch_.has_value() && launch_watch_->is_registered();
}

} // namespace corvane::settings
