// AddLoginItem: the helper a preference pane starts from its Support folder. It puts the agent
// application beside its own bundle into the user's login-item list (once, shown), so that
// corvane-login-items starts the agent at every later login. Exit status 0 when the list holds the
// agent; 1, with the reason on standard error, when it cannot; 2 for a bad command line.
#include "login_items/login_items.h"
#include "platform/base/command_line.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    using namespace corvane;
    base::OptionParser parser("AddLoginItem", "");
    parser.describe("Adds the mouse agent beside this program's bundle to the user's login items.");
    if (const auto status = parser.parse(argc, argv))
        return *status;

    auto bundle = cf::Bundle::main_bundle();
    if (!bundle.ok()) {
        std::fprintf(stderr, "AddLoginItem: cannot find its bundle: %s\n", bundle.error().context().c_str());
        return 1;
    }
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    login_items::LoginItems items(preferences, *bundle, "AddLoginItem");
    if (!items.getPreferenceIdentifiers()) {
        std::fprintf(stderr, "AddLoginItem: the string table of %s does not name the login-item lists\n",
                     bundle->path().c_str());
        return 1;
    }
    const auto agent = items.agent_path();
    if (!agent)
        return 1;
    if (!std::filesystem::is_directory(*agent)) {
        std::fprintf(stderr, "AddLoginItem: there is no agent at %s\n", agent->c_str());
        return 1;
    }
    if (!items.addLoginItems(login_items::LoginScope::User)) {
        std::fprintf(stderr, "AddLoginItem: cannot store the login-item list %s\n",
                     items.file_for(login_items::LoginScope::User).c_str());
        return 1;
    }
    return 0;
}
