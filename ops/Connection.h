// Opening a connection to the module: close a channel still open, take the
// interface parameters as typed, correct them, store them in the record,
// open and configure the channel and read the module's identification.
// Plain C++, shared by the connection dialog and the command-line tool.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Channel.h"
#include "Dekl.h"

// Parity code handed to the driver: index 0 (even) = 1, 1 (odd) = 2,
// 2 (none) = 0, anything else (also -1, no selection) = 1.
std::uint32_t ParityCodeFromIndex(std::int32_t ParityIndex);

// The ISA base address as the dialog shows it: at least three upper-case
// hexadecimal digits followed by "h" (768 -> "300h").
std::string IsaBaseText(std::uint16_t Base);
// The ISA base address typed into the dialog: a text of exactly four
// characters counts as "$" and its first three ("2A0h" -> $2A0); any other
// length, or a text that is then no number, gives 0x300.
std::uint16_t IsaBaseFromText(const std::string& Text);

// The COM port number typed into the dialog, as the driver gets it: the
// edit's integer in its low 16 bits; a text that is no number gives 1.
std::uint16_t ComPortFromText(const std::string& Text);

// A text up to its first zero character, as it is shown on screen (the
// module's identification may carry zero bytes).
std::string ShownText(const std::string& Text);

// What the user chose. The indexes are those of the dialog's lists, -1 when
// nothing is selected; the texts are those of the edits. InitConnection
// writes the corrected address and first-parameter texts back into it.
struct TConnectionInput {
    std::string AddressText;     // module address (Edit1)
    int SpeedIndex = -1;         // 0..8 (ComboBox1)
    int InterfaceIndex = -1;     // 0..6 (ComboBox2)
    int ParityIndex = -1;        // 0..2 (ComboBox3)
    int EuartIndex = -1;         // 0..3 (ComboBox4)
    std::string Param1Text;      // COM port, ISA base address or IP address (Edit2)
    std::string UdpPortText;     // (Edit3)
    std::string UdpTimeoutText;  // (Edit4)
};

// The connection dialog's entries as it would show the record: its
// interface with its parameters, the module's address, speed and parity.
TConnectionInput ConnectionInputFromRecord(const TData& Data);

enum class TConnectionOutcome {
    NoRecord,          // nothing done
    InvalidParameter,  // a LAN parameter refused, or no interface selected
    OpenFailed,        // LinkOpen failed
    SetConfigFailed,   // LinkSetConfig failed, channel closed again
    IdentifyFailed,    // an identification request failed, channel closed again
    Success,
};

struct TConnectionResult {
    TConnectionOutcome Outcome = TConnectionOutcome::NoRecord;
    int Code = 0;            // result code of the failed link call, else 0
    std::string StatusText;  // the last text shown (UTF-8)
};

// Receives every status text as it is shown, in order. Repaint is true where
// the text must be visible at once because blocking calls follow or the
// click ends ("Probíhá inicializace připojení" and the success text).
using TConnectionShow = std::function<void(const std::string& Text, bool Repaint)>;

// The status texts.
extern const char* const TextInitRunning;       // "Probíhá inicializace připojení"
extern const char* const TextInitFailed;        // "Chyba inicializace připojení - "
extern const char* const TextInitSucceeded;     // "Připojení úspěšně inicializováno. Připojen modul   "
extern const char* const TextBadIpAddress;      // "Neplatná IP adresa"
extern const char* const TextBadUdpPort;        // "Neplatný UDP port"
extern const char* const TextBadUdpTimeout;     // "Neplatný UDP timeout"
extern const char* const TextUnknownInterface;  // "Neznámý typ rozhraní"
extern const char* const TextStatusOk;          // "V pořádku"

// One click of "Inicializace připojení". Does nothing when Data is null.
// On success Data holds Connected, LinkHandle, ModuleIdent (15 characters,
// zero bytes kept), ModuleAddress, BaudRate, Parity and StatusText; after a
// failure no channel is open and those fields keep their earlier values,
// while the interface parameters taken from Input are stored. Retry, when
// given, retries and counts the identification's requests (TRetryPolicy).
TConnectionResult InitConnection(TData* Data, TConnectionInput& Input, const TConnectionShow& Show,
                                 TRetryPolicy* Retry = nullptr);

// The same click without the identification, for talking to modules at
// several addresses over one channel (a bus scan): the channel is opened and
// configured with the time-out TimeoutMs (0: the speed's own,
// rqproto::ChannelTimeoutMs). On success Data holds Connected, LinkHandle,
// ModuleAddress, BaudRate and Parity, while ModuleIdent and StatusText keep
// their earlier values; a failure is reported and leaves the record as
// InitConnection leaves it.
TConnectionResult OpenConnection(TData* Data, TConnectionInput& Input, std::uint32_t TimeoutMs,
                                 const TConnectionShow& Show);

// While a thread holds one, every channel that InitConnection and
// OpenConnection open on that thread is one of several at once
// (LinkOpenChannel): the buses of a plant, each on a worker thread of its
// own, open theirs so, while the one connection (the windows' record, on
// the user-interface thread) keeps its binding as it always has. Closing
// takes either kind alike (CloseChannel). Scopes nest.
class TSeveralChannels {
public:
    TSeveralChannels();
    ~TSeveralChannels();
    TSeveralChannels(const TSeveralChannels&) = delete;
    TSeveralChannels& operator=(const TSeveralChannels&) = delete;
    // True on a thread that holds one.
    static bool Here();

private:
    bool Before;
};

// Configures the record's open channel again with another time-out, its
// speed (BaudRate) and parity (Parity) as they are. Returns LinkSetConfig's code.
int SetChannelTimeout(const TData& Data, std::uint32_t TimeoutMs);

// The module's identification in three requests (cmdIdentify, parts 0, 1, 2;
// D0 carried over from one answer to the next request): on 0 Ident holds the
// 15 characters, zero bytes kept. Otherwise the code of the first request
// that failed; PartsAnswered, when given, counts the parts answered before it.
// AfterFirstPart, when set, runs once the first part has been answered.
int ReadIdentification(const TChannel& Channel, std::string& Ident, int* PartsAnswered = nullptr,
                       const std::function<void()>& AfterFirstPart = {});
