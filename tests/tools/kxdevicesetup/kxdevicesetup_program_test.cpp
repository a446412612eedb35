// kxdevicesetup run as a program in a private root (CORVANE_ROOT), with the sample drivers installed where
// it looks for them. Results are read back from the rewritten Info.plist files; untouched files are checked
// byte for byte and by their modification times.
#include "platform/cf/plist_io.h"
#include "program_runner.h"
#include "test_support.h"
#include "value_printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// Printed on standard output after a command-line error message and compared exactly, so its
// spacing, tabs and spelling must stay as the program prints them.
const std::string kUsage =
    "kxdevicesetup [-d <dirt path>] [-p <plist path> [-m | -k] [-u | -b]] [-v]\n"
    "    -d <dirt path>      - Specifies the path to the KXDevices.kxdev bundle\n"
    "                          (Defaults to installed KXDevices.kxdev)\n"
    "    -p <plist path>     - Specifies the path to a driver Info.plist file\n"
    "\t-m\t\t\t\t\t- Specifies that the given driver is the main extended driver\n"
    "    -k                  - Specifies that the given driver is the base or old base keyboard driver\n"
    "    -u                  - Specifies that the given driver is a USB variant\n"
    "    -b                  - Specifies that the given driver is a bluetooth variant\n"
    "    -v                  - Display verbose details on the program execution\n"
    "\n"
    "This program reads a KXDevices.kxdev DIRT bundle and uses the VID/PID pairs listed in\n"
    "the bundle to modify the Info.plist of one of the Keyboard drivers.  The IOKitPersonalities dictionary "
    "in "
    "that Info.plist file\n"
    "is completely replaced with a list of personalities, one for each VID/PID pair in the DIRT bundle\n"
    "that matches the type of keyboard driver being modified\n"
    "\n"
    "For USB kexts, the idVendor and idProduct fields in each entry of the new personalities list is\n"
    "filled in with the VID and PID from the DIRT bundle, but the remaining fields in each personality\n"
    "are copied from the first personality in the original IOKitPersonalities dictionary which has been\n"
    "replaced.  For Bluetooth kexts, the ctdBluetoothIDSource, ctdVendorID, and ctdProductID fields are\n"
    "filled in from the DIRT bundle and the remaining fields are copied.  Additionally, in all cases,\n"
    "keys used to control driver behavior are copied from the DIRT into the driver.\n"
    "\n"
    "The result in all cases is then written back out over the old Info.plist file in place.\n"
    "\n"
    "Note that in order for the writing to work, the calling program MUST have permissions to\n"
    "write the Info.plist file.  For the default settings, which change the kexts in the system\n"
    "folders, this means the program must be run as root.\n"
    "\n"
    "The -m, -k, -u, and -b flags are only used when specifiying an explicit path for the Info.plist\n"
    "file using the -p parameter.  The defaults in that case are -m and -u.  If no -p parameter is given\n"
    "then all known keyboard drivers are updated.\n";

// These paths are relative to the private root, where a run without -p finds the three drivers.
// drivers() lists them in this order, which is the order of the default run's log and of the
// updated_before count.
const fs::path kMainDriver = "usr/lib/corvane/Extensions/KeyDeckDriver.kext/Contents/Info.plist";
const fs::path kBaseDriver = "usr/lib/corvane/Extensions/KeyDeckDriver.kext/Contents/PlugIns/"
                             "CorvaneKbdBaseDriver.kext/Contents/Info.plist";
const fs::path kOldBaseDriver = "usr/lib/corvane/Extensions/KeyDeckDriver.kext/Contents/PlugIns/"
                                "CorvaneKbdOldBaseDriver.kext/Contents/Info.plist";
// Not part of the copied fixture tree. Tests that need the default bundle call
// install_shipped_bundle; without it, a run that relies on the default fails to load a bundle.
const fs::path kDefaultBundle = "usr/lib/corvane/KeyDeck.prefPane/Contents/Resources/Support/KXDevices.kxdev";

