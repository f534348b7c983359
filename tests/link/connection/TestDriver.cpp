// A recording driver library for the connection tests. Built once per
// interface type under that type's file name (into bin/testdrv-connection),
// with the entry variants of that type. It records every call in a log and
// fails the calls a test asks it to fail; the test reaches it through the
// extra entry points TestDrv_* of the same loaded library.
//
// Compile definitions: TD_PREFIX (entry name prefix), TD_INIT (0 = one
// parameter, 1 = handle only, 2 = configuration words), TD_MODBUS (0 or 1).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "DriverAbi.h"

#define TD_EXPORT extern "C" __attribute__((visibility("default")))
#define TD_CAT2(a, b) a##_##b
#define TD_CAT(a, b) TD_CAT2(a, b)
#define TD_ENTRY(name) TD_CAT(TD_PREFIX, name)

namespace {

constexpr std::int32_t OpenHandle = 7;
constexpr std::int32_t ClosedHandle = 99;  // what Done leaves in the handle

struct State {
    std::string log;
    std::int32_t initCode = 0;
    std::int32_t setConfigCode = 0;
    std::int32_t sendCode = 0;  // code of the failing Send
    int sendFailAt = -1;        // 0-based number of the Send that fails; -1 none
    int sends = 0;
    std::uint8_t ident[12] = {'T', 'E', 'S', 'T', 'D', 'R', 'V', ' ', '0', '.', '0', '1'};
    void (*doneHook)() = nullptr;
};
State S;

void Log(const char* format, unsigned long long a = 0, unsigned long long b = 0, unsigned long long c = 0,
         unsigned long long d = 0, unsigned long long e = 0) {
    char line[256];
    std::snprintf(line, sizeof line, format, a, b, c, d, e);
    S.log += line;
    S.log += '\n';
}

// The answer to one request; false when this Send is to fail.
bool Answer(const std::uint32_t* request, std::uint8_t (&data)[5]) {
    Log("Send adr=%llu cmd=%llu sub=%llu d0=%llu", request[0], request[1], request[2], request[3]);
    const bool fail = S.sends++ == S.sendFailAt;
    const unsigned part = request[2] % 3;
    data[0] = static_cast<std::uint8_t>(10 + part);
    for (int i = 0; i < 4; ++i) data[1 + i] = S.ident[part * 4 + i];
    return !fail;
}

}  // namespace

