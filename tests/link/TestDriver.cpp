// A driver library for the module link's own tests, built once per entry
// prefix (TESTDRV_PREFIX, TESTDRV_TYPE) and per folder (TESTDRV_VARIANT).
// TESTDRV_OMIT_<Entry> leaves one entry point out. Every call is recorded in
// the test program's TestDrvHost and answered from it; without a test
// program around, every call succeeds.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "DriverAbi.h"
#include "TestDriverHost.h"

// Gives a test a driver library whose calls it can inspect and whose results it can choose. Init,
// SetConfig, Send, Done and Error share one path: Host() finds the test program's state, Record()
// takes the next slot in it, the arguments go into that slot, and the result comes from the
// settings in the same state. The type selects at compile time which signatures Init, SetConfig,
// GetConfig and Send get. The library keeps no state of its own.
#define TESTDRV_CAT2(a, b) a##b
// The extra level lets TESTDRV_PREFIX expand before ## pastes it: with prefix DSER380, Init
// becomes DSER380_Init. Pasting directly would give TESTDRV_PREFIX_Init.
#define TESTDRV_CAT(a, b) TESTDRV_CAT2(a, b)
#define TESTDRV_ENTRY(name) TESTDRV_CAT(TESTDRV_PREFIX, _##name)
#define TESTDRV_STR2(a) #a
#define TESTDRV_STR(a) TESTDRV_STR2(a)

// C linkage keeps the pasted name unmangled so that a lookup by name finds it, and default
// visibility exports it even in a build that hides symbols.
#define TESTDRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr bool kModbus = TESTDRV_TYPE == 5;

// Null when no loaded object exports the symbol; the callers must handle that case.
TestDrvHost* Host() {
    auto state = reinterpret_cast<TTestDrvHostState>(dlsym(RTLD_DEFAULT, "TestDrvHostState"));
    return state ? state() : nullptr;
}

// strncpy leaves no terminator when the text fills the field, so the last byte is set by hand: a
// 16-byte field keeps at most 15 characters. size must not be 0.
void CopyText(char* to, std::size_t size, const char* from) {
    std::strncpy(to, from, size - 1);
    to[size - 1] = 0;
}

// Returns null without a host or once all 64 slots are used. The entry then still answers
// normally, but its call goes unrecorded and CallCount stays at 64.
TestDrvCall* Record(TestDrvHost* host, const char* entry) {
    if (!host || host->CallCount >= sizeof(host->Calls) / sizeof(host->Calls[0])) return nullptr;
    TestDrvCall* call = &host->Calls[host->CallCount++];
    // A slot may hold data from an earlier use; clearing it also starts ArgCount and WordCount at
    // 0, which the Add functions count on.
    std::memset(call, 0, sizeof(*call));
    CopyText(call->Library, sizeof(call->Library), TESTDRV_STR(TESTDRV_PREFIX));
    CopyText(call->Variant, sizeof(call->Variant), TESTDRV_VARIANT);
    CopyText(call->Entry, sizeof(call->Entry), entry);
    return call;
}

// Takes the null that Record may return; arguments beyond the sixth are dropped.
[[maybe_unused]] void AddArg(TestDrvCall* call, std::int64_t value) {
    if (call && call->ArgCount < 6) call->Args[call->ArgCount++] = value;
}

// The limit of 16 counts the words of this call, not those already in the slot, so use it at most
// once per record.
[[maybe_unused]] void AddWords(TestDrvCall* call, const std::uint32_t* words, std::uint32_t count) {
    if (!call) return;
    for (std::uint32_t i = 0; i < count && i < 16; ++i) call->Words[call->WordCount++] = words[i];
}

[[maybe_unused]] std::int32_t InitResult(TestDrvHost* host, std::int32_t* handle) {
    if (!host) {
        *handle = 1;
        return 0;
    }
    // A failing Init leaves the caller's handle as it was.
    if (host->InitResult == 0) *handle = host->InitHandle;
    return host->InitResult;
}

