// The command line's check, commission, report and records, and the
// records' seals, signatures and reference meters (CLI11).
#include <CLI/CLI.hpp>

#include "CommandLineParts.h"
#include "Language.h"

namespace rqcli {

namespace {

// The options check and commission share.
void AddRunOptions(CLI::App& run, TOptions& o) {
    run.add_option("output", o.Output, "0, 1, AOUT0, AOUT1 or all")->type_name("OUTPUT")->required();
    run.add_option("--meter", o.Meter,
                   "reference meter: typed (default: readings prompted or --readings), scpi-tcp:HOST[:PORT] (a "
                   "bench meter's raw SCPI socket, port 5025 unless given) or scpi-serial:DEVICE[:BAUD[:PARITY]] "
                   "(a serial port: /dev/ttyUSB0, ttyUSB0 or COM3; 9600 Bd, parity N unless given)")
        ->type_name("METER");
    run.add_option("--points", o.CheckPoints,
                   "test points in % of the output's range (default 0,25,50,75,100; up and down allowed: "
                   "0,50,100,50,0)")
        ->type_name("LIST");
    run.add_option("--tolerance", o.CheckTolerance, "largest error allowed in % of the span (default 0.1)")
        ->type_name("PCT");
    run.add_option("--tolerance-ma", o.ToleranceMa, "largest error allowed in mA, steps of 0.001 mA")->type_name("MA");
    run.add_option("--settle", o.Settle, "wait after driving a point before an instrument is read (default 300)")
        ->type_name("MS");
    run.add_option("--technician", o.Technician, "who did the work, for the record")->type_name("NAME");
    run.add_option("--tag", o.Tag, "site or loop tag, for the record")->type_name("TEXT");
    run.add_option("--meter-description", o.MeterDescription, "the meter: make, model, serial number")
        ->type_name("TEXT");
    run.add_option("--meter-due", o.MeterDue, "the meter's calibration due date")->type_name("DATE");
    run.add_option("--meter-name", o.MeterName,
                   rqcore::Tr("a typed meter's name in the registry of reference meters (rq604ctl meters list); an "
                              "instrument is found there by its *IDN? identity"))
        ->type_name("NAME");
    run.add_flag("--accept-unlisted-reference", o.AcceptUnlistedReference,
                 rqcore::Tr("run against a reference meter past its due date or not in the registry (the record "
                            "says so)"));
    run.add_option("--dcs-readings", o.DcsReadings,
                   rqcore::Tr("loop check: what the control system shows at each point of the final check, in % of "
                              "the loop's span, one per point"))
        ->type_name("LIST");
    run.add_option("--dcs-tolerance", o.DcsTolerance,
                   rqcore::Tr("loop check: largest difference allowed between the control system's reading and the "
                              "value sent, in % of the span (default 0.5)"))
        ->type_name("PCT");
    run.add_option("--leave", o.Leave, "leave the output at its power-on value (init, default) or at MA mA")
        ->type_name("init|MA");
    run.add_option("--readings", o.Readings,
                   "typed meter readings in mA in the order asked (else prompted): one per point; commission "
                   "with an adjustment also the readings at codes 4096 and 49152 and one per point as left")
        ->type_name("LIST");
    run.add_option("--record", o.RecordFile, "write the record to FILE instead of the records folder")
        ->type_name("FILE");
    run.add_option("--html", o.Html, "write the HTML report to FILE")->type_name("FILE");
    run.add_option("--csv", o.Csv, "write the points as CSV to FILE")->type_name("FILE");
    run.add_option("--records-folder", o.RecordsFolder,
                   "the records folder (default: records/ beside the program when portable, else "
                   "$XDG_DATA_HOME/rq604/records)")
        ->type_name("DIR");
}

// records verify and records sign, the signers' keys and the registry of
// reference meters.
void AddAuditCommands(CLI::App& app, CLI::App& records, TOptions& o, TCommandList& commands) {
    CLI::App* verify = records.add_subcommand(
        "verify", "check every record's hash, every output's chain of records and every verdict (docs/records.md)");
    verify->add_option("--records-folder", o.RecordsFolder, "the records folder to check")->type_name("DIR");
    verify
        ->add_option("--trusted-signers", o.TrustedSigners,
                     "the public keys a signature may be made with (default: trusted-signers.json in the "
                     "user's configuration folder)")
        ->type_name("FILE");
    commands.emplace_back(verify, TCommand::RecordsVerify);
    CLI::App* sign = records.add_subcommand(
        "sign", "sign a record with your key (a signature file beside it; the record is not changed)");
    sign->add_option("record", o.File, "record file (.json)")->type_name("RECORD.json")->required();
    sign->add_option("--meaning", o.Meaning, "what the signature says: provedl, ověřil or schválil")
        ->type_name("MEANING")
        ->required();
    sign->add_option("--name", o.SignerName, "whose key signs (rq604ctl key list)")->type_name("NAME")->required();
    sign->add_option("--passphrase-file", o.PassphraseFile,
                     "read the key's passphrase from FILE's first line (default: asked on the terminal)")
        ->type_name("FILE");
    commands.emplace_back(sign, TCommand::RecordsSign);
    CLI::App* punch = records.add_subcommand(
        "punch-list", rqcore::Tr("the loops (outputs) whose last loop check against the control system failed"));
    punch->add_option("--records-folder", o.RecordsFolder, rqcore::Tr("the records folder to look in"))
        ->type_name("DIR");
    commands.emplace_back(punch, TCommand::RecordsPunchList);
    CLI::App* key = app.add_subcommand("key", "the signers' keys in the user's configuration folder");
    key->require_subcommand(1);
    CLI::App* keyNew = key->add_subcommand("new", "make a key pair for a signer, the private key under a passphrase");
    keyNew->add_option("--name", o.SignerName, "the signer's name as it is to stand in signatures")
        ->type_name("NAME")
        ->required();
    keyNew
        ->add_option("--passphrase-file", o.PassphraseFile,
                     "read the passphrase from FILE's first line (default: asked twice on the terminal)")
        ->type_name("FILE");
    commands.emplace_back(keyNew, TCommand::KeyNew);
    commands.emplace_back(key->add_subcommand("list", "list the keys and their public keys"), TCommand::KeyList);
    CLI::App* meters = app.add_subcommand(
        "meters", "the registry of reference meters and their certificates (user's configuration folder)");
    meters->require_subcommand(1);
    CLI::App* add = meters->add_subcommand("add", "add a reference meter (or replace the entry of that name)");
    add->add_option("--name", o.RegistryName, "the registry's name for the meter")->type_name("NAME")->required();
    add->add_option("--make", o.Make, "make, as *IDN? gives it")->type_name("TEXT")->required();
    add->add_option("--model", o.Model, "model, as *IDN? gives it")->type_name("TEXT")->required();
    add->add_option("--serial", o.Serial, "serial number, as *IDN? gives it")->type_name("TEXT")->required();
    add->add_option("--certificate", o.Certificate, "the calibration certificate's number")
        ->type_name("TEXT")
        ->required();
    add->add_option("--calibrated", o.Calibrated, "the calibration date")->type_name("YYYY-MM-DD")->required();
    add->add_option("--due", o.Due, "the calibration due date")->type_name("YYYY-MM-DD")->required();
    add->add_option("--uncertainty", o.UncertaintyMa, "the certificate's expanded uncertainty in mA")
        ->type_name("MA")
        ->required();
    commands.emplace_back(add, TCommand::MetersAdd);
    commands.emplace_back(meters->add_subcommand("list", "list the reference meters and their due dates"),
                          TCommand::MetersList);
    CLI::App* remove = meters->add_subcommand("remove", "remove a reference meter from the registry");
    remove->add_option("name", o.RegistryName, "the registry's name for the meter")->type_name("NAME")->required();
    commands.emplace_back(remove, TCommand::MetersRemove);
}

// The rules of the suggested interval, for records history and due.
void AddDueRuleOptions(CLI::App& command, TOptions& o) {
    command.add_option("--records-folder", o.RecordsFolder, "the records folder")->type_name("DIR");
    command
        .add_option("--safety-factor", o.SafetyFactor,
                    "the share of the time until the worst point's drift uses up its margin (default 0.5)")
        ->type_name("FACTOR");
    command.add_option("--shortest-days", o.ShortestDays, "the shortest suggested interval (default 30)")
        ->type_name("DAYS");
    command.add_option("--longest-days", o.LongestDays, "the longest suggested interval (default 1095)")
        ->type_name("DAYS");
    command
        .add_option("--min-drift-days", o.MinDriftDays,
                    "a drift is taken against a record at least DAYS older (default 30)")
        ->type_name("DAYS");
}

// records history and records due.
void AddHistoryCommands(CLI::App& records, TOptions& o, TCommandList& commands) {
    CLI::App* history = records.add_subcommand(
        "history", "every record of one output (-a A --output N): errors, drift per point, next calibration date");
    history->add_option("--output", o.Output, "0, 1, AOUT0 or AOUT1")->type_name("OUTPUT")->required();
    history->add_option("--tag", o.Tag, "only the history of this site or loop tag")->type_name("TEXT");
    history->add_option("--html", o.Html, "write the trend (HTML with an SVG plot) to FILE")->type_name("FILE");
    AddDueRuleOptions(*history, o);
    commands.emplace_back(history, TCommand::RecordsHistory);
    CLI::App* due = records.add_subcommand("due", "the outputs due or overdue for calibration (docs/records.md)");
    due->add_option("--within", o.Within, "due by today plus DAYS (default 0: today)")->type_name("DAYS");
    AddDueRuleOptions(*due, o);
    commands.emplace_back(due, TCommand::RecordsDue);
}

}  // namespace

void AddCommissionCommands(CLI::App& app, TOptions& o, TCommandList& commands) {
    const char* footer =
        "Each point is driven in the output's data format, the meter read, and the error (measured minus the\n"
        "current of the value sent) judged against the tolerance. The record goes to the records folder\n"
        "(docs/records.md). Exit code 0 when every output passed, 1 when a point is out of tolerance or the\n"
        "run failed (the record is still written, marked incomplete), 2 when an entry was refused (nothing\n"
        "driven).";
    CLI::App* check = app.add_subcommand(
        "check", "check an output at test points against a meter and store the record (no memory write)");
    AddRunOptions(*check, o);
    check->footer(footer);
    commands.emplace_back(check, TCommand::Check);
    CLI::App* commission = app.add_subcommand(
        "commission", "check as found, adjust (two-point calibration) by the rule, check as left; store the record");
    AddRunOptions(*commission, o);
    commission->add_option("--adjust", o.Adjust, "when to adjust: auto (as found failed, default), always, never")
        ->type_name("RULE");
    commission->add_flag("--accept-large-correction", o.AcceptLargeCorrection,
                         "write a block whose correction is beyond what a sound output needs");
    commission->footer(footer);
    commands.emplace_back(commission, TCommand::Commission);

    CLI::App* report = app.add_subcommand("report", "the HTML report and the CSV of a stored record");
    report->add_option("record", o.File, "record file (.json)")->type_name("RECORD.json")->required();
    report->add_option("--html", o.Html, "HTML report to write (default: the record's name with .html)")
        ->type_name("FILE");
    report->add_option("--csv", o.Csv, "CSV of the points to write")->type_name("FILE");
    report->add_option("--records-folder", o.RecordsFolder, "where to look for the earlier record (drift)")
        ->type_name("DIR");
    commands.emplace_back(report, TCommand::Report);
    CLI::App* records = app.add_subcommand("records", "list the stored records (--address: one module's)");
    records->add_option("--records-folder", o.RecordsFolder, "the records folder to list")->type_name("DIR");
    commands.emplace_back(records, TCommand::Records);
    AddHistoryCommands(*records, o, commands);
    AddAuditCommands(app, *records, o, commands);
}

}  // namespace rqcli
