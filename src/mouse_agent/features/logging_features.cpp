#include "mouse_agent/features/logging_features.h"

#include <string>

namespace corvane::mouse_agent {
namespace {

using agent_services::DiagLog;

class NotBuiltYet {
public:
    explicit NotBuiltYet(DiagLog& diag) : diag_(diag) {}

protected:
    void log(const std::string& request) {
        diag_.diag_printf("%s:TrackDeck Background: not built yet: %s\n", diag_.timestamp().c_str(),
                          request.c_str());
    }
    static std::string sized(const char* what, const Payload& payload) {
        return std::string(what) + " (" + std::to_string(payload.size()) + " bytes)";
    }

private:
    DiagLog& diag_;
};

class LoggingUrlCapture final : public UrlCaptureFeature, NotBuiltYet {
public:
    using NotBuiltYet::NotBuiltYet;
    void capture_current_url(const Payload& button) override {
        log(sized("capture the current URL", button));
    }
};

} // namespace

Features logging_features(DiagLog& diag) {
    Features features;
    features.url_capture = std::make_unique<LoggingUrlCapture>(diag);
    return features;
}

} // namespace corvane::mouse_agent
