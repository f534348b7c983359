#include "Connection.h"

#include <cstdio>
#include <limits>

#include "Channel.h"
#include "CodePage.h"
#include "Dxxx380.h"
#include "Language.h"
#include "LineTiming.h"
#include "Numbers.h"
#include "Trace.h"

const char* const TextInitRunning = "Probíhá inicializace připojení";
const char* const TextInitFailed = "Chyba inicializace připojení - ";
const char* const TextInitSucceeded = "Připojení úspěšně inicializováno. Připojen modul   ";
const char* const TextBadIpAddress = "Neplatná IP adresa";
const char* const TextBadUdpPort = "Neplatný UDP port";
const char* const TextBadUdpTimeout = "Neplatný UDP timeout";
const char* const TextUnknownInterface = "Neznámý typ rozhraní";
const char* const TextStatusOk = Zpravy[0];

namespace {

// A status text in the command line's language: the Czech one, which the
// connection dialog shows, or in an English run its English text beside it.
const char* InRunLanguage(const char* czech) {
    if (!rqcore::EnglishRun()) return czech;
    static const struct {
        const char* Czech;
        const char* English;
    } texts[] = {{TextInitFailed, "Connection initialisation failed - "},
                 {TextBadIpAddress, "Invalid IP address"},
                 {TextBadUdpPort, "Invalid UDP port"},
                 {TextBadUdpTimeout, "Invalid UDP time-out"},
                 {TextUnknownInterface, "Unknown interface type"}};
    for (const auto& t : texts)
        if (t.Czech == czech) return t.English;
    return czech;
}

constexpr std::uint16_t DefaultIsaBase = 0x300;
constexpr std::int64_t MaxUdpWord = 65535;  // UDP port and time-out edits
constexpr std::uint32_t SetConfigValue = 2;

// Number of characters of a UTF-8 text (continuation bytes not counted).
std::size_t CharCount(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// A number typed into one of the edits, or Otherwise when the text is none.
std::int32_t EditNumber(const std::string& text, std::int32_t otherwise) {
    std::int64_t value = 0;
    if (!ParseIntegerInRange(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                             value, TIntegerForm::Edit))
        return otherwise;
    return static_cast<std::int32_t>(value);
}

// One answer byte of the identification as a character; a zero byte stays.
void AppendIdentByte(std::string& text, std::uint8_t byte) {
    if (byte == 0)
        text.push_back('\0');
    else
        text += Cp1250ToUtf8(std::string(1, static_cast<char>(byte)));
}

}  // namespace

std::uint32_t ParityCodeFromIndex(std::int32_t ParityIndex) {
    switch (ParityIndex) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 0;
        default: return 1;
    }
}

std::string IsaBaseText(std::uint16_t Base) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03Xh", static_cast<unsigned>(Base));
    return buf;
}

TConnectionInput ConnectionInputFromRecord(const TData& Data) {
    TConnectionInput input;
    const std::uint8_t type = Data.InterfaceType;
    input.AddressText = std::to_string(Data.ModuleAddress);
    input.InterfaceIndex = IsInterfaceType(type) ? type : -1;
    input.SpeedIndex = rqproto::SpeedIndexFromBaud(Data.BaudRate);
    input.ParityIndex = Data.Parity <= 2 ? Data.Parity : -1;
    input.EuartIndex = Data.EuartChannel >= 0 && Data.EuartChannel <= 3 ? Data.EuartChannel : -1;
    switch (ConnectionFieldOf(type)) {
        case TConnectionField::ComPort: input.Param1Text = std::to_string(Data.ComPort); break;
        case TConnectionField::IsaBase: input.Param1Text = IsaBaseText(Data.IsaBaseAddress); break;
        case TConnectionField::Lan: input.Param1Text = Data.IpAddress; break;
        case TConnectionField::Euart:
        case TConnectionField::None: break;
    }
    input.UdpPortText = std::to_string(Data.UdpPort);
    input.UdpTimeoutText = std::to_string(Data.UdpTimeout);
    return input;
}

std::uint16_t IsaBaseFromText(const std::string& Text) {
    std::string candidate = "$300";
    if (CharCount(Text) == 4) {
        // First three characters: cut before the fourth character's first byte.
        std::size_t n = 0, cut = 0;
        for (; cut < Text.size(); ++cut)
            if ((static_cast<unsigned char>(Text[cut]) & 0xC0) != 0x80 && n++ == 3) break;
        candidate = "$" + Text.substr(0, cut);
    }
    std::int64_t base = DefaultIsaBase;  // kept when the text is no number
    ParseIntegerInRange(candidate, 0, 0xFFF, base, TIntegerForm::Edit);
    return static_cast<std::uint16_t>(base);
}

std::uint16_t ComPortFromText(const std::string& Text) { return static_cast<std::uint16_t>(EditNumber(Text, 1)); }

