// What the hostile driver library of fuzz_transaction does on its next Send:
// the fuzz program fills it, the library finds it through the exported
// FuzzHostileState and records what it was asked.
#pragma once

#include <cstdint>

struct HostileState {
    // Send's answer.
    std::int32_t Result = 0;
    std::uint32_t Status = 0;
    std::uint32_t FirstValue = 0;    // Tarnet-2 only
    std::uint32_t AnswerLength = 0;  // Modbus RTU only
    std::uint32_t WordCount = 0;     // answer words written, at most 1024
    std::uint32_t Words[1024] = {};
    // What Send was given.
    std::uint32_t SendCount = 0;
    std::uint32_t RequestCount = 0;  // the Count argument (Modbus RTU), 8 for Tarnet-2
    std::uint32_t Request[16] = {};
};

extern "C" {
typedef HostileState* (*THostileStateFn)();
}
