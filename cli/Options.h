// rq604ctl: the command line. What the options say (TOptions), the command
// its subcommands name, and the plan: everything checked before the first
// module is contacted, the connection included. A refused value throws
// TUsageError (Values.h) with a message that names it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "BusBackup.h"
#include "CommissionJob.h"
#include "Connection.h"
#include "Dekl.h"
#include "MeterEndpoint.h"
#include "Ports.h"
#include "Values.h"
#include "WriteJournal.h"

namespace rqcli {

// The options and arguments as typed.
struct TOptions {
    // Connection.
    std::string Settings, Interface, Com, Port, IsaBase, Ip, UdpPort, UdpTimeout, Euart, Addresses, Speed, Parity;
    bool Json = false;
    std::string Retries;  // --retries (empty: DefaultRetries)
    std::string Trace;    // --trace FILE or - (empty: no trace)
    // ports map N DEVICE, ports unmap N.
    std::string PortNumber, PortDevice;
    // Commands.
    std::string Output, Value, File, Bus, Interval, Count, Reading1, Reading2,
        Points = "4,12,20", Readings,
        Tolerance = "0.05";  // Interval, Count: status --watch (empty: not given)
    std::vector<std::string> Assignments;
    bool DryRun = false, Watch = false, Calibration = false;
    // config load: confirms --calibration from another module's file.
    bool CalibrationFromOtherModule = false;
    std::string Speeds, ScanAddresses;  // scan
    // check, commission, report, records; scan --csv and the reports' --csv.
    std::string Meter = "typed", CheckPoints, CheckTolerance, ToleranceMa, Settle, Adjust, Technician, Tag,
                MeterDescription, MeterDue, Leave, RecordFile, Html, Csv, RecordsFolder;
    // check, commission: the typed meter's registry name, the loop check.
    std::string MeterName, DcsReadings, DcsTolerance;
    bool AcceptUnlistedReference = false;
    std::string From, To;         // bus restore; bus template: From
    std::string Repeats;          // diagnose
    bool WaitPowerCycle = false;  // bus restore
    // commission, calibrate: a correction beyond what a sound output needs is written.
    bool AcceptLargeCorrection = false;
    std::string Journal;  // --journal: the journal folder (empty: JournalDirectory)
    // --force: written despite an unfinished write of the same bytes, or a new bus
    // address where another module answers already (config set, config load, bus restore).
    bool Force = false;
    bool Complete = false, Revert = false;  // repair
    // plant: the buses of from-scan (NAME:KEY=VALUE,...), the bus of check,
    // apply and backup (--bus NAME), check --scan, from-scan --out, backup's folder.
    std::vector<std::string> PlantBuses;
    std::string PlantBus, PlantOut, PlantDir;
    bool PlantScan = false;
    // key new, records sign and verify: the signer's name, the meaning of a
    // signature, the file the passphrase is read from (never the passphrase
    // itself), the trusted-signers file.
    std::string SignerName, Meaning, PassphraseFile, TrustedSigners;
    // records history and due: the days ahead (due --within) and the
    // suggested interval's rules (docs/records.md -> History and due date).
    std::string Within, SafetyFactor, ShortestDays, LongestDays, MinDriftDays;
    // meters add|remove: the registry entry of a reference meter.
    std::string RegistryName, Make, Model, Serial, Certificate, Calibrated, Due, UncertaintyMa;
};

enum class TCommand {
    Identify,
    ConfigShow,
    ConfigSet,
    ConfigSave,
    ConfigLoad,
    Output,
    Status,
    StatusClear,
    Calibrate,
    Verify,
    Ports,
    PortsMap,
    PortsUnmap,
    Scan,
    Check,
    Commission,
    Report,
    Records,
    RecordsVerify,
    RecordsSign,
    RecordsPunchList,
    RecordsHistory,
    RecordsDue,
    KeyNew,
    KeyList,
    MetersAdd,
    MetersList,
    MetersRemove,
    BusBackup,
    BusRestore,
    BusTemplate,
    TraceShow,
    Diagnose,
    Repair,
    PlantFromScan,
    PlantCheck,
    PlantApply,
    PlantBackup
};

// check and commission: the commissioning job (outputs, settings, meter,
// what the record says and where it goes: Job.Record.Folder, and File for
// --record), and what only the tool adds.
struct TCommissionPlan {
    rqtasks::TCommissionJob Job;   // Commission and the record's module part are set on each module
    std::vector<double> Readings;  // --readings: the typed meter's readings in order
    // --dcs-readings: the control system's readings at the final points, % of the span.
    std::vector<std::optional<double>> LoopReadings;
    bool AcceptUnlistedReference = false;  // --accept-unlisted-reference
    std::filesystem::path Html, Csv;
};

// Everything checked before the first module is contacted.
struct TPlan {
    TCommand Command = TCommand::Identify;
    std::vector<std::uint8_t> Addresses;
    int Output = 0;
    std::string Value;
    TConfigChange Change;
    std::vector<std::string> Keys;  // keys of config set, in order
    std::filesystem::path File;
    bool DryRun = false, Watch = false;
    int IntervalMs = 500, Count = 0;
    std::optional<double> Reading1, Reading2;
    std::vector<double> Points, Readings;
    double Tolerance = 0.05;
    bool AcceptLargeCorrection = false;  // commission, calibrate
    // config load: the file's settings kept out (calibration blocks, bus
    // address and speed), in the order of writing.
    std::vector<TKeptField> Kept;
    // config load of a hand-written file: the keys it does not name, left as
    // the module has them.
    std::vector<std::string> Left;
    // scan: the speeds in Bd (none: the connection's); Addresses are the
    // addresses to ask.
    std::vector<std::uint32_t> Speeds;
    // How many times a request whose answer was lost or garbled is tried
    // again on each module (TRetryPolicy, Channel.h).
    int Retries = 0;
    TCommissionPlan Commission;         // check, commission
    std::optional<int> RecordsAddress;  // records --address
    std::filesystem::path Csv;          // scan --csv: the table written there too
    // bus restore: the failed module from the backup (Addresses holds the
    // replacement's), whether its calibration is taken, and whether the tool
    // waits for the power cycle.
    std::optional<TBackupModule> Restore;
    bool Calibration = false, WaitPowerCycle = false;
    // bus template: the module whose set-up is written onto Addresses.
    std::uint8_t TemplateSource = 0;
    // diagnose: requests per module and setting, and the addresses of the
    // short scan when none of Addresses answers (Speeds: the speeds probed).
    int Repeats = 5;
    std::vector<std::uint8_t> DiagnoseScan;
    // The journal of intended writes (ops/WriteJournal.h); whether a write
    // goes on despite an unfinished write of the same bytes or where another
    // module answers at the new bus address; repair: the choice (none: list
    // what was found).
    std::filesystem::path JournalFolder;
    bool Force = false;
    std::optional<TRepairChoice> Repair;
};

// The most --retries takes (without it: DefaultRetries, Channel.h).
constexpr int MaxRetries = 10;

// The interface names --interface takes ("com, isa, ..."), for messages.
std::string InterfaceNames();

// Reads the command line into Options and Command. Returns -1 when the tool
// goes on; otherwise the exit code, after the help on out or the parser's
// message on err.
int ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err, TOptions& Options,
                     TCommand& Command);

