// A real FTP server on loopback for tests and benchmarks: tests/support/ftp_server.py (pyftpdlib, run
// with /usr/bin/python3) serving one folder anonymously and read-only on 127.0.0.1 on a free port.
// The constructor starts it and waits (at most 15 s) until it accepts connections; the destructor stops
// it. Throws std::runtime_error when it cannot be started.
#pragma once

#include "program_runner.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane::test {

struct FtpServerOptions {
    std::filesystem::path root;
    // Answer LIST in the Windows form ("03-03-06  12:00PM  <DIR>  name").
    bool windows_listing = false;
    // Files (by name) sent at 16 KB/s.
    std::vector<std::string> slow_files;
    // Files (by name) whose data connection is closed halfway, answered with a 426 reply.
    std::vector<std::string> drop_files;
};

class FtpServer {
public:
    explicit FtpServer(FtpServerOptions options);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    [[nodiscard]] uint16_t port() const { return port_; }
    // "127.0.0.1:<port>", the server part of the URLs.
    [[nodiscard]] std::string server_id() const;

private:
    void stop();

    std::unique_ptr<Child> server_;
    int input_fd_ = -1;
    uint16_t port_ = 0;
};

} // namespace corvane::test
