// Verified access to the module's configuration memory, one byte at a time:
// the reads and writes every configuration sequence is made of. The map of
// the memory (pages, addresses, encodings) is in Dxxx380.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Channel.h"

// One configuration byte read: cmdReadConfig with D1 = D2 = address. Returns
// the result code; on 0 Value holds the byte.
int ReadConfigByte(const TChannel& Channel, std::uint8_t Page, std::uint8_t ConfigAddress, std::uint8_t& Value);

// One verified configuration byte: write it, then read the same address back
// (with the byte in D3 and D4 of the read when EchoInRead). Returns 0 when the
// byte read back equals Value; the failed request's code with its text in
// ErrorText; or errReadBack (9) with MismatchText when the byte differs.
// Pause, when set, runs between the write and the read-back.
//
// With the channel's retries (TRetryPolicy), a write whose answer was lost
// is never taken as done: the byte is read back as always, and when it still
// differs it is written again (counted as a retry), up to Limit times; a
// byte that reads back right counts as written once. The read-back is a read
// and is retried as one. A write that the module answered and whose byte
// reads back wrong is errReadBack at once, as without retries.
int WriteConfigByte(const TChannel& Channel, std::uint8_t Page, std::uint8_t ConfigAddress, std::uint8_t Value,
                    std::string& ErrorText, bool EchoInRead = true, const char* MismatchText = "Chyba zápisu dat.",
                    const std::function<void()>& Pause = {});
