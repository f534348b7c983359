// What the test driver libraries share with the test program. The test
// program exports TestDrvHostState(); a test driver looks it up in the global
// scope at each call, records the call there and takes from it what to
// answer. Records and settings live in the test program, so they survive the
// library being released and can be set before the library is loaded.
#pragma once

#include <cstdint>

extern "C" {

struct TestDrvCall {
    char Library[16];         // entry prefix, e.g. "DSER380"
    char Variant[16];         // folder the library was built for, e.g. "full"
    char Entry[16];           // "Init", "SetConfig", "Send", "Done", "Error"
    std::uint32_t ArgCount;   // number of scalar arguments recorded in Args
    std::int64_t Args[6];     // scalar arguments in call order (handle values, not pointers)
    std::uint32_t WordCount;  // number of words recorded in Words
    std::uint64_t Words[16];  // Init of types 4, 6: the sixteen words; Send: request words
    char Text[64];            // Init of type 4: the text behind word 0
};

struct TestDrvHost {
    // Results of the entries; 0 = success.
    std::int32_t InitResult;
    std::int32_t SetConfigResult;
    std::int32_t SendResult;
    std::int32_t DoneResult;
    std::int32_t ErrorResult;
    // One Send (counted from 1 among the Send calls) that returns FailSendResult instead.
    std::uint32_t FailSendNumber;
    std::int32_t FailSendResult;
    std::int32_t InitHandle;  // handle that Init leaves
    std::int32_t DoneHandle;  // handle that Done leaves
    // What Send writes: status, first value (Tarnet-2) and the first AnswerWords
    // words of the answer (the received frame for Modbus RTU).
    std::uint32_t SendStatus;
    std::uint32_t SendFirstValue;
    std::uint32_t AnswerWords;
    std::uint32_t Answer[1024];
    // Record of the calls.
    std::uint32_t SendCount;
    std::uint32_t CallCount;
    TestDrvCall Calls[64];
};

// Exported by the test program; absent elsewhere.
TestDrvHost* TestDrvHostState();
typedef TestDrvHost* (*TTestDrvHostState)();

}  // extern "C"
