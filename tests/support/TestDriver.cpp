// The one test driver library of the link, connection, dialog and fuzz tests,
// built once per interface type (TESTDRV_PREFIX, TESTDRV_TYPE) and per use
// (TESTDRV_VARIANT, the folder it goes to; TestDriver.cmake). It has the
// entry variants of its type; TESTDRV_OMIT_<Entry> leaves one entry point out.
// Every call is recorded in the test program's TestDrvHost and answered from
// it (TestDriverHost.h): fixed results and answer words, or answers computed
// like a module's. Without a test program around, every call succeeds.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "DriverAbi.h"
#include "TestDriverHost.h"

// Operands of ## are not expanded, so the outer macro replaces TESTDRV_PREFIX before the inner one
// pastes. With prefix P, TESTDRV_ENTRY(Send) gives P_Send; a single step would paste the macro's
// own name.
#define TESTDRV_CAT2(a, b) a##b
#define TESTDRV_CAT(a, b) TESTDRV_CAT2(a, b)
#define TESTDRV_ENTRY(name) TESTDRV_CAT(TESTDRV_PREFIX, _##name)
// The same two steps for #: without the outer one the text would read "TESTDRV_PREFIX" instead of
// its value.
#define TESTDRV_STR2(a) #a
#define TESTDRV_STR(a) TESTDRV_STR2(a)

namespace {

// The test program's exported TestDrvHostState, or null.
#ifdef _WIN32
#define TESTDRV_EXPORT extern "C" __declspec(dllexport)
TTestDrvHostState HostStateEntry() {
    // A null module name means the running executable, so the test program itself must export the
    // function.
    const FARPROC entry = ::GetProcAddress(::GetModuleHandleW(nullptr), "TestDrvHostState");
    TTestDrvHostState state = nullptr;
    // Copies the pointer's bytes to change its function type without a cast.
    std::memcpy(&state, &entry, sizeof state);
    return state;
}
#else
#define TESTDRV_EXPORT extern "C" __attribute__((visibility("default")))
TTestDrvHostState HostStateEntry() {
    // RTLD_DEFAULT searches the global symbols, so the test program has to put this one in its
    // dynamic symbol table.
    return reinterpret_cast<TTestDrvHostState>(dlsym(RTLD_DEFAULT, "TestDrvHostState"));
}
#endif

// Looked up anew at each call, so the library keeps no pointer of its own to the host.
TestDrvHost* FindHost() {
    const TTestDrvHostState state = HostStateEntry();
    return state ? state() : nullptr;
}

void CopyText(char* to, std::size_t size, const char* from) {
    std::strncpy(to, from, size - 1);
    // strncpy writes no terminator when the text fills the space. A field of 8 bytes keeps at most
    // 7 characters; size must be at least 1.
    to[size - 1] = 0;
}

// Takes the next free slot of the host's call list. Without a host, or with the list full, it
// returns null, which AddArg and AddWords accept: such a call is still answered but leaves no
// trace.
TestDrvCall* Record(TestDrvHost* host, const char* entry) {
    if (!host || host->CallCount >= sizeof(host->Calls) / sizeof(host->Calls[0])) return nullptr;
    TestDrvCall* call = &host->Calls[host->CallCount++];
    // Sets ArgCount and WordCount to 0 as well, which the Add helpers count up from.
    std::memset(call, 0, sizeof(*call));
    CopyText(call->Library, sizeof(call->Library), TESTDRV_STR(TESTDRV_PREFIX));
    CopyText(call->Variant, sizeof(call->Variant), TESTDRV_VARIANT);
    CopyText(call->Entry, sizeof(call->Entry), entry);
    return call;
}

// Values after the sixth are dropped.
[[maybe_unused]] void AddArg(TestDrvCall* call, std::int64_t value) {
    if (call && call->ArgCount < 6) call->Args[call->ArgCount++] = value;
}

// Keeps the first 16 words at most. The limit counts the words of this call, not those already
// recorded, so use it once per record.
[[maybe_unused]] void AddWords(TestDrvCall* call, const std::uint32_t* words, std::uint32_t count) {
    if (!call) return;
    for (std::uint32_t i = 0; i < count && i < 16; ++i) call->Words[call->WordCount++] = words[i];
}

// Gives the handle and result shared by the Init variants. On a failure set by the host the
// caller's handle is left as it was, so a test can see whether the program relies on it.
[[maybe_unused]] std::int32_t InitResult(TestDrvHost* host, std::int32_t* handle) {
    if (!host) {
        *handle = 1;
        return 0;
    }
    if (host->InitResult == 0) *handle = host->InitHandle;
    return host->InitResult;
}

// The result of this Send call; counts it.
[[maybe_unused]] std::int32_t SendResult(TestDrvHost* host) {
    if (!host) return 0;
    ++host->SendCount;
    // Counting comes first, so the numbers start at 1: FailSendNumber 3 fails the third Send
    // alone, and 0 fails none in particular.
    if (host->FailSendNumber != 0 && host->FailSendNumber == host->SendCount) return host->FailSendResult;
    return host->SendResult;
}

// The fixed answer words of the host.
[[maybe_unused]] void WriteAnswerWords(const TestDrvHost& host, std::uint32_t* answer) {
    // Stops at 1024 words even if AnswerWords is larger; the caller's buffer must have room for
    // what is written.
    for (std::uint32_t i = 0; i < host.AnswerWords && i < 1024; ++i) answer[i] = host.Answer[i];
}

}  // namespace

