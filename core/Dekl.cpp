// Unit Dekl: the connection record, the settings file and the text helpers.
#include "Dekl.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "IniText.h"

const std::array<const char*, 2> Zpravy = {
    "V pořádku",
    "Nelze vytvořit datové struktury programu",
};

namespace {

// ---------------------------------------------------------------------------
// Code page 1250

// Unicode code points of the bytes 0x80..0xFF; 0 marks the five bytes that
// code page 1250 leaves undefined.
constexpr std::array<char16_t, 128> kCp1250High = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021, 0x0000, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

char EncodeCp1250(char32_t cp) {
    if (cp < 0x80) return static_cast<char>(cp);
    for (std::size_t i = 0; i < kCp1250High.size(); ++i) {
        if (kCp1250High[i] == cp) return static_cast<char>(0x80 + i);
    }
    return '?';
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Code page 1250 reaches no further than the basic plane.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Section and key names of the settings file.
constexpr const char* kSecConnection = "Připojení";
constexpr const char* kKeyInterface = "Rozhraní";
constexpr const char* kKeyAddress = "Adresa";
constexpr const char* kKeySpeed = "Rychlost";
constexpr const char* kKeyParity = "Parita";
constexpr const char* kSecIsa = "KX-380";
constexpr const char* kKeyIsaBase = "Bázová adresa";
constexpr const char* kSecCom = "COMx";
constexpr const char* kKeyComPort = "Číslo portu";
constexpr const char* kSecLan = "RQ-3380";
constexpr const char* kKeyIp = "IP adresa";
constexpr const char* kKeyUdpPort = "UDP port";
constexpr const char* kKeyUdpTimeout = "UDP timeout";
constexpr const char* kSecEuart = "KX-3384E";
constexpr const char* kKeyEuart = "Řadič EUART";

// Value of "Rozhraní" for each interface type.
constexpr std::array<const char*, 7> kInterfaceNames = {
    "COMx", "KX-380", "KX-3380", "VX-3380", "RQ-3380", "Modbus COMx", "KX-3384E",
};

// A profile integer is 32 bits wide; the field keeps its low bits. A value
// that is not an integer, or does not fit 32 bits, leaves the field as it is.
template <typename T>
void ReadInteger(const TIniText& ini, const char* section, const char* key, T& field) {
    const auto text = ini.Read(section, key);
    std::int64_t value = 0;
    if (!text || !ParseIntegerInRange(*text, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::uint32_t>::max(), value, TIntegerForm::Profile))
        return;
    field = static_cast<T>(value);
}

// Integers go into the file as signed 32-bit decimal text.
template <typename T>
void WriteInteger(TIniText& ini, const char* section, const char* key, T value) {
    ini.Write(section, key, std::to_string(static_cast<std::int32_t>(value)));
}

// ---------------------------------------------------------------------------
// File access

[[noreturn]] void FailSave(const std::filesystem::path& file, const std::string& reason) {
    throw ESettingsWrite("Nastavení nelze uložit do souboru „" + file.string() + "“: " + reason + ".");
}

enum class TReadResult { Ok, Missing, Failed };

// Reads a regular file whole. Anything but a regular file counts as failed
// (a folder, a pipe that would block).
TReadResult ReadWholeFile(const std::filesystem::path& file, std::string& content, int& err, mode_t* mode = nullptr) {
    content.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        err = errno;
        return err == ENOENT ? TReadResult::Missing : TReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return TReadResult::Failed;
    }
    if (mode) *mode = st.st_mode & 07777;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            content.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            err = errno;
            ::close(fd);
            return TReadResult::Failed;
        }
    }
    ::close(fd);
    return TReadResult::Ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Connection record

TModuleConfig DefaultModuleConfig() {
    TModuleConfig config;
    config.CfgAddress = 1;
    config.CfgSpeedCode = 4;
    config.Spare1 = 0;
    config.Spare2 = 0;
    config.InitValue.fill(0);
    config.Range.fill(0);
    config.DataFormat.fill(0);
    return config;
}

void SetDefaults(TData* data) {
    if (!data) return;
    data->InterfaceType = itComTarnet;
    data->ModuleAddress = 1;
    data->BaudRate = 9600;
    data->Parity = 0;
    data->ReservedByte = 0;
    data->IsaBaseAddress = 0x300;
    data->ComPort = 1;
    data->IpAddress = "192.168.0.99";
    data->UdpPort = 5000;
    data->UdpTimeout = 2000;
    data->IpVersion = 4;
    data->EuartChannel = 0;
    data->StatusText = "Připojení modulu dosud neinicializováno";
    data->LinkHandle = 0;
    data->Connected = false;
    data->ModuleConfig = DefaultModuleConfig();
    data->DriverConfig.fill(0);
}

// ---------------------------------------------------------------------------
// Settings file

std::filesystem::path ExeDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path SettingsPath() { return ExeDirectory() / "W_rq604.ini"; }

bool LoadSettings(TData* data) { return LoadSettings(data, SettingsPath()); }

