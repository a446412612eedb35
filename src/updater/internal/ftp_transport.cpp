#include "updater/internal/ftp_transport.h"

#include <curl/curl.h>

#include <mutex>
#include <unordered_map>

namespace corvane::updater::internal {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kReplyTimeoutSeconds = 60;
// A load that moves less than one byte a second for this long has stalled.
constexpr long kStallSeconds = 60;
constexpr long kReceiveBufferBytes = 256 * 1024;

void initialize_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The last reply line of the server, without its line end or other control characters.
std::string reply_line(const char* data, size_t size) {
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c != 0x7F)
            line += static_cast<char>(c);
    }
    return line;
}

} // namespace

struct FtpTransport::Core {
    runloop::RunLoop& loop;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    TransferClient* client = nullptr;
    std::unordered_map<curl_socket_t, runloop::FdWatch> watches;
    runloop::Timer timer;
    // Set while curl runs one of our calls: curl must not be re-entered from its own callbacks.
    bool inside_curl = false;
    // A load cancelled from inside curl, still to be taken out once curl returns.
    bool remove_pending = false;
    // Whether the current load has received bytes (see `kick`).
    bool receiving = false;
    char error_text[CURL_ERROR_SIZE] = {};
    std::string last_refusal;
    // Lets callbacks notice that the transport was destroyed by a client they called.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    explicit Core(runloop::RunLoop& run_loop) : loop(run_loop) {}

    ~Core() {
        *alive = false;
        client = nullptr;
        drop_easy();
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        watches.clear();
        timer.remove();
    }

    void drop_easy() {
        if (easy == nullptr)
            return;
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        easy = nullptr;
        remove_pending = false;
    }

    static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) {
        auto* core = static_cast<Core*>(user);
        if (what == CURL_POLL_REMOVE) {
            core->watches.erase(socket);
            return 0;
        }
        runloop::FdEvents interest = runloop::FdEvents::None;
        if (what == CURL_POLL_IN || what == CURL_POLL_INOUT)
            interest = interest | runloop::FdEvents::Readable;
        if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT)
            interest = interest | runloop::FdEvents::Writable;
        auto found = core->watches.find(socket);
        if (found != core->watches.end()) {
            if (found->second.set_interest(interest).ok())
                return 0;
            core->watches.erase(found);
        }
        auto watch = core->loop.add_fd(
            socket, interest, [core, socket](runloop::FdEvents ready) { core->on_ready(socket, ready); });
        if (!watch.ok())
            return -1;
        core->watches.emplace(socket, std::move(*watch));
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto* core = static_cast<Core*>(user);
        if (timeout_ms < 0) {
            core->timer.remove();
            return 0;
        }
        // Never act from inside curl: even a zero time-out waits for the next loop iteration.
        auto timer =
            core->loop.add_one_shot(std::chrono::milliseconds(timeout_ms), [core] { core->on_timeout(); });
        if (!timer.ok())
            return -1;
        core->timer = std::move(*timer);
        return 0;
    }

    static size_t on_write(char* data, size_t, size_t size, void* user) {
        auto* core = static_cast<Core*>(user);
        if (core->client == nullptr)
            return 0; // cancelled: stop reading
        core->receiving = true;
        auto alive_token = std::weak_ptr<bool>(core->alive);
        bool more = core->client->on_data({reinterpret_cast<const uint8_t*>(data), size});
        if (alive_token.expired())
            return 0;
        return more ? size : 0;
    }

    static int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        // Keep the server's last refusal (4xx or 5xx reply) to give the reason of a failure.
        if (type != CURLINFO_HEADER_IN || size < 3 || (data[0] != '4' && data[0] != '5'))
            return 0;
        static_cast<Core*>(user)->last_refusal = reply_line(data, size);
        return 0;
    }

    void on_ready(curl_socket_t socket, runloop::FdEvents ready) {
        int flags = 0;
        if (runloop::has(ready, runloop::FdEvents::Readable | runloop::FdEvents::HangUp))
            flags |= CURL_CSELECT_IN;
        if (runloop::has(ready, runloop::FdEvents::Writable))
            flags |= CURL_CSELECT_OUT;
        if (runloop::has(ready, runloop::FdEvents::Error))
            flags |= CURL_CSELECT_ERR;
        drive(socket, flags);
    }

    void on_timeout() { drive(CURL_SOCKET_TIMEOUT, 0); }

    void drive(curl_socket_t socket, int flags) {
        bool alive_after =
            run_curl([&](int* running) { curl_multi_socket_action(multi, socket, flags, running); });
        if (!alive_after)
            return;
        if (easy != nullptr && !receiving && !run_curl([&](int* running) { kick(running); }))
            return;
        collect_finished();
    }

    // Runs one curl call; answers false when a callback destroyed the transport meanwhile.
    template <typename Call>
    bool run_curl(Call call) {
        auto alive_token = std::weak_ptr<bool>(alive);
        int running = 0;
        inside_curl = true;
        call(&running);
        if (alive_token.expired())
            return false;
        inside_curl = false;
        if (remove_pending)
            drop_easy();
        return true;
    }

    // libcurl 7.88 can leave a passive-mode data connection unstarted when the server's reply to EPSV or
    // PASV is read in the same pass that sent the command: no socket is announced and the load waits for
    // its connect time-out. Until the first bytes arrive, each pass is therefore followed by one run of
    // the handle with its sockets updated, which starts the connection. Once data flows this is skipped,
    // so the transfer itself pays nothing for it.
    void kick(int* running) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        curl_multi_socket_all(multi, running);