// An old time given to every installed driver file, so that a rewrite shows in its status too.
constexpr timespec kOldTime = {1'000'000'000, 0};

using Entries = std::initializer_list<std::pair<std::string, cf::Value>>;

// Shorthands for building the property-list values that device files and expected personalities
// are made of.
cf::Value dictionary(Entries entries) {
    cf::Value value = cf::Value::dictionary();
    for (const auto& [key, item] : entries)
        value.as_dictionary()->set(key, item);
    return value;
}
cf::Value text(const char* value) {
    return cf::Value::string(value);
}
cf::Value number(int64_t value) {
    return cf::Value::integer(value);
}

// One device file: {"Version": version (unless empty), name: description}.
cf::Value device_file(const char* name, cf::Value description, const char* version = "2.0.0") {
    // An empty version leaves the key out, which DeviceFileVersions uses for files with no version
    // at all.
    cf::Value file = cf::Value::dictionary();
    if (version[0] != '\0')
        file.as_dictionary()->set("Version", text(version));
    file.as_dictionary()->set(name, std::move(description));
    return file;
}

// A USB device that both driver roles accept. VendorID and ProductID are hexadecimal text read
// with axtoul, and both interface numbers are given as numbers.
cf::Value usb_device(const char* vendor, const char* product) {
    return dictionary({{"VendorID", text(vendor)},
                       {"ProductID", text(product)},
                       {"ExtendedInterfaceNumber", number(1)},
                       {"BaseInterfaceNumber", number(0)}});
}

// A copy of `base` with `changes` set.
cf::Value with(const cf::Value& base, Entries changes) {
    // The changes go to a copy, so one template can be the base of several expected personalities.
    cf::Value copy = base.deep_copy();
    for (const auto& [key, item] : changes)
        copy.as_dictionary()->set(key, item);
    return copy;
}

// On failure the test is marked failed and an empty dictionary is returned, so callers can still
// call as_dictionary on the result.
cf::Value read_plist(const fs::path& file) {
    auto value = cf::read_property_list_file(file);
    EXPECT_TRUE(value.ok()) << file;
    return value.ok() ? *value : cf::Value::dictionary();
}

// Gives an empty dictionary when IOKitPersonalities is missing or is not a dictionary, so a
// comparison of names fails plainly. info itself must be a dictionary.
const cf::Dictionary& personalities_of(const cf::Value& info) {
    static const cf::Dictionary empty;
    const cf::Dictionary* list = info.as_dictionary()->get("IOKitPersonalities").as_dictionary();
    return list != nullptr ? *list : empty;
}

// The names in the order the rewritten file lists them, which the tests compare.
std::vector<std::string> names_of(const cf::Value& info) {
    return personalities_of(info).keys();
}

// A file's bytes and modification time, compared to prove that a driver was left alone. The access
// time is left out because state_of reads the file itself.
struct FileState {
    std::string bytes;
    timespec modification{};
    bool operator==(const FileState& other) const {
        return bytes == other.bytes && modification.tv_sec == other.modification.tv_sec &&
               modification.tv_nsec == other.modification.tv_nsec;
    }
};

FileState state_of(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(stat(file.c_str(), &status), 0) << file;
    return {read_text_file(file), status.st_mtim};
}

// Both times go back to kOldTime, so any rewrite shows as a changed modification second.
void set_old_time(const fs::path& file) {
    const timespec both[2] = {kOldTime, kOldTime};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), both, 0), 0) << file;
}

class KxdevicesetupProgram : public ::testing::Test {
protected:
    // Copies the fixture tree into the private root and ages each driver. The default bundle is
    // not present until install_shipped_bundle is called.
    KxdevicesetupProgram() {
        fs::copy(fixture("kxdevicesetup/root"), root_.root(), fs::copy_options::recursive);
        for (const fs::path& driver : drivers())
            set_old_time(driver);
    }

    // root_.root() holds the installed tree, while the bundles and driver copies that tests make
    // go under root_.path().
    [[nodiscard]] fs::path at_root(const fs::path& relative) const { return root_.root() / relative; }
    [[nodiscard]] std::vector<fs::path> drivers() const {
        return {at_root(kMainDriver), at_root(kBaseDriver), at_root(kOldBaseDriver)};
    }

    void install_shipped_bundle() {
        fs::create_directories(at_root(kDefaultBundle).parent_path());
        fs::copy(CORVANE_SHIPPED_KXDEVICES, at_root(kDefaultBundle), fs::copy_options::recursive);
    }

    // A device bundle holding the given files as its resources.
    fs::path make_bundle(const std::string& name, std::vector<std::pair<std::string, cf::Value>> files) {
        const fs::path bundle = root_.path() / name;
        fs::create_directories(bundle / "Contents" / "Resources");
        for (const auto& [file, contents] : files)
            EXPECT_TRUE(
                cf::write_property_list_file(bundle / "Contents" / "Resources" / file, contents).ok());
        return bundle;
    }

    // A copy of a sample driver outside the installed tree, for runs with -p.
    fs::path copy_driver(const fs::path& source, const std::string& name) {
        // Each copy is an Info.plist in its own folder under root_.path(), named by name. Its
        // times are aged like those of the installed drivers.
        const fs::path copy = root_.path() / name / "Info.plist";
        fs::create_directories(copy.parent_path());
        fs::copy_file(source, copy);
        set_old_time(copy);
        return copy;
    }
    fs::path bluetooth_driver() {
        return copy_driver(fixture("kxdevicesetup/KeyDeckBTDriver.kext/Contents/Info.plist"), "bluetooth");
    }

    [[nodiscard]] std::vector<FileState> driver_states() const {
        std::vector<FileState> states;
        for (const fs::path& driver : drivers())
            states.push_back(state_of(driver));
        return states;
    }

    // Static because a run needs no fixture state beyond the paths in its arguments and options.
    static ProgramRun run(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
        return run_program(built_program("kxdevicesetup"), arguments, options);
    }