std::string ShownText(const std::string& Text) { return Text.substr(0, Text.find('\0')); }

namespace {

// The LAN converter's parameters from the edits into the record: null, or
// the text that refuses one of them.
const char* TakeLanParameters(TData& Data, const TConnectionInput& Input) {
    if (Input.Param1Text.empty()) return TextBadIpAddress;
    Data.IpAddress = Input.Param1Text;
    std::int64_t port = 0;
    if (!ParseIntegerInRange(Input.UdpPortText, 0, MaxUdpWord, port, TIntegerForm::Edit)) return TextBadUdpPort;
    Data.UdpPort = static_cast<std::uint32_t>(port);
    std::int64_t timeout = 0;
    if (!ParseIntegerInRange(Input.UdpTimeoutText, 0, MaxUdpWord, timeout, TIntegerForm::Edit))
        return TextBadUdpTimeout;
    Data.UdpTimeout = rqproto::LanTimeoutMs(static_cast<std::uint32_t>(timeout));
    Data.IpVersion = 4;
    return nullptr;
}

// The interface type and its connection field from the input into the
// record, corrected, and the driver's configuration words packed from them.
// Null, or the text that refuses the input; the words stay 0 then.
const char* TakeInterfaceParameters(TData& Data, TConnectionInput& Input) {
    const std::uint8_t type = static_cast<std::uint8_t>(Input.InterfaceIndex);      // none = 255
    const std::uint16_t euartIndex = static_cast<std::uint16_t>(Input.EuartIndex);  // none = 65535
    Data.InterfaceType = type;
    Data.DriverConfig.fill(0);
    if (!IsInterfaceType(type)) return TextUnknownInterface;

    TDriverConnection values;
    switch (InterfaceTypes[type].Field) {
        case TConnectionField::ComPort: {
            const std::uint16_t port = ComPortFromText(Input.Param1Text);
            Input.Param1Text = std::to_string(port);
            Data.ComPort = static_cast<std::uint8_t>(port);
            values.ComPort = port;
            break;
        }
        case TConnectionField::IsaBase: {
            const std::uint16_t base = IsaBaseFromText(Input.Param1Text);
            Input.Param1Text = IsaBaseText(base);
            Data.IsaBaseAddress = base;
            values.IsaBase = base;
            break;
        }
        case TConnectionField::Lan:
            if (const char* refused = TakeLanParameters(Data, Input)) return refused;
            // The driver reads the text during Init; the record keeps it alive.
            values.IpText = Data.IpAddress.c_str();
            values.UdpPort = Data.UdpPort;
            values.UdpTimeout = Data.UdpTimeout;
            values.IpVersion = static_cast<std::uint32_t>(Data.IpVersion);
            break;
        case TConnectionField::Euart:
            Data.EuartChannel = euartIndex;
            values.Euart = euartIndex;
            break;
        case TConnectionField::None: break;
    }
    Data.DriverConfig = PackDriverConfig(type, values);
    return nullptr;
}

// The click up to the channel's configuration (steps 2 to 10): close a
// channel still open, take and correct the parameters, open the channel and
// configure it with the time-out TimeoutMs (0: the speed's own). True when
// the channel is open; Handle and Address hold it and the module address.
// Otherwise Result says why, and no channel is open.
bool OpenConfigured(TData& Data, TConnectionInput& Input, std::uint32_t TimeoutMs, const TConnectionShow& Show,
                    TConnectionResult& Result, std::int32_t& Handle, std::uint8_t& Address) {
    auto show = [&](const std::string& text, bool repaint) {
        Result.StatusText = text;
        if (Show) Show(text, repaint);
    };
    auto fail = [&](TConnectionOutcome outcome, int code, const std::string& text) {
        Result.Outcome = outcome;
        Result.Code = code;
        show(text, false);
        return false;
    };

    // A channel still open ends first.
    CloseChannel(Data);
    Handle = Data.LinkHandle;
    show(TextInitRunning, true);

    Address = static_cast<std::uint8_t>(EditNumber(Input.AddressText, 0));
    Input.AddressText = std::to_string(Address);

    const std::uint8_t speedIndex = static_cast<std::uint8_t>(Input.SpeedIndex);  // none = 255
    const std::uint8_t type = static_cast<std::uint8_t>(Input.InterfaceIndex);    // none = 255
    const std::int32_t parityIndex = Input.ParityIndex;
    if (const char* refused = TakeInterfaceParameters(Data, Input))
        return fail(TConnectionOutcome::InvalidParameter, 0, InRunLanguage(refused));

    int code = TSeveralChannels::Here() ? LinkOpenChannel(type, Handle, Data.DriverConfig)
                                        : LinkOpen(type, Handle, Data.DriverConfig);
    if (code != 0) {
        const std::string text = InRunLanguage(TextInitFailed) + OperationText(type, code);
        Data.Connected = false;
        return fail(TConnectionOutcome::OpenFailed, code, text);
    }
    Data.Connected = true;
    NoteChannel(type, Handle, ChannelName(Data));

    code = LinkSetConfig(type, Handle, rqproto::BaudFromSpeedIndex(speedIndex),
                         TimeoutMs != 0 ? TimeoutMs : rqproto::ChannelTimeoutMs(speedIndex), SetConfigValue,
                         ParityCodeFromIndex(parityIndex));
    if (code != 0) {
        const std::string text = InRunLanguage(TextInitFailed) + OperationText(type, code);
        // Ends a channel that could not be set up, keeping what Done left in the handle.
        EndChannel(Data, Handle);
        return fail(TConnectionOutcome::SetConfigFailed, code, text);
    }
    return true;
}

}  // namespace

