// The four card libraries (DKX380, DKX3380, DVX3380, DKX3384E) through their
// exported entry points against a SOCK_SEQPACKET server in the bin folder,
// and the export list of all seven libraries.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DriverLib.h"
#include "RqProto.h"
#include "TempDir.h"

using namespace rqproto;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Plays a card: accepts connections on <bin>/<name> (or another folder's) and hands each request
// to the handler, which answers through Reply.
class CardServer {
public:
    using Handler = std::function<void(const TTarnetRequest&, CardServer&)>;

    // Without a folder the socket goes into the bin folder, the first place a driver looks.
    CardServer(const std::string& name, Handler h) : CardServer(ExeDirectory(), name, std::move(h)) {}
    // The socket is bound and listening before the constructor returns, so a test may call a
    // driver's Init straight after checking Ok(); a connection made before the thread first polls
    // waits in the listen queue.
    CardServer(const std::filesystem::path& folder, const std::string& name, Handler h)
        : path_(folder / name), handler_(std::move(h)) {
        // bind fails on a path that already exists, so a socket file left by an earlier run has to
        // go first.
        std::filesystem::remove(path_);
        // SOCK_SEQPACKET keeps packet boundaries: one send on either side is one recv on the
        // other, which is why Run needs no length rule or reassembly.
        listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        ok_ = bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listen_, 4) == 0;
        // Started last, because Run reads listen_ without a lock.
        thread_ = std::thread([this] { Run(); });
    }
    // The order matters: conn_ is a plain int used by the thread, so it is touched here only after
    // the join. Run sees stop_ after at most one 10 ms poll, or once a running handler has
    // returned.
    ~CardServer() {
        stop_ = true;
        thread_.join();
        if (conn_ >= 0) close(conn_);
        close(listen_);
        std::filesystem::remove(path_);
    }

    bool Ok() const { return ok_; }
    // Meant to be called from the handler, on the server thread that owns conn_. MSG_NOSIGNAL
    // turns a send to a closed peer into an error, which is dropped, where SIGPIPE would end the
    // whole test program.
    void Reply(std::span<const std::uint8_t> b) { (void)!send(conn_, b.data(), b.size(), MSG_NOSIGNAL); }
    // The -1 tells Run that no client is left, so its next poll waits on the listening socket
    // alone.
    void Hangup() {
        close(conn_);
        conn_ = -1;
    }

private:
    void Run() {
        while (!stop_) {
            pollfd p[2] = {{listen_, POLLIN, 0}, {conn_, POLLIN, 0}};
            if (poll(p, conn_ >= 0 ? 2 : 1, 10) <= 0) continue;
            if (p[0].revents & POLLIN) {
                // One client at a time: a new connection replaces the previous one.
                if (conn_ >= 0) close(conn_);
                conn_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                // p[1] still describes the descriptor polled before the accept, so its events must
                // not be applied to the new conn_.
                continue;
            }
            if (conn_ >= 0 && (p[1].revents & POLLIN)) {
                std::uint8_t buf[512];
                const ssize_t n = recv(conn_, buf, sizeof buf, 0);
                // Zero means the driver closed its end; the server then waits for the next
                // connection, which lets a test call Init again after Done.
                if (n <= 0) {
                    close(conn_);
                    conn_ = -1;
                    continue;
                }
                // A packet that does not decode as a request is dropped without an answer.
                if (auto r = DecodeTarnetRequest({buf, static_cast<std::size_t>(n)})) handler_(*r, *this);
            }
        }
    }

    std::filesystem::path path_;
    Handler handler_;
    int listen_ = -1;
    int conn_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One card library and how its Init is called.
struct Card {
    const char* prefix;
    const char* socket;
    const char* name;  // as the "card not found" text names it
    std::function<std::int32_t(DriverLib&, std::int32_t*)> init;
};

// Packs the words for the given EUART controller, leaving the other connection values at their
// defaults.
TDriverConfig EuartConfig(std::uint32_t controller) { return PackDriverConfig(itPciKx3384E, {.Euart = controller}); }

// The numbers in socket and name must match what init passes: 0x2A8 gives KX-380-2A8.sock, and
// EUART 2 gives KX-3384E-2.sock.
const std::vector<Card>& Cards() {
    static const std::vector<Card> cards = {
        {"DKX380", "KX-380-2A8.sock", "KX-380 na adrese 0x2A8",
         [](DriverLib& l, std::int32_t* h) { return l.InitParam(h, 0x2A8); }},
        {"DKX3380", "KX-3380.sock", "KX-3380", [](DriverLib& l, std::int32_t* h) { return l.InitPlain(h); }},
        {"DVX3380", "VX-3380.sock", "VX-3380", [](DriverLib& l, std::int32_t* h) { return l.InitPlain(h); }},
        {"DKX3384E", "KX-3384E-2.sock", "KX-3384E, EUART 2",
         [](DriverLib& l, std::int32_t* h) {
             const auto c = EuartConfig(2);
             return l.InitConfig(h, &c);
         }},
    };
    return cards;
}

// The six words after the command are fixed and all different, so an answer built from them shows
// by its values which word landed where.
TTarnetResult Send(DriverLib& lib, std::int32_t h, std::uint8_t address, std::uint8_t command) {
    return SendT2(lib, h, {address, command, 1, 2, 3, 4, 5, 6});
}

}  // namespace

