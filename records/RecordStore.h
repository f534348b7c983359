// Where the records are kept and how they are found again: the records
// folder by the program's file rule (RecordsDirectory, UserFiles.h), one file
// per output and run, named so that a listing sorts by module and then by
// time, and the earlier record of the same module and output (drift).
#pragma once

#include <filesystem>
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

// The records in Folder that read as records, in the order of their file
// names (module, then time); with Address only that module's. Files that are
// not records are passed over.
std::vector<TStoredRecord> ListRecords(const std::filesystem::path& Folder, std::optional<int> Address = {});

// The latest record in Folder up to Record's UTC time (another id) of the same module
// (address and identification) and output, made on a complete run; nothing
// when there is none.
std::optional<TRecord> PreviousRecord(const std::filesystem::path& Folder, const TRecord& Record);

}  // namespace rqrecords