extern "C" {

// ---- Control, for the tests ----------------------------------------------------
TD_EXPORT void TestDrv_Reset() { S = State{}; }
TD_EXPORT void TestDrv_Fail(std::int32_t initCode, std::int32_t setConfigCode, int sendFailAt, std::int32_t sendCode) {
    S.initCode = initCode;
    S.setConfigCode = setConfigCode;
    S.sendFailAt = sendFailAt;
    S.sendCode = sendCode;
    S.sends = 0;
}
// Twelve bytes: name (8) and version (4) as the identification answers give them.
TD_EXPORT void TestDrv_SetIdent(const std::uint8_t* bytes) { std::memcpy(S.ident, bytes, sizeof S.ident); }
TD_EXPORT void TestDrv_SetDoneHook(void (*hook)()) { S.doneHook = hook; }
TD_EXPORT const char* TestDrv_Log() { return S.log.c_str(); }

// ---- The seven entry points ------------------------------------------------------
TD_EXPORT std::uint32_t TD_ENTRY(Version)() { return 100; }

#if TD_INIT == 0
TD_EXPORT std::int32_t TD_ENTRY(Init)(std::int32_t* Handle, std::uint32_t Param) {
    Log("Init param=%llu", Param);
#elif TD_INIT == 1
TD_EXPORT std::int32_t TD_ENTRY(Init)(std::int32_t* Handle) {
    Log("Init");
#else
TD_EXPORT std::int32_t TD_ENTRY(Init)(std::int32_t* Handle, const TDriverConfig* Config) {
    const TDriverConfig& w = *Config;
    // Word 0 is the address of the IP text (LAN converter) or 0; read it now,
    // it is valid only during this call.
    const char* ip = reinterpret_cast<const char*>(w[0]);
    S.log += "Init ip=" + (ip ? "\"" + std::string(ip) + "\"" : std::string("0"));
    Log(" words=%llu,%llu,%llu", w[1], w[2], w[3]);
    for (std::size_t i = 4; i < w.size(); ++i)
        if (w[i] != 0) Log("Init word %llu not 0", i);
#endif
    if (S.initCode != 0) return S.initCode;
    *Handle = OpenHandle;
    return 0;
}

#if TD_MODBUS
TD_EXPORT std::int32_t TD_ENTRY(SetConfig)(std::int32_t Handle, std::uint32_t Speed, std::uint32_t Timeout,
                                           std::uint32_t Value, std::uint32_t Parity) {
    Log("SetConfig h=%llu speed=%llu timeout=%llu value=%llu parity=%llu", Handle, Speed, Timeout, Value, Parity);
    return S.setConfigCode;
}
TD_EXPORT std::int32_t TD_ENTRY(GetConfig)(std::int32_t, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                                           std::uint32_t*) {
    return 0;
}
TD_EXPORT std::int32_t TD_ENTRY(Send)(std::int32_t, const std::uint32_t* Request, std::uint32_t Count,
                                      std::uint32_t* Answer, std::uint32_t* AnswerLength, std::uint32_t* Status) {
    // The Tarnet-2 request rides in words 4..11.
    std::uint8_t data[5];
    if (Count != 12 || !::Answer(Request + 4, data)) {
        *Status = S.sendCode;
        return S.sendCode;
    }
    const std::uint32_t frame[12] = {Request[0], 69,      0,       8,       Request[4], Request[5],
                                     Request[6], data[0], data[1], data[2], data[3],    data[4]};
    std::memcpy(Answer, frame, sizeof frame);
    *AnswerLength = 12;
    *Status = 0;
    return 0;
}
#else
TD_EXPORT std::int32_t TD_ENTRY(SetConfig)(std::int32_t Handle, std::uint32_t Speed, std::uint32_t Timeout,
                                           std::uint32_t Value) {
    Log("SetConfig h=%llu speed=%llu timeout=%llu value=%llu", Handle, Speed, Timeout, Value);
    return S.setConfigCode;
}
TD_EXPORT std::int32_t TD_ENTRY(GetConfig)(std::int32_t, std::uint32_t*, std::uint32_t*, std::uint32_t*) { return 0; }
TD_EXPORT std::int32_t TD_ENTRY(Send)(std::int32_t, const std::uint32_t* Request, std::uint32_t* Answer,
                                      std::uint32_t* FirstValue, std::uint32_t* Status) {
    std::uint8_t data[5];
    if (!::Answer(Request, data)) {
        *Status = S.sendCode;
        return S.sendCode;
    }
    *FirstValue = data[0];
    for (int i = 0; i < 4; ++i) Answer[i] = data[1 + i];
    *Status = 0;
    return 0;
}
#endif

TD_EXPORT std::int32_t TD_ENTRY(Done)(std::int32_t* Handle) {
    Log("Done h=%llu", static_cast<std::uint32_t>(*Handle));
    if (S.doneHook) S.doneHook();
    *Handle = ClosedHandle;
    return 0;
}

// "chyba <code>" from word 1 on.
TD_EXPORT std::int32_t TD_ENTRY(Error)(std::int32_t Code, std::uint32_t* Buffer) {
    const std::string text = "chyba " + std::to_string(Code);
    for (std::size_t i = 0; i < 1024; ++i) Buffer[i] = 0;
    for (std::size_t i = 0; i < text.size(); ++i) Buffer[i + 1] = static_cast<unsigned char>(text[i]);
    return 0;
}

}  // extern "C"