    // The texts of the log lines on standard error, after checking that each has the date and process prefix.
    static std::vector<std::string> log_texts(const ProgramRun& run) {
        // Each line must start with a date with milliseconds, then the program name with the
        // child's pid in brackets and a colon. The text after ": " is captured; a line with
        // nothing after the colon gives an empty string, as the tool's blank log lines do.
        const std::regex line_form(
            "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} kxdevicesetup\\[" +
            std::to_string(run.pid) + "\\]:(?: (.*))?");
        std::vector<std::string> texts;
        size_t start = 0;
        while (start < run.err.size()) {
            size_t end = run.err.find('\n', start);
            // A last line without a newline still counts, taken up to the end of the output.
            EXPECT_NE(end, std::string::npos) << "unterminated line in: " << run.err;
            if (end == std::string::npos)
                end = run.err.size();
            const std::string line = run.err.substr(start, end - start);
            std::smatch match;
            if (std::regex_match(line, match, line_form))
                texts.push_back(match[1].str());
            else
                ADD_FAILURE() << "log line without the prefix: \"" << line << '"';
            start = end + 1;
        }
        return texts;
    }

    PrivateRoot root_;
};

// The sample personality of a driver as shipped in the fixtures.
cf::Value sample_template(const fs::path& relative) {
    // Reads from the fixture tree rather than the private root, so it gives the personality as it
    // was before any run rewrote it.
    const cf::Value info = read_plist(fixture("kxdevicesetup/root") / relative);
    // The first personality is the template: each new personality is expected to be this one with
    // the device's values set.
    return personalities_of(info).entries().front().second;
}

// The sample Info.plist with its personalities replaced.
cf::Value sample_with_personalities(const fs::path& relative, Entries personalities) {
    // Everything except IOKitPersonalities must come through a rewrite unchanged, so whole
    // rewritten files are compared against this.
    const cf::Value info = read_plist(fixture("kxdevicesetup/root") / relative);
    return with(info, {{"IOKitPersonalities", dictionary(personalities)}});
}

