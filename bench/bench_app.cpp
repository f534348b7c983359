// The program itself, headless (offscreen platform): time from process start
// to the first painted main window, resident memory after every dialog has
// been shown once, and the CPU the status register monitor uses while it
// polls the simulator.
//
// Start: the benchmark starts itself again as a child in "--start-child"
// mode, which does what W_rq604's main does (QApplication, the forms' font,
// TForm1, show) and reports, on a pipe, the moments of main's entry, the
// window constructed and its first paint; the parent takes the moment of
// fork. All moments are CLOCK_MONOTONIC, the same in both processes.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "ChildProcess.h"
#include "Dxxx380.h"
#include "Hlavni.h"
#include "KalibraceVystupu.h"
#include "NastavAOUT.h"
#include "NastavAdr.h"
#include "OkamAOUT.h"
#include "Pripojeni.h"
#include "Simulator.h"
#include "StatReg.h"

using namespace rqbench;

namespace {

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Waits for the first paint of any widget of a window.
class FirstPaint : public QObject {
public:
    // The filter sits on the application because the first paint may go to a child widget, which a
    // filter on the window alone would not see. Create the object before show(), or the paint can
    // be missed.
    explicit FirstPaint(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    // Processes events until the window has painted; the moment of that paint.
    std::int64_t Wait() {
        QElapsedTimer t;
        t.start();
        while (at_ == 0 && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        // Zero means "not painted yet"; after 10 s the run ends with an error instead of hanging.
        if (at_ == 0) throw std::runtime_error("window never painted");
        return at_;
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // window() leads from a child widget to its top-level window, so paints of other windows
        // do not count. The filter runs before the receiver, so the moment is that of the event's
        // delivery.
        if (at_ == 0 && e->type() == QEvent::Paint && o->isWidgetType() &&
            static_cast<QWidget*>(o)->window() == window_)
            at_ = NowNs();
        // False lets the event go on to its widget; true would swallow the paint.
        return false;
    }

private:
    QWidget* window_;
    std::int64_t at_ = 0;
};

std::filesystem::path TempFolder() {
    char tmpl[] = "/tmp/rqbench-app-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    return tmpl;
}

// Child: W_rq604's start, timed; writes four moments to fd.
int StartChild(int argc, char** argv, int fd) {
    // Taken before the folder is made, so making it counts in the QApplication interval.
    const std::int64_t entry = NowNs();
    const auto dir = TempFolder();
    std::int64_t app = 0, built = 0, painted = 0;
    {
        // The block destroys the filter, the window and the application, in that order, before the
        // folder is removed. None of this falls into a measured interval.
        QApplication a(argc, argv);
        QApplication::setFont(FormFont());
        app = NowNs();
        TForm1 w(nullptr, dir / "W_rq604.ini");
        built = NowNs();
        FirstPaint paint(&w);
        w.show();
        painted = paint.Wait();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    const std::int64_t m[4] = {entry, app, built, painted};
    // The 32 bytes fit well within a pipe's atomic write, so the parent gets all four moments or
    // none.
    return ::write(fd, m, sizeof m) == static_cast<ssize_t>(sizeof m) ? 0 : 1;
}

// One entry per start in each vector; total is the sum of the other four for the same start.
struct StartTimes {
    std::vector<double> exec, app, form, paint, total;  // ms
};

// Times one start from the parent's side. With the fork at 0 and moments of 12, 40, 90 and 110 ms,
// exec is 12, app 28, form 50, paint 20 and total 110.
void StartOnce(const char* self, StartTimes& t) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    rqtest::ChildOptions o;
    // The child learns the pipe's descriptor as a number in its arguments; keepFds names the same
    // one, which is otherwise close-on-exec.
    o.argv = {self, "--start-child", std::to_string(p[1])};
    o.keepFds = {p[1]};
    const std::int64_t forked = NowNs();
    rqtest::ChildProcess child(o);
    ::close(p[1]);
    std::int64_t m[4] = {};
    // Blocks until the child has written or ended. A child that dies early gives end of file, but
    // only because the parent has closed its own write end.
    const ssize_t n = ::read(p[0], m, sizeof m);
    ::close(p[0]);
    child.wait(std::chrono::seconds(60));
    if (n != static_cast<ssize_t>(sizeof m)) throw std::runtime_error("start child failed");
    auto ms = [](std::int64_t a, std::int64_t b) { return static_cast<double>(b - a) / 1e6; };
    t.exec.push_back(ms(forked, m[0]));
    t.app.push_back(ms(m[0], m[1]));
    t.form.push_back(ms(m[1], m[2]));
    t.paint.push_back(ms(m[2], m[3]));
    t.total.push_back(ms(forked, m[3]));
}

// Finds the line that starts with key: from "VmRSS:   51234 kB" stol skips the blanks, stops at
// the unit and gives 51234. Without such a line the result is -1.
long RssKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

// User plus system time of the calling thread alone, so the simulator's thread does not count.
// 1.25 s of user and 0.5 s of system time give 1750 ms.
double ThreadCpuMs() {
    rusage r{};
    ::getrusage(RUSAGE_THREAD, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

// Shows one dialog on the main window's record, waits for its paint and destroys it on return, so
// the later memory figure holds what stays behind, not open dialogs. Data is set before show() so
// that the dialog has the record when it appears.
template <class TDialog>
void ShowOnce(TForm1& w) {
    auto dialog = std::make_unique<TDialog>(&w);
    dialog->Data = w.Data;
    FirstPaint paint(dialog.get());
    dialog->show();
    paint.Wait();
    dialog->close();
    QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) try {
    // Headless; the program itself reads no environment, this benchmark does.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Comes before all measuring, so a child times its own start and never starts children itself.
    if (argc == 3 && std::strcmp(argv[1], "--start-child") == 0) return StartChild(argc, argv, std::atoi(argv[2]));
    const bool quick = QuickRun(argc, argv);

    StartTimes st;
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The starts are timed before this process has a simulator thread or a window of its own to
    // compete with them.
    for (int i = 0; i < (quick ? 1 : 15); ++i) StartOnce(self.c_str(), st);

    const auto dir = TempFolder();
    rqsim::TSimulatorOptions o;
    o.Dir = dir;
    o.Udp = true;
    rqsim::TSimulator sim(o);
    sim.Start();

    QApplication a(argc, argv);
    QApplication::setFont(FormFont());
    long rssStart = 0, rssDialogs = 0, hwm = 0;
    double cpuMs = 0, wallMs = 0;
    std::uint64_t polls = 0;
    {
        // The window lives in this block so that it and the monitor are gone before the simulator
        // stops and the folder is removed.
        TForm1 w(nullptr, dir / "W_rq604.ini");
        FirstPaint paint(&w);
        w.show();
        paint.Wait();
        // The baseline, read before the channel is opened and before any dialog exists.
        rssStart = RssKb("VmRSS:");
        // Opens the channel in the main window's own record, which the dialogs and the monitor
        // then share through Data.
        OpenLan(*w.Data, sim.UdpPort());
        ShowOnce<TFormPripojeni>(w);
        ShowOnce<TForm12>(w);
        ShowOnce<TForm4>(w);
        ShowOnce<TFormKalibraceVystupu>(w);
        ShowOnce<TForm3>(w);
        ShowOnce<TForm15>(w);
        rssDialogs = RssKb("VmRSS:");
        hwm = RssKb("VmHWM:");

        // The status register monitor open, polling, for 10 s.
        TForm15 monitor(&w);
        monitor.Data = w.Data;
        monitor.show();
        QApplication::processEvents();
        // Counters are read after the monitor is shown and pending events are handled, and polls
        // is a difference, so requests made by the earlier dialogs do not count.
        const std::uint64_t before = sim.Requests();
        const double cpu0 = ThreadCpuMs();
        const auto t0 = Clock::now();
        // The timer ends exec(), so the monitor polls from a normal event loop. The CPU share uses
        // the measured wallMs, not the nominal time.
        QTimer::singleShot(quick ? 1000 : 10000, &a, &QApplication::quit);
        QApplication::exec();
        wallMs = MsSince(t0);
        cpuMs = ThreadCpuMs() - cpu0;
        polls = sim.Requests() - before;
        monitor.close();
    }
    sim.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    const Stats total = Summarize(st.total);
    // For example, 45 ms of CPU in 10000 ms is 0.45 %.
    const double cpuPct = 100.0 * cpuMs / wallMs;
    std::printf("## The program (offscreen platform)\n\n");
    std::printf("| measure | median | min-max | n | goal |\n|---|---|---|---|---|\n");
    auto row = [](const char* what, const std::vector<double>& v, const char* goal) {
        const Stats s = Summarize(v);
        std::printf("| %s | %s ms | %s-%s ms | %zu | %s |\n", what, Fixed(s.median, 1).c_str(), Fixed(s.min, 1).c_str(),
                    Fixed(s.max, 1).c_str(), s.n, goal);
    };
    row("fork to main() (exec, loading Qt and the libraries)", st.exec, "-");
    row("QApplication and the forms' font", st.app, "-");
    row("TForm1 constructed (settings file read)", st.form, "-");
    row("show() to the first paint of the main window", st.paint, "-");
    // The median of the whole starts, which need not equal the sum of the medians above.
    row("**start: fork to first painted main window**", st.total,
        (std::string("< 300 ms: ") + Holds(total.median < 300.0)).c_str());
    // The kernel's figures are in units of 1024 bytes, hence the division by 1024 here and the
    // limit of 60 * 1024 below.
    std::printf("| resident memory, main window painted | %s MB | | 1 | - |\n", Fixed(rssStart / 1024.0, 1).c_str());
    std::printf("| **resident memory after each dialog shown once** | %s MB (peak %s MB) | | 1 | < 60 MB: %s |\n",
                Fixed(rssDialogs / 1024.0, 1).c_str(), Fixed(hwm / 1024.0, 1).c_str(), Holds(rssDialogs < 60 * 1024));
    std::printf(
        "| **status monitor CPU (GUI thread, %s s, %llu polls over LAN)** | %s %% (%s ms) | | 1 | < 1 %%: %s |\n",
        Fixed(wallMs / 1000.0, 1).c_str(), static_cast<unsigned long long>(polls), Fixed(cpuPct, 3).c_str(),
        Fixed(cpuMs, 1).c_str(), Holds(cpuPct < 1.0));
    std::printf(
        "\nMemory includes the simulator's thread in the same process (small). The monitor's CPU is the "
        "GUI thread's own time (the program has one thread); the driver's calls run on it.\n\n");
    return 0;
} catch (const std::exception& e) {
    // Also serves the child: if its start throws, nothing reaches the pipe and the parent reports
    // the failed start.
    std::fprintf(stderr, "bench_app: %s\n", e.what());
    return 1;
}
