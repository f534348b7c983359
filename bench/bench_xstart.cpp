// The program's start seen from outside: the unchanged W_rq604 (no arguments)
// on a private Xvfb, timed from fork until the X server maps its main window
// (a MapNotify on the root window). No polling, no hook in the program.
//   bench_xstart [--quick]
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "ChildProcess.h"

using namespace rqbench;

namespace {

// Output to /dev/null; ended by its process id with SIGTERM.
rqtest::ChildOptions Quiet(std::vector<std::string> argv, const std::filesystem::path& cwd = {},
                           std::vector<int> keepFds = {}) {
    rqtest::ChildOptions o;
    o.argv = std::move(argv);
    o.cwd = cwd;
    o.out = rqtest::Output::Null;
    o.err = rqtest::Output::Null;
    o.keepFds = std::move(keepFds);
    return o;
}

}  // namespace

int main(int argc, char** argv) try {
    const int runs = QuickRun(argc, argv) ? 1 : 15;
    const auto bin = BinDir();
    char tmpl[] = "/tmp/rqbench-xstart-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    const std::filesystem::path work = tmpl;
    // A copy beside no settings file: the program starts with its defaults and
    // never touches a W_rq604.ini in the bin folder.
    std::filesystem::copy_file(bin / "W_rq604", work / "W_rq604");

    int pipeFd[2];
    if (::pipe2(pipeFd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    rqtest::ChildProcess xvfb(
        Quiet({RQ_XVFB, "-displayfd", std::to_string(pipeFd[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {},
              {pipeFd[1]}));
    ::close(pipeFd[1]);
    // The number comes with its end of line, maybe in two writes; the pipe
    // stays open until Xvfb ends, or a late write would kill it.
    std::string number;
    char ch = 0;
    while (::read(pipeFd[0], &ch, 1) == 1 && ch != '\n') number += ch;
    const bool started = !number.empty();
    std::vector<double> ms;
    std::string error;
    if (!started) {
        error = "Xvfb did not start";
    } else {
        const std::string display = ":" + number;
        ::setenv("DISPLAY", display.c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
        int screenNo = 0;
        xcb_connection_t* c = xcb_connect(display.c_str(), &screenNo);
        if (xcb_connection_has_error(c)) {
            error = "cannot connect to Xvfb at " + display + " (xcb error " +
                    std::to_string(xcb_connection_has_error(c)) + ")";
        } else {
            xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
            xcb_flush(c);
            for (int i = 0; i < runs && error.empty(); ++i) {
                const auto t0 = Clock::now();
                rqtest::ChildProcess app(Quiet({(work / "W_rq604").string()}, work));
                // The first top-level window mapped that is no pop-up.
                for (;;) {
                    xcb_generic_event_t* e = xcb_wait_for_event(c);
                    if (!e) {
                        error = "X connection lost";
                        break;
                    }
                    const bool mapped = (e->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                                        !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect;
                    std::free(e);
                    if (mapped) {
                        ms.push_back(MsSince(t0));
                        break;
                    }
                }
                app.stop();
            }
            xcb_disconnect(c);
        }
    }
    xvfb.stop();
    ::close(pipeFd[0]);
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    if (!error.empty()) throw std::runtime_error(error);

    const Stats s = Summarize(ms);
    std::printf("## The program's start from outside (W_rq604 under Xvfb)\n\n");
    std::printf(
        "The unchanged program, launched with no arguments, until the X server maps its main window "
        "(MapNotify seen by a client of a private Xvfb).\n\n");
    std::printf("| measure | median | min-max | n | goal |\n|---|---|---|---|---|\n");
    std::printf("| fork to main window mapped | %s ms | %s-%s ms | %zu | < 300 ms: %s |\n\n",
                Fixed(s.median, 1).c_str(), Fixed(s.min, 1).c_str(), Fixed(s.max, 1).c_str(), s.n,
                Holds(s.median < 300.0));
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_xstart: %s\n", e.what());
    return 1;
}
