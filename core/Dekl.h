// Unit Dekl: the connection record and the settings file. The text helpers
// are units of their own beside it (Numbers.h, CodePage.h).
// Plain C++: texts are UTF-8 std::string inside the program; code page 1250
// appears only at the boundaries (settings file, word buffers).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// TDriverConfig, the words the record hands to a driver's Init.
#include "DriverAbi.h"

// The module's configuration as the configuration dialogs edit it.
struct TModuleConfig {
    std::uint8_t CfgAddress = 1;
    std::uint8_t CfgSpeedCode = 4;
    std::uint8_t Spare1 = 0;
    std::uint8_t Spare2 = 0;
    std::array<std::int32_t, 4> InitValue{};   // µA; 0 = AOUT0, 1 = AOUT1
    std::array<std::uint8_t, 4> Range{};       // 0 = 0-20 mA, 1 = 4-20 mA
    std::array<std::uint8_t, 4> DataFormat{};  // 0 Bin, 1 Integer, 2 Real, 3 Procenta
};

// The one connection record of a run. Members start zeroed and empty;
// SetDefaults gives them their defaults.
struct TData {
    std::uint32_t ReservedWord = 0;
    std::uint8_t InterfaceType = 0;
    std::uint8_t ModuleAddress = 0;
    std::uint32_t BaudRate = 0;
    std::uint8_t Parity = 0;
    std::uint8_t ReservedByte = 0;
    std::uint16_t IsaBaseAddress = 0;
    std::uint8_t ComPort = 0;
    std::string IpAddress;
    std::uint32_t UdpPort = 0;
    std::uint32_t UdpTimeout = 0;
    std::int32_t IpVersion = 0;
    std::int32_t EuartChannel = 0;
    std::string StatusText;
    std::int32_t LinkHandle = 0;
    bool Connected = false;
    std::string ModuleIdent;
    std::string ReservedText;
    TDriverConfig DriverConfig{};
    TModuleConfig ModuleConfig{};
};

// Message table: 0 "V pořádku", 1 "Nelze vytvořit datové struktury programu".
extern const std::array<const char*, 2> Zpravy;

void SetDefaults(TData* data);
TModuleConfig DefaultModuleConfig();

// A save that could not be written. what() is a Czech sentence naming the
// file and the reason; the previous file is left whole.
class ESettingsWrite : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "W_rq604.ini" beside the executable in a portable folder, else in the
// user's configuration folder (UserFiles.h).
std::filesystem::path SettingsPath();
// The directory of the running executable (rqplatform::ExecutableDirectory),
// the current directory when that cannot be found.
std::filesystem::path ExeDirectory();

// The settings file's keys, each once: the field of the record it holds,
// its section and its name (UTF-8).
enum class TSetting { Interface, Address, Speed, Parity, IsaBase, ComPort, IpAddress, UdpPort, UdpTimeout, Euart };
struct TSettingKey {
    TSetting Setting;
    const char* Section;
    const char* Key;
};
inline constexpr std::array<TSettingKey, 10> SettingsKeys = {{
    {TSetting::Interface, "Připojení", "Rozhraní"},
    {TSetting::Address, "Připojení", "Adresa"},
    {TSetting::Speed, "Připojení", "Rychlost"},
    {TSetting::Parity, "Připojení", "Parita"},
    {TSetting::IsaBase, "KX-380", "Bázová adresa"},
    {TSetting::ComPort, "COMx", "Číslo portu"},
    {TSetting::IpAddress, "RQ-3380", "IP adresa"},
    {TSetting::UdpPort, "RQ-3380", "UDP port"},
    {TSetting::UdpTimeout, "RQ-3380", "UDP timeout"},
    {TSetting::Euart, "KX-3384E", "Řadič EUART"},
}};
// The table lists the settings in the order of TSetting.
constexpr bool SettingsKeysInOrder() {
    for (std::size_t k = 0; k < SettingsKeys.size(); ++k)
        if (static_cast<std::size_t>(SettingsKeys[k].Setting) != k) return false;
    return true;
}
static_assert(SettingsKeysInOrder());
constexpr const TSettingKey& SettingKey(TSetting Setting) { return SettingsKeys[static_cast<std::size_t>(Setting)]; }

// A value of the settings file that could not be read: the field kept the
// value it had (Used, as text). Names and texts in UTF-8.
struct TSettingsIssue {
    std::string Section, Key, Value, Used;
    TSetting Setting = TSetting::Interface;
};

// False when data is null or the file has no usable "Rozhraní" key. A file
// that is valid UTF-8 with characters beyond ASCII (and so not code page 1250
// as the program writes it) is read as UTF-8. Values that cannot be read go
// into issues when it is given; the record keeps its value for them.
bool LoadSettings(TData* data);
bool LoadSettings(TData* data, const std::filesystem::path& file, std::vector<TSettingsIssue>* issues = nullptr);
// False only when data is null. Throws ESettingsWrite when the file cannot be
// written; the save is atomic (temporary file in the same folder, renamed).
bool SaveSettings(TData* data);
bool SaveSettings(TData* data, const std::filesystem::path& file);
