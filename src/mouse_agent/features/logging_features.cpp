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

class LoggingMenuExtra final : public MenuExtraFeature, NotBuiltYet {
public:
    using NotBuiltYet::NotBuiltYet;
    void setup_menu_extra() override { log("set up the menu-bar extra"); }
    void unload_menu_extra() override { log("unload the menu-bar extra"); }
    // The wish is kept in the log until the extra exists to carry it out.
    void set_menu_extra_visible(int16_t visible) override {
        log(std::string("menu-bar extra wanted ") + (visible != 0 ? "shown" : "hidden"));
    }
    void refresh_menu_extra() override { log("refresh the menu-bar extra"); }
    void update_wheel_mouse_attached() override { log("check whether a wheel mouse is attached"); }
};

} // namespace

Features logging_features(DiagLog& diag) {
    Features features;
    features.url_capture = std::make_unique<LoggingUrlCapture>(diag);
    features.menu_extra = std::make_unique<LoggingMenuExtra>(diag);
    return features;
}

} // namespace corvane::mouse_agent
