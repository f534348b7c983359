// Our Modbus RTU framing against independent implementations:
// (a) DMSER380 against a pymodbus RTU server that serves function 69
//     (pymodbus_f69_server.py) across a socat pty pair, COM port 30;
// (b) rqproto's RTU frames against a libmodbus server in a thread on a pty
//     (standard functions; libmodbus cannot frame function 69).
#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "ChildProcess.h"
#include "DriverLib.h"
#include "RqProto.h"
#include "TempDir.h"

using namespace rqproto;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

namespace {

bool WaitForPath(const fs::path& p, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        // exists follows symbolic links, so a link counts once the pty it points to is there. With
        // the error code, a failed look-up means "not yet" and does not throw.
        if (fs::exists(p, ec)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A program of the pymodbus peer: its output to /dev/null, two seconds from
// SIGTERM to SIGKILL at its end.
rqtest::ChildOptions PeerProgram(std::vector<std::string> argv) {
    rqtest::ChildOptions o;
    o.argv = std::move(argv);
    o.out = rqtest::Output::Null;
    o.err = rqtest::Output::Null;
    o.stopGrace = std::chrono::seconds(2);
    return o;
}

class PymodbusPeer : public ::testing::Test {
protected:
    static constexpr unsigned kCom = 30;

    void SetUp() override {
        // One end of the pair appears under this name beside the test program, the other in the
        // temporary directory. The driver is later given nothing but the number 30.
        link_ = ExeDirectory() / ("COM" + std::to_string(kCom));
        // A link left by an aborted run would satisfy the wait below before socat has made the new
        // one. A missing file is no error here.
        fs::remove(link_);
        const fs::path peerSide = dir_ / "peer";
        // Raw mode without echo, because the frames are binary: a terminal in its usual mode would
        // send bytes back and translate some, such as 0x0D to 0x0A.
        socat_.emplace(PeerProgram(
            {RQ_SOCAT, "pty,raw,echo=0,link=" + link_.string(), "pty,raw,echo=0,link=" + peerSide.string()}));
        ASSERT_TRUE(socat_->started());
        // Both ends must exist before the server and the driver open them.
        ASSERT_TRUE(WaitForPath(link_, std::chrono::seconds(5)) && WaitForPath(peerSide, std::chrono::seconds(5)));
        const fs::path script = fs::path(RQ_DRIVER_TEST_DIR) / "pymodbus_f69_server.py";
        server_.emplace(PeerProgram({RQ_PYTHON3, script.string(), peerSide.string(), "19200"}));
        ASSERT_TRUE(server_->started());

        ASSERT_EQ(lib_.InitParam(&handle_, kCom), errOk) << lib_.Text(errPortOpen);
        // The speed is the same 19200 that the server was started with.
        ASSERT_EQ(lib_.SetConfigMb(handle_, 19200, 300, 2, 1), errOk);
        // The server needs a moment to start; the first answered request tells.
        bool up = false;
        // Up to 40 requests are tried, and the loop gives up early if the server process has
        // ended.
        for (int i = 0; i < 40 && !up && server_->running(); ++i) up = Send(200, 0).rc == errOk;
        ASSERT_TRUE(up) << "pymodbus server did not answer";
    }

    // gtest calls this even when an assertion in SetUp failed, so each step first checks whether
    // its object came into being. The channel is closed first, then the server ends, and socat
    // goes last because it carries the line between them.
    void TearDown() override {
        if (handle_) lib_.Done(&handle_);
        if (server_) server_->stop();
        if (socat_) socat_->stop();
        std::error_code ec;
        if (!link_.empty()) fs::remove(link_, ec);
    }

    struct Result {
        std::int32_t rc;
        std::uint32_t status, length;
        std::array<std::uint32_t, 12> words;
    };
    // Builds the twelve words of a function 69 request to slave 1: slave, function, 0, the count
    // 8, then the eight bytes of the inner request. d1 and d3 are each sent twice, so Send(103, 0,
    // 62, 7) ends in 0, 62, 62, 7, 7. The words hold no CRC.
    Result Send(std::uint8_t command, std::uint8_t sub, std::uint8_t d1 = 0, std::uint8_t d3 = 0) {
        std::uint32_t req[1024] = {1, 69, 0, 8, 1, command, sub, 0, d1, d1, d3, d3};
        std::uint32_t ans[1024] = {};
        Result r{};
        r.rc = lib_.SendMb(handle_, req, 12, ans, &r.length, &r.status);
        // Copies twelve words whatever the length; ans starts as zeros, so r.length tells how many
        // of them belong to the answer.
        std::copy(ans, ans + 12, r.words.begin());
        return r;
    }

    DriverLib lib_{"DMSER380"};
    std::int32_t handle_ = 0;
    rqtest::TempDir dir_{"rq-drivers-pymodbus"};
    fs::path link_;
    // Declared after the directory, so the processes are destroyed before the directory that holds
    // the server's end of the line.
    std::optional<rqtest::ChildProcess> socat_, server_;
};

}  // namespace

TEST_F(PymodbusPeer, ServesOurFunction69RequestsAndWeDecodeItsAnswers) {
    std::string ident;
    for (std::uint8_t part = 0; part < 3; ++part) {
        const auto r = Send(200, part);
        ASSERT_EQ(r.rc, errOk);
        ASSERT_EQ(r.status, 0u);
        // Twelve words are the answer without its two CRC bytes.
        EXPECT_EQ(r.length, 12u);
        EXPECT_EQ(
            (std::array<std::uint32_t, 6>{r.words[0], r.words[1], r.words[2], r.words[3], r.words[4], r.words[5]}),
            (std::array<std::uint32_t, 6>{1, 69, 0, 8, 1, 200}));
        // The last four words of each answer carry text, so three parts give the twelve
        // characters: "RQ-6", "04  " and "1.00".
        for (int i = 8; i < 12; ++i) ident += static_cast<char>(r.words[i]);
    }
    EXPECT_EQ(ident, "RQ-604  1.00");

    // A configuration write and its read-back.
    auto r = Send(103, 0, 62, 7);
    ASSERT_EQ(r.rc, errOk);
    EXPECT_EQ(r.status, 0u);
    r = Send(102, 0, 62);
    ASSERT_EQ(r.rc, errOk);
    // Words 7 to 11 are the five data bytes, so word 10 is the first copy of the value. The read
    // request carried 0 there, so the 7 comes from the server's memory and is no echo.
    EXPECT_EQ(r.words[10], 7u);

    r = Send(55, 0);
    EXPECT_EQ(r.rc, errOk);
    // The exchange itself worked, so the result is errOk and the server's code arrives in the
    // status.
    EXPECT_EQ(r.status, 20u);
}

TEST_F(PymodbusPeer, ItsExceptionAnswersBecomeStatusCodesWithTexts) {
    struct Case {
        std::uint8_t command;
        std::uint32_t status;
        const char* text;
    };
    // The status is 30 plus the Modbus exception code: illegal data address, code 2, gives 32, and
    // device failure, code 4, gives 34.
    const Case cases[] = {
        {90, 32, "Modbus: nepovolená adresa dat"},
        {91, 34, "Modbus: porucha zařízení"},
    };
    for (const auto& c : cases) {
        const auto r = Send(c.command, 0);
        EXPECT_EQ(r.rc, errOk) << int(c.command);
        EXPECT_EQ(r.status, c.status) << int(c.command);
        // An exception answer is slave, function and code, again without the CRC.
        EXPECT_EQ(r.length, 3u);
        // An exception sets the top bit of the function: 69 is 0x45 and becomes 0xC5.
        EXPECT_EQ(r.words[1], 69u | 0x80u);
        EXPECT_EQ(lib_.Text(static_cast<std::int32_t>(r.status)), c.text);
    }
    // And the line is still in step afterwards.
    EXPECT_EQ(Send(200, 0).rc, errOk);
}

// ---- libmodbus ------------------------------------------------------------------

namespace {

// A libmodbus RTU server for slave 1 with ten holding registers on a pty slave.
class LibmodbusServer {
public:
    explicit LibmodbusServer(const std::string& device) {
        ctx_ = modbus_new_rtu(device.c_str(), 115200, 'N', 8, 1);
        // The arguments count coils, discrete inputs, holding registers and input registers, so
        // registers 0 to 9 exist and nothing else.
        map_ = modbus_mapping_new(0, 0, 10, 0);
        // An early return leaves ok_ false and the thread unstarted; the destructor copes with
        // either pointer being null.
        if (!ctx_ || !map_) return;
        map_->tab_registers[0] = 0x1234;
        map_->tab_registers[1] = 0xABCD;
        modbus_set_slave(ctx_, 1);
        // 50000 microseconds: modbus_receive gives up after 50 ms without a request, so the loop
        // can see stop_. Without the limit the destructor would wait forever.
        modbus_set_indication_timeout(ctx_, 0, 50000);
        if (modbus_connect(ctx_) != 0) return;
        ok_ = true;
        thread_ = std::thread([this] {
            std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
            while (!stop_) {
                const int n = modbus_receive(ctx_, query);
                // Errors and time-outs give -1 and requests for other slaves 0, and neither gets a
                // reply. modbus_reply answers from the map and itself builds the exception for a
                // register outside it.
                if (n > 0) modbus_reply(ctx_, query, n, map_);
            }
        });
    }
    ~LibmodbusServer() {
        stop_ = true;
        // The thread uses ctx_ and map_, so it must have ended before they are freed.
        if (thread_.joinable()) thread_.join();
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
        if (map_) modbus_mapping_free(map_);
    }
    bool Ok() const { return ok_; }

private:
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* map_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends an RTU frame built by rqproto on fd and gives back the first answer
// frame that rqproto's receiver finds, within two seconds.
std::optional<Bytes> Transact(int fd, const Bytes& adu) {
    const auto frame = EncodeRtu(adu);
    // A partly written frame counts as a failure, since the server could not make sense of it.
    if (!frame || write(fd, frame->Bytes.data(), frame->Size) != static_cast<ssize_t>(frame->Size)) return std::nullopt;
    TFrameReceiver rx(RtuAnswerLength);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waits at most 50 ms at a time, so the two-second limit is checked even when nothing
        // arrives.
        if (poll(&p, 1, 50) <= 0) continue;
        std::uint8_t buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) continue;
        rx.Push({buf, static_cast<std::size_t>(n)});
        // The answer may come in several reads; Next yields nothing until a whole frame is in. The
        // frame is copied because rx ends with this call.
        if (auto f = rx.Next()) return Bytes(f->begin(), f->end());
    }
    return std::nullopt;
}

}  // namespace

TEST(LibmodbusPeer, AcceptsOurRtuFramesAndWeDecodeItsAnswers) {
    int master = -1, slave = -1;
    char name[256] = {};
    // The server opens the slave end by name. The descriptor kept here holds that end open
    // throughout; on Linux, reading a master whose slave end is fully closed fails with EIO.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(master, &t);
    // Without raw mode the terminal layer would echo the binary frames and change some of their
    // bytes.
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    {
        // The inner block ends the server, and with it its thread, before the two descriptors are
        // closed.
        LibmodbusServer server(name);
        ASSERT_TRUE(server.Ok());

        // Read holding registers 0 and 1.
        auto a = Transact(master, {1, 3, 0, 0, 0, 2});
        ASSERT_TRUE(a);
        EXPECT_TRUE(CrcOk(*a));
        // Slave, function and a byte count of 4, then 0x1234 and 0xABCD with the high byte first.
        // The last two bytes are the CRC, checked separately above.
        EXPECT_EQ(Bytes(a->begin(), a->end() - 2), (Bytes{1, 3, 4, 0x12, 0x34, 0xAB, 0xCD}));

        // Write register 5, read it back.
        a = Transact(master, {1, 6, 0, 5, 0xBE, 0xEF});
        ASSERT_TRUE(a);
        // The standard answer to writing one register repeats the request, so reading it back
        // below is what proves the write.
        EXPECT_EQ(Bytes(a->begin(), a->end() - 2), (Bytes{1, 6, 0, 5, 0xBE, 0xEF}));
        a = Transact(master, {1, 3, 0, 5, 0, 1});
        ASSERT_TRUE(a);
        EXPECT_EQ(Bytes(a->begin(), a->end() - 2), (Bytes{1, 3, 2, 0xBE, 0xEF}));

        // Beyond the ten registers: an exception answer that rqproto decodes.
        a = Transact(master, {1, 3, 0, 20, 0, 1});
        ASSERT_TRUE(a);
        const auto d = DecodeMbAnswer(*a);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->IsException());
        // Function 3 with the top bit set, so the decoder takes exceptions to functions other than
        // 69 too.
        EXPECT_EQ(d->Function, 0x83);
        EXPECT_EQ(d->ExceptionCode, mbxIllegalDataAddress);
    }
    close(slave);
    close(master);
}
