// The backup of a plant: every bus at once, each on a thread and a channel
// of its own, its planned modules into one bus backup file (BusBackup.h,
// docs/bus-backup.md) named after the bus, and an index of the files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "BusBackupJob.h"
#include "Plant.h"
#include "PlantCheck.h"

namespace rqtasks {

struct TBusBackupFile {
    std::string Name;            // the bus
    std::filesystem::path File;  // Folder / (Name + ".rqb"); empty when nothing was written
    int Code = 0;                // of the channel's opening
    std::string Error;           // its text, or why the file could not be written
    std::vector<TBackupEntry> Results;
    std::size_t Saved = 0;
    bool Cancelled = false;
    bool Ok() const;
};

struct TPlantBackup {
    std::vector<TBusBackupFile> Buses;
    std::filesystem::path Index;  // Folder / "index.csv"
    bool Ok() const;
};

// The file of a bus: "<name>.rqb".
std::string BusBackupFileName(const std::string& Bus);
// The index, one CSV line per bus (core/Csv.h): bus, file, interface,
// planned, saved, failed, error.
std::string PlantBackupIndex(const TPlant& Plant, const TPlantBackup& Backup);

// Folder is made when missing; a file that cannot be written fails its bus.
TPlantBackup BackUpPlant(const TPlant& Plant, const std::filesystem::path& Folder, const TCancelFlag* Cancel);

}  // namespace rqtasks
