/*
 * Checks the LAN converter's configuration words and turns them into a TLanConfig, and words the
 * failures that name the converter. Every failed check returns before Out is touched, so Out
 * changes only on success.
 */
#include "LanConfig.h"

#include <cstring>

#include "DriverCodes.h"
#include "IpAddress.h"
#include "LineTiming.h"

namespace rqdrv {

namespace {

constexpr std::size_t MaxIpText = 64;

}  // namespace

std::int32_t ReadLanConfig(const TDriverConfig* Config, TLanConfig& Out) {
    if (!Config) return errParam;
    const auto* text = reinterpret_cast<const char*>((*Config)[DriverWordIpText]);
    if (!text) return NoteError(errIpAddress, "Neplatná IP adresa: chybí");
    // Looks at no more than 65 bytes, enough to tell an overlong text from one of exactly 64; an
    // overlong one is cut to 64 characters for the error text.
    const std::size_t len = ::strnlen(text, MaxIpText + 1);
    const std::string ip(text, len > MaxIpText ? MaxIpText : len);
    const auto address = ParseIpv4Address(ip);
    if (len > MaxIpText || !address) return NoteError(errIpAddress, "Neplatná IP adresa: \"" + ip + "\"");
    const std::uintptr_t port = (*Config)[DriverWordUdpPort];
    const std::uintptr_t timeout = (*Config)[DriverWordUdpTimeout];
    const std::uintptr_t version = (*Config)[DriverWordIpVersion];
    // The words are compared at full width before narrowing: port 65536 would otherwise turn into
    // 0 in the cast below.
    if (port == 0 || port > 65535 || timeout > 0xFFFFFFFFu || (version != 0 && version != 4)) return errParam;
    Out.Ip = ip;
    Out.Address = *address;
    Out.Port = static_cast<std::uint16_t>(port);
    // A time-out of 0 asks for the default; any other value is taken as given, even one below
    // LanMinTimeoutMs.
    Out.TimeoutMs = timeout == 0 ? rqproto::LanMinTimeoutMs : static_cast<std::uint32_t>(timeout);
    return errOk;
}

std::int32_t LanTimedOut(const std::string& Peer) {
    return NoteError(errTimeout, "Modul neodpověděl (vypršel časový limit) na " + Peer);
}

std::int32_t LanRefused(const std::string& Peer) {
    return NoteError(errRefused, "Spojení odmítnuto: na " + Peer + " nic nenaslouchá");
}

}  // namespace rqdrv
