/*
 * Returns an empty Features for main to fill with every module.
 */
#include "mouse_agent/features/logging_features.h"

namespace corvane::mouse_agent {

Features logging_features(agent_services::DiagLog&) {
    return {};
}

} // namespace corvane::mouse_agent