#pragma GCC diagnostic pop
    }

    void collect_finished() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE || message->easy_handle != easy)
                continue;
            CURLcode code = message->data.result;
            TransferOutcome outcome;
            outcome.succeeded = code == CURLE_OK;
            if (!outcome.succeeded) {
                outcome.reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
                if (!last_refusal.empty())
                    outcome.reason += " (" + last_refusal + ")";
            }
            drop_easy();
            TransferClient* finished_client = std::exchange(client, nullptr);
            if (finished_client == nullptr)
                continue;
            auto alive_token = std::weak_ptr<bool>(alive);
            // The client may start the next load or destroy the transport from here.
            finished_client->on_finished(outcome);
            if (alive_token.expired())
                return;
        }
    }

    base::Status start(const std::string& url, TransferClient& new_client) {
        if (easy != nullptr || inside_curl)
            return base::Error(base::kParamErr, "a load is already running");
        CURL* handle = curl_easy_init();
        if (handle == nullptr)
            return base::Error(base::kIoErr, "cannot make a curl handle");
        error_text[0] = '\0';
        last_refusal.clear();
        receiving = false;
        bool configured =
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp") == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Core::on_write) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, this) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &Core::on_debug) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_DEBUGDATA, this) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_FTP_RESPONSE_TIMEOUT, kReplyTimeoutSeconds) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes) == CURLE_OK;
        if (!configured) {
            curl_easy_cleanup(handle);
            return base::Error(base::kIoErr, "curl refused the load's settings");
        }
        if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
            curl_easy_cleanup(handle);
            return base::Error(base::kIoErr, "curl refused the load");
        }
        easy = handle;
        client = &new_client;
        return {};
    }

    void cancel() {
        client = nullptr;
        if (easy == nullptr)
            return;
        if (inside_curl)
            remove_pending = true;
        else
            drop_easy();
    }
};

base::Result<std::unique_ptr<FtpTransport>> FtpTransport::create(runloop::RunLoop& loop) {
    initialize_curl_once();
    auto core = std::make_unique<Core>(loop);
    core->multi = curl_multi_init();
    if (core->multi == nullptr)
        return base::Error(base::kMemFullErr, "cannot make a curl multi handle");
    bool configured = curl_multi_setopt(core->multi, CURLMOPT_SOCKETFUNCTION, &Core::on_socket) == CURLM_OK &&
                      curl_multi_setopt(core->multi, CURLMOPT_SOCKETDATA, core.get()) == CURLM_OK &&
                      curl_multi_setopt(core->multi, CURLMOPT_TIMERFUNCTION, &Core::on_timer) == CURLM_OK &&
                      curl_multi_setopt(core->multi, CURLMOPT_TIMERDATA, core.get()) == CURLM_OK;
    if (!configured)
        return base::Error(base::kMemFullErr, "curl refused the multi handle's settings");
    return std::unique_ptr<FtpTransport>(new FtpTransport(std::move(core)));
}

FtpTransport::FtpTransport(std::unique_ptr<Core> core) : core_(std::move(core)) {}

FtpTransport::~FtpTransport() = default;

base::Status FtpTransport::start(const std::string& url, TransferClient& client) {
    return core_->start(url, client);
}

void FtpTransport::cancel() {
    core_->cancel();
}

} // namespace corvane::updater::internal
