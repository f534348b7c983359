/*
 * Backs up the planned modules of every bus into one file per bus and lists the files in a CSV
 * index. BackUpPlant makes the folder, runs BackUpBus for all buses at once and writes the index
 * only after they are done, since its lines come from their results. A bus that fails keeps its
 * error in its own entry and does not stop the others.
 */
#include "PlantBackup.h"

#include "AtomicFile.h"
#include "Csv.h"

namespace rqtasks {

namespace {

TBusBackupFile BackUpBus(const TPlantBus& bus, const std::filesystem::path& folder, const TCancelFlag* cancel) {
    TBusBackupFile file;
    file.Name = bus.Name;
    TBusChannel channel(bus.Record, bus.Input());
    file.Code = channel.At(bus.Record.BaudRate, file.Error);
    // Without a channel no file is written; File stays empty, which Ok and the index both read as
    // no backup.
    if (file.Code != 0) return file;
    std::vector<TBusAddress> modules;
    for (const TPlantModule& m : bus.Modules) modules.push_back({m.Address, bus.Record.BaudRate});
    TBackupRun run = BackUpModules(channel, modules, {}, cancel);
    file.Results = run.Results;
    file.Saved = run.Saved;
    file.Cancelled = run.Cancelled;
    run.Backup.Written = LocalTimeText();
    const std::filesystem::path path = folder / BusBackupFileName(bus.Name);
    // The file is written even when the run was cancelled or some modules failed, so File can be
    // set while Ok is still false.
    if (!ReplaceFileAtomically(path, FormatBusBackup(run.Backup, "bus " + bus.Name + " of the plant")).Ok())
        file.Error = "cannot be written: " + path.string();
    else
        file.File = path;
    return file;
}

}  // namespace

bool TBusBackupFile::Ok() const {
    if (Code != 0 || Cancelled || File.empty()) return false;
    // A bus without planned modules passes once its file is written, as 0 equals 0.
    return Saved == Results.size();
}

bool TPlantBackup::Ok() const {
    for (const TBusBackupFile& bus : Buses)
        if (!bus.Ok()) return false;
    return true;
}

std::string BusBackupFileName(const std::string& Bus) { return Bus + ".rqb"; }

std::string PlantBackupIndex(const TPlant& Plant, const TPlantBackup& Backup) {
    std::string text = rqcore::CsvLine({"bus", "file", "interface", "planned", "saved", "failed", "error"});
    for (std::size_t i = 0; i < Backup.Buses.size(); ++i) {
        const TBusBackupFile& bus = Backup.Buses[i];
        const TPlantBus* planned = Plant.Bus(bus.Name);
        // The planned count comes from the plan, not the results: a bus of 5 modules whose channel
        // did not open shows 5 planned, 0 saved and 0 failed.
        const std::size_t count = planned ? planned->Modules.size() : 0;
        text += rqcore::CsvLine({bus.Name, bus.File.empty() ? "" : bus.File.filename().string(),
                                 planned ? InterfaceTypes[planned->Record.InterfaceType].CliName : "",
                                 std::to_string(count), std::to_string(bus.Saved),
                                 std::to_string(bus.Results.size() - bus.Saved), bus.Error});
    }
    return text;
}

TPlantBackup BackUpPlant(const TPlant& Plant, const std::filesystem::path& Folder, const TCancelFlag* Cancel) {
    TPlantBackup backup;
    std::error_code ec;
    std::filesystem::create_directories(Folder, ec);
    backup.Buses.resize(Plant.Buses.size());
    EachBusAtOnce(Plant.Buses.size(),
                  [&](std::size_t i) { backup.Buses[i] = BackUpBus(Plant.Buses[i], Folder, Cancel); });
    backup.Index = Folder / "index.csv";
    // An empty Index tells the caller that the index could not be written; TPlantBackup::Ok looks
    // at the buses only.
    if (!ReplaceFileAtomically(backup.Index, PlantBackupIndex(Plant, backup)).Ok()) backup.Index.clear();
    return backup;
}

}  // namespace rqtasks
