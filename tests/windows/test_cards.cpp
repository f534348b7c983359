// The card drivers on Windows: the KX-3380 library through the module link
// to a card served on its named pipe by a peer in this test, one frame per
// message. (On Linux the cards are Unix sockets: tests/drivers/test_cards.cpp.)
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <atomic>
#include <thread>

#include "Dekl.h"
#include "Dxxx380.h"
#include "Platform.h"
#include "RqProto.h"

namespace {

constexpr std::uint8_t kIdentify = 200;

// The card KX-3380 on \\.\pipe\rq604-KX-3380 for one connection: answers
// each request as a module would, or leaves it unanswered.
class CardPeer {
public:
    explicit CardPeer(bool answers)
        : answers_(answers),
          pipe_(::CreateNamedPipeW(L"\\\\.\\pipe\\rq604-KX-3380", PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr)) {
        if (pipe_ != INVALID_HANDLE_VALUE) thread_ = std::thread([this] { Serve(); });
    }
    ~CardPeer() {
        if (thread_.joinable()) thread_.join();
        if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
    }
    CardPeer(const CardPeer&) = delete;
    CardPeer& operator=(const CardPeer&) = delete;
    bool Listening() const { return pipe_ != INVALID_HANDLE_VALUE; }
    int Requests() const { return requests_; }

private:
    // Until the driver closes its end.
    void Serve() {
        if (!::ConnectNamedPipe(pipe_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
        std::array<std::uint8_t, 512> buf{};
        DWORD n = 0;
        while (::ReadFile(pipe_, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
            const auto request = rqproto::DecodeTarnetRequest(std::span<const std::uint8_t>(buf.data(), n));
            if (!request) continue;
            ++requests_;
            if (!answers_) continue;
            rqproto::TTarnetAnswer answer;
            answer.Address = request->Address;
            answer.Command = request->Command;
            answer.Data = {static_cast<std::uint8_t>(request->SubCode + 1), 'R', 'Q', '-', '6'};
            const auto frame = rqproto::EncodeTarnetAnswer(answer);
            DWORD written = 0;
            ::WriteFile(pipe_, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr);
        }
        ::DisconnectNamedPipe(pipe_);
    }

    bool answers_;
    HANDLE pipe_;
    std::thread thread_;
    std::atomic<int> requests_ = 0;
};

struct TReply {
    std::uint8_t Result = 0xEE;
    std::array<std::uint8_t, 5> D{};
};

// Opens the KX-3380 channel, identifies module 1 (part 0) and closes again.
TReply IdentifyOverCard() {
    SetDriverDirectory(rqplatform::ExecutableDirectory());
    TReply reply;
    std::int32_t handle = 0;
    TDriverConfig config{};
    const int opened = LinkOpen(itPciKx3380, handle, config);
    EXPECT_EQ(opened, 0) << LinkText(itPciKx3380, opened);
    if (opened != 0) return reply;
    EXPECT_EQ(LinkSetConfig(itPciKx3380, handle, 9600, 300, 2, 0), 0);
    TWordBuf answer{};
    auto& d = reply.D;
    ModuleTransaction(itPciKx3380, handle, 1, kIdentify, 0, d[0], d[1], d[2], d[3], d[4], reply.Result, answer);
    EXPECT_EQ(LinkClose(itPciKx3380, handle), 0);
    return reply;
}

TEST(WindowsCards, RequestAndAnswerCrossTheNamedPipe) {
    CardPeer card(true);
    ASSERT_TRUE(card.Listening());
    const TReply reply = IdentifyOverCard();
    EXPECT_EQ(reply.Result, 0);
    EXPECT_EQ(reply.D, (std::array<std::uint8_t, 5>{1, 'R', 'Q', '-', '6'}));
    EXPECT_EQ(card.Requests(), 1);
}

TEST(WindowsCards, AnUnansweredRequestTimesOut) {
    CardPeer card(false);
    ASSERT_TRUE(card.Listening());
    const TReply reply = IdentifyOverCard();
    EXPECT_EQ(reply.Result, errTimeout);
    EXPECT_EQ(card.Requests(), 1);
}

TEST(WindowsCards, WithoutAPipeTheCardIsNotFound) {
    SetDriverDirectory(rqplatform::ExecutableDirectory());
    std::int32_t handle = 0;
    TDriverConfig config{};
    const int opened = LinkOpen(itPciKx3380, handle, config);
    EXPECT_EQ(opened, errCardNotFound);
    EXPECT_EQ(LinkText(itPciKx3380, opened), "Karta nenalezena: KX-3380");
    LinkReleaseLibrary();
}

}  // namespace
