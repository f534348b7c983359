// The LAN converter's address as its driver takes it (configuration word
// DriverWordIpText): an IPv4 address in dotted decimal, four numbers 0..255
// without leading zeros ("127.0.0.1"), as inet_pton reads AF_INET text. No
// host name (the driver resolves none) and no IPv6 address: the connection
// hands the driver IP version 4 only. The driver reads the text with this,
// and rq604ctl checks --ip with it before it opens anything. Only the
// standard library is used, as in DriverAbi.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The four bytes of the address in network order, or nothing for a text
// that is no such address.
constexpr std::optional<std::array<std::uint8_t, 4>> ParseIpv4Address(std::string_view Text) {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t pos = 0;
    for (std::size_t part = 0; part < bytes.size(); ++part) {
        if (part > 0) {
            if (pos >= Text.size() || Text[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::size_t first = pos;
        unsigned value = 0;
        while (pos < Text.size() && Text[pos] >= '0' && Text[pos] <= '9' && pos - first < 3) {
            value = value * 10 + static_cast<unsigned>(Text[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - first;
        if (digits == 0 || value > 255 || (digits > 1 && Text[first] == '0')) return std::nullopt;
        bytes[part] = static_cast<std::uint8_t>(value);
    }
    if (pos != Text.size()) return std::nullopt;
    return bytes;
}
