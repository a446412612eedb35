// LoginItemCleaner: removes the mouse agent's login items (login_item_cleaner.h). Its command line is
// fixed: arguments are ignored, nothing is printed, and the exit status is always 0.
#include "platform/cf/bundle.h"
#include "tools/loginitemcleaner/login_item_cleaner.h"

int main() {
    using namespace corvane;
    // Its string table names the lists; without its bundle there is nothing it could find.
    auto bundle = cf::Bundle::main_bundle();
    if (bundle.ok())
        tools::clean_login_items(*bundle, tools::CleanerSystem::real());
    return 0;
}
