// The test driver libraries (tests/support/TestDriver.cpp) as the connection and
// dialog tests use them: one per interface type in bin/testdrv-connection,
// answering the identification requests like a module and keeping a log of
// the calls. Points the module link at that folder while it lives. The log
// lives in the test program (TestDriverHost), so it survives the module
// link's LinkClose.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Dekl.h"
#include "Dxxx380.h"
#include "TestDriverHost.h"

class TTestDriver {
public:
    static std::filesystem::path Folder() { return ExeDirectory() / "testdrv-connection"; }

    explicit TTestDriver(std::uint8_t interfaceType) : type_(interfaceType) {
        Reset();
        SetDriverDirectory(Folder());
    }
    ~TTestDriver() {
        LinkReleaseLibrary();
        SetDriverDirectory(ExeDirectory());
        Host().Module = nullptr;
        Host().DoneHook = nullptr;
    }
    TTestDriver(const TTestDriver&) = delete;
    TTestDriver& operator=(const TTestDriver&) = delete;

    // From now on Init, SetConfig and the Send number sendFailAt (0-based, -1
    // none) fail with these codes.
    void Fail(std::int32_t initCode, std::int32_t setConfigCode, int sendFailAt = -1, std::int32_t sendCode = 0) {
        Host().InitResult = initCode;
        Host().SetConfigResult = setConfigCode;
        Host().SendCount = 0;
        Host().FailSendNumber = sendFailAt < 0 ? 0 : static_cast<std::uint32_t>(sendFailAt) + 1;
        Host().FailSendResult = sendCode;
    }
    // Name (8 bytes) and version (4 bytes) the identification answers carry.
    void SetIdent(const std::string& twelveBytes) { std::memcpy(ident_, twelveBytes.data(), sizeof ident_); }
    void SetDoneHook(void (*hook)()) { Host().DoneHook = hook; }
    // One line per call: "Init ...", "SetConfig ...", "Send ...", "Done h=<handle>".
    std::string Log() const {
        std::string log;
        const TestDrvHost& host = Host();
        for (std::uint32_t i = 0; i < host.CallCount; ++i) log += Line(host.Calls[i]);
        return log;
    }
    // No failures, the default identification, an empty log.
    void Reset() {
        std::memset(&Host(), 0, sizeof(Host()));
        Host().InitHandle = kOpenHandle;
        Host().DoneHandle = kClosedHandle;
        Host().Module = &TTestDriver::Answer;
        Host().ModuleContext = this;
        std::memcpy(ident_, "TESTDRV 0.01", sizeof ident_);
    }

private:
    static constexpr std::int32_t kOpenHandle = 7;
    static constexpr std::int32_t kClosedHandle = 99;  // what Done leaves in the handle

    // The identification answers: D0 = 10 + part, D1..D4 the four bytes of
    // the part (sub-code 0, 1, 2) of name and version.
    static void Answer(void* context, const std::uint32_t* request, std::uint8_t* data) {
        const auto* self = static_cast<const TTestDriver*>(context);
        const unsigned part = request[2] % 3;
        data[0] = static_cast<std::uint8_t>(10 + part);
        for (int i = 0; i < 4; ++i) data[1 + i] = self->ident_[part * 4 + i];
    }

    static std::string Format(const char* format, unsigned long long a = 0, unsigned long long b = 0,
                              unsigned long long c = 0, unsigned long long d = 0, unsigned long long e = 0) {
        char line[256];
        std::snprintf(line, sizeof line, format, a, b, c, d, e);
        return std::string(line) + "\n";
    }

    std::string Line(const TestDrvCall& call) const {
        const auto arg = [&](int i) { return static_cast<unsigned long long>(call.Args[i]); };
        const std::string entry = call.Entry;
        if (entry == "Init") {
            switch (InterfaceTypes[type_].Init) {
                case TInitVariant::Plain: return "Init\n";
                case TInitVariant::Param: return Format("Init param=%llu", arg(0));
                case TInitVariant::Config: break;
            }
            // The IP text's address (LAN converter) or 0, then the other words.
            std::string line =
                "Init ip=" + (call.Words[DriverWordIpText] != 0 ? "\"" + std::string(call.Text) + "\"" : "0");
            line += Format(" words=%llu,%llu,%llu", call.Words[1], call.Words[2], call.Words[3]);
            for (std::uint32_t i = 4; i < 16; ++i)
                if (call.Words[i] != 0) line += Format("Init word %llu not 0", i);
            return line;
        }
        if (entry == "SetConfig") {
            if (call.ArgCount == 5)
                return Format("SetConfig h=%llu speed=%llu timeout=%llu value=%llu parity=%llu", arg(0), arg(1), arg(2),
                              arg(3), arg(4));
            return Format("SetConfig h=%llu speed=%llu timeout=%llu value=%llu", arg(0), arg(1), arg(2), arg(3));
        }
        if (entry == "Send") {
            // Modbus RTU: the Tarnet-2 request rides in words 4..11.
            const std::uint64_t* r = call.ArgCount == 2 ? call.Words + 4 : call.Words;
            return Format("Send adr=%llu cmd=%llu sub=%llu d0=%llu", r[0], r[1], r[2], r[3]);
        }
        if (entry == "Done") return Format("Done h=%llu", static_cast<std::uint32_t>(call.Args[0]));
        return "";  // GetConfig and Error are not logged
    }

    std::uint8_t type_;
    std::uint8_t ident_[12] = {};
};