#ifndef TESTDRV_OMIT_Version
TESTDRV_EXPORT std::uint32_t RQ_DRIVER_CALL TESTDRV_ENTRY(Version)() { return 100; }
// The build stops if the entry's signature differs from the function type in DriverAbi.h. The
// checks after the other entries do the same.
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Version)), TDrvVersion>);
#endif

#ifndef TESTDRV_OMIT_Init
#if TESTDRV_TYPE == 0 || TESTDRV_TYPE == 1 || TESTDRV_TYPE == 5
// Variant for types whose Init takes one number, recorded as argument 0.
TESTDRV_EXPORT std::int32_t RQ_DRIVER_CALL TESTDRV_ENTRY(Init)(std::int32_t* Handle, std::uint32_t Param) {
    TestDrvHost* host = FindHost();
    TestDrvCall* call = Record(host, "Init");
    AddArg(call, Param);
    return InitResult(host, Handle);
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Init)), TDrvInitParam>);
// The preprocessor cannot read the InterfaceTypes table, so this ties the #if choice of types to
// it: moving a type to another variant in one place only breaks the build.
static_assert(InterfaceTypes[TESTDRV_TYPE].Init == TInitVariant::Param);
#elif TESTDRV_TYPE == 2 || TESTDRV_TYPE == 3
// Nothing is passed in but the handle's address, so the record holds the entry name without
// arguments.
TESTDRV_EXPORT std::int32_t RQ_DRIVER_CALL TESTDRV_ENTRY(Init)(std::int32_t* Handle) {
    TestDrvHost* host = FindHost();
    Record(host, "Init");
    return InitResult(host, Handle);
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Init)), TDrvInitPlain>);
static_assert(InterfaceTypes[TESTDRV_TYPE].Init == TInitVariant::Plain);
#else
// Variant for the remaining types, which receive a block of configuration words.
TESTDRV_EXPORT std::int32_t RQ_DRIVER_CALL TESTDRV_ENTRY(Init)(std::int32_t* Handle, const TDriverConfig* Config) {
    TestDrvHost* host = FindHost();
    TestDrvCall* call = Record(host, "Init");
    // Guards the direct writes below, which do not go through the null-tolerant Add helpers.
    if (call) {
        // Copies the values at once, so the record does not depend on the caller's block
        // afterwards.
        for (std::size_t i = 0; i < 16; ++i) call->Words[i] = (*Config)[i];
        call->WordCount = 16;
        // The LAN converter's words carry the address of the IP text, valid
        // only during this call.
        if (ConnectionFieldOf(TESTDRV_TYPE) == TConnectionField::Lan && (*Config)[DriverWordIpText] != 0)
            CopyText(call->Text, sizeof(call->Text), reinterpret_cast<const char*>((*Config)[DriverWordIpText]));
    }
    return InitResult(host, Handle);
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Init)), TDrvInitConfig>);
static_assert(InterfaceTypes[TESTDRV_TYPE].Init == TInitVariant::Config);
#endif
#endif

