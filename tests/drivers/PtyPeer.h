// A pty pair whose slave is linked as COM<n> in the bin folder, with a thread
// that plays the module on the master side: it collects request frames with
// the given length rule and hands each to a handler that writes the answer.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Dekl.h"
#include "RqProto.h"

class PtyPeer {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Handler = std::function<void(std::span<const std::uint8_t> request, PtyPeer&)>;

    PtyPeer(unsigned comPort, rqproto::TLengthRule rule, Handler handler)
        : link_(ExeDirectory() / ("COM" + std::to_string(comPort))), rx_(rule), handler_(std::move(handler)) {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        std::error_code ec;
        std::filesystem::remove(link_, ec);
        std::filesystem::create_symlink(name, link_, ec);
        ok_ = !ec;
        thread_ = std::thread([this] { Run(); });
    }
    ~PtyPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::error_code ec;
        std::filesystem::remove(link_, ec);
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool Ok() const { return ok_; }
    int Master() const { return master_; }
    void Write(std::span<const std::uint8_t> b) {
        (void)!write(master_, b.data(), b.size());
        lastWrite_ = std::chrono::steady_clock::now();
    }
    int Requests() const { return requests_; }
    // Gaps between the end of the peer's last write and the arrival of the
    // first byte of the next request.
    std::vector<std::chrono::microseconds> Gaps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return gaps_;
    }

private:
    void Run() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
            std::uint8_t buf[512];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            if (rx_.Buffered() == 0 && lastWrite_.load() != std::chrono::steady_clock::time_point{}) {
                std::lock_guard<std::mutex> lock(mutex_);
                gaps_.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                      lastWrite_.load()));
            }
            rx_.Push({buf, static_cast<std::size_t>(n)});
            while (auto f = rx_.Next()) {
                ++requests_;
                const Bytes copy(f->begin(), f->end());
                handler_(copy, *this);
            }
        }
    }

    std::filesystem::path link_;
    rqproto::TFrameReceiver rx_;
    Handler handler_;
    int master_ = -1;
    int slave_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<std::chrono::steady_clock::time_point> lastWrite_{};
    std::mutex mutex_;
    std::vector<std::chrono::microseconds> gaps_;
    std::thread thread_;
};