// ConnectionOptions.cpp: the record as the settings file and the options leave it, the connection
// dialog's entries made from it, and the bus addresses to visit in turn.
// With --port, PortLink holds the device's private COM link until the last
// module is done. Values of the file that cannot be read are reported on err,
// unless an option gives them.
TConnectionInput ConnectionFromOptions(TData& data, const TOptions& o, std::vector<std::uint8_t>& addresses,
                                       std::optional<TPortLink>& PortLink, std::ostream& err);

// Refuses the connection options for a command that talks to no module
// (ports): what does not apply is refused, as everywhere.
void RefuseConnectionOptions(const TOptions& o, const std::string& command);

// The check and commission plan (CommissionPlan.cpp); the records folder of
// --records-folder or the program's file rule (report, records).
void PlanCommission(TPlan& plan, const TOptions& o, bool many);
std::filesystem::path RecordsFolderOption(const TOptions& o);
// The same for a command that reads the records (records, records verify):
// a folder that is not there is refused naming it (TUsageError).
std::filesystem::path ExistingRecordsFolder(const TOptions& o);

// A file named on the command line (ConnectionOptions.cpp: the settings
// file; the commands' files): refused when empty or too long.
std::filesystem::path FileOption(const std::string& text);

// The --json document of a command line that was refused.
void UsageJson(std::ostream& out, const std::string& text);

// The command's own values, checked against each other and the addresses.
TPlan MakePlan(TCommand command, const TOptions& o, std::vector<std::uint8_t> addresses);

}  // namespace rqcli