#ifndef TESTDRV_OMIT_SetConfig
#if TESTDRV_TYPE == 5
// The five arguments, parity last, also mark the record: the log in TestDriverControl.h picks its
// format by ArgCount == 5.
TESTDRV_EXPORT std::int32_t RQ_DRIVER_CALL TESTDRV_ENTRY(SetConfig)(std::int32_t Handle, std::uint32_t Speed,
                                                                    std::uint32_t Timeout, std::uint32_t Value,
                                                                    std::uint32_t Parity) {
    TestDrvHost* host = FindHost();
    TestDrvCall* call = Record(host, "SetConfig");
    // Widening to 64 bits keeps large unsigned values positive: a timeout of 4294967295 is
    // recorded as that, not as -1.
    for (std::int64_t arg :
         {std::int64_t{Handle}, std::int64_t{Speed}, std::int64_t{Timeout}, std::int64_t{Value}, std::int64_t{Parity}})
        AddArg(call, arg);
    return host ? host->SetConfigResult : 0;
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(SetConfig)), TDrvSetConfigMb>);
#else
// The form without parity, which leaves four arguments in the record.
TESTDRV_EXPORT std::int32_t RQ_DRIVER_CALL TESTDRV_ENTRY(SetConfig)(std::int32_t Handle, std::uint32_t Speed,
                                                                    std::uint32_t Timeout, std::uint32_t Value) {
    TestDrvHost* host = FindHost();
    TestDrvCall* call = Record(host, "SetConfig");
    for (std::int64_t arg : {std::int64_t{Handle}, std::int64_t{Speed}, std::int64_t{Timeout}, std::int64_t{Value}})
        AddArg(call, arg);
    return host ? host->SetConfigResult : 0;
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(SetConfig)), TDrvSetConfigT2>);
#endif
#endif

#ifndef TESTDRV_OMIT_GetConfig
#if TESTDRV_TYPE == 5
// Reports success without writing to the output pointers, so the caller's variables keep their
// values.
TESTDRV_EXPORT std::int32_t RQ_DRIVER_CALL TESTDRV_ENTRY(GetConfig)(std::int32_t, std::uint32_t*, std::uint32_t*,
                                                                    std::uint32_t*, std::uint32_t*) {
    Record(FindHost(), "GetConfig");
    return 0;
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(GetConfig)), TDrvGetConfigMb>);
// Ties the type number tested by the preprocessor to the program's own notion of a Modbus type.
static_assert(IsModbusType(TESTDRV_TYPE));
#else
TESTDRV_EXPORT std::int32_t RQ_DRIVER_CALL TESTDRV_ENTRY(GetConfig)(std::int32_t, std::uint32_t*, std::uint32_t*,
                                                                    std::uint32_t*) {
    Record(FindHost(), "GetConfig");
    return 0;
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(GetConfig)), TDrvGetConfigT2>);
static_assert(!IsModbusType(TESTDRV_TYPE));
#endif
#endif

#ifndef TESTDRV_OMIT_Send
#if TESTDRV_TYPE == 5
// Length of both the request that gets a computed answer and the answer frame built for it.
constexpr std::uint32_t kModbusRequestWords = 12;
constexpr std::uint32_t kModbusFunction = 69;

