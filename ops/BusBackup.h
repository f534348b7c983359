// The bus backup: the whole configuration (set-up and both calibration
// blocks) of every module of a bus in one text file, with each module's
// identification, the address and speed it answered at and the time it was
// read. The format is the configuration file's (ModuleImage.h: [module],
// [AOUT0], [AOUT1]) once per module, after a [backup] head that names the
// format and its version; human-readable and diffable, documented in
// docs/bus-backup.md. rq604ctl bus backup / bus restore and the bus window
// read and write it through here. Plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Channel.h"
#include "ModuleImage.h"

// The format's name and version in the [backup] head. A reader takes every
// version up to its own and refuses a later one, naming both.
extern const char* const BusBackupFormat;  // "rq604-bus-backup"
constexpr int BusBackupVersion = 1;
// The largest backup read: 256 modules of about 1 KiB.
constexpr std::size_t MaxBusBackupSize = 512 * 1024;

// One module of a backup.
struct TBackupModule {
    std::uint8_t FoundAddress = 0;  // the address and line speed it answered at
    std::uint32_t FoundBaud = 0;
    std::string Ident;     // its identification as shown (ShownText)
    std::string TimeRead;  // local time of the read, "2026-12-17 00:31:05"
    TModuleImage Image;    // its configuration memory's set-up and blocks
};

struct TBusBackup {
    std::string Written;  // local time the file was written
    std::vector<TBackupModule> Modules;
};

// The local time as "2026-12-17 00:31:05".
std::string LocalTimeText();

// True for a time as LocalTimeText writes it.
bool IsLocalTimeText(const std::string& Text);

// The file's text; Comment (lines, without ";") goes at its head.
std::string FormatBusBackup(const TBusBackup& Backup, const std::string& Comment);
// Reads a backup; throws TValueError naming the line ("line 12: ...") for
// anything it cannot take: another format, a later version, an unknown key,
// a module with a field missing or given twice, an identification without
// both its double quotes, a time that is none, a count of modules in the
// head that the file does not hold, two modules found at one address and
// speed.
TBusBackup ParseBusBackup(const std::string& Content);

// The module of the backup found at Address (the first when several speeds
// hold one), or null.
const TBackupModule* FindBackupModule(const TBusBackup& Backup, std::uint8_t Address);

// Progress of a run over several modules: the module's position, the number
// of modules and the share of this module done in percent.
using TBusProgress = std::function<void(std::size_t Index, std::size_t Count, int Percent)>;

// What a bus operation did with one module.
struct TModuleResult {
    std::uint8_t Address = 0;
    int Code = 0;  // 0, errCancelled or the link's code
    std::string Error;
};

// Identifies the module at Channel.ModuleAddress and reads its whole
// configuration into Module (FoundAddress, FoundBaud = Baud, Ident,
// TimeRead, Image). 0, or the failing code with its text in ErrorText.
int BackUpModule(const TChannel& Channel, std::uint32_t Baud, TBackupModule& Module, std::string& ErrorText,
                 const TImageProgress& Progress = {}, const TCancelFlag* Cancel = nullptr);

// Every address of Addresses over one open channel (Channel's address
// replaced in turn); one result each, in order. A module that fails is
// reported and the run goes on; a cancel stops it (the rest get
// errCancelled). Backup gets the modules read, Written the time.
void BackUpBus(const TChannel& Channel, std::uint32_t Baud, const std::vector<std::uint8_t>& Addresses,
               TBusBackup& Backup, std::vector<TModuleResult>& Results, const TBusProgress& Progress = {},
               const TCancelFlag* Cancel = nullptr);
