// A driver library loaded from the bin folder with its seven entry points.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "CodePage.h"
#include "Dekl.h"
#include "DriverAbi.h"

class DriverLib : public TDriverEntries {
public:
    // The library of the interface type whose entry prefix this is, with the
    // entry variants of that type, bound as the module link binds them.
    explicit DriverLib(const std::string& prefix) {
        const auto type = std::find_if(InterfaceTypes.begin(), InterfaceTypes.end(),
                                       [&](const TInterfaceType& t) { return prefix == t.Driver; }) -
                          InterfaceTypes.begin();
        if (type >= static_cast<std::ptrdiff_t>(InterfaceTypes.size())) {
            ADD_FAILURE() << "no interface type has the prefix " << prefix;
            return;
        }
        const auto path = ExeDirectory() / (prefix + ".DLL");
        lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib_) {
            ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
            return;
        }
        const auto lookup = [this](const std::string& name) {
            void* p = dlsym(lib_, name.c_str());
            if (!p) ADD_FAILURE() << "missing entry " << name;
            return p;
        };
        BindDriverEntries(prefix, static_cast<std::uint8_t>(type), lookup, *this);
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
    void* lib_ = nullptr;
};

// One Tarnet-2 Send with the eight request words; the answer as the program
// reads it, and how long the call took.
struct TTarnetResult {
    std::int32_t rc = -1;
    std::uint32_t first = 0, status = 0;
    std::array<std::uint32_t, 4> data{};
    std::chrono::milliseconds took{};
};

inline TTarnetResult SendT2(const DriverLib& lib, std::int32_t handle, std::array<std::uint32_t, 8> request) {
    std::uint32_t req[1024] = {};
    std::copy(request.begin(), request.end(), req);
    std::uint32_t ans[1024] = {};
    TTarnetResult r;
    const auto t0 = std::chrono::steady_clock::now();
    r.rc = lib.SendT2(handle, req, ans, &r.first, &r.status);
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::copy(ans, ans + 4, r.data.begin());
    return r;
}

// The result codes the tests expect are those of the driver interface
// (errTimeout ...); their numbers are what every library and the module link
// agree on, so they are fixed here as well.
static_assert(errOk == 0 && errTimeout == 1 && errChecksum == 2 && errBadAnswer == 3 && errPortOpen == 4 &&
              errHandle == 5 && errParam == 6 && errIpAddress == 7 && errCardNotFound == 8 && errReadBack == 9 &&
              errNoEntry == 10 && errIo == 11 && errTooManyChannels == 12 && errRefused == 13 &&
              errWrongProtocol == 14 && errModbusBase == 30 && errModbusOther == 42);
