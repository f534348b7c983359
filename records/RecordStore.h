// Where the records are kept and how they are found again: the records
// folder by the program's file rule (RecordsDirectory, UserFiles.h), one file
// per output and run, named so that a listing sorts by module and then by
// time, and the earlier record of the same output's history (drift).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Record.h"

namespace rqrecords {

// "A001_RQ-604_1.03_20261217T001203Z_AOUT0.json": the bus address, the
// module's name and version (characters other than letters, digits, "-" and
// "." as "-"), the UTC time and the output.
std::string RecordFileName(const TRecord& Record);

// Writes the record into Folder (made when missing, private to the user)
// under RecordFileName, or a name with "_2", "_3" ... before ".json" when
// that is taken (sorting after it); replaced whole or not at all. Returns the file, or empty
// with a message in Error.
std::filesystem::path SaveRecord(const TRecord& Record, const std::filesystem::path& Folder, std::string& Error);

// Writes the record to File (replaced whole); false with Error.
bool WriteRecordFile(const TRecord& Record, const std::filesystem::path& File, std::string& Error);
// Reads a record file; false with Error naming the file.
bool ReadRecordFile(const std::filesystem::path& File, TRecord& Record, std::string& Error);

struct TStoredRecord {
    std::filesystem::path File;
    TRecord Record;
};
// A ".json" file of the folder that is not a record a reader can trust, and why.
struct TSkippedRecord {
    std::filesystem::path File;
    std::string Error;
};

// The records in Folder that read as records, in the order of their file
// names (module, then time); with Address only that module's. Files that do
// not read as records are passed over, into Skipped when given. Progress,
// when given, is told before each file (Done files of Total read) and once
// after the last; when it answers false the reading ends there and the
// records read so far are returned.
using TReadProgress = std::function<bool(std::size_t Done, std::size_t Total)>;
std::vector<TStoredRecord> ListRecords(const std::filesystem::path& Folder, std::optional<int> Address = {},
                                       std::vector<TSkippedRecord>* Skipped = nullptr,
                                       const TReadProgress& Progress = {});

// Makes Folder ready for records before anything is driven: made when
// missing (Make; private to the user), else it must exist; the temporary
// files that a killed write left (TemporaryFileOf, of a process no longer
// running) removed; a file written into it and removed again. False with
// Error naming the folder and the reason.
bool PrepareFolder(const std::filesystem::path& Folder, bool Make, std::string& Error);

// Removes the temporary files of record writes in Folder whose writer no
// longer runs; returns how many were removed.
int RemoveLeftoverTemporaries(const std::filesystem::path& Folder);

// The latest record in Folder up to Record's UTC time (another id) of the
// same output's history (OutputIdentity, RecordHash.h: the tag, else the
// bus, address, identification and output; a module of another bus is never
// its namesake's predecessor), made on a complete run; nothing when there is
// none. With its file (the report names it).
std::optional<TStoredRecord> PreviousStoredRecord(const std::filesystem::path& Folder, const TRecord& Record);
std::optional<TRecord> PreviousRecord(const std::filesystem::path& Folder, const TRecord& Record);

}  // namespace rqrecords