// Without -p the tool rewrites all three drivers from the shipped bundle, logging a blank line,
// the path and the driver's roles before each one.
TEST_F(KxdevicesetupProgram, NoArgumentsRewriteTheKnownDriversInOrder) {
    install_shipped_bundle();
    // The permissions checked at the end of the test must survive the rewrite.
    chmod(at_root(kBaseDriver).c_str(), 0640);
    const ProgramRun result = run({"-v"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");

    auto updating = [&](const fs::path& driver, const char* base) {
        return std::vector<std::string>{"", "Updating Property List: " + at_root(driver).string(),
                                        "    isBluetooth=No", std::string("    isBaseDriver=") + base};
    };
    std::vector<std::string> expected;
    // The main driver takes the extended interface number, 1, while base and old base take the
    // base number, 0. The wireless keyboard is skipped by each driver, since all three are treated
    // as USB.
    for (const auto& [driver, base, interface] :
         {std::tuple{kMainDriver, "No", "1"}, std::tuple{kBaseDriver, "Yes", "0"},
          std::tuple{kOldBaseDriver, "Yes", "0"}}) {
        for (auto& line : updating(driver, base))
            expected.push_back(line);
        // VendorID 49317 is 0xC0A5 and ProductID 256 is 0x100, printed in decimal.
        expected.push_back(std::string("Adding USB personality for Corvane KX-100 Keyboard - VendorID=49317, "
                                       "ProductID=256, InterfaceNumber=") +
                           interface);
        expected.push_back(std::string("Adding USB personality for Corvane KX-200 Keyboard - VendorID=49317, "
                                       "ProductID=512, InterfaceNumber=") +
                           interface);
        expected.push_back(
            "Unable to add device Corvane KX-300 Wireless Keyboard to personalities due to missing "
            "information");
    }
    EXPECT_EQ(log_texts(result), expected);

    // Main-driver personalities get the identity, the interface number, KeyIdent, KeyBehavior,
    // NeedsMouseNub and KeyboardID from each device.
    const cf::Value main_template = sample_template(kMainDriver);
    const cf::Value main = read_plist(at_root(kMainDriver));
    EXPECT_EQ(names_of(main),
              (std::vector<std::string>{"Corvane KX-100 Keyboard", "Corvane KX-200 Keyboard"}));
    EXPECT_EQ(
        main,
        sample_with_personalities(
            kMainDriver,
            {{"Corvane KX-100 Keyboard", with(main_template, {{"idVendor", number(0xC0A5)},
                                                              {"idProduct", number(0x100)},
                                                              {"bInterfaceNumber", number(1)},
                                                              {"KeyIdent", number(1)},
                                                              {"KeyBehavior", number(0)},
                                                              {"NeedsMouseNub", cf::Value::boolean(false)},
                                                              {"KeyboardID", number(100)}})},
             {"Corvane KX-200 Keyboard", with(main_template, {{"idVendor", number(0xC0A5)},
                                                              {"idProduct", number(0x200)},
                                                              {"bInterfaceNumber", number(1)},
                                                              {"KeyIdent", number(2)},
                                                              {"KeyBehavior", number(1)},
                                                              {"NeedsMouseNub", cf::Value::boolean(false)},
                                                              {"KeyboardID", number(200)}})}}));

    for (const fs::path& driver : {kBaseDriver, kOldBaseDriver}) {
        SCOPED_TRACE(driver.string());
        const cf::Value base_template = sample_template(driver);
        // Keys the base drivers take from the device that are the same for both keyboards;
        // Supports F-Lock and KeyboardID differ and are set per keyboard below.
        const Entries shared = {{"idVendor", number(0xC0A5)},
                                {"bInterfaceNumber", number(0)},
                                {"Swap command and alt", cf::Value::boolean(true)},
                                {"Swap control and capslock", cf::Value::boolean(false)},
                                {"Use MenuKey As RightClick", cf::Value::boolean(true)},
                                {"Use MenuKey As Ctrl", cf::Value::boolean(false)},
                                {"alt_handler_id", number(7)}};
        const cf::Value common = with(base_template, shared);
        EXPECT_EQ(
            read_plist(at_root(driver)),
            sample_with_personalities(
                driver,
                {{"Corvane KX-100 Keyboard", with(common, {{"idProduct", number(0x100)},
                                                           {"Supports F-Lock", cf::Value::boolean(false)},
                                                           {"KeyboardID", number(100)}})},
                 {"Corvane KX-200 Keyboard", with(common, {{"idProduct", number(0x200)},
                                                           {"Supports F-Lock", cf::Value::boolean(true)},
                                                           {"KeyboardID", number(200)}})}}));
    }

    // Every driver's modification second has moved off kOldTime, which shows that each file was
    // written.
    for (const fs::path& driver : drivers())
        EXPECT_NE(state_of(driver).modification.tv_sec, kOldTime.tv_sec) << driver;
    struct stat status {};
    ASSERT_EQ(stat(at_root(kBaseDriver).c_str(), &status), 0);
    // Masked with 07777 so that only the permission bits are compared.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// The run stops at the first driver it cannot use. Drivers before it are rewritten, while the
// failing driver and those after it keep their bytes and times.
TEST_F(KxdevicesetupProgram, FailureEndsTheRunAndLeavesTheRestUntouched) {
    install_shipped_bundle();
    struct Case {
        const char* name;
        fs::path broken;
        std::string contents;
        int exit_status;
        std::vector<std::string> log;
        size_t updated_before; // drivers rewritten before the failure
    };
    // 253 is a driver Info.plist that cannot be loaded, including one that parses to something
    // other than a dictionary. 252 is a driver without a template personality, which logs nothing
    // when -v is not given.
    const Case cases[] = {
        {"unreadable main driver",
         kMainDriver,
         "not a property list",
         253,
         {"Unable to load driver Info.plist at " + at_root(kMainDriver).string()},
         0},
        {"main driver of another type",
         kMainDriver,
         "<plist version=\"1.0\"><array/></plist>",
         253,
         {"Unable to load driver Info.plist at " + at_root(kMainDriver).string()},
         0},
        {"base driver without personalities",
         kBaseDriver,
         "<plist version=\"1.0\"><dict><key>IOKitPersonalities</key><dict/></dict></plist>",
         252,
         {},
         1},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // Only Extensions is removed, so the default bundle installed above survives between cases
        // while the drivers are restored.
        fs::remove_all(root_.root() / "usr/lib/corvane/Extensions");
        fs::copy(fixture("kxdevicesetup/root"), root_.root(), fs::copy_options::recursive);
        // The broken contents replace the copied driver. The times are then aged again, because
        // that write changed them.
        write_text_file(at_root(test_case.broken), test_case.contents);
        for (const fs::path& driver : drivers())
            set_old_time(driver);
        // Taken after aging, so every driver that is not rewritten must match exactly.
        const std::vector<FileState> before = driver_states();

        // Without -v only errors reach the log.
        const ProgramRun result = run({});
        EXPECT_EQ(result.exit_status, test_case.exit_status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(log_texts(result), test_case.log);
        const std::vector<FileState> after = driver_states();
        for (size_t index = 0; index < after.size(); ++index) {
            // updated_before counts drivers in drivers() order, so 1 means only the main driver
            // was rewritten.
            if (index < test_case.updated_before)
                EXPECT_NE(after[index].modification.tv_sec, kOldTime.tv_sec) << index;
            else
                EXPECT_TRUE(after[index] == before[index]) << "driver " << index << " was touched";
        }
    }
}

// Exit 254 whenever the device bundle cannot be loaded: a missing path, a plain file, or the
// default bundle, which this test never installs, also when -p is given. No driver changes.
TEST_F(KxdevicesetupProgram, BundleThatCannotBeLoadedTouchesNothing) {
    write_text_file(root_.path() / "plain-file.kxdev", "not a folder");
    struct Case {
        std::vector<std::string> arguments;
        fs::path tried;
    };
    const Case cases[] = {
        {{"-d", (root_.path() / "missing.kxdev").string()}, root_.path() / "missing.kxdev"},
        {{"-d", (root_.path() / "plain-file.kxdev").string()}, root_.path() / "plain-file.kxdev"},
        {{"-v"}, at_root(kDefaultBundle)},
        {{"-p", at_root(kMainDriver).string()}, at_root(kDefaultBundle)},
    };
    // One snapshot serves all cases, since every case must leave every driver as it was.
    const std::vector<FileState> before = driver_states();
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.tried.string());
        const ProgramRun result = run(test_case.arguments);
        EXPECT_EQ(result.exit_status, 254);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(log_texts(result), std::vector<std::string>{"Unable to load DIRT property lists at " +
                                                              test_case.tried.string()});
        EXPECT_TRUE(driver_states() == before);
    }
}

// Errors go to standard output with the usage text, exit with 255, and log nothing. -vx, -mk and
// -pa are rejected whole, -p and -d need a following argument, and a bare word is rejected even
// between valid options.
TEST_F(KxdevicesetupProgram, CommandLineErrorsPrintUsageAndTouchNothing) {
    install_shipped_bundle();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"-vx"}, "devicesetup - unknown argument: -vx\n"},
        {{"foo"}, "kxdevicesetup - unknown argument: foo\n"},
        {{"-v", "foo", "-v"}, "kxdevicesetup - unknown argument: foo\n"},
        {{"-"}, "devicesetup - unknown argument: -\n"},
        {{"-mk"}, "devicesetup - unknown argument: -mk\n"},
        {{"-pa"}, "devicesetup - unknown argument: -pa\n"},
        {{"-p"}, "devicesetup - missing Info.plist path\n"},
        {{"-v", "-d"}, "kxdevicesetup - missing DIRT path\n"},
    };
    const std::vector<FileState> before = driver_states();
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.message);
        const ProgramRun result = run(test_case.arguments);
        EXPECT_EQ(result.exit_status, 255);
        EXPECT_EQ(result.out, test_case.message + kUsage);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(driver_states() == before);
    }
}

