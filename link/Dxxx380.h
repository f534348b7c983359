// Unit Dxxx380: the module link. Binds the driver library of an interface
// type, opens, configures and closes a channel, turns result codes into
// texts, runs one request/answer transaction with the module, and knows the
// module's command set and the map of its configuration memory. Every
// failure is a result code; nothing here throws. The operations built on it
// (ops/) are what the dialogs and the command-line tool call.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The driver interface: entry points, the interface types with their
// libraries (InterfaceTypes.h) and every result code, the link's own (errNoEntry,
// errReadBack, errLibraryLoad, errLibraryEntry, errNotOpen) included.
#include "DriverAbi.h"

// Commands.
constexpr std::uint8_t cmdWriteOutput = 1;
constexpr std::uint8_t cmdReadStatus = 100;
constexpr std::uint8_t cmdClearStatus = 101;
constexpr std::uint8_t cmdReadConfig = 102;
constexpr std::uint8_t cmdWriteConfig = 103;
constexpr std::uint8_t cmdIdentify = 200;

// The commands by name, as the trace of the traffic and its windows name
// them.
struct TCommandName {
    std::uint8_t Command;
    const char* Name;
};
inline constexpr std::array<TCommandName, 6> CommandNames = {{
    {cmdWriteOutput, "cmdWriteOutput"},
    {cmdReadStatus, "cmdReadStatus"},
    {cmdClearStatus, "cmdClearStatus"},
    {cmdReadConfig, "cmdReadConfig"},
    {cmdWriteConfig, "cmdWriteConfig"},
    {cmdIdentify, "cmdIdentify"},
}};
// "cmdReadConfig" for 102; "" for a code that is no command of the module.
constexpr std::string_view CommandName(std::uint8_t Command) {
    for (const TCommandName& c : CommandNames)
        if (c.Command == Command) return c.Name;
    return {};
}
// The code of a command's name; -1 for a name that is none.
constexpr int CommandByName(std::string_view Name) {
    for (const TCommandName& c : CommandNames)
        if (Name == c.Name) return c.Command;
    return -1;
}

// Folder searched first for driver libraries (by absolute path); by default
// the executable's own folder when the library is there, else the installed
// driver folder relative to the executable (UserFiles.h). After it only the
// system's library search applies, never the current working directory.
void SetDriverDirectory(const std::filesystem::path& dir);

int LinkOpen(std::uint8_t InterfaceType, std::int32_t& Handle, const TDriverConfig& Config);
int LinkSetConfig(std::uint8_t InterfaceType, std::int32_t Handle, std::uint32_t Speed, std::uint32_t Timeout,
                  std::uint32_t Value, std::uint32_t Parity);
int LinkClose(std::uint8_t InterfaceType, std::int32_t& Handle);
int LinkErrorText(std::uint8_t InterfaceType, int Code, TWordBuf& Buf);
int LinkSend(std::uint8_t InterfaceType, std::int32_t LinkHandle, const TWordBuf& Request, TWordBuf& Answer,
             std::uint32_t& FirstValue, std::uint32_t& Status);

// Releases a library that is still bound (a failed Init leaves it bound so
// that Error can describe the failure). Called before each binding; at the
// program's end the operations' CloseAll (ops/Channel.h) calls it. Safe to
// call any time.
void LinkReleaseLibrary();

// ---- Several channels at once ----------------------------------------------
// The functions above keep one library bound at a time for the program's
// one connection. Several buses worked at once (the plant) open their
// channels with LinkOpenChannel instead: each interface type's library is
// bound once for all its channels, counted, and released when the last of
// them is closed, apart from the binding above. LinkSetConfig, LinkSend,
// LinkClose and LinkErrorText take such a channel by its interface type and
// handle as they take the one connection's; channels of different buses may
// be used at the same time, each by one thread.

// Binds the type's library when none of its channels is open yet and opens
// a channel with its Init; the codes are LinkOpen's. A library whose Init
// failed stays bound for LinkErrorText until its next channel closes or
// LinkReleaseLibrary.
int LinkOpenChannel(std::uint8_t InterfaceType, std::int32_t& Handle, const TDriverConfig& Config);
// How many channels of the type are open through LinkOpenChannel.
int LinkOpenChannels(std::uint8_t InterfaceType);

void ModuleTransaction(std::uint8_t InterfaceType, std::int32_t LinkHandle, std::uint8_t ModuleAddress,
                       std::uint8_t Command, std::uint8_t SubCode, std::uint8_t& D0, std::uint8_t& D1, std::uint8_t& D2,
                       std::uint8_t& D3, std::uint8_t& D4, std::uint8_t& ResultCode, TWordBuf& Answer);

// The text of a result code, through LinkErrorText and WordBufToStr (UTF-8).
std::string LinkText(std::uint8_t InterfaceType, int Code);
// The English text of a result code, from the same tables (the libraries'
// codes from their table of texts, DriverCodes.h), without the detail a
// library notes for a failure: for a command line that runs in English.
std::string LinkTextEnglish(int Code);

// ---- Configuration memory -------------------------------------------------
// Page 0 holds the module's set-up, page 30 the calibration blocks.
constexpr std::uint8_t cfgPageSetup = 0;
constexpr std::uint8_t cfgPageCalib = 30;
constexpr std::uint8_t cfgAdrRangeFormat = 0;  // + output number
constexpr std::uint8_t cfgAdrSpeed = 62;
constexpr std::uint8_t cfgAdrAddress = 63;
constexpr std::uint8_t cfgAdrInitValue = 64;  // + 4 * output number

// Range-and-format byte: (format * 16 + range) AND 0x33.
std::uint8_t EncodeRangeFormat(std::uint8_t Range, std::uint8_t DataFormat);
void DecodeRangeFormat(std::uint8_t Byte, std::uint8_t& Range, std::uint8_t& DataFormat);

// Initial value in µA as four bytes: |v| low, |v| high, sign (0x80 negative), 0.
std::array<std::uint8_t, 4> EncodeInitValue(std::int32_t Value);
std::int32_t DecodeInitValue(std::uint8_t Low, std::uint8_t High, std::uint8_t Sign);

// Address of an output's range-and-format byte and of its initial value.
constexpr std::uint8_t RangeFormatAddress(int Output) { return static_cast<std::uint8_t>(cfgAdrRangeFormat + Output); }
constexpr std::uint8_t InitValueAddress(int Output) { return static_cast<std::uint8_t>(cfgAdrInitValue + 4 * Output); }
// Calibration block of output n: page 30 + n div 2, base (n * 128) mod 256.
constexpr std::uint8_t CalibPage(int Output) { return static_cast<std::uint8_t>(cfgPageCalib + Output / 2); }
constexpr std::uint8_t CalibBase(int Output) { return static_cast<std::uint8_t>((Output * 128) % 256); }
