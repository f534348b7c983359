// ModuleTransaction against the test driver library answering anything
// (result, status, first value, any number of answer words, any values), over
// the Tarnet-2 path (type 4) and the Modbus RTU path (type 5). The request words
// are always the documented ones; a failure is always reported with zeroed
// data bytes; a success maps exactly the documented answer words; no copy
// leaves the 1024-word buffers (AddressSanitizer watches them).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Dxxx380.h"
#include "FuzzCheck.h"
#include "TestDriverHost.h"

namespace {

constexpr std::int32_t kOpenHandle = 7;

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::uint32_t Word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= std::uint32_t{Byte()} << (8 * i);
        return w;
    }
};

// One channel per type, opened once through the test driver libraries.
bool OpenChannel(std::uint8_t type, std::int32_t& handle) {
    static bool once = [] {
        SetDriverDirectory(RQ_FUZZ_DRIVER_DIR);
        return true;
    }();
    (void)once;
    static std::uint8_t openType = 0xFF;
    static std::int32_t openHandle = 0;
    if (openType != type) {
        if (openType != 0xFF) LinkClose(openType, openHandle);
        TDriverConfig config{};
        openHandle = 0;
        if (LinkOpen(type, openHandle, config) != 0) return false;
        openType = type;
    }
    handle = openHandle;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const std::uint8_t selector = in.Byte();
    const std::uint8_t type = (selector & 1) ? itComModbus : itLanRq3380;
    const bool noChannel = (selector & 0x0E) == 0x0E;
    const std::uint8_t address = in.Byte(), command = in.Byte(), subCode = in.Byte();
    std::uint8_t d[5];
    for (auto& b : d) b = in.Byte();
    const std::uint8_t request[5] = {d[0], d[1], d[2], d[3], d[4]};

    TestDrvHost& host = Host();
    std::memset(&host, 0, sizeof host);
    host.InitHandle = kOpenHandle;
    host.SendResult = static_cast<std::int32_t>(in.Word());
    host.SendStatus = in.Word();
    host.SendFirstValue = in.Word();
    host.AnswerLength = in.Word();
    // Small values are the interesting ones; selector bits choose a spread.
    if (selector & 0x10) host.SendResult &= 0x1FF;
    if (selector & 0x20) host.SendStatus &= 0x1FF;
    if (selector & 0x40) host.SendResult = 0, host.SendStatus = 0;
    const bool byteWords = (selector & 0x80) != 0;
    while (in.n > 0 && host.AnswerWords < 1024) host.Answer[host.AnswerWords++] = byteWords ? in.Byte() : in.Word();

    std::int32_t handle = 0;
    FUZZ_CHECK(OpenChannel(type, handle));
    if (noChannel) handle = 0;

    // The caller's answer buffer holds a pattern, to see what is copied.
    static TWordBuf answer;
    for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = 0xC0DE0000u + static_cast<std::uint32_t>(i);
    const TWordBuf before = answer;
    std::uint8_t resultCode = 0x77;
    ModuleTransaction(type, handle, address, command, subCode, d[0], d[1], d[2], d[3], d[4], resultCode, answer);

    if (handle == 0) {
        FUZZ_CHECK(host.SendCount == 0);
        FUZZ_CHECK(resultCode == 0x77);
        FUZZ_CHECK(std::equal(d, d + 5, request));
        return 0;
    }
    FUZZ_CHECK(host.SendCount == 1);

    // The request words, as the one Send recorded them (the last call; an
    // opening's Done and Init come before it).
    FUZZ_CHECK(host.CallCount >= 1);
    const TestDrvCall& send = host.Calls[host.CallCount - 1];
    FUZZ_CHECK(std::strcmp(send.Entry, "Send") == 0);
    const std::uint32_t t2[8] = {address, command, subCode, request[0], request[1], request[2], request[3], request[4]};
    if (type == itComModbus) {
        FUZZ_CHECK(send.ArgCount == 2 && send.Args[1] == 12);
        const std::uint32_t head[4] = {address, 69, 0, 8};
        FUZZ_CHECK(std::equal(head, head + 4, send.Words));
        FUZZ_CHECK(std::equal(t2, t2 + 8, send.Words + 4));
    } else {
        FUZZ_CHECK(std::equal(t2, t2 + 8, send.Words));
    }

    // The outcome.
    const std::uint32_t status = host.SendResult != 0 ? static_cast<std::uint32_t>(host.SendResult) : host.SendStatus;
    if (status != 0) {
        FUZZ_CHECK(resultCode != 0);
        FUZZ_CHECK(resultCode == std::min<std::uint32_t>(status, 255));
        FUZZ_CHECK(d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0 && d[4] == 0);
        return 0;
    }
    FUZZ_CHECK(resultCode == 0);
    auto word = [&](std::size_t i) -> std::uint32_t { return i < host.AnswerWords ? host.Answer[i] : 0; };
    if (type == itComModbus) {
        // The frame went into a zeroed area of the link's own; word 7 is D0,
        // words 8.. are copied into the caller's buffer, at most 1016 of them.
        FUZZ_CHECK(d[0] == static_cast<std::uint8_t>(word(7)));
        const std::uint64_t count = std::uint64_t{word(2)} * 256 + word(3);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1016));
        for (std::size_t i = 0; i < answer.size(); ++i) FUZZ_CHECK(answer[i] == (i < n ? word(8 + i) : before[i]));
        for (int k = 0; k < 4; ++k) FUZZ_CHECK(d[1 + k] == static_cast<std::uint8_t>(answer[k]));
    } else {
        FUZZ_CHECK(d[0] == static_cast<std::uint8_t>(host.SendFirstValue));
        for (std::size_t i = 0; i < answer.size(); ++i)
            FUZZ_CHECK(answer[i] == (i < host.AnswerWords ? host.Answer[i] : before[i]));
        for (int k = 0; k < 4; ++k) FUZZ_CHECK(d[1 + k] == static_cast<std::uint8_t>(answer[k]));
    }
    return 0;
}
