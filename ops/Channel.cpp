#include "Channel.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "Dxxx380.h"
#include "Language.h"

TChannel ChannelOf(const TData& Data) { return {Data.InterfaceType, Data.LinkHandle, Data.ModuleAddress}; }

TChannel WithRetries(TChannel Channel, TRetryPolicy& Retry) {
    Channel.Retry = &Retry;
    return Channel;
}

bool AnswerLost(int Code) { return Code == errTimeout || Code == errChecksum || Code == errBadAnswer; }

bool FromModule(int Code) {
    constexpr int firstModuleCode = 20, lastModuleCode = 99;
    return Code >= firstModuleCode && Code <= lastModuleCode;
}

bool SomethingAnswered(int Code) {
    return Code == errOk || (Code != errTimeout && AnswerLost(Code)) || FromModule(Code);
}

bool ChannelOpen(const TData* Data) { return Data && Data->Connected && Data->LinkHandle != 0; }

namespace {

// The hook, and the pointer every request tests.
TRequestTraceHook TraceHook;
std::atomic<const TRequestTraceHook*> CurrentTrace{nullptr};

}  // namespace

void SetRequestTrace(TRequestTraceHook Hook) {
    CurrentTrace.store(nullptr);
    TraceHook = std::move(Hook);
    if (TraceHook) CurrentTrace.store(&TraceHook);
}

void ClearRequestTrace() { SetRequestTrace({}); }

int ModuleRequest(const TChannel& Channel, std::uint8_t Command, std::uint8_t SubCode, TRequestBytes& Bytes,
                  TWordBuf& Answer) {
    // ModuleTransaction returns at once on handle 0 and writes nothing, so a
    // result code preset by its caller would pass for the answer.
    if (Channel.LinkHandle == 0) {
        Bytes = {};
        return errNotOpen;
    }
    const TRequestBytes request = Bytes;
    const int tries = Channel.Retry && Command != cmdWriteConfig ? 1 + std::max(Channel.Retry->Limit, 0) : 1;
    std::uint8_t result = errNotOpen;
    std::uint32_t retried = 0;
    bool heard = false;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) {
            Bytes = request;
            ++retried;
        }
        if (Channel.Retry) ++Channel.Retry->Requests;
        result = errNotOpen;
        const TRequestTraceHook* trace = CurrentTrace.load(std::memory_order_acquire);
        const auto start = trace ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
        ModuleTransaction(Channel.InterfaceType, Channel.LinkHandle, Channel.ModuleAddress, Command, SubCode, Bytes.D0,
                          Bytes.D1, Bytes.D2, Bytes.D3, Bytes.D4, result, Answer);
        if (trace)
            (*trace)({start, std::chrono::steady_clock::now() - start, Channel.InterfaceType, Channel.LinkHandle,
                      Channel.ModuleAddress, Command, SubCode, request, Bytes, result, attempt});
        heard |= SomethingAnswered(result);
        if (!AnswerLost(result)) break;
    }
    if (Channel.Retry) {
        // The retries of an address that never answered ask whether anyone is
        // there; those of one that did are answers the line lost.
        if (heard) Channel.Retry->Heard.set(Channel.ModuleAddress);
        (Channel.Retry->NeverAnswered(Channel.ModuleAddress) ? Channel.Retry->SilentRetries : Channel.Retry->Retries) +=
            retried;
    }
    return result;
}

int ModuleRequest(const TChannel& Channel, std::uint8_t Command, std::uint8_t SubCode, TRequestBytes& Bytes) {
    TWordBuf answer{};
    return ModuleRequest(Channel, Command, SubCode, Bytes, answer);
}

std::string OperationText(std::uint8_t InterfaceType, int Code) {
    // A command line that runs in English (core/Language.h) takes the
    // English text of each table; the windows always the Czech one.
    if (rqcore::EnglishRun()) return Code == errCancelled ? std::string("cancelled") : LinkTextEnglish(Code);
    return Code == errCancelled ? std::string("zrušeno") : LinkText(InterfaceType, Code);
}

int EndChannel(TData& Data, std::int32_t Handle) {
    const int result = LinkClose(Data.InterfaceType, Handle);
    Data.LinkHandle = Handle;
    Data.Connected = false;
    return result;
}

int CloseChannel(TData& Data) { return ChannelOpen(&Data) ? EndChannel(Data, Data.LinkHandle) : 0; }

void CloseAll(TData* Data) {
    // The channel is closed before the library is released; a null record skips only the close.
    if (Data) CloseChannel(*Data);
    LinkReleaseLibrary();
}
