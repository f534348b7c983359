// The commissioning record: one run of the check or the commissioning of one
// output, with who did it, on which module and against which meter, as a
// JSON document of a versioned schema (docs/records.md,
// records/records.schema.json). Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Commissioning.h"
#include "MeterRegistry.h"

namespace rqrecords {

// The schema's name and version, written into every record; a record of
// another name or of a later version is refused. The minor version counts
// members added that an older reader may pass over (1: the stage, the new
// block, the large correction, the point's reach, what the output holds;
// 2: the reference meter as the registry gave it, the loop check, the module's
// port "module.port"); a record
// without it is of minor version 0 and is read without them.
extern const char* const RecordSchemaName;  // "rq604-commissioning-record"
// Version 2 adds the seal (docs/records.md -> Seal): "hash", "previous_hash".
constexpr int RecordSchemaVersion = 2;
constexpr int RecordSchemaMinor = 2;

// The module the run was made on, as the connection found it.
struct TModuleInfo {
    std::string Interface;  // the interface's short name: "lan", "com" ...
    // The bus the module is on, as the trace names the channel (ChannelName,
    // ops/Trace.h): "COM3", "127.0.0.1:5000", "KX-380-300"; empty in records
    // of minor version 1 and below.
    std::string Port;
    int InterfaceType = 0;
    int Address = 0;
    std::uint32_t SpeedBd = 0;
    std::string Identification;  // "RQ-604   v.1.03"
    std::string Name, Version;   // "RQ-604", "1.03"
};

// The reference meter as the registry of reference meters gave it when the
// run was made (MeterRegistry.h): its entry, and whether it was traceable.
// A run with a meter past its due date or not in the registry is made only
// on the user's explicit acceptance (AcceptedUnlisted, with the Reason).
struct TRecordReference {
    bool Known = false;  // judged: every record of minor version 2 on
    bool Listed = false, Expired = false, AcceptedUnlisted = false;
    std::string Name;  // the registry's name (a typed meter: the name asked for)
    std::string Certificate, Calibrated, Due;
    std::optional<double> UncertaintyMa;  // Listed
    std::string CheckedOn;                // the day it was judged, "YYYY-MM-DD" (UTC)
    std::string Reason;                   // why it is not traceable (English); empty when traceable
};

// The record's part of a registry's judgement on Today: Name is the name
// asked for (a typed meter's), used when the meter is not listed.
TRecordReference RecordReference(const TReferenceCheck& Check, const std::string& Name, const std::string& Today);

struct TRecord {
    std::string Id;
    std::string Utc, Local;             // "2026-12-17T00:12:03Z", "2026-12-17T01:12:03+01:00"
    std::string ToolName, ToolVersion;  // the front end that made the record, and its version
    std::string Technician, Tag;
    TModuleInfo Module;
    // The meter as the technician describes it (typed meters: the whole
    // identity; instruments: a note beside *IDN?) and its calibration due date.
    std::string MeterDescription, MeterDue;
    TRecordReference Reference;
    TCommissionResult Run;
};

// The module's description from the connection: the interface's name and
// type, bus address, line speed and the identification text the module
// answered (split into name and version).
TModuleInfo ModuleInfo(const std::string& Interface, int InterfaceType, int Address, std::uint32_t SpeedBd,
                       const std::string& Identification, const std::string& Port = {});

// A new record of a run made by the front end ToolName: a fresh id, the time
// now (UTC and local), the program's version.
TRecord NewRecord(const std::string& ToolName, const TModuleInfo& Module, const TCommissionResult& Run);

// The record as JSON text (indented, UTF-8, newline ended), and back. The
// reader refuses a document of another schema or a later version, a member
// missing or of the wrong type, a value out of range and a record that
// disagrees with itself (a verdict, a point's error, its completeness
// recomputed: RecordCheck.h), with a message in Error that names the member.
// With Disagreement, a record that reads but disagrees with itself is taken
// all the same and the message goes there (the auditor's check, which names
// every fault of a folder).
std::string RecordToJson(const TRecord& Record);
bool RecordFromJson(const std::string& Text, TRecord& Record, std::string& Error, std::string* Disagreement = nullptr);

// "pass", "fail", "incomplete".
const char* VerdictName(const TCommissionResult& Run);

}  // namespace rqrecords
