// FTP loads through libcurl's multi interface, driven by the run loop: curl's sockets become fd watches
// and its time-outs one-shot timers; there is no worker thread. One load runs at a time.
//
// Reports go to the load's client from run-loop callbacks: `on_data` while bytes arrive (it may answer
// false to stop the load, which then ends as failed), then exactly one `on_finished`, after the
// transport has finished with curl for that load, so the client may start the next load from there or
// destroy the transport. `cancel` ends the load at once and nothing more is reported for it.
//
// Errors: `create` fails with kMemFullErr when curl cannot be set up; `start` with kParamErr while a
// load runs and kIoErr when curl refuses the load.
#pragma once

#include "platform/base/result.h"
#include "platform/runloop/run_loop.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace corvane::updater::internal {

struct TransferOutcome {
    bool succeeded = false;
    // Why the load failed: curl's account, followed by the server's last refusal when it gave one.
    std::string reason;
};

class TransferClient {
public:
    virtual ~TransferClient() = default;
    virtual bool on_data(std::span<const uint8_t> bytes) = 0;
    virtual void on_finished(const TransferOutcome& outcome) = 0;
};

class FtpTransport {
public:
    static base::Result<std::unique_ptr<FtpTransport>> create(runloop::RunLoop& loop);
    ~FtpTransport();
    FtpTransport(const FtpTransport&) = delete;
    FtpTransport& operator=(const FtpTransport&) = delete;

    // Starts loading `url` (a folder URL ending in "/" loads its listing). The client must stay valid
    // until `on_finished` or `cancel`.
    base::Status start(const std::string& url, TransferClient& client);
    void cancel();

private:
    struct Core;
    explicit FtpTransport(std::unique_ptr<Core> core);
    std::unique_ptr<Core> core_;
};

} // namespace corvane::updater::internal
