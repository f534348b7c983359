// What the test driver libraries (TestDriver.cpp) share with the test
// program. The test program exports TestDrvHostState() (TestDriverHost.cpp);
// a test driver looks it up in the global scope at each call, records the
// call there and takes from it what to answer. Records and settings live in
// the test program, so they survive the library being released and can be
// set before the library is loaded.
#pragma once

#include <cstdint>

extern "C" {

struct TestDrvCall {
    char Library[16];         // entry prefix, e.g. "DSER380"
    char Variant[16];         // what the library was built for, e.g. "full"
    char Entry[16];           // "Init", "SetConfig", "GetConfig", "Send", "Done", "Error"
    std::uint32_t ArgCount;   // number of scalar arguments recorded in Args
    std::int64_t Args[6];     // scalar arguments in call order (handle values, not pointers)
    std::uint32_t WordCount;  // number of words recorded in Words
    std::uint64_t Words[16];  // Init of types 4, 6: the sixteen words; Send: request words
    char Text[64];            // Init of type 4: the text behind word 0
};

// Answers one Tarnet-2 request (eight words) as a module would: the five
// data bytes of the answer.
typedef void (*TTestDrvModule)(void* Context, const std::uint32_t* Request, std::uint8_t* Data);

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
    // words of the answer (the received frame for Modbus RTU). AnswerLength is
    // the frame length a Modbus RTU Send reports, AnswerWords when it is 0.
    std::uint32_t SendStatus;
    std::uint32_t SendFirstValue;
    std::uint32_t AnswerWords;
    std::uint32_t AnswerLength;
    std::uint32_t Answer[1024];
    // When set, Send answers like a module instead: Module gives the five data
    // bytes for the Tarnet-2 request, Send frames them for its protocol with
    // status 0 (the fields above are not used; the results still are).
    TTestDrvModule Module;
    void* ModuleContext;
    // When set, Done calls it after recording the call.
    void (*DoneHook)();
    // Error's text: "chyba <code>" from word 1 on, or with ErrorNamesLibrary
    // "<prefix> chyba <code>" from word 0 on, as a library may write it.
    std::uint32_t ErrorNamesLibrary;
    // Record of the calls.
    std::uint32_t SendCount;
    std::uint32_t CallCount;
    TestDrvCall Calls[256];
};

// Exported by the test program; absent elsewhere.
TestDrvHost* TestDrvHostState();
typedef TestDrvHost* (*TTestDrvHostState)();

}  // extern "C"

// The test program's side (TestDriverHost.cpp): the one state the test
// drivers find.
TestDrvHost& Host();