// An argument starting with -psn_ is ignored, so this is a default run without -v: all three
// drivers are rewritten and nothing is logged.
TEST_F(KxdevicesetupProgram, ProcessSerialNumberArgumentIsSkipped) {
    install_shipped_bundle();
    const ProgramRun result = run({"-psn_0_123"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    for (const fs::path& driver : drivers())
        EXPECT_EQ(names_of(read_plist(driver)),
                  (std::vector<std::string>{"Corvane KX-100 Keyboard", "Corvane KX-200 Keyboard"}));
}

TEST_F(KxdevicesetupProgram, HexadecimalIdentities) {
    // Files a.plist to f.plist hold the devices in the order the log expects, one line per device.
    const fs::path bundle =
        make_bundle("Hex.kxdev", {{"a.plist", device_file("Prefixed", usb_device("0x1A2B", "1"))},
                                  {"b.plist", device_file("Lower case", usb_device("1a2b", "1"))},
                                  {"c.plist", device_file("Leading zero", usb_device("01A2B", "1"))},
                                  {"d.plist", device_file("Nine digits", usb_device("123456789", "1"))},
                                  {"e.plist", device_file("Stops at G", usb_device("12G4", "1"))},
                                  {"f.plist", device_file("Product zero", usb_device("1", "0x5"))}});
    const ProgramRun result = run({"-v", "-d", bundle.string(), "-p", at_root(kMainDriver).string()});
    EXPECT_EQ(result.exit_status, 0);
    const std::vector<std::string> log = log_texts(result);
    // The first four log lines are the blank line, the path and the two role lines; the lines
    // after them are per device.
    const std::vector<std::string> adding(log.begin() + 4, log.end());
    // A VendorID or ProductID that reads as 0 counts as missing information: "0x1A2B" reads as 0
    // at the x, and so does "0x5". 0x1A2B is 6699 and 0x12345678 is 305419896.
    EXPECT_EQ(adding,
              (std::vector<std::string>{
                  "Unable to add device Prefixed to personalities due to missing information",
                  "Adding USB personality for Lower case - VendorID=6699, ProductID=1, InterfaceNumber=1",
                  "Adding USB personality for Leading zero - VendorID=6699, ProductID=1, InterfaceNumber=1",
                  "Adding USB personality for Nine digits - VendorID=305419896, ProductID=1, "
                  "InterfaceNumber=1",
                  "Adding USB personality for Stops at G - VendorID=18, ProductID=1, InterfaceNumber=1",
                  "Unable to add device Product zero to personalities due to missing information",
              }));
    const cf::Value rewritten = read_plist(at_root(kMainDriver));
    const cf::Dictionary& personalities = personalities_of(rewritten);
    EXPECT_EQ(personalities.keys(),
              (std::vector<std::string>{"Lower case", "Leading zero", "Nine digits", "Stops at G"}));
    EXPECT_EQ(personalities.get("Lower case").as_dictionary()->get("idVendor"), number(0x1A2B));
    EXPECT_EQ(personalities.get("Leading zero").as_dictionary()->get("idVendor"), number(0x1A2B));
    EXPECT_EQ(personalities.get("Nine digits").as_dictionary()->get("idVendor"), number(0x12345678));
    EXPECT_EQ(personalities.get("Stops at G").as_dictionary()->get("idVendor"), number(0x12));
}

// A device with a BluetoothIDSource goes only to Bluetooth drivers, and one without it only to USB
// drivers. A device of the other kind is logged as missing information.
TEST_F(KxdevicesetupProgram, BluetoothAndUsbDevicesStayApart) {
    const fs::path bundle =
        make_bundle("Mixed.kxdev",
                    {{"bt.plist", device_file("BT Keyboard",
                                              dictionary({{"BluetoothIDSource", number(2)},
                                                          {"VendorID", text("C0A5")},
                                                          {"ProductID", text("0300")},
                                                          {"ExtendedInterfaceNumber", number(0)},
                                                          {"BaseInterfaceNumber", number(3)},
                                                          {"KeyIdent", number(5)},
                                                          {"Supports F-Lock", cf::Value::boolean(true)}}))},
                     {"usb.plist", device_file("USB Keyboard", usb_device("C0A5", "0100"))}});
    // A copy outside the installed tree, so runs with -p can rewrite it. Its first personality is
    // read as the template before any run.
    const fs::path bluetooth = bluetooth_driver();
    const cf::Value bluetooth_template = personalities_of(read_plist(bluetooth)).entries().front().second;

    // With no -u or -b the driver is treated as USB, as the -m and -u defaults give.
    ProgramRun result = run({"-d", bundle.string(), "-p", at_root(kMainDriver).string(), "-v"});
    EXPECT_EQ(result.exit_status, 0);
    // Only the USB keyboard is kept in the main driver.
    EXPECT_EQ(names_of(read_plist(at_root(kMainDriver))), std::vector<std::string>{"USB Keyboard"});
    std::vector<std::string> log = log_texts(result);
    EXPECT_EQ(
        std::vector<std::string>(log.begin() + 4, log.end()),
        (std::vector<std::string>{
            "Unable to add device BT Keyboard to personalities due to missing information",
            "Adding USB personality for USB Keyboard - VendorID=49317, ProductID=256, InterfaceNumber=1"}));

    // -u comes before -b and the later flag wins, so the driver is treated as Bluetooth.
    result = run({"-d", bundle.string(), "-v", "-u", "-b", "-p", bluetooth.string()});
    EXPECT_EQ(result.exit_status, 0);
    log = log_texts(result);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "", "Updating Property List: " + bluetooth.string(), "    isBluetooth=Yes",
                       "    isBaseDriver=No",
                       "Adding Bluetooth personality for BT Keyboard - BluetoothIDSource=2, VendorID=49317, "
                       "ProductID=768",
                       "Unable to add device USB Keyboard to personalities due to missing information"}));
    const cf::Value rewritten = read_plist(bluetooth);
    EXPECT_EQ(names_of(rewritten), std::vector<std::string>{"BT Keyboard"});
    // Bluetooth personalities take the identity as numbers in VendorIDSource, VendorID and
    // ProductID. The main role adds KeyIdent, while the base run below adds Supports F-Lock
    // instead.
    EXPECT_EQ(personalities_of(rewritten).get("BT Keyboard"),
              with(bluetooth_template, {{"VendorIDSource", number(2)},
                                        {"VendorID", number(0xC0A5)},
                                        {"ProductID", number(0x300)},
                                        {"KeyIdent", number(5)}}));

    // As a base driver the Bluetooth variant takes the base interface number and the base keys.
    const fs::path bluetooth_base =
        copy_driver(fixture("kxdevicesetup/KeyDeckBTDriver.kext/Contents/Info.plist"), "bluetooth-base");
    result = run({"-d", bundle.string(), "-k", "-b", "-p", bluetooth_base.string()});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(personalities_of(read_plist(bluetooth_base)).get("BT Keyboard"),
              with(bluetooth_template, {{"VendorIDSource", number(2)},
                                        {"VendorID", number(0xC0A5)},
                                        {"ProductID", number(0x300)},
                                        {"Supports F-Lock", cf::Value::boolean(true)}}));
}