// Result of this Send call; writes status and answer like a library would.
[[maybe_unused]] std::int32_t SendResult(TestDrvHost* host, std::uint32_t* answer, std::uint32_t* status) {
    if (!host) {
        *status = 0;
        return 0;
    }
    // Counted before the comparison below, so numbering starts at 1 and FailSendNumber 0 means no
    // failure. With FailSendNumber 2 the second Send returns FailSendResult, though its status and
    // answer are written all the same.
    ++host->SendCount;
    *status = host->SendStatus;
    for (std::uint32_t i = 0; i < host->AnswerWords && i < 1024; ++i) answer[i] = host->Answer[i];
    if (host->FailSendNumber != 0 && host->FailSendNumber == host->SendCount) return host->FailSendResult;
    return host->SendResult;
}

}  // namespace

#ifndef TESTDRV_OMIT_Version
TESTDRV_EXPORT std::uint32_t TESTDRV_ENTRY(Version)() { return 100; }
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Version)), TDrvVersion>);
#endif

#ifndef TESTDRV_OMIT_Init
#if TESTDRV_TYPE == 0 || TESTDRV_TYPE == 1 || TESTDRV_TYPE == 5
TESTDRV_EXPORT std::int32_t TESTDRV_ENTRY(Init)(std::int32_t* Handle, std::uint32_t Param) {
    TestDrvHost* host = Host();
    TestDrvCall* call = Record(host, "Init");
    AddArg(call, Param);
    return InitResult(host, Handle);
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Init)), TDrvInitParam>);
#elif TESTDRV_TYPE == 2 || TESTDRV_TYPE == 3
TESTDRV_EXPORT std::int32_t TESTDRV_ENTRY(Init)(std::int32_t* Handle) {
    TestDrvHost* host = Host();
    // No arguments are added, so the record shows ArgCount 0 and WordCount 0.
    Record(host, "Init");
    return InitResult(host, Handle);
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Init)), TDrvInitPlain>);
#else
TESTDRV_EXPORT std::int32_t TESTDRV_ENTRY(Init)(std::int32_t* Handle, const TDriverConfig* Config) {
    TestDrvHost* host = Host();
    TestDrvCall* call = Record(host, "Init");
    if (call) {
        for (std::size_t i = 0; i < 16; ++i) call->Words[i] = (*Config)[i];
        call->WordCount = 16;
        // For type 4 word 0 is the address of a text. The text is copied now, cut to 63
        // characters, so the record does not depend on the caller keeping it. For other types Text
        // stays empty.
        if (TESTDRV_TYPE == 4 && (*Config)[0] != 0)
            CopyText(call->Text, sizeof(call->Text), reinterpret_cast<const char*>((*Config)[0]));
    }
    return InitResult(host, Handle);
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Init)), TDrvInitConfig>);
#endif
#endif

#ifndef TESTDRV_OMIT_SetConfig
#if TESTDRV_TYPE == 5
TESTDRV_EXPORT std::int32_t TESTDRV_ENTRY(SetConfig)(std::int32_t Handle, std::uint32_t Speed, std::uint32_t Timeout,
                                                     std::uint32_t Value, std::uint32_t Parity) {
    TestDrvHost* host = Host();
    TestDrvCall* call = Record(host, "SetConfig");
    // Widening to 64 bits keeps the sign of Handle and gives the list one element type.
    for (std::int64_t arg :
         {std::int64_t{Handle}, std::int64_t{Speed}, std::int64_t{Timeout}, std::int64_t{Value}, std::int64_t{Parity}})
        AddArg(call, arg);
    return host ? host->SetConfigResult : 0;
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(SetConfig)), TDrvSetConfigMb>);
#else
TESTDRV_EXPORT std::int32_t TESTDRV_ENTRY(SetConfig)(std::int32_t Handle, std::uint32_t Speed, std::uint32_t Timeout,
                                                     std::uint32_t Value) {
    TestDrvHost* host = Host();
    TestDrvCall* call = Record(host, "SetConfig");
    // Without parity the record holds four arguments, where the type 5 variant holds five.
    for (std::int64_t arg : {std::int64_t{Handle}, std::int64_t{Speed}, std::int64_t{Timeout}, std::int64_t{Value}})
        AddArg(call, arg);
    return host ? host->SetConfigResult : 0;
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(SetConfig)), TDrvSetConfigT2>);
#endif
#endif

