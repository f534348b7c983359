/*
 * Turns numeric result codes into readable text. A constant table holds a Czech and an English
 * text for each known code, and the lookups scan it and fall back to a fixed phrase. NoteError can
 * lay a more exact text over a code, kept in a map that all threads share under NotedLock.
 * ErrorText looks in that map first, while EnglishErrorText reads the table alone. WriteErrorText
 * hands ErrorText's result on as words, and ModbusExceptionStatus uses the table to decide which
 * exceptions keep a code of their own.
 */
#include "DriverCodes.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "CodePage.h"
#include "RqProto.h"

namespace rqdrv {

namespace {

// Each code's own Czech text, the one the libraries give (Error), and its
// English text for a command line that runs in English (EnglishErrorText).
struct TCodeText {
    std::int32_t Code;
    const char* Text;
    const char* English;
};

// Searched from the top, so the first entry with a code wins. Adding a Modbus exception here also
// makes ModbusExceptionStatus return its own code, as long as that lies below errModbusOther.
constexpr TCodeText Texts[] = {
    {errOk, "V pořádku", "OK"},
    {errTimeout, "Modul neodpověděl (vypršel časový limit)", "The module did not answer (time-out)"},
    {errChecksum, "Chyba kontrolního součtu odpovědi", "Checksum error in the answer"},
    {errBadAnswer, "Chybná nebo cizí odpověď modulu", "Wrong or foreign answer of the module"},
    {errPortOpen, "Nelze otevřít sériový port", "The serial port cannot be opened"},
    {errHandle, "Neplatné číslo kanálu", "Invalid channel number"},
    {errParam, "Neplatný parametr ovladače", "Invalid driver parameter"},
    {errIpAddress, "Neplatná IP adresa", "Invalid IP address"},
    {errCardNotFound, "Karta nenalezena", "Card not found"},
    {errReadBack, "Bajt přečtený z konfigurační paměti modulu se liší od zapsaného",
     "The byte read from the module's configuration memory differs from the one written"},
    {errNoEntry, "Funkce ovladače není k dispozici", "The driver function is not available"},
    {errIo, "Chyba komunikace s rozhraním", "Communication error with the interface"},
    {errTooManyChannels, "Příliš mnoho otevřených kanálů", "Too many open channels"},
    {errRefused, "Spojení odmítnuto: na adrese a portu konvertoru nic nenaslouchá",
     "Connection refused: nothing listens at the converter's address and port"},
    {errWrongProtocol, "Odpověď přišla v jiném protokolu: zvolte rozhraní s tímto protokolem",
     "The answer came in another protocol: choose the interface with that protocol"},
    {rqproto::stUnknownCommand, "Modul nezná příkaz", "The module does not know the command"},
    {rqproto::stBadAddress, "Chybná stránka nebo adresa konfigurační paměti",
     "Wrong page or address of the configuration memory"},
    {rqproto::stBadSubCode, "Chybný parametr příkazu", "Wrong parameter of the command"},
    {rqproto::stBusy, "Modul je zaneprázdněn", "The module is busy"},
    {rqproto::stMemoryWrite, "Chyba zápisu do paměti modulu", "Error writing the module's memory"},
    {errModbusBase + rqproto::mbxIllegalFunction, "Modbus: nepovolená funkce", "Modbus: illegal function"},
    {errModbusBase + rqproto::mbxIllegalDataAddress, "Modbus: nepovolená adresa dat", "Modbus: illegal data address"},
    {errModbusBase + rqproto::mbxIllegalDataValue, "Modbus: nepovolená hodnota dat", "Modbus: illegal data value"},
    {errModbusBase + rqproto::mbxSlaveDeviceFailure, "Modbus: porucha zařízení", "Modbus: slave device failure"},
    {errModbusBase + rqproto::mbxAcknowledge, "Modbus: požadavek přijat, zpracování trvá",
     "Modbus: request acknowledged, processing takes longer"},
    {errModbusBase + rqproto::mbxSlaveDeviceBusy, "Modbus: zařízení je zaneprázdněno", "Modbus: slave device busy"},
    {errModbusBase + rqproto::mbxMemoryParityError, "Modbus: chyba parity paměti", "Modbus: memory parity error"},
    {errModbusBase + rqproto::mbxGatewayPathUnavailable, "Modbus: cesta brány není dostupná",
     "Modbus: gateway path unavailable"},
    {errModbusBase + rqproto::mbxGatewayTargetFailed, "Modbus: cílové zařízení brány neodpovídá",
     "Modbus: gateway target device failed to respond"},
    {errModbusOther, "Modbus: neznámá výjimka", "Modbus: unknown exception"},
};

const char* const UnknownText = "neznámý chybový kód";
const char* const UnknownEnglish = "unknown result code";

// Texts noted by the last failure of each code that names its object, from
// whichever channel's thread failed last (several buses fail at once).
std::map<std::int32_t, std::string>& Noted() {
    // Built on first use. Hold NotedLock for as long as the map or an iterator into it is in use.
    static std::map<std::int32_t, std::string> noted;
    return noted;
}
std::mutex NotedLock;

}  // namespace

// Exception 2 (illegal data address) has an entry and becomes errModbusBase + 2; exception 7 has
// none and becomes errModbusOther.
std::int32_t ModbusExceptionStatus(std::uint8_t exceptionCode) {
    const std::int32_t code = errModbusBase + exceptionCode;
    // Zero is no exception code and would give the bare errModbusBase, so it is ruled out before
    // the table is searched.
    const bool known = exceptionCode >= 1 && std::any_of(std::begin(Texts), std::end(Texts),
                                                         [&](const TCodeText& t) { return t.Code == code; });
    // The upper bound keeps a large exception number from landing on errModbusOther or on a table
    // code above it.
    return known && code < errModbusOther ? code : errModbusOther;
}

// Returns a copy, made while the lock is still held, so a NoteError on another thread can't change
// the text under the caller.
std::string ErrorText(std::int32_t code) {
    const std::lock_guard lock(NotedLock);
    const auto noted = Noted().find(code);
    if (noted != Noted().end()) return noted->second;
    for (const auto& t : Texts)
        if (t.Code == code) return t.Text;
    return UnknownText;
}

// Needs no lock: the table is constant, and the pointer returned is to a literal that stays valid.
const char* EnglishErrorText(std::int32_t code) {
    for (const auto& t : Texts)
        if (t.Code == code) return t.English;
    return UnknownEnglish;
}

// Replaces any earlier text for the same code. Returning the code lets a caller note and fail in
// one statement, as Exchange does with errWrongProtocol.
std::int32_t NoteError(std::int32_t code, const std::string& text) {
    const std::lock_guard lock(NotedLock);
    Noted()[code] = text;
    return code;
}

std::int32_t WriteErrorText(std::int32_t code, std::uint32_t* buffer) {
    if (!buffer) return errParam;
    TWordBuf words;
    StrToWordBuf(ErrorText(code), words);
    // Copies the whole word buffer however short the text is, so the caller's buffer must have
    // room for all of it.
    std::copy(words.begin(), words.end(), buffer);
    return errOk;
}

}  // namespace rqdrv
