// bench_relay: a paced serial line between two ptys for any master and any
// slave, e.g. mbpoll against a libmodbus server or rq604ctl against rq604-sim.
//   bench_relay <baud|0> <end A> <end B>
// An end "new:<path>" makes a pty and links its slave at path; any other
// text opens that terminal (e.g. a simulator's COM link). Prints "READY" and
// relays until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "LineRelay.h"

namespace {
rqbench::RelayEnd End(const std::string& text) {
    if (text.rfind("new:", 0) == 0) return {text.substr(4), true};
    return {text, false};
}
}  // namespace

int main(int argc, char** argv) try {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_relay <baud|0> <new:path|path> <new:path|path>\n");
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the relay thread inherits it
    rqbench::LineRelay relay(End(argv[2]), End(argv[3]),
                             static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)));
    std::printf("READY\n");
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_relay: %s\n", e.what());
    return 1;
}
