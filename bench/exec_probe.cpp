// Stands in for xdg-open in agent_bench: the first thing it does is read the monotonic clock and send the
// reading (seconds and nanoseconds, two int64) to the datagram socket named by CORVANE_BENCH_PROBE_SOCKET,
// so the benchmark learns when the agent's launch reached the new program. Linked statically, so that
// its own start adds as little as possible to the figure.
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

int main() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* path = std::getenv("CORVANE_BENCH_PROBE_SOCKET");
    if (path == nullptr || std::strlen(path) >= sizeof(sockaddr_un::sun_path))
        return 2;
    const int64_t reading[2] = {static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_nsec)};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, std::strlen(path));
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 1;
    const ssize_t sent =
        sendto(fd, reading, sizeof reading, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(fd);
    return sent == static_cast<ssize_t>(sizeof reading) ? 0 : 1;
}
