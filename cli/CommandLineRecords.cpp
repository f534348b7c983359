// The command line's check, commission, report and records, and the
// records' seals, signatures and reference meters (CLI11).
#include <CLI/CLI.hpp>

#include "CommandLineParts.h"
#include "Language.h"

namespace rqcli {

namespace {

// The options check and commission share.
void AddRunOptions(CLI::App& run, TOptions& o) {
    // A name without dashes makes a CLI11 positional, so a translation of it must not begin with a
    // dash. CLI11 keeps a reference to the bound field, so o has to outlive the parse, here and
    // for the other options below.
    run.add_option(rqcore::Tr("output"), o.Output, rqcore::Tr("0, 1, AOUT0, AOUT1 or all"))
        ->type_name(rqcore::Tr("OUTPUT"))
        ->required();
    // No validator is attached, so a malformed meter text gets through the parse. The forms and
    // defaults named in the help are plain words and have to be kept in step by hand with the code
    // that reads o.Meter.
    run.add_option(
           "--meter", o.Meter,
           rqcore::Tr("reference meter: typed (default: readings prompted or --readings), scpi-tcp:HOST[:PORT] (a "
                      "bench meter's raw SCPI socket, port 5025 unless given) or scpi-serial:DEVICE[:BAUD[:PARITY]] "
                      "(a serial port: /dev/ttyUSB0, ttyUSB0 or COM3; 9600 Bd, parity N unless given)"))
        ->type_name(rqcore::Tr("METER"));
    // The default stands in the help as text only. When the option is not given, CLI11 leaves
    // o.CheckPoints as it was, so changing the default here changes nothing but the help.
    run.add_option("--points", o.CheckPoints,
                   rqcore::Tr("test points in % of the output's range (default 0,25,50,75,100; up and down allowed: "
                              "0,50,100,50,0)"))
        ->type_name(rqcore::Tr("LIST"));
    run.add_option("--tolerance", o.CheckTolerance, rqcore::Tr("largest error allowed in % of the span (default 0.1)"))
        ->type_name(rqcore::Tr("PCT"));
    // Nothing ties this to --tolerance: no excludes() is set, so the parser takes both on one
    // command line and the choice between % and mA is made where the options are read.
    run.add_option("--tolerance-ma", o.ToleranceMa, rqcore::Tr("largest error allowed in mA, steps of 0.001 mA"))
        ->type_name(rqcore::Tr("MA"));
    run.add_option("--settle", o.Settle,
                   rqcore::Tr("wait after driving a point before an instrument is read (default 300)"))
        ->type_name(rqcore::Tr("MS"));
    run.add_option("--technician", o.Technician, rqcore::Tr("who did the work, for the record"))
        ->type_name(rqcore::Tr("NAME"));
    run.add_option("--tag", o.Tag, rqcore::Tr("site or loop tag, for the record"))->type_name(rqcore::Tr("TEXT"));
    run.add_option("--meter-description", o.MeterDescription, rqcore::Tr("the meter: make, model, serial number"))
        ->type_name(rqcore::Tr("TEXT"));
    run.add_option("--meter-due", o.MeterDue, rqcore::Tr("the meter's calibration due date"))
        ->type_name(rqcore::Tr("DATE"));
    // Three options take a name and write different fields: this one o.MeterName, the signers'
    // --name o.SignerName, the registry's --name o.RegistryName. Binding one to another's field
    // would mix up meters and people.
    run.add_option("--meter-name", o.MeterName,
                   rqcore::Tr("a typed meter's name in the registry of reference meters (rq604ctl meters list); an "
                              "instrument is found there by its *IDN? identity"))
        ->type_name(rqcore::Tr("NAME"));
    run.add_flag("--accept-unlisted-reference", o.AcceptUnlistedReference,
                 rqcore::Tr("run against a reference meter past its due date or not in the registry (the record "
                            "says so)"));
    // The number of readings is not compared with the number of points here. With the default five
    // points, a loop check takes five values, in the order of the points.
    run.add_option("--dcs-readings", o.DcsReadings,
                   rqcore::Tr("loop check: what the control system shows at each point of the final check, in % of "
                              "the loop's span, one per point"))
        ->type_name(rqcore::Tr("LIST"));
    run.add_option("--dcs-tolerance", o.DcsTolerance,
                   rqcore::Tr("loop check: largest difference allowed between the control system's reading and the "
                              "value sent, in % of the span (default 0.5)"))
        ->type_name(rqcore::Tr("PCT"));
    run.add_option("--leave", o.Leave, rqcore::Tr("leave the output at its power-on value (init, default) or at MA mA"))
        ->type_name(rqcore::Tr("init|MA"));
    // With the default five points, check takes 5 readings per output. A commission that adjusts
    // takes 5 as found, 2 at the converter codes and 5 as left, 12 in all.
    // TModuleRun::TypedReading counts on from one output to the next, so two checked outputs need
    // 10.
    run.add_option(
           "--readings", o.Readings,
           rqcore::Tr("typed meter readings in mA in the order asked (else prompted): one per point; commission "
                      "with an adjustment also the readings at codes 4096 and 49152 and one per point as left"))
        ->type_name(rqcore::Tr("LIST"));
    run.add_option("--record", o.RecordFile, rqcore::Tr("write the record to FILE instead of the records folder"))
        ->type_name(rqcore::Tr("FILE"));
    run.add_option("--html", o.Html, rqcore::Tr("write the HTML report to FILE"))->type_name(rqcore::Tr("FILE"));
    run.add_option("--csv", o.Csv, rqcore::Tr("write the points as CSV to FILE"))->type_name(rqcore::Tr("FILE"));
    // The other commands that take --records-folder bind this same field, so code that reads it
    // need not know which command was given.
    run.add_option("--records-folder", o.RecordsFolder,
                   rqcore::Tr("the records folder (default: records/ beside the program when portable, else "
                              "$XDG_DATA_HOME/rq604/records)"))
        ->type_name(rqcore::Tr("DIR"));
}

// records verify and records sign, the signers' keys and the registry of
// reference meters.
void AddAuditCommands(CLI::App& app, CLI::App& records, TOptions& o, TCommandList& commands) {
    // The parent is records, not app, so this is typed as "records verify". The records command
    // requires no subcommand and still works alone as the list.
    CLI::App* verify = records.add_subcommand(
        "verify",
        rqcore::Tr("check every record's hash, every output's chain of records and every verdict (docs/records.md)"));
    verify->add_option("--records-folder", o.RecordsFolder, rqcore::Tr("the records folder to check"))
        ->type_name(rqcore::Tr("DIR"));
    verify
        ->add_option("--trusted-signers", o.TrustedSigners,
                     rqcore::Tr("the public keys a signature may be made with (default: trusted-signers.json in the "
                                "user's configuration folder)"))
        ->type_name(rqcore::Tr("FILE"));
    // The stored pointer does not own the subcommand: CLI11's parent app does. The list may
    // therefore be used only while app is alive.
    commands.emplace_back(verify, TCommand::RecordsVerify);
    CLI::App* sign = records.add_subcommand(
        "sign", rqcore::Tr("sign a record with your key (a signature file beside it; the record is not changed)"));
    // The record's path goes to o.File, the field that report's positional also fills.
    sign->add_option(rqcore::Tr("record"), o.File, rqcore::Tr("record file (.json)"))
        ->type_name(rqcore::Tr("RECORD.json"))
        ->required();
    // The three meanings are listed in the help alone. The parser lets another word through, so a
    // change to the accepted words has to be made both here and where o.Meaning is read.
    sign->add_option("--meaning", o.Meaning, rqcore::Tr("what the signature says: provedl, ověřil or schválil"))
        ->type_name(rqcore::Tr("MEANING"))
        ->required();
    // This is the field that "key new --name" fills, so the name a key was made under is the name
    // to give when signing with it.
    sign->add_option("--name", o.SignerName, rqcore::Tr("whose key signs (rq604ctl key list)"))
        ->type_name(rqcore::Tr("NAME"))
        ->required();
    // No option takes the passphrase itself, because an argument can be read in the process list
    // and stays in the shell's history.
    sign->add_option("--passphrase-file", o.PassphraseFile,
                     rqcore::Tr("read the key's passphrase from FILE's first line (default: asked on the terminal)"))
        ->type_name(rqcore::Tr("FILE"));
    commands.emplace_back(sign, TCommand::RecordsSign);
    CLI::App* punch = records.add_subcommand(
        "punch-list", rqcore::Tr("the loops (outputs) whose last loop check against the control system failed"));
    punch->add_option("--records-folder", o.RecordsFolder, rqcore::Tr("the records folder to look in"))
        ->type_name(rqcore::Tr("DIR"));
    commands.emplace_back(punch, TCommand::RecordsPunchList);
    CLI::App* key = app.add_subcommand("key", rqcore::Tr("the signers' keys in the user's configuration folder"));
    // A bare "key" has no entry in commands. Requiring one subcommand turns it into a parse error;
    // without this line it would parse and match no command.
    key->require_subcommand(1);
    CLI::App* keyNew =
        key->add_subcommand("new", rqcore::Tr("make a key pair for a signer, the private key under a passphrase"));
    keyNew->add_option("--name", o.SignerName, rqcore::Tr("the signer's name as it is to stand in signatures"))
        ->type_name(rqcore::Tr("NAME"))
        ->required();
    keyNew
        ->add_option("--passphrase-file", o.PassphraseFile,
                     rqcore::Tr("read the passphrase from FILE's first line (default: asked twice on the terminal)"))
        ->type_name(rqcore::Tr("FILE"));
    commands.emplace_back(keyNew, TCommand::KeyNew);
    commands.emplace_back(key->add_subcommand("list", rqcore::Tr("list the keys and their public keys")),
                          TCommand::KeyList);
    CLI::App* meters = app.add_subcommand(
        "meters", rqcore::Tr("the registry of reference meters and their certificates (user's configuration folder)"));
    // As with key, the group has no command of its own, so a bare "meters" has to fail in the
    // parser.
    meters->require_subcommand(1);
    CLI::App* add =
        meters->add_subcommand("add", rqcore::Tr("add a reference meter (or replace the entry of that name)"));
    add->add_option("--name", o.RegistryName, rqcore::Tr("the registry's name for the meter"))
        ->type_name(rqcore::Tr("NAME"))
        ->required();
    // Make, model and serial are the identity by which an instrument is found in the registry, so
    // they are all required and are to be typed as the instrument reports them, not as its label
    // or certificate spells them.
    add->add_option("--make", o.Make, rqcore::Tr("make, as *IDN? gives it"))->type_name(rqcore::Tr("TEXT"))->required();
    add->add_option("--model", o.Model, rqcore::Tr("model, as *IDN? gives it"))
        ->type_name(rqcore::Tr("TEXT"))
        ->required();
    add->add_option("--serial", o.Serial, rqcore::Tr("serial number, as *IDN? gives it"))
        ->type_name(rqcore::Tr("TEXT"))
        ->required();
    add->add_option("--certificate", o.Certificate, rqcore::Tr("the calibration certificate's number"))
        ->type_name(rqcore::Tr("TEXT"))
        ->required();
    // The type name is shown in the help and checks nothing. A date in another form passes the
    // parser, here and for --due.
    add->add_option("--calibrated", o.Calibrated, rqcore::Tr("the calibration date"))
        ->type_name(rqcore::Tr("YYYY-MM-DD"))
        ->required();
    add->add_option("--due", o.Due, rqcore::Tr("the calibration due date"))
        ->type_name(rqcore::Tr("YYYY-MM-DD"))
        ->required();
    add->add_option("--uncertainty", o.UncertaintyMa, rqcore::Tr("the certificate's expanded uncertainty in mA"))
        ->type_name(rqcore::Tr("MA"))
        ->required();
    commands.emplace_back(add, TCommand::MetersAdd);
    commands.emplace_back(meters->add_subcommand("list", rqcore::Tr("list the reference meters and their due dates")),
                          TCommand::MetersList);
    CLI::App* remove = meters->add_subcommand("remove", rqcore::Tr("remove a reference meter from the registry"));
    // The name is a positional here and an option in "meters add", but both write o.RegistryName,
    // so the registry code has one field to read.
    remove->add_option(rqcore::Tr("name"), o.RegistryName, rqcore::Tr("the registry's name for the meter"))
        ->type_name(rqcore::Tr("NAME"))
        ->required();
    commands.emplace_back(remove, TCommand::MetersRemove);
}

// The rules of the suggested interval, for records history and due.
void AddDueRuleOptions(CLI::App& command, TOptions& o) {
    // History and due get the interval's rules from this one function, so the two commands take
    // the same options with the same meaning. An option added for one of them alone belongs in
    // AddHistoryCommands.
    command.add_option("--records-folder", o.RecordsFolder, "the records folder")->type_name("DIR");
    // By the help's rule, a drift that would use up the margin in 400 days gives 200 days at
    // factor 0.5. A result of 20 days falls under the shortest interval of 30, and one of 2000
    // days goes beyond the longest of 1095.
    command
        .add_option("--safety-factor", o.SafetyFactor,
                    "the share of the time until the worst point's drift uses up its margin (default 0.5)")
        ->type_name("FACTOR");
    command.add_option("--shortest-days", o.ShortestDays, "the shortest suggested interval (default 30)")
        ->type_name("DAYS");
    command.add_option("--longest-days", o.LongestDays, "the longest suggested interval (default 1095)")
        ->type_name("DAYS");
    // Two records close together show mostly measurement noise, which looks like a steep drift
    // once it is divided by a few days. The least distance in days keeps such pairs out.
    command
        .add_option("--min-drift-days", o.MinDriftDays,
                    "a drift is taken against a record at least DAYS older (default 30)")
        ->type_name("DAYS");
}

// records history and records due.
void AddHistoryCommands(CLI::App& records, TOptions& o, TCommandList& commands) {
    CLI::App* history = records.add_subcommand(
        "history", "every record of one output (-a A --output N): errors, drift per point, next calibration date");
    // The output is a named option here, while check and commission take it as a positional, yet
    // it fills the same o.Output. The help leaves out "all", since a history belongs to one
    // output.
    history->add_option("--output", o.Output, "0, 1, AOUT0 or AOUT1")->type_name("OUTPUT")->required();
    // In check and commission the same field is the tag written to the record. Here it selects
    // among records already stored.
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

// Subcommands hang on the app they are added to: the history and audit helpers get records for its
// children, while key and meters go on app itself. A new command needs its commands entry as well,
// or it parses without naming a TCommand.
void AddCommissionCommands(CLI::App& app, TOptions& o, TCommandList& commands) {
    // Check and commission share this text. It states the exit codes in words only, so it has to
    // change together with the code that returns them.
    const char* footer = rqcore::Tr(
        "Each point is driven in the output's data format, the meter read, and the error (measured minus the\n"
        "current of the value sent) judged against the tolerance. The record goes to the records folder\n"
        "(docs/records.md). Exit code 0 when every output passed, 1 when a point is out of tolerance or the\n"
        "run failed (the record is still written, marked incomplete), 2 when an entry was refused (nothing\n"
        "driven).");
    CLI::App* check = app.add_subcommand(
        "check", rqcore::Tr("check an output at test points against a meter and store the record (no memory write)"));
    AddRunOptions(*check, o);
    check->footer(footer);
    commands.emplace_back(check, TCommand::Check);
    CLI::App* commission = app.add_subcommand(
        "commission",
        rqcore::Tr("check as found, adjust (two-point calibration) by the rule, check as left; store the record"));
    AddRunOptions(*commission, o);
    // Check does not get this option or the flag after it, so on a check command line either of
    // them is a parse error and both fields keep their initial values.
    commission
        ->add_option("--adjust", o.Adjust, rqcore::Tr("when to adjust: auto (as found failed, default), always, never"))
        ->type_name(rqcore::Tr("RULE"));
    // TModuleRun::Commissioning installs its AcceptLarge handler only when this consent is in the
    // plan.
    commission->add_flag("--accept-large-correction", o.AcceptLargeCorrection,
                         rqcore::Tr("write a block whose correction is beyond what a sound output needs"));
    commission->footer(footer);
    commands.emplace_back(commission, TCommand::Commission);

    CLI::App* report = app.add_subcommand("report", rqcore::Tr("the HTML report and the CSV of a stored record"));
    report->add_option(rqcore::Tr("record"), o.File, rqcore::Tr("record file (.json)"))
        ->type_name(rqcore::Tr("RECORD.json"))
        ->required();
    // For report the help promises a file name when --html is left out. In check and commission an
    // empty o.Html means that no report is written, so the default cannot be put into the shared
    // field itself.
    report->add_option("--html", o.Html, rqcore::Tr("HTML report to write (default: the record's name with .html)"))
        ->type_name(rqcore::Tr("FILE"));
    report->add_option("--csv", o.Csv, rqcore::Tr("CSV of the points to write"))->type_name(rqcore::Tr("FILE"));
    report->add_option("--records-folder", o.RecordsFolder, rqcore::Tr("where to look for the earlier record (drift)"))
        ->type_name(rqcore::Tr("DIR"));
    commands.emplace_back(report, TCommand::Report);
    CLI::App* records = app.add_subcommand("records", rqcore::Tr("list the stored records (--address: one module's)"));
    records->add_option("--records-folder", o.RecordsFolder, rqcore::Tr("the records folder to list"))
        ->type_name(rqcore::Tr("DIR"));
    // CLI11 marks both records and its subcommand as parsed for "records verify". The parent's
    // entry is added before those of its children, so of two matching entries the later one is the
    // command meant.
    commands.emplace_back(records, TCommand::Records);
    AddHistoryCommands(*records, o, commands);
    AddAuditCommands(app, *records, o, commands);
}

}  // namespace rqcli
