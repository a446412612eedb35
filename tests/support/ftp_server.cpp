#include "ftp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace corvane::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kStartTimeoutMs = 15000;

// Collects output until a newline appears, within kStartTimeoutMs in total, and retries after
// signals. If the output ends first it throws, and anything after the first newline is dropped.
std::string read_port_line(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("the FTP server did not start in time");
        pollfd waiting{fd, POLLIN, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll timeout loops back to the deadline check above, which then throws.
        if (ready <= 0)
            continue;
        char buffer[128];
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            throw std::runtime_error("the FTP server ended before it started serving");
        line.append(buffer, static_cast<size_t>(count));
    }
    return line.substr(0, line.find('\n'));
}

} // namespace

FtpServer::FtpServer(FtpServerOptions options) {
    std::vector<std::string> arguments{CORVANE_FTP_SERVER_SCRIPT, "--root", options.root.string()};
    if (options.windows_listing)
        arguments.emplace_back("--windows");
    for (const std::string& name : options.slow_files) {
        arguments.emplace_back("--slow");
        arguments.push_back(name);
    }
    for (const std::string& name : options.drop_files) {
        arguments.emplace_back("--drop");
        arguments.push_back(name);
    }

    // The server stops when its standard input closes, so it cannot outlive a test that crashed.
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error("pipe failed");
    }
    server_ = std::make_unique<Child>(kPython, arguments,
                                      ChildStreams{.input_fd = input[0], .output_fd = output[1]});
    ::close(input[0]);
    ::close(output[1]);
    // The parent's copies of the child's ends are closed above so the output pipe reaches end of
    // file when the child exits. input_fd_ is set before the start check so stop() also closes it
    // on that failure path.
    input_fd_ = input[1];
    if (!server_->started()) {
        const std::string failure = server_->failure();
        ::close(output[0]);
        stop();
        throw std::runtime_error(failure);
    }
    try {
        std::string line = read_port_line(output[0]);
        ::close(output[0]);
        // Any other first line, or a port text stoi cannot read, lands in the catch, which stops
        // the child and rethrows.
        if (line.rfind("PORT ", 0) != 0)
            throw std::runtime_error("unexpected first line from the FTP server: " + line);
        port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
    } catch (...) {
        ::close(output[0]);
        stop();
        throw;
    }
}

FtpServer::~FtpServer() {
    stop();
}

std::string FtpServer::server_id() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// Repeat calls do nothing because each handle is cleared after it is released. Input is closed
// before the child is stopped.
void FtpServer::stop() {
    if (input_fd_ >= 0) {
        ::close(input_fd_);
        input_fd_ = -1;
    }
    if (server_) {
        server_->stop(SIGTERM);
        server_.reset();
    }
}

} // namespace corvane::test
