/*
 * Runs kxdevicesetup with its arguments, standard output, and a log on standard error named after
 * the program file and process id. run's result becomes the exit status.
 */
#include "tools/kxdevicesetup/kxdevicesetup.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    std::string process_name =
        arguments.empty() ? std::string() : std::filesystem::path(arguments.front()).filename().string();
    // With an empty argv, or a first argument with no file name, the log falls back to the fixed
    // name.
    if (process_name.empty())
        process_name = "kxdevicesetup";
    corvane::kxdevicesetup::SystemLog log(std::cerr, process_name, static_cast<long>(getpid()));
    return corvane::kxdevicesetup::run(arguments, std::cout, log);
}