#ifndef TESTDRV_OMIT_GetConfig
#if TESTDRV_TYPE == 5
TESTDRV_EXPORT std::int32_t TESTDRV_ENTRY(GetConfig)(std::int32_t, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                                                     std::uint32_t*) {
    // Only the fact of the call is recorded; the output parameters stay untouched.
    Record(Host(), "GetConfig");
    return 0;
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(GetConfig)), TDrvGetConfigMb>);
#else
TESTDRV_EXPORT std::int32_t TESTDRV_ENTRY(GetConfig)(std::int32_t, std::uint32_t*, std::uint32_t*, std::uint32_t*) {
    Record(Host(), "GetConfig");
    return 0;
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(GetConfig)), TDrvGetConfigT2>);
#endif
#endif

#ifndef TESTDRV_OMIT_Send
#if TESTDRV_TYPE == 5
TESTDRV_EXPORT std::int32_t TESTDRV_ENTRY(Send)(std::int32_t Handle, const std::uint32_t* Request, std::uint32_t Count,
                                                std::uint32_t* Answer, std::uint32_t* AnswerLength,
                                                std::uint32_t* Status) {
    TestDrvHost* host = Host();
    TestDrvCall* call = Record(host, "Send");
    AddArg(call, Handle);
    // The full count is kept although at most 16 words are: Count 20 gives Args[1] = 20 and
    // WordCount 16.
    AddArg(call, Count);
    AddWords(call, Request, Count);
    *AnswerLength = host ? host->AnswerWords : 0;
    return SendResult(host, Answer, Status);
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Send)), TDrvSendMb>);
#else
TESTDRV_EXPORT std::int32_t TESTDRV_ENTRY(Send)(std::int32_t Handle, const std::uint32_t* Request,
                                                std::uint32_t* Answer, std::uint32_t* FirstValue,
                                                std::uint32_t* Status) {
    TestDrvHost* host = Host();
    TestDrvCall* call = Record(host, "Send");
    AddArg(call, Handle);
    // The request area has 1024 words; the first 16 show the request and what follows it.
    AddWords(call, Request, 16);
    *FirstValue = host ? host->SendFirstValue : 0;
    return SendResult(host, Answer, Status);
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Send)), TDrvSendT2>);
#endif
#endif

#ifndef TESTDRV_OMIT_Done
TESTDRV_EXPORT std::int32_t TESTDRV_ENTRY(Done)(std::int32_t* Handle) {
    TestDrvHost* host = Host();
    TestDrvCall* call = Record(host, "Done");
    // Recorded before the handle is overwritten below, so the record shows the value the caller
    // passed in.
    AddArg(call, *Handle);
    if (!host) return 0;
    *Handle = host->DoneHandle;
    // DoneHandle has been stored even when this result reports a failure.
    return host->DoneResult;
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Done)), TDrvDone>);
#endif

#ifndef TESTDRV_OMIT_Error
// Writes "<prefix> chyba <code>" from word 0 on, as a library may.
TESTDRV_EXPORT std::int32_t TESTDRV_ENTRY(Error)(std::int32_t Code, std::uint32_t* Buffer) {
    TestDrvHost* host = Host();
    TestDrvCall* call = Record(host, "Error");
    AddArg(call, Code);
    // A failing Error leaves the buffer untouched.
    if (host && host->ErrorResult != 0) return host->ErrorResult;
    char text[64];
    // Prefix DSER380 and code 5 give "DSER380 chyba 5": 15 characters in words 0 to 14 and the
    // closing 0 in word 15. The prefix must stay short enough for the text to fit, because n is
    // the untruncated length and bounds the loop.
    const int n = std::snprintf(text, sizeof(text), "%s chyba %d", TESTDRV_STR(TESTDRV_PREFIX), static_cast<int>(Code));
    // One character per word; the cast keeps a byte above 127 from being sign-extended.
    for (int i = 0; i < n; ++i) Buffer[i] = static_cast<unsigned char>(text[i]);
    Buffer[n] = 0;
    return 0;
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Error)), TDrvError>);
#endif
