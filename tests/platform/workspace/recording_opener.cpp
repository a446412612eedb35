/*
 * Sets up the recording script and reads back what it was given. The constructor writes a shell
 * script into a bin folder under its temp dir, makes a FIFO and puts that folder first on PATH.
 * Each run of the script appends one line to the count file, then writes its argument count and
 * each argument, one per line, into the FIFO. next_call reads one run's output back from the FIFO,
 * and calls counts the lines in the count file.
 */
#include "recording_opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace corvane::workspace::test {

RecordingOpener::RecordingOpener(const std::string& name)
    : folder_(dir_ / "bin"), fifo_(dir_ / "calls.fifo"), count_file_(dir_ / "calls.count") {
    std::filesystem::create_directories(folder_);
    mkfifo(fifo_.c_str(), 0600);
    const auto script = folder_ / name;
    corvane::test::write_text_file(script, "#!/bin/sh\n"
                                           "echo call >> '" +
                                               count_file_.string() +
                                               "'\n"
                                               "printf '%s\\n' \"$#\" \"$@\" > '" +
                                               fifo_.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // When PATH is unset, the script folder is followed by /usr/bin:/bin, so ordinary programs can
    // still be found.
    path_ = std::make_unique<corvane::test::ScopedEnv>("PATH", folder_.string() + ":" +
                                                                   (path ? path : "/usr/bin:/bin"));
}

std::vector<std::string> RecordingOpener::next_call() {
    // Reading the FIFO blocks until the script opens it for writing, and it ends when the script
    // closes it, so one read returns one call.
    std::istringstream text(corvane::test::read_text_file(fifo_));
    std::string line;
    std::getline(text, line);
    const int count = std::atoi(line.c_str());
    std::vector<std::string> arguments;
    for (int index = 0; index < count && std::getline(text, line); ++index)
        arguments.push_back(line);
    return arguments;
}

int RecordingOpener::calls() const {
    if (!std::filesystem::exists(count_file_))
        return 0;
    std::istringstream text(corvane::test::read_text_file(count_file_));
    int count = 0;
    for (std::string line; std::getline(text, line);)
        ++count;
    return count;
}

} // namespace corvane::workspace::test