// A file is used when its Version is missing or is the text "2.0.0". "1.0.0", a numeric 2, a
// top-level array and a file that does not parse are left out, with exit 0 and no log. A file
// whose name starts with a dot is read too.
TEST_F(KxdevicesetupProgram, DeviceFileVersions) {
    const fs::path bundle = make_bundle(
        "Versions.kxdev",
        {{".hidden.plist", device_file("Hidden file", usb_device("1", "1"), "")},
         {"a.plist", device_file("No version", usb_device("1", "2"), "")},
         {"b.plist", device_file("Old version", usb_device("1", "3"), "1.0.0")},
         {"c.plist", device_file("Current version", usb_device("1", "4"), "2.0.0")},
         {"d.plist", dictionary({{"Version", number(2)}, {"Number version", usb_device("1", "5")}})},
         {"e.plist", cf::Value::array()}});
    write_text_file(bundle / "Contents/Resources/f.plist", "<plist><dict><key>broken");
    const ProgramRun result = run({"-d", bundle.string(), "-p", at_root(kMainDriver).string()});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const cf::Value rewritten = read_plist(at_root(kMainDriver));
    const cf::Dictionary& personalities = personalities_of(rewritten);
    EXPECT_EQ(personalities.keys(),
              (std::vector<std::string>{"Hidden file", "No version", "Current version"}));
    // idProduct 4 shows that the name belongs to c.plist's device, whose ProductID is "4".
    EXPECT_EQ(personalities.get("Current version").as_dictionary()->get("idProduct"), number(4));
}

