/*
 * Parses the command line into Settings and loads the device files from the given or default
 * bundle. It then updates either the one Info.plist named with -p, using the variant and role from
 * the flags, or each known driver in turn with that driver's fixed variant and role. A leading
 * tilde in a path given on the command line is expanded against the password database's home
 * folders. Command-line errors go to out together with the usage text, and the log's verbosity is
 * set from -v before the log gets any message.
 */
#include "tools/kxdevicesetup/kxdevicesetup.h"

#include "platform/base/paths.h"
#include "tools/kxdevicesetup/device_files.h"

#include <pwd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <vector>

namespace corvane::kxdevicesetup {
namespace {

// The array size must match the count of lines. The eleventh element is three adjacent literals
// joined into one line, and elements holding "\n" add blank lines to the output.
constexpr std::array<const char*, 26> kUsageLines = {
    "kxdevicesetup [-d <dirt path>] [-p <plist path> [-m | -k] [-u | -b]] [-v]",
    "    -d <dirt path>      - Specifies the path to the KXDevices.kxdev bundle",
    "                          (Defaults to installed KXDevices.kxdev)",
    "    -p <plist path>     - Specifies the path to a driver Info.plist file",
    "\t-m\t\t\t\t\t- Specifies that the given driver is the main extended driver",
    "    -k                  - Specifies that the given driver is the base or old base keyboard driver",
    "    -u                  - Specifies that the given driver is a USB variant",
    "    -b                  - Specifies that the given driver is a bluetooth variant",
    "    -v                  - Display verbose details on the program execution",
    "\nThis program reads a KXDevices.kxdev DIRT bundle and uses the VID/PID pairs listed in",
    "the bundle to modify the Info.plist of one of the Keyboard drivers.  The IOKitPersonalities dictionary "
    "in "
    "that Info.plist file",
    "is completely replaced with a list of personalities, one for each VID/PID pair in the DIRT bundle",
    "that matches the type of keyboard driver being modified\n",
    "For USB kexts, the idVendor and idProduct fields in each entry of the new personalities list is",
    "filled in with the VID and PID from the DIRT bundle, but the remaining fields in each personality",
    "are copied from the first personality in the original IOKitPersonalities dictionary which has been",
    "replaced.  For Bluetooth kexts, the ctdBluetoothIDSource, ctdVendorID, and ctdProductID fields are",
    "filled in from the DIRT bundle and the remaining fields are copied.  Additionally, in all cases,",
    "keys used to control driver behavior are copied from the DIRT into the driver.\n",
    "The result in all cases is then written back out over the old Info.plist file in place.",
    "\nNote that in order for the writing to work, the calling program MUST have permissions to",
    "write the Info.plist file.  For the default settings, which change the kexts in the system",
    "folders, this means the program must be run as root.",
    "\nThe -m, -k, -u, and -b flags are only used when specifiying an explicit path for the Info.plist",
    "file using the -p parameter.  The defaults in that case are -m and -u.  If no -p parameter is given",
    "then all known keyboard drivers are updated.",
};

// Inside the suite's bundle folder.
constexpr std::string_view kDeviceBundle = "KeyDeck.prefPane/Contents/Resources/Support/KXDevices.kxdev";
// Relative to install_dir, like kDeviceBundle; known_drivers joins them to it.
constexpr std::string_view kMainDriver = "Extensions/KeyDeckDriver.kext/Contents/Info.plist";
constexpr std::string_view kBaseDriver =
    "Extensions/KeyDeckDriver.kext/Contents/PlugIns/CorvaneKbdBaseDriver.kext/Contents/Info.plist";
constexpr std::string_view kOldBaseDriver =
    "Extensions/KeyDeckDriver.kext/Contents/PlugIns/CorvaneKbdOldBaseDriver.kext/Contents/Info.plist";

// The defaults match the usage text's -m and -u; the bundle and the plist stay empty unless -d or
// -p is given.
struct Settings {
    std::optional<std::string> device_bundle;
    std::optional<std::string> driver_plist;
    DriverVariant variant = DriverVariant::Usb;
    DriverRole role = DriverRole::Main;
    Verbosity verbosity = Verbosity::Quiet;
};

// The home folder of `user`, or of the current user when it is empty; none for an unknown user.
std::optional<std::string> home_of(const std::string& user) {
    if (user.empty())
        return base::paths::home_dir().string();
    // Starts at 16384 bytes and doubles on ERANGE through 32768 and so on up to 1048576; an ERANGE
    // at that size ends in none. A name with no entry returns 0 with found null, which also gives
    // none.
    std::vector<char> buffer(16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr)
            return std::nullopt;
        return std::string(found->pw_dir);
    }
}

// "~" and "~/rest" name the user's home, "~name[/rest]" that user's; anything else is left as it is.
std::filesystem::path expand_tilde(const std::string& text) {
    if (text.empty() || text[0] != '~')
        return text;
    // For ~bob/docs, slash is 4, user is bob and rest is /docs; for ~ and ~/x the user is empty,
    // meaning the current user.
    const size_t slash = text.find('/');
    const std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : text.substr(slash);
    auto home = home_of(user);
    // An unknown user leaves the text, tilde included, unchanged.
    if (!home)
        return text;
    // Trailing slashes are trimmed, so /home/bob/ plus /docs gives /home/bob/docs; a home of /
    // keeps its one slash, and / with rest /x gives /x rather than //x.
    while (home->size() > 1 && home->back() == '/')
        home->pop_back();
    if (*home == "/" && !rest.empty())
        return rest;
    return *home + rest;
}

// The message and the usage go to out, not to the log.
int32_t bad_command_line(std::ostream& out, const std::string& message) {
    out << message << '\n';
    usage(out);
    return kBadCommandLine;
}

// Fills `settings` from the arguments; a result code when the command line is bad.
std::optional<int32_t> parse_command_line(std::span<const std::string> arguments, Settings& settings,
                                          std::ostream& out) {
    for (size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // Every argument must be an option: a bare word is an error. Values are taken only from
        // the argument after -d or -p, so -dpath is unknown.
        if (argument.empty() || argument[0] != '-')
            return bad_command_line(out, "kxdevicesetup - unknown argument: " + argument);
        if (argument == "-d") {
            if (index + 1 >= arguments.size())
                return bad_command_line(out, "kxdevicesetup - missing DIRT path");
            settings.device_bundle = arguments[++index];
        } else if (argument == "-p") {
            if (index + 1 >= arguments.size())
                return bad_command_line(out, "devicesetup - missing Info.plist path");
            settings.driver_plist = arguments[++index];
        } else if (argument.starts_with("-ps")) {
            // Added by some launchers (a process serial number); not ours to read.
        } else if (argument == "-m") {
            // The last of -m and -k wins, as does the last of -u and -b; they are accepted without
            // -p, but run uses them only with it.
            settings.role = DriverRole::Main;
        } else if (argument == "-k") {
            settings.role = DriverRole::Base;
        } else if (argument == "-u") {
            settings.variant = DriverVariant::Usb;
        } else if (argument == "-b") {
            settings.variant = DriverVariant::Bluetooth;
        } else if (argument == "-v") {
            settings.verbosity = Verbosity::Verbose;
        } else {
            return bad_command_line(out, "devicesetup - unknown argument: " + argument);
        }
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path default_device_bundle() {
    return base::paths::install_dir() / kDeviceBundle;
}

std::array<KnownDriver, 3> known_drivers() {
    // All three are USB variants, and the old base driver shares the Base role with the base
    // driver.
    const std::filesystem::path bundles = base::paths::install_dir();
    return {{
        {bundles / kMainDriver, DriverVariant::Usb, DriverRole::Main},
        {bundles / kBaseDriver, DriverVariant::Usb, DriverRole::Base},
        {bundles / kOldBaseDriver, DriverVariant::Usb, DriverRole::Base},
    }};
}

void usage(std::ostream& out) {
    for (const char* line : kUsageLines)
        out << line << '\n';
    out.flush();
}

int32_t run(std::span<const std::string> arguments, std::ostream& out, SystemLog& log) {
    Settings settings;
    if (auto failed = parse_command_line(arguments, settings, out))
        return *failed;
    // Set before loading, so the bundle failure message already follows -v.
    log.set_verbosity(settings.verbosity);

    const std::filesystem::path bundle =
        settings.device_bundle ? expand_tilde(*settings.device_bundle) : default_device_bundle();
    // A bundle failure returns before any Info.plist is touched.
    auto device_files = load_dirt_plists(bundle);
    if (!device_files) {
        log.message("Unable to load DIRT property lists at " + bundle.string() + "\n");
        return kDeviceBundleNotLoaded;
    }

    // With -p only that file is updated, and its result code is returned as it is.
    if (settings.driver_plist)
        return update_plist_from_dirt(*device_files, expand_tilde(*settings.driver_plist), settings.variant,
                                      settings.role, log);
    for (const KnownDriver& driver : known_drivers()) {
        const int32_t result =
            update_plist_from_dirt(*device_files, driver.info_plist, driver.variant, driver.role, log);
        // Any code other than kUpdated is returned at once, so later drivers in the list are not
        // attempted.
        if (result != kUpdated)
            return result;
    }
    return kUpdated;
}

} // namespace corvane::kxdevicesetup
