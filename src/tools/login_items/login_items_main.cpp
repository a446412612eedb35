// corvane-login-items: started once at login (its XDG autostart entry), it starts the programs of the
// computer-wide and the user's login-item lists (launcher.h) and ends. Says one line per item on
// standard output, problems on standard error. Exit status 0 when every item started (or there was
// none), 1 when an item could not be started or the lists cannot be found, 2 for a bad command line.
#include "login_items/login_items.h"
#include "platform/base/command_line.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"
#include "tools/login_items/launcher.h"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace corvane;
    base::OptionParser parser("corvane-login-items", "");
    parser.describe(
        "Starts the programs of the login-item lists: the computer-wide list (believed only when\n"
        "root owns its file and no one else may write it), then the user's; each at most once.");
    if (const auto status = parser.parse(argc, argv))
        return *status;

    auto bundle = cf::Bundle::main_bundle();
    if (!bundle.ok()) {
        std::fprintf(stderr, "corvane-login-items: cannot find its bundle: %s\n",
                     bundle.error().context().c_str());
        return 1;
    }
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    login_items::LoginItems items(preferences, *bundle, "corvane-login-items");
    if (!items.getPreferenceIdentifiers()) {
        std::fprintf(stderr,
                     "corvane-login-items: the string table of %s does not name the login-item lists\n",
                     bundle->path().c_str());
        return 1;
    }
    const tools::LaunchReport report = tools::start_login_items(items);
    for (const std::string& line : report.lines)
        std::printf("corvane-login-items: %s\n", line.c_str());
    return report.failures == 0 ? 0 : 1;
}
