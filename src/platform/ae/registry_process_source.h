// The process source of a session without a desktop: the processes are those registered for Apple
// events; the front process is the one last brought to the front while it still runs, else the most
// recently launched process that is not background-only.
#pragma once

#include "platform/ae/process_source.h"
#include "platform/ae/registry.h"

namespace corvane::ae {

class RegistryProcessSource final : public ProcessSource {
public:
    explicit RegistryProcessSource(Registry registry) : registry_(std::move(registry)) {}

    base::Result<std::vector<ProcessInfo>> processes() override;
    base::Result<ProcessSerialNumber> front_process() override;
    base::Status set_front_process(const ProcessSerialNumber& psn) override;

private:
    Registry registry_;
};

} // namespace corvane::ae