// With no device to add, the personalities dictionary is replaced by an empty one rather than left
// as it was.
TEST_F(KxdevicesetupProgram, NoQualifyingDeviceEmptiesThePersonalities) {
    const fs::path empty_bundle = make_bundle("Empty.kxdev", {});
    ProgramRun result = run({"-d", empty_bundle.string()});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    for (const fs::path& relative : {kMainDriver, kBaseDriver, kOldBaseDriver})
        EXPECT_EQ(read_plist(at_root(relative)), sample_with_personalities(relative, {})) << relative;

    const fs::path bluetooth_only = make_bundle(
        "BluetoothOnly.kxdev",
        {{"bt.plist",
          device_file("BT Keyboard", with(usb_device("C0A5", "0300"), {{"BluetoothIDSource", number(2)}}))}});
    // The first run emptied the main driver's personalities and so left no template, which is why
    // the second run needs a fresh copy.
    fs::copy_file(fixture("kxdevicesetup/root") / kMainDriver, at_root(kMainDriver),
                  fs::copy_options::overwrite_existing);
    result = run({"-d", bluetooth_only.string(), "-p", at_root(kMainDriver).string()});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_plist(at_root(kMainDriver)), sample_with_personalities(kMainDriver, {}));
}

// KeyboardID at the top of the description, 7, wins over the nested 8. KeyboardLayoutNib appears
// in neither expected personality.
TEST_F(KxdevicesetupProgram, TemplateKeysAndBehaviourKeys) {
    // Values may sit in nested dictionaries; an upper level wins over a deeper one.
    const cf::Value description = dictionary({
        {"KeyboardID", number(7)},
        {"KeyboardLayoutNib", text("Layout")},
        {"Identity", dictionary({{"VendorID", text("C0A5")}, {"ProductID", text("0042")}})},
        {"Driver", dictionary({{"KeyboardID", number(8)},
                               {"BaseInterfaceNumber", number(2)},
                               {"ExtendedInterfaceNumber", number(3)},
                               {"Supports F-Lock", cf::Value::boolean(true)},
                               {"KeyIdent", number(4)}})},
    });
    const fs::path bundle = make_bundle("Nested.kxdev", {{"n.plist", device_file("Nested", description)}});

    // -k gives the base role: interface number 2 from BaseInterfaceNumber, and Supports F-Lock but
    // not KeyIdent.
    ProgramRun result = run({"-d", bundle.string(), "-k", "-p", at_root(kBaseDriver).string()});
    EXPECT_EQ(result.exit_status, 0);
    // alt_handler_id and the swap keys are absent from the device: the template's values stay.
    EXPECT_EQ(personalities_of(read_plist(at_root(kBaseDriver))).get("Nested"),
              with(sample_template(kBaseDriver), {{"idVendor", number(0xC0A5)},
                                                  {"idProduct", number(0x42)},
                                                  {"bInterfaceNumber", number(2)},
                                                  {"Supports F-Lock", cf::Value::boolean(true)},
                                                  {"KeyboardID", number(7)}}));

    // The main role takes ExtendedInterfaceNumber, 3, and KeyIdent but not Supports F-Lock.
    result = run({"-d", bundle.string(), "-p", at_root(kMainDriver).string()});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(personalities_of(read_plist(at_root(kMainDriver))).get("Nested"),
              with(sample_template(kMainDriver), {{"idVendor", number(0xC0A5)},
                                                  {"idProduct", number(0x42)},
                                                  {"bInterfaceNumber", number(3)},
                                                  {"KeyIdent", number(4)},
                                                  {"KeyboardID", number(7)}}));
}

