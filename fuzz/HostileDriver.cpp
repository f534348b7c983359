// A driver library that answers whatever the fuzz program tells it: any
// result code, any status, any first value, any number of answer words with
// any values. Built as "DRQ3380.DLL" (Tarnet-2) and "DMSER380.DLL" (Modbus
// RTU) in a folder of its own.
#include <dlfcn.h>

#include <cstring>

#include "DriverAbi.h"
#include "HostileState.h"

// Operands of ## are not macro-expanded, so the extra level lets HOSTILE_PREFIX expand before it
// is pasted to the entry's name.
#define HOSTILE_CAT2(a, b) a##b
#define HOSTILE_CAT(a, b) HOSTILE_CAT2(a, b)
#define HOSTILE_ENTRY(name) HOSTILE_CAT(HOSTILE_PREFIX, _##name)
#define HOSTILE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Looks the state function up in the process's global symbols, so the library needs no link to its
// host. The static keeps the result of the first lookup, even a null one.
HostileState* State() {
    static auto fn = reinterpret_cast<THostileStateFn>(dlsym(RTLD_DEFAULT, "FuzzHostileState"));
    return fn ? fn() : nullptr;
}

// Copies at most 1024 words, so answer needs that much room: a WordCount of 5000 copies 1024. The
// answer length Send reports is set separately and may disagree.
void WriteAnswer(HostileState& s, std::uint32_t* answer) {
    const std::uint32_t n = s.WordCount < 1024 ? s.WordCount : 1024;
    std::memcpy(answer, s.Words, n * sizeof(std::uint32_t));
}

}  // namespace

HOSTILE_EXPORT std::uint32_t HOSTILE_ENTRY(Version)() { return 100; }
HOSTILE_EXPORT std::int32_t HOSTILE_ENTRY(Done)(std::int32_t* Handle) {
    *Handle = 0;
    return 0;
}
// Writes three words whatever the handle, so Buffer must hold at least three.
HOSTILE_EXPORT std::int32_t HOSTILE_ENTRY(Error)(std::int32_t, std::uint32_t* Buffer) {
    Buffer[0] = 0;
    Buffer[1] = 'x';
    Buffer[2] = 0;
    return 0;
}

#if HOSTILE_TYPE == 5
HOSTILE_EXPORT std::int32_t HOSTILE_ENTRY(Init)(std::int32_t* Handle, std::uint32_t) {
    *Handle = 7;
    return 0;
}
HOSTILE_EXPORT std::int32_t HOSTILE_ENTRY(SetConfig)(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                     std::uint32_t) {
    return 0;
}
// Reports success but writes no output; the caller's variables keep their earlier values.
HOSTILE_EXPORT std::int32_t HOSTILE_ENTRY(GetConfig)(std::int32_t, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                                                     std::uint32_t*) {
    return 0;
}
HOSTILE_EXPORT std::int32_t HOSTILE_ENTRY(Send)(std::int32_t, const std::uint32_t* Request, std::uint32_t Count,
                                                std::uint32_t* Answer, std::uint32_t* AnswerLength,
                                                std::uint32_t* Status) {
    HostileState* s = State();
    // Without the shared state the call fails and leaves every output untouched.
    if (!s) return 1;
    ++s->SendCount;
    s->RequestCount = Count;
    // RequestCount keeps the full Count, but at most 16 words are stored: a Count of 20 records 20
    // and copies 16.
    for (std::uint32_t i = 0; i < Count && i < 16; ++i) s->Request[i] = Request[i];
    *Status = s->Status;
    *AnswerLength = s->AnswerLength;
    WriteAnswer(*s, Answer);
    // The outputs are already filled here, even when Result is a failure code.
    return s->Result;
}
static_assert(sizeof(&HOSTILE_ENTRY(Send)) == sizeof(TDrvSendMb));
#else
HOSTILE_EXPORT std::int32_t HOSTILE_ENTRY(Init)(std::int32_t* Handle, const TDriverConfig*) {
    *Handle = 7;
    return 0;
}
HOSTILE_EXPORT std::int32_t HOSTILE_ENTRY(SetConfig)(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    return 0;
}
HOSTILE_EXPORT std::int32_t HOSTILE_ENTRY(GetConfig)(std::int32_t, std::uint32_t*, std::uint32_t*, std::uint32_t*) {
    return 0;
}
// This form has no count parameter: it reads exactly eight request words and reports no answer
// length.
HOSTILE_EXPORT std::int32_t HOSTILE_ENTRY(Send)(std::int32_t, const std::uint32_t* Request, std::uint32_t* Answer,
                                                std::uint32_t* FirstValue, std::uint32_t* Status) {
    HostileState* s = State();
    if (!s) return 1;
    ++s->SendCount;
    s->RequestCount = 8;
    for (std::uint32_t i = 0; i < 8; ++i) s->Request[i] = Request[i];
    *Status = s->Status;
    *FirstValue = s->FirstValue;
    WriteAnswer(*s, Answer);
    return s->Result;
}
#endif
