// Unit Dekl: the connection record, the settings file and the text helpers.
#include "Dekl.h"

#include "CodePage.h"
#include "Numbers.h"
#include "UserFiles.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

#include "AtomicFile.h"
#include "IniText.h"
#include "Platform.h"

const std::array<const char*, 2> Zpravy = {
    "V pořádku",
    "Nelze vytvořit datové struktury programu",
};

namespace {

// The settings file's key of a field, and its section.
const char* Key(TSetting setting) { return SettingKey(setting).Key; }
const char* Section(TSetting setting) { return SettingKey(setting).Section; }

// A profile integer is 32 bits wide; the field keeps its low bits. A value
// that is not an integer, or does not fit 32 bits, leaves the field as it is
// and is noted in issues.
template <typename T>
void ReadInteger(const TIniText& ini, TSetting setting, T& field, std::vector<TSettingsIssue>* issues) {
    const auto text = ini.Read(Section(setting), Key(setting));
    std::int64_t value = 0;
    if (!text) return;
    if (!ParseIntegerInRange(*text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max(),
                             value, TIntegerForm::Profile)) {
        if (issues) issues->push_back({Section(setting), Key(setting), *text, std::to_string(field), setting});
        return;
    }
    field = static_cast<T>(value);
}

// Integers go into the file as signed 32-bit decimal text.
template <typename T>
void WriteInteger(TIniText& ini, TSetting setting, T value) {
    ini.Write(Section(setting), Key(setting), std::to_string(static_cast<std::int32_t>(value)));
}

// ---------------------------------------------------------------------------
// File access

[[noreturn]] void FailSave(const std::filesystem::path& file, const std::string& reason) {
    throw ESettingsWrite("Nastavení nelze uložit do souboru „" + rqplatform::PathText(file) + "“: " + reason + ".");
}

// The file's text in code page 1250. A file that is valid UTF-8 and holds
// characters beyond ASCII was written by another editor (code page 1250 text
// of this program's keys is never valid UTF-8): it is converted, so that it is
// read as meant and the next save writes code page 1250 again.
std::string AsCodePage1250(std::string content) {
    const bool beyondAscii =
        std::any_of(content.begin(), content.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!beyondAscii || !IsUtf8(content)) return content;
    if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);  // byte order mark
    return Utf8ToCp1250(content);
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
    if (auto dir = rqplatform::ExecutableDirectory(); !dir.empty()) return dir;
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

std::filesystem::path SettingsPath() { return UserFilePath(TUserFile::Settings, "W_rq604.ini"); }

bool LoadSettings(TData* data) { return LoadSettings(data, SettingsPath()); }

bool LoadSettings(TData* data, const std::filesystem::path& file, std::vector<TSettingsIssue>* issues) {
    if (!data) return false;
    std::string content;
    int err = 0;
    if (ReadRegularFile(file, content, err) != TReadResult::Ok) return false;
    const TIniText ini(AsCodePage1250(std::move(content)));

    // Not a slip: "jkl" is what a missing interface key reads as, and it
    // stands for "no settings here". Nothing more is read and the record
    // keeps what it holds (its defaults at start-up). A file that says
    // "Rozhraní=jkl" in so many words counts the same, as it does for the
    // Windows program that shares this file; an interface name that is only
    // unknown still lets the other keys be read.
    const std::string name = ini.Read(Section(TSetting::Interface), Key(TSetting::Interface)).value_or("jkl");
    if (name == "jkl") return false;

    ReadInteger(ini, TSetting::Address, data->ModuleAddress, issues);
    ReadInteger(ini, TSetting::Speed, data->BaudRate, issues);
    ReadInteger(ini, TSetting::Parity, data->Parity, issues);
    ReadInteger(ini, TSetting::IsaBase, data->IsaBaseAddress, issues);
    ReadInteger(ini, TSetting::ComPort, data->ComPort, issues);
    if (auto ip = ini.Read(Section(TSetting::IpAddress), Key(TSetting::IpAddress))) data->IpAddress = std::move(*ip);
    ReadInteger(ini, TSetting::UdpPort, data->UdpPort, issues);
    ReadInteger(ini, TSetting::UdpTimeout, data->UdpTimeout, issues);
    ReadInteger(ini, TSetting::Euart, data->EuartChannel, issues);

    if (const int known = InterfaceTypeByName(name); known >= 0)
        data->InterfaceType = static_cast<std::uint8_t>(known);
    else if (issues)
        issues->push_back({Section(TSetting::Interface), Key(TSetting::Interface), name,
                           IsInterfaceType(data->InterfaceType) ? InterfaceTypes[data->InterfaceType].Name
                                                                : std::to_string(data->InterfaceType)});

    if (data->IpVersion != 6) data->IpVersion = 4;
    return true;
}

bool SaveSettings(TData* data) { return SaveSettings(data, SettingsPath()); }

bool SaveSettings(TData* data, const std::filesystem::path& file) {
    if (!data) return false;

    // The first save into the user's configuration folder makes it.
    if (const auto config = TUserFileContext::Current().ConfigDir; !config.empty() && file.parent_path() == config)
        MakePrivateFolder(config);

    // Through a symbolic link the file it points to is replaced, not the link.
    std::filesystem::path target = file;
    std::error_code ec;
    if (std::filesystem::is_symlink(file, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(file, ec);
        if (!ec) target = resolved;
    }

    // Everything the file holds that is not ours survives the save.
    std::string content;
    rqplatform::FileMode mode = 0;
    int err = 0;
    const TReadResult old = ReadRegularFile(target, content, err, &mode);
    if (old == TReadResult::Failed)
        FailSave(target, err == EINVAL ? "na místě souboru je něco jiného než soubor" : FileErrorReason(err));
    TIniText ini(AsCodePage1250(std::move(content)));

    const std::uint8_t type = IsInterfaceType(data->InterfaceType) ? data->InterfaceType : std::uint8_t{itComTarnet};
    ini.Write(Section(TSetting::Interface), Key(TSetting::Interface), InterfaceTypes[type].Name);
    switch (InterfaceTypes[type].Field) {
        case TConnectionField::ComPort:
            WriteInteger(ini, TSetting::ComPort, data->ComPort);
            if (IsModbusType(type)) WriteInteger(ini, TSetting::Parity, data->Parity);
            break;
        case TConnectionField::IsaBase: WriteInteger(ini, TSetting::IsaBase, data->IsaBaseAddress); break;
        case TConnectionField::Lan:
            ini.Write(Section(TSetting::IpAddress), Key(TSetting::IpAddress), data->IpAddress);
            WriteInteger(ini, TSetting::UdpPort, data->UdpPort);
            WriteInteger(ini, TSetting::UdpTimeout, data->UdpTimeout);
            break;
        case TConnectionField::Euart: WriteInteger(ini, TSetting::Euart, data->EuartChannel); break;
        case TConnectionField::None: break;
    }
    WriteInteger(ini, TSetting::Address, data->ModuleAddress);
    WriteInteger(ini, TSetting::Speed, data->BaudRate);

    const TReplaceResult replaced = ReplaceFileAtomically(
        target, ini.Text(), old == TReadResult::Ok ? std::optional<rqplatform::FileMode>(mode) : std::nullopt);
    if (!replaced.Ok()) FailSave(target, FileErrorReason(replaced.Error));
    return true;
}
