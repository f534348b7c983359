// The two framings of the driver libraries on top of any transport: Tarnet-2
// (types 0..4, 6) and Modbus RTU function 69 (type 5). Each sends one request
// and waits, bounded by the channel's time-out, for the answer that belongs to
// it; anything else that arrives meanwhile is dropped.
#pragma once

#include <cstdint>

namespace rqdrv {

// Request words 0..7: address, command, sub-code, D0..D4. On 0: FirstValue =
// D0, Answer words 0..3 = D1..D4, Status = the module's status byte.
std::int32_t SendTarnet(std::int32_t handle, const std::uint32_t* Request, std::uint32_t* Answer,
                        std::uint32_t* FirstValue, std::uint32_t* Status);

// Request words 0..Count-1: an RTU frame without CRC (slave, function, data).
// On 0: Answer holds the answer frame without CRC, AnswerLength its length;
// Status is the module's status byte for function 69, or the code of an
// exception answer (ModbusExceptionStatus).
std::int32_t SendModbus(std::int32_t handle, const std::uint32_t* Request, std::uint32_t Count, std::uint32_t* Answer,
                        std::uint32_t* AnswerLength, std::uint32_t* Status);

}  // namespace rqdrv