int ReadIdentification(const TChannel& Channel, std::string& Ident, int* PartsAnswered,
                       const std::function<void()>& AfterFirstPart) {
    std::string ident;
    TRequestBytes bytes;
    if (PartsAnswered) *PartsAnswered = 0;
    for (std::uint8_t part = 0; part < 3; ++part) {
        // On purpose D0 is not reset between the parts: the second and third
        // requests carry the D0 of the answer before, as they always have on
        // the wire. Only D1..D4 start again from 0; the identification is
        // made of their answers alone.
        bytes.D1 = bytes.D2 = bytes.D3 = bytes.D4 = 0;
        if (const int code = ModuleRequest(Channel, cmdIdentify, part, bytes); code != 0) return code;
        if (PartsAnswered) *PartsAnswered = part + 1;
        if (part == 0 && AfterFirstPart) AfterFirstPart();
        if (part == 2) ident += " v.";
        for (std::uint8_t b : {bytes.D1, bytes.D2, bytes.D3, bytes.D4}) AppendIdentByte(ident, b);
    }
    Ident = ident;
    return 0;
}

TConnectionResult InitConnection(TData* Data, TConnectionInput& Input, const TConnectionShow& Show,
                                 TRetryPolicy* Retry) {
    TConnectionResult result;
    if (!Data) return result;
    std::int32_t handle = 0;
    std::uint8_t address = 0;
    if (!OpenConfigured(*Data, Input, 0, Show, result, handle, address)) return result;

    // The identification in three parts. A driver that handed back handle 0
    // has opened no channel the program can use: the first request fails
    // with errNotOpen and the channel is closed again.
    const std::uint8_t type = Data->InterfaceType;
    std::string ident;
    if (const int code = ReadIdentification(TChannel{type, handle, address, Retry}, ident); code != 0) {
        result.Outcome = TConnectionOutcome::IdentifyFailed;
        result.Code = code;
        result.StatusText = OperationText(type, code);
        EndChannel(*Data, handle);
        if (Show) Show(result.StatusText, false);
        return result;
    }
    Data->ModuleIdent = ident;

    result.Outcome = TConnectionOutcome::Success;
    result.StatusText = TextInitSucceeded + ShownText(ident);
    if (Show) Show(result.StatusText, true);

    const std::uint8_t speedIndex = static_cast<std::uint8_t>(Input.SpeedIndex);
    Data->ModuleAddress = address;
    Data->BaudRate = rqproto::BaudFromSpeedIndex(speedIndex);
    Data->Parity = static_cast<std::uint8_t>(Input.ParityIndex);
    Data->StatusText = TextStatusOk;
    Data->LinkHandle = handle;
    return result;
}

TConnectionResult OpenConnection(TData* Data, TConnectionInput& Input, std::uint32_t TimeoutMs,
                                 const TConnectionShow& Show) {
    TConnectionResult result;
    if (!Data) return result;
    std::int32_t handle = 0;
    std::uint8_t address = 0;
    if (!OpenConfigured(*Data, Input, TimeoutMs, Show, result, handle, address)) return result;
    result.Outcome = TConnectionOutcome::Success;
    Data->ModuleAddress = address;
    Data->BaudRate = rqproto::BaudFromSpeedIndex(static_cast<std::uint8_t>(Input.SpeedIndex));
    Data->Parity = static_cast<std::uint8_t>(Input.ParityIndex);
    Data->LinkHandle = handle;
    return result;
}

namespace {
thread_local bool SeveralChannelsHere = false;
}  // namespace

TSeveralChannels::TSeveralChannels() : Before(SeveralChannelsHere) { SeveralChannelsHere = true; }
TSeveralChannels::~TSeveralChannels() { SeveralChannelsHere = Before; }
bool TSeveralChannels::Here() { return SeveralChannelsHere; }

int SetChannelTimeout(const TData& Data, std::uint32_t TimeoutMs) {
    return LinkSetConfig(Data.InterfaceType, Data.LinkHandle, Data.BaudRate, TimeoutMs, SetConfigValue,
                         ParityCodeFromIndex(Data.Parity));
}