// A 12-word request goes to the host's Module callback if there is one. Other lengths, or a host
// without the callback, get the fixed status and words. In both cases the result is decided
// separately at the end.
TESTDRV_EXPORT std::int32_t RQ_DRIVER_CALL TESTDRV_ENTRY(Send)(std::int32_t Handle, const std::uint32_t* Request,
                                                               std::uint32_t Count, std::uint32_t* Answer,
                                                               std::uint32_t* AnswerLength, std::uint32_t* Status) {
    TestDrvHost* host = FindHost();
    TestDrvCall* call = Record(host, "Send");
    AddArg(call, Handle);
    // With the handle this makes two arguments, by which the log knows that the request starts at
    // word 4.
    AddArg(call, Count);
    AddWords(call, Request, Count);
    *Status = 0;
    *AnswerLength = 0;
    if (host && host->Module && Count == kModbusRequestWords) {
        // The Tarnet-2 request rides in words 4..11; the answer frame carries
        // the first three of them and the five data bytes.
        std::uint8_t data[5] = {};
        // The callback sees the request as if it began at word 0, the same view as in the other
        // Send variant, so one callback serves both.
        host->Module(host->ModuleContext, Request + 4, data);
        // Four leading words, three echoed from the request and five data bytes, one per word,
        // make up the 12.
        const std::uint32_t frame[kModbusRequestWords] = {Request[0], kModbusFunction, 0,          8,
                                                          Request[4], Request[5],      Request[6], data[0],
                                                          data[1],    data[2],         data[3],    data[4]};
        std::memcpy(Answer, frame, sizeof frame);
        *AnswerLength = kModbusRequestWords;
    } else if (host) {
        *Status = host->SendStatus;
        *AnswerLength = host->AnswerLength != 0 ? host->AnswerLength : host->AnswerWords;
        // Writes AnswerWords words whatever length was reported: with AnswerWords 5 and
        // AnswerLength 9 the caller is told 9 but gets 5, while AnswerLength 0 reports 5.
        WriteAnswerWords(*host, Answer);
    }
    // Comes last, so a Send that is made to fail has already been recorded and has filled in its
    // answer.
    return SendResult(host);
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Send)), TDrvSendMb>);
#else
// Here the first data value has its own output, apart from the answer words, and no length is
// passed either way.
TESTDRV_EXPORT std::int32_t RQ_DRIVER_CALL TESTDRV_ENTRY(Send)(std::int32_t Handle, const std::uint32_t* Request,
                                                               std::uint32_t* Answer, std::uint32_t* FirstValue,
                                                               std::uint32_t* Status) {
    TestDrvHost* host = FindHost();
    TestDrvCall* call = Record(host, "Send");
    AddArg(call, Handle);
    // The request area has 1024 words; the first 16 show the request and what follows it.
    AddWords(call, Request, 16);
    *Status = 0;
    *FirstValue = 0;
    if (host && host->Module) {
        // Starts at zero, so bytes the callback leaves alone are answered as 0.
        std::uint8_t data[5] = {};
        host->Module(host->ModuleContext, Request, data);
        *FirstValue = data[0];
        // Data bytes 1 to 4 become answer words 0 to 3. With TTestDriver's default identification
        // and sub-code 1, FirstValue is 11 and the words are the letters D, R, V and a space.
        for (int i = 0; i < 4; ++i) Answer[i] = data[1 + i];
    } else if (host) {
        *Status = host->SendStatus;
        *FirstValue = host->SendFirstValue;
        WriteAnswerWords(*host, Answer);
    }
    return SendResult(host);
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Send)), TDrvSendT2>);
#endif
#endif

#ifndef TESTDRV_OMIT_Done
// Takes the handle by address because the host decides what is left in it; without a host it stays
// unchanged.
TESTDRV_EXPORT std::int32_t RQ_DRIVER_CALL TESTDRV_ENTRY(Done)(std::int32_t* Handle) {
    TestDrvHost* host = FindHost();
    TestDrvCall* call = Record(host, "Done");
    // Recorded before the handle is overwritten, so the log shows which channel was closed.
    AddArg(call, *Handle);
    if (!host) return 0;
    // The hook runs with the call already in the record and the caller's handle still at its old
    // value.
    if (host->DoneHook) host->DoneHook();
    *Handle = host->DoneHandle;
    // The handle has been replaced even when this reports a failure.
    return host->DoneResult;
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Done)), TDrvDone>);
#endif

#ifndef TESTDRV_OMIT_Error
TESTDRV_EXPORT std::int32_t RQ_DRIVER_CALL TESTDRV_ENTRY(Error)(std::int32_t Code, std::uint32_t* Buffer) {
    TestDrvHost* host = FindHost();
    TestDrvCall* call = Record(host, "Error");
    AddArg(call, Code);
    // A failure set by the host returns before the buffer is touched.
    if (host && host->ErrorResult != 0) return host->ErrorResult;
    char text[64];
    const bool namesLibrary = host && host->ErrorNamesLibrary;
    const int n = namesLibrary ? std::snprintf(text, sizeof(text), "%s chyba %d", TESTDRV_STR(TESTDRV_PREFIX),
                                               static_cast<int>(Code))
                               : std::snprintf(text, sizeof(text), "chyba %d", static_cast<int>(Code));
    // "<prefix> chyba <code>" from word 0 on, as a library may; the short text
    // from word 1 on, as the program's own word buffers have it.
    const int first = namesLibrary ? 0 : 1;
    // Word 0 is cleared because the short text starts at word 1. Code 5 gives "chyba 5": its seven
    // characters fill words 1 to 7, and word 8 ends the text.
    if (!namesLibrary) Buffer[0] = 0;
    // One character per word; the cast keeps a byte above 127 from being sign-extended into a huge
    // word.
    for (int i = 0; i < n; ++i) Buffer[first + i] = static_cast<unsigned char>(text[i]);
    // The zero word ends the text, so the buffer needs first + n + 1 words.
    Buffer[first + n] = 0;
    return 0;
}
static_assert(std::is_same_v<decltype(&TESTDRV_ENTRY(Error)), TDrvError>);
#endif