TEST(Cards, WithoutTheSocketInitNamesTheCard) {
    for (const auto& c : Cards()) {
        DriverLib lib(c.prefix);
        ASSERT_TRUE(lib.Loaded());
        std::filesystem::remove(ExeDirectory() / c.socket);
        // Starts non-zero so that the check for 0 below proves that a failed Init clears the
        // handle.
        std::int32_t h = 3;
        EXPECT_EQ(c.init(lib, &h), errCardNotFound) << c.prefix;
        EXPECT_EQ(h, 0) << c.prefix;
        EXPECT_EQ(lib.Text(errCardNotFound), std::string("Karta nenalezena: ") + c.name) << c.prefix;
    }
}

// The bin folder is a portable folder: a card's socket is looked for beside
// the executable, then in $XDG_RUNTIME_DIR/rq604 (where rq604-sim --dir puts
// it), as the COM links are.
TEST(Cards, SocketBesideTheExecutableThenInTheUsersFolder) {
    rqtest::TempDir runtime("rq604-cards-runtime");
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, since the setenv below may invalidate the pointer that getenv returned.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    std::filesystem::create_directories(runtime.path() / "rq604");
    for (const auto& c : Cards()) {
        SCOPED_TRACE(c.prefix);
        DriverLib lib(c.prefix);
        ASSERT_TRUE(lib.Loaded());
        std::filesystem::remove(ExeDirectory() / c.socket);
        // Declared before the servers, whose handlers hold references to these counters until
        // their threads are joined.
        int userAnswers = 0, binAnswers = 0;
        auto answer = [](int& count) {
            return [&count](const TTarnetRequest& r, CardServer& s) {
                ++count;
                s.Reply(EncodeTarnetAnswer({r.Address, r.Command, stOk, {1, 2, 3, 4, 5}}));
            };
        };
        CardServer user(runtime.path() / "rq604", c.socket, answer(userAnswers));
        ASSERT_TRUE(user.Ok());
        std::int32_t h = 0;
        ASSERT_EQ(c.init(lib, &h), errOk);
        ASSERT_EQ(lib.SetConfigT2(h, 9600, 1000, 2), errOk);
        EXPECT_EQ(Send(lib, h, 1, 1).rc, errOk);
        EXPECT_EQ(lib.Done(&h), errOk);
        {
            // The user folder's server is still listening here, so both sockets exist and the
            // order of the search decides. Were the user's folder searched first, the counts would
            // end as 2 and 0, not 1 and 1.
            CardServer bin(c.socket, answer(binAnswers));
            ASSERT_TRUE(bin.Ok());
            ASSERT_EQ(c.init(lib, &h), errOk);
            ASSERT_EQ(lib.SetConfigT2(h, 9600, 1000, 2), errOk);
            EXPECT_EQ(Send(lib, h, 1, 1).rc, errOk);
            EXPECT_EQ(lib.Done(&h), errOk);
        }
        EXPECT_EQ(userAnswers, 1);
        EXPECT_EQ(binAnswers, 1);
    }
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(Cards, AnswersAreMatchedAndTimeOutsBounded) {
    for (const auto& c : Cards()) {
        DriverLib lib(c.prefix);
        ASSERT_TRUE(lib.Loaded());
        CardServer server(c.socket, [](const TTarnetRequest& r, CardServer& s) {
            if (r.Command == 100) return;  // never answered
            // Two packets the driver has to skip come before the real answer: a three-byte
            // fragment, then a well-formed answer from the next address (10 when 9 was asked).
            s.Reply(Bytes{0xA6, 1, 2});
            s.Reply(EncodeTarnetAnswer({static_cast<std::uint8_t>(r.Address + 1), r.Command, stOk, {}}));
            s.Reply(EncodeTarnetAnswer({r.Address,
                                        r.Command,
                                        r.Command == 103 ? stBadAddress : stOk,
                                        {r.Data[4], r.Data[3], r.Data[2], r.Data[1], r.Data[0]}}));
        });
        ASSERT_TRUE(server.Ok());
        std::int32_t h = 0;
        ASSERT_EQ(c.init(lib, &h), errOk) << c.prefix;
        ASSERT_EQ(lib.SetConfigT2(h, 9600, 300, 2), errOk);

        auto r = Send(lib, h, 9, 1);
        EXPECT_EQ(r.rc, errOk) << c.prefix;
        EXPECT_EQ(r.first, 6u) << c.prefix;
        // Send's words 3 to 7 hold 2, 3, 4, 5, 6 and arrive as Data[0] to Data[4]. The server
        // returns them reversed, so first is 6 and the rest 5, 4, 3, 2.
        EXPECT_EQ(r.data, (std::array<std::uint32_t, 4>{5, 4, 3, 2})) << c.prefix;
        r = Send(lib, h, 9, 103);
        // An error status from the module is still a completed exchange: rc stays errOk and the
        // status is reported separately.
        EXPECT_EQ(r.rc, errOk) << c.prefix;
        EXPECT_EQ(r.status, stBadAddress) << c.prefix;

        r = Send(lib, h, 9, 100);
        EXPECT_EQ(r.rc, errTimeout) << c.prefix;
        EXPECT_GE(r.took, std::chrono::milliseconds(300)) << c.prefix;
        // The upper bound leaves two seconds beyond the 300 ms time-out for a busy machine.
        EXPECT_LT(r.took, std::chrono::milliseconds(2300)) << c.prefix;
        EXPECT_EQ(lib.Done(&h), errOk);
    }
}

TEST(Cards, LostConnectionIsAnErrorNotAHang) {
    DriverLib lib("DKX3380");
    ASSERT_TRUE(lib.Loaded());
    CardServer server("KX-3380.sock", [](const TTarnetRequest&, CardServer& s) { s.Hangup(); });
    ASSERT_TRUE(server.Ok());
    std::int32_t h = 0;
    ASSERT_EQ(lib.InitPlain(&h), errOk);
    ASSERT_EQ(lib.SetConfigT2(h, 9600, 5000, 2), errOk);
    const auto r = Send(lib, h, 1, 100);
    EXPECT_EQ(r.rc, 11);
    // Less than the 5000 ms time-out set above, so the error must come from the closed connection
    // and not from waiting it out.
    EXPECT_LT(r.took, std::chrono::milliseconds(4000));
    EXPECT_EQ(lib.Text(11), "Chyba komunikace s rozhraním");
    EXPECT_EQ(lib.Done(&h), errOk);
}

TEST(Cards, InvalidInitParameters) {
    DriverLib kx380("DKX380");
    std::int32_t h = 0;
    EXPECT_EQ(kx380.InitParam(&h, 0), errParam);
    // One above the largest 16-bit value.
    EXPECT_EQ(kx380.InitParam(&h, 0x10000), errParam);
    DriverLib kx3384("DKX3384E");
    const auto c = EuartConfig(4);
    EXPECT_EQ(kx3384.InitConfig(&h, &c), errParam);
    EXPECT_EQ(kx3384.InitConfig(&h, nullptr), errParam);
    EXPECT_EQ(h, 0);
}

TEST(DriverExports, EachLibraryExportsExactlyItsSevenEntryPoints) {
    for (std::uint8_t type = 0; type <= DriverLastType; ++type) {
        const char* prefix = InterfaceTypes[type].Driver;
        const auto path = ExeDirectory() / DriverFileName(type);
        rqtest::ChildOptions nm;
        // Lists the dynamic symbols the library itself defines; those it imports are left out.
        nm.argv = {"/usr/bin/nm", "-D", "--defined-only", path.string()};
        nm.in = rqtest::Stdin::Null;
        nm.out = rqtest::Output::Memory;
        nm.err = rqtest::Output::Null;
        const rqtest::ChildResult listed = rqtest::Run(nm, std::chrono::seconds(30));
        ASSERT_EQ(listed.code, 0) << prefix;
        std::set<std::string> names;
        std::istringstream lines(listed.out);
        for (std::string s; std::getline(lines, s);) {
            while (!s.empty() && s.back() == '\r') s.pop_back();
            // The name follows the last space: a line ending in "T DKX380_Init" gives
            // "DKX380_Init". With no space, rfind returns npos, npos + 1 wraps to 0 and the whole
            // line is kept.
            if (!s.empty()) names.insert(s.substr(s.rfind(' ') + 1));
        }
        std::set<std::string> expected;
        for (const char* e : {"Version", "Init", "SetConfig", "GetConfig", "Send", "Done", "Error"})
            expected.insert(std::string(prefix) + "_" + e);
        // Comparing whole sets makes an extra exported symbol fail the test just as a missing one
        // does.
        EXPECT_EQ(names, expected) << prefix;
        DriverLib lib(prefix);  // resolves all seven
        EXPECT_TRUE(lib.Loaded()) << prefix;
        EXPECT_EQ(lib.Version(), 100u) << prefix;
    }
}
