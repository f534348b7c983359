#include "DriverCodes.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "CodePage.h"
#include "RqProto.h"

namespace rqdrv {

namespace {

struct TCodeText {
    std::int32_t Code;
    const char* Text;
};

constexpr TCodeText Texts[] = {
    {errOk, "V pořádku"},
    {errTimeout, "Modul neodpověděl (vypršel časový limit)"},
    {errChecksum, "Chyba kontrolního součtu odpovědi"},
    {errBadAnswer, "Chybná nebo cizí odpověď modulu"},
    {errPortOpen, "Nelze otevřít sériový port"},
    {errHandle, "Neplatné číslo kanálu"},
    {errParam, "Neplatný parametr ovladače"},
    {errIpAddress, "Neplatná IP adresa"},
    {errCardNotFound, "Karta nenalezena"},
    {errReadBack, "Bajt přečtený z konfigurační paměti modulu se liší od zapsaného"},
    {errNoEntry, "Funkce ovladače není k dispozici"},
    {errIo, "Chyba komunikace s rozhraním"},
    {errTooManyChannels, "Příliš mnoho otevřených kanálů"},
    {errRefused, "Spojení odmítnuto: na adrese a portu konvertoru nic nenaslouchá"},
    {errWrongProtocol, "Odpověď přišla v jiném protokolu: zvolte rozhraní s tímto protokolem"},
    {rqproto::stUnknownCommand, "Modul nezná příkaz"},
    {rqproto::stBadAddress, "Chybná stránka nebo adresa konfigurační paměti"},
    {rqproto::stBadSubCode, "Chybný parametr příkazu"},
    {rqproto::stBusy, "Modul je zaneprázdněn"},
    {rqproto::stMemoryWrite, "Chyba zápisu do paměti modulu"},
    {errModbusBase + rqproto::mbxIllegalFunction, "Modbus: nepovolená funkce"},
    {errModbusBase + rqproto::mbxIllegalDataAddress, "Modbus: nepovolená adresa dat"},
    {errModbusBase + rqproto::mbxIllegalDataValue, "Modbus: nepovolená hodnota dat"},
    {errModbusBase + rqproto::mbxSlaveDeviceFailure, "Modbus: porucha zařízení"},
    {errModbusBase + rqproto::mbxAcknowledge, "Modbus: požadavek přijat, zpracování trvá"},
    {errModbusBase + rqproto::mbxSlaveDeviceBusy, "Modbus: zařízení je zaneprázdněno"},
    {errModbusBase + rqproto::mbxMemoryParityError, "Modbus: chyba parity paměti"},
    {errModbusBase + rqproto::mbxGatewayPathUnavailable, "Modbus: cesta brány není dostupná"},
    {errModbusBase + rqproto::mbxGatewayTargetFailed, "Modbus: cílové zařízení brány neodpovídá"},
    {errModbusOther, "Modbus: neznámá výjimka"},
};

const char* const UnknownText = "neznámý chybový kód";

// Texts noted by the last failure of each code that names its object, from
// whichever channel's thread failed last (several buses fail at once).
std::map<std::int32_t, std::string>& Noted() {
    static std::map<std::int32_t, std::string> noted;
    return noted;
}
std::mutex NotedLock;

}  // namespace

std::int32_t ModbusExceptionStatus(std::uint8_t exceptionCode) {
    const std::int32_t code = errModbusBase + exceptionCode;
    const bool known = exceptionCode >= 1 && std::any_of(std::begin(Texts), std::end(Texts),
                                                         [&](const TCodeText& t) { return t.Code == code; });
    return known && code < errModbusOther ? code : errModbusOther;
}

std::string ErrorText(std::int32_t code) {
    const std::lock_guard lock(NotedLock);
    const auto noted = Noted().find(code);
    if (noted != Noted().end()) return noted->second;
    for (const auto& t : Texts)
        if (t.Code == code) return t.Text;
    return UnknownText;
}

std::int32_t NoteError(std::int32_t code, const std::string& text) {
    const std::lock_guard lock(NotedLock);
    Noted()[code] = text;
    return code;
}

std::int32_t WriteErrorText(std::int32_t code, std::uint32_t* buffer) {
    if (!buffer) return errParam;
    TWordBuf words;
    StrToWordBuf(ErrorText(code), words);
    std::copy(words.begin(), words.end(), buffer);
    return errOk;
}

}  // namespace rqdrv