// A device is left out of a role whose interface number is missing or is not a number; text "0"
// and "1" do not count.
TEST_F(KxdevicesetupProgram, DevicesWithoutTheRolesInterfaceNumber) {
    const fs::path bundle = make_bundle(
        "Interfaces.kxdev",
        {{"a.plist", device_file("Main only", dictionary({{"VendorID", text("1")},
                                                          {"ProductID", text("2")},
                                                          {"ExtendedInterfaceNumber", number(1)}}))},
         {"b.plist", device_file("Base only", dictionary({{"VendorID", text("1")},
                                                          {"ProductID", text("3")},
                                                          {"BaseInterfaceNumber", number(0)}}))},
         {"c.plist", device_file("Text number", dictionary({{"VendorID", text("1")},
                                                            {"ProductID", text("4")},
                                                            {"BaseInterfaceNumber", text("0")},
                                                            {"ExtendedInterfaceNumber", text("1")}}))}});

    ProgramRun result = run({"-v", "-d", bundle.string(), "-k", "-p", at_root(kBaseDriver).string()});
    EXPECT_EQ(result.exit_status, 0);
    std::vector<std::string> log = log_texts(result);
    EXPECT_EQ(std::vector<std::string>(log.begin() + 4, log.end()),
              (std::vector<std::string>{
                  "Not adding device Main only to base driver - no base interface number",
                  "Adding USB personality for Base only - VendorID=1, ProductID=3, InterfaceNumber=0",
                  "Not adding device Text number to base driver - no base interface number"}));
    EXPECT_EQ(names_of(read_plist(at_root(kBaseDriver))), std::vector<std::string>{"Base only"});

    // -k comes before -m and the later flag wins, so the driver takes the main role.
    result = run({"-v", "-d", bundle.string(), "-k", "-m", "-p", at_root(kMainDriver).string()});
    EXPECT_EQ(result.exit_status, 0);
    log = log_texts(result);
    EXPECT_EQ(std::vector<std::string>(log.begin() + 4, log.end()),
              (std::vector<std::string>{
                  "Adding USB personality for Main only - VendorID=1, ProductID=2, InterfaceNumber=1",
                  "Not adding device Base only to main driver - no extended interface number",
                  "Not adding device Text number to main driver - no extended interface number"}));
}

TEST_F(KxdevicesetupProgram, WriteFailureKeepsTheOriginal) {
    install_shipped_bundle();
    const fs::path folder = at_root(kMainDriver).parent_path();
    // Sorted names in the main driver's folder, compared to show that the failed write left no
    // extra file behind.
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> files_before = listing();
    const std::vector<FileState> before = driver_states();

    // The rewritten file is larger than the limit, so writing the temporary file fails.
    const ProgramRun result = run({}, {.file_size_limit = 64});
    // 249 is a failed write, and the log gives the same message whatever the cause.
    EXPECT_EQ(result.exit_status, 249);
    EXPECT_EQ(log_texts(result),
              std::vector<std::string>{"Unable to write plist file at " + at_root(kMainDriver).string() +
                                       ".  Not running as root, perhaps?"});
    EXPECT_TRUE(driver_states() == before);
    EXPECT_EQ(listing(), files_before);
}

// Each form of a missing template ends with exit 252, no log without -v, and an unchanged driver
// file. Only the first personality is tried as the template, so the later dictionary B does not
// help.
TEST_F(KxdevicesetupProgram, TemplateMissing) {
    install_shipped_bundle();
    struct Case {
        const char* name;
        const char* personalities;
    };
    const Case cases[] = {
        {"no personalities", ""},
        {"empty personalities", "<key>IOKitPersonalities</key><dict/>"},
        {"personalities of another type", "<key>IOKitPersonalities</key><array/>"},
        {"first personality not a dictionary",
         "<key>IOKitPersonalities</key><dict><key>A</key><string>x</string><key>B</key><dict/></dict>"},
    };
    const fs::path driver = root_.path() / "Info.plist";
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        write_text_file(
            driver, std::string("<plist version=\"1.0\"><dict><key>CFBundleName</key><string>X</string>") +
                        test_case.personalities + "</dict></plist>");
        set_old_time(driver);
        const FileState before = state_of(driver);
        const ProgramRun result = run({"-p", driver.string()});
        EXPECT_EQ(result.exit_status, 252);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(state_of(driver) == before);
    }
}

// A path starting with ~ is taken from the home folder that root_.home() gives, for both -d and
// -p.
TEST_F(KxdevicesetupProgram, TildeMeansTheHomeFolder) {
    fs::copy(CORVANE_SHIPPED_KXDEVICES, root_.home() / "KX.kxdev", fs::copy_options::recursive);
    fs::copy_file(fixture("kxdevicesetup/root") / kMainDriver, root_.home() / "Info.plist");
    const ProgramRun result = run({"-d", "~/KX.kxdev", "-p", "~/Info.plist"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(names_of(read_plist(root_.home() / "Info.plist")),
              (std::vector<std::string>{"Corvane KX-100 Keyboard", "Corvane KX-200 Keyboard"}));
}

} // namespace
} // namespace corvane::test