bool LoadSettings(TData* data, const std::filesystem::path& file) {
    if (!data) return false;
    std::string content;
    int err = 0;
    if (ReadWholeFile(file, content, err) != TReadResult::Ok) return false;
    const TIniText ini(content);

    // Not a slip: "jkl" is what a missing interface key reads as, and it
    // stands for "no settings here". Nothing more is read and the record
    // keeps what it holds (its defaults at start-up). A file that says
    // "Rozhraní=jkl" in so many words counts the same, as it does for the
    // Windows program that shares this file; an interface name that is only
    // unknown still lets the other keys be read.
    const std::string name = ini.Read(kSecConnection, kKeyInterface).value_or("jkl");
    if (name == "jkl") return false;

    ReadInteger(ini, kSecConnection, kKeyAddress, data->ModuleAddress);
    ReadInteger(ini, kSecConnection, kKeySpeed, data->BaudRate);
    ReadInteger(ini, kSecConnection, kKeyParity, data->Parity);
    ReadInteger(ini, kSecIsa, kKeyIsaBase, data->IsaBaseAddress);
    ReadInteger(ini, kSecCom, kKeyComPort, data->ComPort);
    if (auto ip = ini.Read(kSecLan, kKeyIp)) data->IpAddress = std::move(*ip);
    ReadInteger(ini, kSecLan, kKeyUdpPort, data->UdpPort);
    ReadInteger(ini, kSecLan, kKeyUdpTimeout, data->UdpTimeout);
    ReadInteger(ini, kSecEuart, kKeyEuart, data->EuartChannel);

    for (std::size_t type = 0; type < kInterfaceNames.size(); ++type)
        if (name == kInterfaceNames[type]) data->InterfaceType = static_cast<std::uint8_t>(type);

    if (data->IpVersion != 6) data->IpVersion = 4;
    return true;
}

bool SaveSettings(TData* data) { return SaveSettings(data, SettingsPath()); }

bool SaveSettings(TData* data, const std::filesystem::path& file) {
    if (!data) return false;

    // Through a symbolic link the file it points to is replaced, not the link.
    std::filesystem::path target = file;
    std::error_code ec;
    if (std::filesystem::is_symlink(file, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(file, ec);
        if (!ec) target = resolved;
    }

    // Everything the file holds that is not ours survives the save.
    std::string content;
    mode_t mode = 0;
    int err = 0;
    const TReadResult old = ReadWholeFile(target, content, err, &mode);
    if (old == TReadResult::Failed)
        FailSave(target, err == EINVAL ? "na místě souboru je něco jiného než soubor" : FileErrorReason(err));
    TIniText ini(content);

    const std::uint8_t type =
        data->InterfaceType < kInterfaceNames.size() ? data->InterfaceType : std::uint8_t{itComTarnet};
    ini.Write(kSecConnection, kKeyInterface, kInterfaceNames[type]);
    switch (type) {
        case itIsaKx380: WriteInteger(ini, kSecIsa, kKeyIsaBase, data->IsaBaseAddress); break;
        case itPciKx3380:
        case itUsbVx3380: break;
        case itLanRq3380:
            ini.Write(kSecLan, kKeyIp, data->IpAddress);
            WriteInteger(ini, kSecLan, kKeyUdpPort, data->UdpPort);
            WriteInteger(ini, kSecLan, kKeyUdpTimeout, data->UdpTimeout);
            break;
        case itComModbus:
            WriteInteger(ini, kSecCom, kKeyComPort, data->ComPort);
            WriteInteger(ini, kSecConnection, kKeyParity, data->Parity);
            break;
        case itPciKx3384E: WriteInteger(ini, kSecEuart, kKeyEuart, data->EuartChannel); break;
        default:  // itComTarnet
            WriteInteger(ini, kSecCom, kKeyComPort, data->ComPort);
            break;
    }
    WriteInteger(ini, kSecConnection, kKeyAddress, data->ModuleAddress);
    WriteInteger(ini, kSecConnection, kKeySpeed, data->BaudRate);

    const TReplaceResult replaced =
        ReplaceFileAtomically(target, ini.Text(), old == TReadResult::Ok ? std::optional<mode_t>(mode) : std::nullopt);
    if (!replaced.Ok()) FailSave(target, FileErrorReason(replaced.Error));
    return true;
}

// ---------------------------------------------------------------------------
// Text helpers

std::string Utf8ToCp1250(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            len = 2, cp = lead & 0x1F, min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            len = 3, cp = lead & 0x0F, min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            len = 4, cp = lead & 0x07, min = 0x10000;
        } else {
            out += '?';
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j < len && i + j < n; ++j) {
            const auto next = static_cast<unsigned char>(utf8[i + j]);
            if ((next & 0xC0) != 0x80) break;
            cp = (cp << 6) | (next & 0x3F);
        }
        i += j;
        const bool valid = j == len && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        out += valid ? EncodeCp1250(cp) : '?';
    }
    return out;
}

std::string Cp1250ToUtf8(const std::string& cp1250) {
    std::string out;
    out.reserve(cp1250.size() * 2);
    for (const char c : cp1250) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else if (const char32_t cp = kCp1250High[byte - 0x80]; cp != 0) {
            AppendUtf8(out, cp);
        } else {
            out += '?';
        }
    }
    return out;
}

void WordBufToStr(const TWordBuf& buf, std::string& result) {
    std::string text;
    std::size_t i = 0;
    do {
        if (buf[i] != 0) text += static_cast<char>(buf[i] & 0xFF);
        ++i;
    } while (i <= 99 && buf[i] != 0);
    result = Cp1250ToUtf8(text);
}

int StrToWordBuf(const std::string& text, TWordBuf& buf) {
    buf.fill(0);
    const std::string bytes = Utf8ToCp1250(text);
    const std::size_t n = std::min<std::size_t>(bytes.size(), 99);
    for (std::size_t i = 0; i < n; ++i) buf[i + 1] = static_cast<unsigned char>(bytes[i]);
    return 0;
}
