// A driver library loaded from the bin folder with its seven entry points.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "Dekl.h"
#include "DriverAbi.h"

class DriverLib : public TDriverEntries {
public:
    explicit DriverLib(const std::string& prefix) : prefix_(prefix) {
        const auto path = ExeDirectory() / (prefix + ".DLL");
        lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib_) {
            ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
            return;
        }
        Version = Sym<TDrvVersion>("Version");
        InitParam = Sym<TDrvInitParam>("Init");
        InitPlain = Sym<TDrvInitPlain>("Init");
        InitConfig = Sym<TDrvInitConfig>("Init");
        SetConfigT2 = Sym<TDrvSetConfigT2>("SetConfig");
        SetConfigMb = Sym<TDrvSetConfigMb>("SetConfig");
        GetConfigT2 = Sym<TDrvGetConfigT2>("GetConfig");
        GetConfigMb = Sym<TDrvGetConfigMb>("GetConfig");
        SendT2 = Sym<TDrvSendT2>("Send");
        SendMb = Sym<TDrvSendMb>("Send");
        Done = Sym<TDrvDone>("Done");
        Error = Sym<TDrvError>("Error");
    }
    ~DriverLib() {
        if (lib_) dlclose(lib_);
    }
    DriverLib(const DriverLib&) = delete;
    DriverLib& operator=(const DriverLib&) = delete;

    bool Loaded() const { return lib_ && Error && Done; }

    // The text of a code as the program shows it.
    std::string Text(std::int32_t code) const {
        TWordBuf buf;
        buf.fill(0xFFFFFFFF);
        if (Error(code, buf.data()) != 0) return "<Error failed>";
        std::string s;
        WordBufToStr(buf, s);
        return s;
    }

private:
    template <typename T>
    T Sym(const char* entry) {
        const std::string name = prefix_ + "_" + entry;
        void* p = dlsym(lib_, name.c_str());
        if (!p) ADD_FAILURE() << "missing entry " << name;
        return reinterpret_cast<T>(p);
    }

    std::string prefix_;
    void* lib_ = nullptr;
};

// One Tarnet-2 Send with the eight request words; the answer as the program
// reads it, and how long the call took.
struct T2Result {
    std::int32_t rc = -1;
    std::uint32_t first = 0, status = 0;
    std::array<std::uint32_t, 4> data{};
    std::chrono::milliseconds took{};
};

inline T2Result SendT2(const DriverLib& lib, std::int32_t handle, std::array<std::uint32_t, 8> request) {
    std::uint32_t req[1024] = {};
    std::copy(request.begin(), request.end(), req);
    std::uint32_t ans[1024] = {};
    T2Result r;
    const auto t0 = std::chrono::steady_clock::now();
    r.rc = lib.SendT2(handle, req, ans, &r.first, &r.status);
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::copy(ans, ans + 4, r.data.begin());
    return r;
}

// Result codes the tests expect (the drivers' table, docs/protocol.md).
enum : std::int32_t {
    kOk = 0,
    kTimeout = 1,
    kChecksum = 2,
    kBadAnswer = 3,
    kPortOpen = 4,
    kHandle = 5,
    kParam = 6,
    kIpAddress = 7,
    kCardNotFound = 8,
};
