// kxdevicesetup: makes the keyboard drivers attach to every keyboard the keyboard device bundle lists, by
// replacing the personalities of one driver's Info.plist, or of all the known drivers', with one
// personality per suitable device (see personalities.h and device_files.h).
//
//     kxdevicesetup [-d <dirt path>] [-p <plist path> [-m | -k] [-u | -b]] [-v]
//
// `run` is the whole program: it takes the argument vector (the program name first), writes command-line
// errors and the usage text to `out`, every other message to `log`, and returns the result code of
// personalities.h (the process reports its low 8 bits, so -1 is seen as 255). Without -p the known
// drivers are updated in order; the first failure ends the run and the drivers already updated stay so.
// Nothing calls back.
//
// Installed locations. The pane and the keyboard drivers are installed in the suite's bundle folder
// (platform/base/paths install_dir: <prefix>/lib/corvane of the tree the tool runs from, or of the
// configured prefix under CORVANE_ROOT), keeping their bundles' inner layout:
//
//     <bundles>/KeyDeck.prefPane/Contents/Resources/Support/KXDevices.kxdev   device bundle
//     <bundles>/Extensions/KeyDeckDriver.kext/Contents/Info.plist            main, USB
//     <bundles>/Extensions/KeyDeckDriver.kext/Contents/PlugIns/
//         CorvaneKbdBaseDriver.kext/Contents/Info.plist                      base, USB
//         CorvaneKbdOldBaseDriver.kext/Contents/Info.plist                   old base, USB
//
// (the preference panes folder maps onto <bundles>, the system extensions folder onto
// <bundles>/Extensions). `default_device_bundle` and `known_drivers` are the only places that name them.
#pragma once

#include "tools/kxdevicesetup/personalities.h"
#include "tools/kxdevicesetup/system_log.h"

#include <array>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>

namespace corvane::kxdevicesetup {

struct KnownDriver {
    std::filesystem::path info_plist;
    DriverVariant variant;
    DriverRole role;
};

std::filesystem::path default_device_bundle();
// In the order they are updated.
std::array<KnownDriver, 3> known_drivers();

// The 26 lines of the usage text, each followed by a line feed.
void usage(std::ostream& out);

int32_t run(std::span<const std::string> arguments, std::ostream& out, SystemLog& log);

} // namespace corvane::kxdevicesetup
