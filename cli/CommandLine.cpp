// The command line of rq604ctl as the user types it: the options and
// commands with their help texts (CLI11), and the messages of a command line
// that does not parse. What the options mean is Options.cpp's.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "Cli.h"
#include "CommandLineParts.h"
#include "ConfigVocabulary.h"
#include "HelpFormatter.h"
#include "Json.h"
#include "Language.h"
#include "LineTiming.h"
#include "Options.h"

namespace rqcli {
// The interfaces' command-line names: "com, isa, ..., euart".
std::string InterfaceNames() {
    // The names come from the InterfaceTypes table in its order, so a type added there appears in
    // the help of --interface without a change here. The separator goes before a name once the
    // text is no longer empty, which leaves no comma at the end.
    std::string names;
    for (const TInterfaceType& type : InterfaceTypes) names += (names.empty() ? "" : ", ") + std::string(type.CliName);
    return names;
}

namespace {

// ---- The options and subcommands ------------------------------------------

void AddConnectionOptions(CLI::App& app, TOptions& o) {
    // These options belong to the application itself. With the fallthrough set in
    // ParseCommandLine, CLI11 also accepts them after a subcommand: in "identify --com 3" identify
    // does not know --com, so the parser looks for it here. The group name is one shared string
    // because CLI11 prints one help section per distinct group; a different spelling would split
    // the section.
    const std::string conn = rqcore::Tr("Connection");
    app.add_option("--settings", o.Settings,
                   rqcore::Tr("settings file to take the connection from (default: the program's W_rq604.ini)"))
        ->type_name(rqcore::Tr("FILE"))
        ->group(conn);
    // The upper number comes from DriverLastType and the names from InterfaceNames, so both ways
    // to give the type follow their definitions and not the wording of the text.
    app.add_option("-i,--interface", o.Interface,
                   rqcore::Fill(rqcore::Tr("interface: %1 (or 0..%2), any case"),
                                {InterfaceNames(), std::to_string(DriverLastType)}))
        ->type_name(rqcore::Tr("KIND"))
        ->group(conn);
    // As with the other options here, the range stands only in the help text. No CLI11 validator
    // is attached, so the parser itself refuses a value only when it cannot be converted to the
    // type of the bound field.
    app.add_option("--com", o.Com, rqcore::Tr("COM port number 1..255 (com, modbus)"))
        ->type_name(rqcore::Tr("N"))
        ->group(conn);
    app.add_option(
           "--port", o.Port,
           rqcore::Tr("serial device instead of --com, e.g. /dev/serial/by-id/usb-... or ttyUSB0 (com, modbus)"))
        ->type_name(rqcore::Tr("DEVICE"))
        ->group(conn);
    app.add_option("--isa-base", o.IsaBase, rqcore::Tr("ISA card base address in hexadecimal, e.g. 300 (isa)"))
        ->type_name(rqcore::Tr("HEX"))
        ->group(conn);
    app.add_option("--ip", o.Ip, rqcore::Tr("IPv4 address of the LAN converter, e.g. 10.0.0.5 (lan)"))
        ->type_name(rqcore::Tr("ADDRESS"))
        ->group(conn);
    app.add_option("--udp-port", o.UdpPort, rqcore::Tr("UDP port 0..65535 (lan)"))
        ->type_name(rqcore::Tr("N"))
        ->group(conn);
    app.add_option("--udp-timeout", o.UdpTimeout, rqcore::Tr("UDP time-out in ms, at least 1000 is used (lan)"))
        ->type_name(rqcore::Tr("MS"))
        ->group(conn);
    app.add_option("--euart", o.Euart, rqcore::Tr("EUART controller 0..3 (euart)"))
        ->type_name(rqcore::Tr("N"))
        ->group(conn);
    // No delimiter is set, so CLI11 does not split the list at its commas: "1,3,5-7" reaches the
    // field in one piece. The same holds for --addresses, --speeds, --points and --readings below.
    // CLI11 compares whole option names, so --address and --addresses stay apart and fill
    // different fields.
    app.add_option("-a,--address", o.Addresses,
                   rqcore::Tr("module bus address, or a list: 1-20, 1,3,5-7 (scan: --addresses)"))
        ->type_name(rqcore::Tr("LIST"))
        ->group(conn);
    app.add_option("--speed", o.Speed, rqcore::Tr("line speed in Bd: 600 ... 115200"))
        ->type_name(rqcore::Tr("BD"))
        ->group(conn);
    app.add_option("--parity", o.Parity, rqcore::Tr("parity: even, odd or none (modbus)"))
        ->type_name(rqcore::Tr("PARITY"))
        ->group(conn);
    // From here on no group is named, so these options take the default group that SetHelpWords
    // sets and are listed under "Options", not under "Connection".
    app.add_flag("--json", o.Json, rqcore::Tr("machine-readable output on stdout"));
    app.add_option("--retries", o.Retries,
                   rqcore::Fill(rqcore::Tr("times a request whose answer was lost or garbled is tried again, 0..%1 "
                                           "(default %2)"),
                                {std::to_string(MaxRetries), std::to_string(DefaultRetries)}))
        ->type_name(rqcore::Tr("N"));
    // CLI11 does not read a lone "-" as an option, so in "--trace -" it is taken as the value.
    app.add_option(
           "--trace", o.Trace,
           rqcore::Tr("write every try of every request to FILE as JSON Lines (docs/trace.md), or with - show each "
                      "decoded on stderr"))
        ->type_name(rqcore::Tr("FILE"));
    app.add_option("--journal", o.Journal,
                   rqcore::Tr("the journal folder of intended writes (default: the program's, docs/journal.md)"))
        ->type_name(rqcore::Tr("DIR"));
    // Several subcommands declare a --force of their own, with a narrower help text, bound to this
    // same field. The parser looks in the subcommand first and comes up here only when the name is
    // unknown there. A flag that was not given leaves its field alone, so the two bindings do not
    // reset each other, whichever side of the command the flag stands on.
    app.add_flag(
        "--force", o.Force,
        rqcore::Tr("write even though the module has an unfinished write of the same bytes (rq604ctl repair mends it), "
                   "or where another module answers at the new bus address"));
}

// Commands that can run are paired with their TCommand in the list, which ParseCommandLine
// searches after parsing. "config" gets no entry: require_subcommand(1) refuses it alone, so it
// can never be the command to run. A new subcommand here needs its own entry.
void AddConfigCommands(CLI::App& app, TOptions& o, TCommandList& commands) {
    CLI::App* config = app.add_subcommand("config", rqcore::Tr("the module's configuration"));
    config->require_subcommand(1);
    commands.emplace_back(
        config->add_subcommand("show",
                               rqcore::Tr("read and show address, speed, both outputs and their calibration blocks")),
        TCommand::ConfigShow);
    // The speeds shown in the help of this command are produced by ModuleSpeedsText, with "|"
    // between them to match the other alternatives in the text.
    CLI::App* set = config->add_subcommand("set", rqcore::Tr("write settings, every byte verified"));
    set->add_option("settings", o.Assignments,
                    rqcore::Fill(rqcore::Tr("KEY=VALUE: address=0..255, speed=%1 (Bd), aout0.range=0-20mA|4-20mA, "
                                            "aout0.format=Bin|Integer|Real|Procenta, aout0.init=0..20000 (uA), "
                                            "aout0.calibration=eight bytes in hexadecimal (\"95 00 35 27 10 27 00 "
                                            "00\"; one module only: a calibration block belongs to the module it "
                                            "was measured on), the same for aout1: aout1.range, aout1.format, "
                                            "aout1.init, aout1.calibration"),
                                 {ModuleSpeedsText("|")}))
        ->type_name(rqcore::Tr("KEY=VALUE"))
        ->required();
    // Given after "config set", --force is matched here and not at the application, so the help of
    // this command can say what it means for an address or speed change. Either way it sets
    // o.Force.
    set->add_flag(
        "--force", o.Force,
        rqcore::Tr("write a new bus address or speed even where another module answers already (two modules at one "
                   "address collide on the bus)"));
    commands.emplace_back(set, TCommand::ConfigSet);
    CLI::App* save = config->add_subcommand(
        "save",
        rqcore::Tr(
            "save the whole configuration to a text file, the calibration blocks included; the file names the module "
            "it came from, and config load writes its calibration blocks only with --calibration"));
    // The name of the positional is translated too. A translation must have no comma and no
    // leading dash: CLI11 splits a name at commas and would take a dash for the start of an
    // option. The file positionals of the config, plant, bus and trace commands share o.File,
    // which works because one run executes one of them.
    save->add_option(rqcore::Tr("file"), o.File, rqcore::Tr("file to write"))
        ->type_name(rqcore::Tr("FILE"))
        ->required();
    commands.emplace_back(save, TCommand::ConfigSave);
    CLI::App* load = config->add_subcommand(
        "load",
        rqcore::Tr(
            "write a saved configuration: only the bytes that differ; the file's calibration blocks are kept out "
            "(each module keeps its own) unless --calibration is given"));
    load->add_option(rqcore::Tr("file"), o.File, rqcore::Tr("file to read"))->type_name(rqcore::Tr("FILE"))->required();
    // Shares its field with "plant apply --dry-run"; both promise to list the changes and write
    // nothing.
    load->add_flag("--dry-run", o.DryRun, rqcore::Tr("show the differences, write nothing"));
    load->add_flag(
        "--calibration", o.Calibration,
        rqcore::Tr("write the file's calibration blocks too: one module only, the module the file was saved from "
                   "(a calibration block belongs to the module it was measured on)"));
    load->add_flag(
        "--calibration-from-other-module", o.CalibrationFromOtherModule,
        rqcore::Tr("with --calibration: write the blocks of a file saved from another module (or one that names "
                   "none) all the same, e.g. a module's memory moved into a new one"));
    // The same option name has other meanings elsewhere: "plant from-scan" takes descriptions of
    // buses and the other plant commands the name of one bus. Names need to be unique only within
    // one subcommand, but each meaning needs its own field, here o.Bus against o.PlantBuses and
    // o.PlantBus.
    load->add_option(
            "--bus", o.Bus,
            rqcore::Tr("bus settings from the file: keep, speed or all (default all for the module the file was saved "
                       "from or a file that names none, keep for another module or several)"))
        ->type_name(rqcore::Tr("MODE"));
    load->add_flag(
        "--force", o.Force,
        rqcore::Tr("write a new bus address or speed even where another module answers already (two modules at one "
                   "address collide on the bus)"));
    commands.emplace_back(load, TCommand::ConfigLoad);
}

void AddValueCommands(CLI::App& app, TOptions& o, TCommandList& commands) {
    CLI::App* output =
        app.add_subcommand("output", rqcore::Tr("drive an output with a value in its configured data format"));
    // CLI11 fills positionals in the order they are added: in "output 0 12.5" the 0 becomes the
    // output and 12.5 the value. Swapping the two add_option calls would swap their meaning, and
    // the usage line in CommandLineMessage would change with them.
    output->add_option(rqcore::Tr("output"), o.Output, rqcore::Tr("0, 1, AOUT0 or AOUT1"))
        ->type_name(rqcore::Tr("OUTPUT"))
        ->required();
    output->add_option(rqcore::Tr("value"), o.Value, rqcore::Tr("value in the output's format, e.g. 12.5 for Real"))
        ->type_name(rqcore::Tr("VALUE"))
        ->required();
    commands.emplace_back(output, TCommand::Output);

    CLI::App* status = app.add_subcommand("status", rqcore::Tr("read the status register (or: status clear)"));
    status->add_flag("--watch", o.Watch, rqcore::Tr("keep reading until Ctrl-C, changed bits marked"));
    status
        ->add_option(
            "--interval", o.Interval,
            rqcore::Tr("interval of --watch in ms, 100..3600000: a round starts this long after the one before "
                       "started, at once when that one took longer (default 500)"))
        ->type_name(rqcore::Tr("MS"));
    status->add_option("--count", o.Count, rqcore::Tr("stop --watch after this many readings (0 = never)"))
        ->type_name(rqcore::Tr("N"));
    // "status" is a command of its own and also the parent of "clear", so unlike config it does
    // not require a subcommand and has an entry itself. This entry must come before that of
    // "clear": for "status clear" both are parsed, and ParseCommandLine keeps the last match.
    commands.emplace_back(status, TCommand::Status);
    commands.emplace_back(status->add_subcommand("clear", rqcore::Tr("clear the status register")),
                          TCommand::StatusClear);
}

void AddCalibrationCommands(CLI::App& app, TOptions& o, TCommandList& commands) {
    CLI::App* calibrate =
        app.add_subcommand("calibrate", rqcore::Tr("two-point calibration of an output against a meter"));
    // The fields behind this positional are shared by output, calibrate and verify. That is
    // unambiguous because the application requires exactly one command at the top level.
    calibrate->add_option(rqcore::Tr("output"), o.Output, rqcore::Tr("0, 1, AOUT0 or AOUT1"))
        ->type_name(rqcore::Tr("OUTPUT"))
        ->required();
    // Left optional so that the parser does not refuse a run without readings; according to the
    // help they are then asked for.
    calibrate->add_option("--reading1", o.Reading1, rqcore::Tr("meter reading in mA at code 4096 (else prompted)"))
        ->type_name(rqcore::Tr("MA"));
    calibrate->add_option("--reading2", o.Reading2, rqcore::Tr("meter reading in mA at code 49152 (else prompted)"))
        ->type_name(rqcore::Tr("MA"));
    calibrate->add_flag("--accept-large-correction", o.AcceptLargeCorrection,
                        rqcore::Tr("write a block whose correction is beyond what a sound output needs"));
    commands.emplace_back(calibrate, TCommand::Calibrate);

    CLI::App* verify = app.add_subcommand(
        "verify", rqcore::Tr("drive set points and compare the meter readings (check: the same with a stored record)"));
    verify->add_option(rqcore::Tr("output"), o.Output, rqcore::Tr("0, 1, AOUT0 or AOUT1"))
        ->type_name(rqcore::Tr("OUTPUT"))
        ->required();
    verify->add_option("--points", o.Points, rqcore::Tr("set points in mA (default 4,12,20)"))
        ->type_name(rqcore::Tr("LIST"));
    verify->add_option("--readings", o.Readings, rqcore::Tr("meter readings in mA, one per set point (else prompted)"))
        ->type_name(rqcore::Tr("LIST"));
    // In the whole µA the help speaks of, the default of 0.05 mA is 50 µA and the finest step of
    // 0.001 mA is 1 µA.
    verify
        ->add_option(
            "--tolerance", o.Tolerance,
            rqcore::Tr("largest error allowed in mA, in steps of 0.001 mA (default 0.05); readings and set points are "
                       "compared in whole µA"))
        ->type_name(rqcore::Tr("MA"));
    commands.emplace_back(verify, TCommand::Verify);
}

void AddPortsCommands(CLI::App& app, TOptions& o, TCommandList& commands) {
    CLI::App* ports = app.add_subcommand(
        "ports",
        rqcore::Tr("list the serial devices and the COM number each is reached by (or: ports map, ports unmap)"));
    // As with status, the parent runs alone and is entered before its children map and unmap, so
    // that for "ports map" the entry of map is the last match.
    commands.emplace_back(ports, TCommand::Ports);
    CLI::App* map = ports->add_subcommand(
        "map",
        rqcore::Tr("make COM<N> in the user's folder ($XDG_CONFIG_HOME/rq604/) lead to DEVICE (its by-id name)"));
    map->add_option(rqcore::Tr("number"), o.PortNumber, rqcore::Tr("COM port number 1..255"))
        ->type_name(rqcore::Tr("N"))
        ->required();
    // Must stay after the number: the first word after "map" is taken as the COM number and the
    // second as the device.
    map->add_option(rqcore::Tr("device"), o.PortDevice,
                    rqcore::Tr("serial device, e.g. ttyUSB0 or /dev/serial/by-id/usb-..."))
        ->type_name(rqcore::Tr("DEVICE"))
        ->required();
    commands.emplace_back(map, TCommand::PortsMap);
    CLI::App* unmap = ports->add_subcommand("unmap", rqcore::Tr("remove the COM<N> link from the user's folder"));
    unmap->add_option(rqcore::Tr("number"), o.PortNumber, rqcore::Tr("COM port number 1..255"))
        ->type_name(rqcore::Tr("N"))
        ->required();
    commands.emplace_back(unmap, TCommand::PortsUnmap);
}

void AddScanCommand(CLI::App& app, TOptions& o, TCommandList& commands) {
    CLI::App* scan = app.add_subcommand(
        "scan",
        rqcore::Tr(
            "find every module that answers: address, speed and identification of each (--speeds, --addresses)"));
    scan->add_option("--speeds", o.Speeds,
                     rqcore::Tr("line speeds in Bd, e.g. 9600,19200, or all (default: the connection's speed)"))
        ->type_name(rqcore::Tr("LIST"));
    // Scan, plant from-scan, plant check and diagnose share this field, yet their help texts name
    // different defaults: 0-255, 1-255, 1-255 and the connection's own address. The parser does
    // not touch the field when the option is absent, so a default cannot be placed at this binding
    // without changing the other commands.
    scan->add_option("--addresses", o.ScanAddresses,
                     rqcore::Tr("bus addresses to ask: 0-255 (default), 1-20, 1,3,5-7 (not --address)"))
        ->type_name(rqcore::Tr("LIST"));
    // The two waiting times in the footer are asked from ScanTimeoutMs for 9600 Bd, not written
    // into the text, so the help keeps up when the timing rule changes. %1 is the Tarnet-2 time
    // and %2 the Modbus RTU time, in the order of the list passed to Fill.
    auto at9600 = [](rqproto::TLineKind kind) { return std::to_string(rqproto::ScanTimeoutMs(kind, 9600, 0)); };
    scan->footer(rqcore::Fill(
        rqcore::Tr("Each address gets the identification request at each speed. The first request waits only as long\n"
                   "as an answer can take on the line: request and answer on the wire (11-bit characters; Modbus RTU\n"
                   "with the t3.5 silences), the module's turnaround and a margin (at 9600 Bd: Tarnet-2 %1 ms, Modbus\n"
                   "RTU %2 ms); the LAN converter waits its UDP time-out. Every other command keeps the connection's\n"
                   "long time-out. A module answers only at its own speed. Progress on stderr when it is a terminal.\n"
                   "Exit code 0 when a module answered, 1 when none did or the port, converter or card failed."),
        {at9600(rqproto::TLineKind::Tarnet2), at9600(rqproto::TLineKind::ModbusRtu)}));
    scan->add_option(
            "--csv", o.Csv,
            rqcore::Tr("write the table to FILE as well: address, speed, protocol, identification, code, flag, hint"))
        ->type_name(rqcore::Tr("FILE"));
    commands.emplace_back(scan, TCommand::Scan);
}

void AddPlantCommands(CLI::App& app, TOptions& o, TCommandList& commands) {
    CLI::App* plant = app.add_subcommand(
        "plant",
        rqcore::Tr(
            "every bus of a plant at once against its plan (docs/plant.md): check, apply, back up, or write a plan"));
    // "plant" alone does nothing, so a subcommand is demanded and plant itself has no entry in the
    // list.
    plant->require_subcommand(1);
    CLI::App* fromScan =
        plant->add_subcommand("from-scan", rqcore::Tr("write a plan from what the buses hold (a start)"));
    // A required option, not a positional. When it is absent, CommandLineMessage finds no
    // positional to name and leaves the error to ParserMessage, which answers with its general
    // text about a required option or value.
    fromScan
        ->add_option("--bus", o.PlantBuses,
                     rqcore::Tr("a bus: NAME:interface=TYPE,KEY=VALUE,... (the connection options' names)"))
        ->type_name(rqcore::Tr("NAME:OPTIONS"))
        ->required();
    fromScan
        ->add_option("--addresses", o.ScanAddresses, rqcore::Tr("bus addresses to ask: 1-255 (default), 1-20, 1,3,5-7"))
        ->type_name(rqcore::Tr("LIST"));
    fromScan->add_option("--out", o.PlantOut, rqcore::Tr("write the plan to FILE (default: standard output)"))
        ->type_name(rqcore::Tr("FILE"));
    commands.emplace_back(fromScan, TCommand::PlantFromScan);
    CLI::App* check =
        plant->add_subcommand("check", rqcore::Tr("every planned module: present, identification, set-up, records"));
    check->add_option(rqcore::Tr("plan"), o.File, rqcore::Tr("the plan"))->type_name(rqcore::Tr("PLAN"))->required();
    check->add_option("--bus", o.PlantBus, rqcore::Tr("only the bus NAME"))->type_name(rqcore::Tr("NAME"));
    // Only with this flag do the addresses below have a use, by their own help text; the parser
    // accepts --addresses without --scan.
    check->add_flag("--scan", o.PlantScan, rqcore::Tr("a full scan of each bus for modules the plan does not name"));
    check
        ->add_option("--addresses", o.ScanAddresses,
                     rqcore::Tr("the addresses --scan asks: 1-255 (default), 1-20, 1,3,5-7"))
        ->type_name(rqcore::Tr("LIST"));
    check->add_option("--html", o.Html, rqcore::Tr("write the report to FILE (HTML, in Czech)"))
        ->type_name(rqcore::Tr("FILE"));
    check
        ->add_option("--records-folder", o.RecordsFolder,
                     rqcore::Tr("the commissioning records (default: the program's)"))
        ->type_name(rqcore::Tr("DIR"));
    check->footer(rqcore::Tr("Exit code 0 only when the plant is as planned, 1 otherwise."));
    commands.emplace_back(check, TCommand::PlantCheck);
    CLI::App* apply = plant->add_subcommand(
        "apply",
        rqcore::Tr("write every present module's set-up where it differs from the plan (never calibration blocks)"));
    apply->add_option(rqcore::Tr("plan"), o.File, rqcore::Tr("the plan"))->type_name(rqcore::Tr("PLAN"))->required();
    apply->add_option("--bus", o.PlantBus, rqcore::Tr("only the bus NAME"))->type_name(rqcore::Tr("NAME"));
    apply->add_flag("--dry-run", o.DryRun, rqcore::Tr("list what would change, write nothing"));
    apply->footer(
        rqcore::Tr("Exit code 0 when every planned module is present and as planned afterwards, 1 otherwise."));
    commands.emplace_back(apply, TCommand::PlantApply);
    CLI::App* backup = plant->add_subcommand(
        "backup",
        rqcore::Tr("every bus into its bus backup file NAME.rqb in DIR (docs/bus-backup.md), with index.csv"));
    // The plan comes first and the folder second on the command line, as CLI11 fills them in this
    // order.
    backup->add_option(rqcore::Tr("plan"), o.File, rqcore::Tr("the plan"))->type_name(rqcore::Tr("PLAN"))->required();
    backup->add_option(rqcore::Tr("dir"), o.PlantDir, rqcore::Tr("the folder (made when missing)"))
        ->type_name(rqcore::Tr("DIR"))
        ->required();
    backup->add_option("--bus", o.PlantBus, rqcore::Tr("only the bus NAME"))->type_name(rqcore::Tr("NAME"));
    commands.emplace_back(backup, TCommand::PlantBackup);
}

void AddBusCommands(CLI::App& app, TOptions& o, TCommandList& commands) {
    CLI::App* bus = app.add_subcommand(
        "bus", rqcore::Tr("the modules of a bus: back them up, restore one onto a replacement, write one's set-up onto "
                          "others"));
    // With exactly one subcommand required, "bus" alone is refused and CommandLineMessage lists
    // backup, restore and template from the declarations themselves.
    bus->require_subcommand(1);
    CLI::App* backup = bus->add_subcommand(
        "backup",
        rqcore::Tr(
            "read the whole configuration (set-up and both calibration blocks) of every module of --address LIST into "
            "one bus backup file (docs/bus-backup.md), over one channel; with --speeds every module a scan of the "
            "addresses finds at each speed"));
    backup->add_option(rqcore::Tr("file"), o.File, rqcore::Tr("file to write"))
        ->type_name(rqcore::Tr("FILE"))
        ->required();
    // The addresses are not declared in this subcommand. They come from the application's
    // --address, which the parser reaches by falling through; "bus backup" therefore does not take
    // the --addresses of scan.
    backup
        ->add_option(
            "--speeds", o.Speeds,
            rqcore::Tr("scan --address LIST (default 0-255) at these line speeds in Bd, e.g. 9600,19200, or all, and "
                       "back up every module found at each"))
        ->type_name(rqcore::Tr("LIST"));
    commands.emplace_back(backup, TCommand::BusBackup);
    CLI::App* restore = bus->add_subcommand(
        "restore",
        rqcore::Tr(
            "write a failed module's set-up from a bus backup onto a replacement at another address, every byte "
            "verified, the bus address last; the replacement keeps its own calibration blocks unless --calibration"));
    restore->add_option(rqcore::Tr("file"), o.File, rqcore::Tr("bus backup to read"))
        ->type_name(rqcore::Tr("FILE"))
        ->required();
    // Bound to the same field as --from of "bus template". There it names the module to copy from,
    // here the failed module's address inside the backup file, so code that reads o.From must know
    // which command runs.
    restore->add_option("--from", o.From, rqcore::Tr("bus address of the failed module in the backup"))
        ->type_name(rqcore::Tr("ADDRESS"))
        ->required();
    // Source and target are separate required options and not positionals, so the two addresses
    // cannot be swapped by their order alone.
    restore
        ->add_option("--to", o.To, rqcore::Tr("bus address the replacement answers at now, e.g. its factory address"))
        ->type_name(rqcore::Tr("ADDRESS"))
        ->required();
    // Shares o.Calibration with "config load", where the flag has the same sense: calibration
    // blocks are written only when asked for.
    restore->add_flag(
        "--calibration", o.Calibration,
        rqcore::Tr("write the backup's calibration blocks too (a module's memory moved into a new one); without "
                   "it the replacement keeps its own, measured on its own converter"));
    restore->add_flag(
        "--wait-power-cycle", o.WaitPowerCycle,
        rqcore::Tr("after writing, wait for the module's power cycle (Enter), then identify it at its new address"));
    restore->add_flag(
        "--force", o.Force,
        rqcore::Tr("write a new bus address or speed even where another module answers already (two modules at one "
                   "address collide on the bus)"));
    restore->footer(rqcore::Tr(
        "The module takes its new bus address and speed at its next power-on; until then it answers at --to."));
    commands.emplace_back(restore, TCommand::BusRestore);
    CLI::App* templ = bus->add_subcommand(
        "template",
        rqcore::Tr("write one module's set-up (both outputs' range, format and initial value) onto every module of "
                   "--address LIST, only the bytes that differ, every byte verified; never calibration blocks, bus "
                   "address or speed"));
    templ->add_option("--from", o.From, rqcore::Tr("bus address of the module whose set-up is the template"))
        ->type_name(rqcore::Tr("ADDRESS"))
        ->required();
    // The help differs from that of "bus restore" because a template carries no bus address or
    // speed; what is left to force is a module with an unfinished write. The field is the same
    // o.Force.
    templ->add_flag("--force", o.Force,
                    rqcore::Tr("write even onto a module with an unfinished write (rq604ctl repair)"));
    commands.emplace_back(templ, TCommand::BusTemplate);
}

void AddTraceCommands(CLI::App& app, TOptions& o, TCommandList& commands) {
    CLI::App* trace = app.add_subcommand("trace", rqcore::Tr("a trace of the traffic that --trace saved"));
    // The word "trace" is a command and "--trace" an option of the application; the dashes keep
    // them apart. The filter by --address mentioned in the help of "show" is again the
    // application's option, reached by fallthrough.
    trace->require_subcommand(1);
    CLI::App* show = trace->add_subcommand(
        "show",
        rqcore::Tr("show a saved trace decoded, each try with its frames, and the counts per module (--address LIST: "
                   "those modules only)"));
    show->add_option(rqcore::Tr("file"), o.File, rqcore::Tr("trace file to read"))
        ->type_name(rqcore::Tr("FILE"))
        ->required();
    commands.emplace_back(show, TCommand::TraceShow);
}

void AddDiagnoseCommand(CLI::App& app, TOptions& o, TCommandList& commands) {
    CLI::App* diagnose = app.add_subcommand(
        "diagnose",
        rqcore::Tr(
            "only time-outs? probe the serial line (com, modbus) at each speed and parity and name the likely causes, "
            "ranked, each with its evidence and what to do (docs/diagnosis.md)"));
    // The absence of --speeds means something different in each command that has it: all speeds
    // here, the connection's speed in scan, and no scan at all in "bus backup". The shared field
    // must therefore stay untouched when the option is not given.
    diagnose->add_option("--speeds", o.Speeds, rqcore::Tr("line speeds in Bd, e.g. 9600,19200, or all (default all)"))
        ->type_name(rqcore::Tr("LIST"));
    diagnose
        ->add_option(
            "--addresses", o.ScanAddresses,
            rqcore::Tr("bus addresses to ask (default: the connection's, then 1-15 once each when it answers nowhere)"))
        ->type_name(rqcore::Tr("LIST"));
    diagnose->add_option("--repeats", o.Repeats, rqcore::Tr("requests per module and setting, 1..100 (default 5)"))
        ->type_name(rqcore::Tr("N"));
    diagnose->footer(rqcore::Tr(
        "The line is probed raw, not through the driver library: at each setting it is first listened to, then\n"
        "each address is asked its identification --repeats times. Exit code 0 when the line is healthy (no\n"
        "cause), 1 when a cause is named or the port cannot be opened, 2 for an interface without a line of\n"
        "its own (the cards and the LAN converter)."));
    commands.emplace_back(diagnose, TCommand::Diagnose);
}

// The innermost subcommand given ("config set" over "config"), with the
// words that name it.
const CLI::App* GivenCommand(const CLI::App& app, std::string& path) {
    // Starts at the application and goes one level down per round, as long as a child was parsed.
    // For "config set" the path grows from "" to "config" to "config set". When no command was
    // recognised, the result is the application itself and the path stays as passed in, so callers
    // start with an empty one.
    const CLI::App* current = &app;
    for (bool deeper = true; deeper;) {
        deeper = false;
        // With the empty filter CLI11 returns the declared subcommands, parsed or not, hence the
        // test of parsed(). That mark is set when a subcommand begins to parse and survives the
        // exception, which lets this work after a refused command line.
        for (const CLI::App* sub : current->get_subcommands({}))
            if (sub->parsed()) {
                path += (path.empty() ? "" : " ") + sub->get_name();
                current = sub;
                deeper = true;
                break;
            }
    }
    return current;
}

// "a, b, c or d".
std::string OneOf(const std::vector<std::string>& names) {
    std::string text;
    // The first name is tested before the last, so a single name stands without " or ". Two give
    // "a or b", three "a, b or c", and an empty list an empty text.
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? rqcore::Tr(" or ") : ", ") + names[i];
    return text;
}

// What a refused command line says in the user's words: the command typed
// and what it expects, rather than the parser's names. Null: the parser's
// own message names what was typed already.
std::optional<std::string> CommandLineMessage(const CLI::App& app, const CLI::ParseError& error) {
    // CLI11 throws RequiredError both for an absent subcommand and for an absent required option
    // or positional. It checks these before it complains about surplus words, so a mistyped
    // command such as "confg" also arrives here and not as an ExtrasError.
    if (!dynamic_cast<const CLI::RequiredError*>(&error)) return std::nullopt;
    std::string path;
    const CLI::App* given = GivenCommand(app, path);
    std::vector<std::string> commands;  // what may follow, with the words before it
    // The words before it are put in front of each name, so the advice can be typed as it stands:
    // after "config" it reads "config show", "config set" and so on.
    for (const CLI::App* sub : given->get_subcommands({}))
        commands.push_back((path.empty() ? "" : path + " ") + sub->get_name());
    std::string word;  // the first word that no command took
    // Words that begin with a dash are skipped, as they are options and not a mistyped command.
    for (const std::string& arg : app.remaining(true))
        if (!arg.empty() && arg[0] != '-') {
            word = arg;
            break;
        }
    // Three cases, told apart in this order. "config shwo" leaves the word shwo and names "config
    // shwo" as unknown; no words at all give "no command given"; "config" gives the text with
    // "alone". The word must be tested first, because an unknown first command also leaves the
    // path empty.
    if (given->get_require_subcommand_min() > 0) {
        const std::string expected = OneOf(commands);
        if (!word.empty())
            return rqcore::Fill(rqcore::Tr("unknown command %1; expected a command: %2"),
                                {rqcore::Shown((path.empty() ? "" : path + " ") + word), expected});
        if (path.empty()) return rqcore::Fill(rqcore::Tr("no command given; expected a command: %1"), {expected});
        return rqcore::Fill(rqcore::Tr("%1 alone; expected a command: %2"), {rqcore::Shown(path), expected});
    }
    // From here the command itself is known and lacks an argument. The loop builds the usage from
    // the positionals in their declared order, with "..." behind one that takes several values,
    // and keeps the first required one that got nothing. For "config set" this yields "config set
    // KEY=VALUE...".
    std::string usage, missing;
    for (const CLI::Option* option : given->get_options())
        if (option->get_positional()) {
            usage += " " + option->get_type_name() + (option->get_items_expected_max() > 1 ? "..." : "");
            if (option->get_required() && option->count() == 0 && missing.empty()) missing = option->get_type_name();
        }
    // Every required positional was given, so what is absent is an option with a dash, such as
    // --from; the usage line built here would not show it.
    if (missing.empty()) return std::nullopt;
    // Repeats the values that did arrive, so the user sees how far the line was understood.
    // "output 0" gives "output 0" as typed, VALUE as missing and "output OUTPUT VALUE" as
    // expected.
    std::string typed = path;
    for (const CLI::Option* option : given->get_options())
        if (option->get_positional())
            for (const std::string& value : option->results()) typed += " " + value;
    return rqcore::Fill(rqcore::Tr("%1: %2 is missing; expected \"%3\""),
                        {rqcore::Shown(typed), missing, path + usage});
}

// CLI11's own words in the help (Usage, OPTIONS, REQUIRED, ...) and the
// help flag, in the run's language. Before the subcommands are added: they
// take the formatter, the help flag and the options' group from their parent.
void SetHelpWords(CLI::App& app) {
    auto formatter = std::make_shared<THelpFormatter>();
    // The first argument is the key under which CLI11 looks the word up and must stay in English;
    // only the second is translated. A key without a label would be printed as it is.
    formatter->label("Usage", rqcore::Tr("Usage"));
    formatter->label("OPTIONS", rqcore::Tr("OPTIONS"));
    formatter->label("SUBCOMMAND", rqcore::Tr("SUBCOMMAND"));
    formatter->label("SUBCOMMANDS", rqcore::Tr("SUBCOMMANDS"));
    formatter->label("Positionals", rqcore::Tr("Positionals"));
    formatter->label("REQUIRED", rqcore::Tr("REQUIRED"));
    formatter->label("Env", rqcore::Tr("Env"));
    formatter->label("Needs", rqcore::Tr("Needs"));
    formatter->label("Excludes", rqcore::Tr("Excludes"));
    app.formatter(formatter);
    // Acts only on options added afterwards, which is why it comes before the help flag and all
    // other options.
    app.option_defaults()->group(rqcore::Tr("Options"));
    app.set_help_flag("-h,--help", rqcore::Tr("print this help message and exit"));
}

// The heading of every list of subcommands, in the run's language.
void NameSubcommandGroups(CLI::App& app) {
    // Goes through the whole tree and ends at commands without children. It has to run after the
    // last subcommand is added, since a later one would keep CLI11's own heading.
    for (CLI::App* sub : app.get_subcommands({})) {
        sub->group(rqcore::Tr("Subcommands"));
        // CLI11 gives a new subcommand its help flag before it copies the parent's option
        // defaults, so the flag does not get the translated group from SetHelpWords. Without this
        // line help would stand in a section of its own. The pointer is null for a command without
        // a help flag.
        if (CLI::Option* help = sub->get_help_ptr()) help->group(rqcore::Tr("Options"));
        NameSubcommandGroups(*sub);
    }
}

// What a refused command line that CommandLineMessage leaves to the parser
// says, in the run's language: the parser's words never reach the user.
std::string ParserMessage(const CLI::App& app, const CLI::ParseError& error) {
    const std::string what = error.what();
    // Words or options that nothing took are repeated as typed, in one line. With true, remaining
    // also collects those left over in subcommands.
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        std::string extras;
        for (const std::string& arg : app.remaining(true)) extras += (extras.empty() ? "" : " ") + arg;
        return rqcore::Fill(rqcore::Tr("not expected here: %1"), {extras});
    }
    // "--com: 1 required TEXT missing", "--com: Value abc not in range ...":
    // the option the parser names comes first.
    const std::size_t colon = what.find(':');
    // rfind with position 0 tests whether the text starts with a dash. "--com: 1 required TEXT
    // missing" has its first colon at index 5, which gives "--com". A message without a colon, or
    // one that starts with other words, leaves the option empty and ends in one of the general
    // texts.
    const std::string option = colon != std::string::npos && what.rfind("-", 0) == 0 ? what.substr(0, colon) : "";
    // Must precede the next test, which takes any other error that names an option and would hide
    // the hint about the number of values.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) && !option.empty())
        return rqcore::Fill(rqcore::Tr("%1: the value is missing or there are too many values"), {option});
    if (!option.empty()) return rqcore::Fill(rqcore::Tr("%1: the value is not valid"), {option});
    // Reached for example by "bus restore FILE" without --from: CLI11's text "--from is required"
    // has no colon, so no option was cut out above.
    if (dynamic_cast<const CLI::RequiredError*>(&error)) return rqcore::Tr("a required option or value is missing");
    return rqcore::Tr("the command line is not valid");
}

}  // namespace

// Returns -1 when the command line was accepted and the run should go on, else the exit code to
// end with. Command is set only on acceptance; Options may be partly filled by then even when the
// line is refused, so it should not be used after another result.
int ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err, TOptions& Options,
                     TCommand& Command) {
    CLI::App app{
        rqcore::Tr(
            "rq604ctl: commissioning and service of RQ-604 modules (see docs/cli.md).\n"
            "The connection is the one in the program's settings file W_rq604.ini (beside the executable when\n"
            "the driver libraries are there, else in $XDG_CONFIG_HOME/rq604, by default ~/.config/rq604)\n"
            "unless options override it.\n"
            "A configuration saved from one module and loaded onto others (config load) leaves each module's own\n"
            "calibration blocks alone: a calibration block belongs to the module it was measured on\n"
            "(config load --calibration restores them onto one module, the one the file was saved from)."),
        "rq604ctl"};
    // Has to be set before any subcommand is added, because a subcommand copies this setting from
    // its parent when it is created. Set later, connection options would be refused after the
    // command's name.
    app.fallthrough();
    app.require_subcommand(1);
    SetHelpWords(app);
    app.set_version_flag("--version", std::string("rq604ctl ") + RQ_VERSION, rqcore::Tr("print the version and exit"));
    AddConnectionOptions(app, Options);
    // The list links each command that can run to its TCommand. The Add functions append to it,
    // parents before their children.
    TCommandList commands;
    commands.emplace_back(
        app.add_subcommand("identify", rqcore::Tr("open the connection and show the module's identification")),
        TCommand::Identify);
    AddConfigCommands(app, Options, commands);
    AddValueCommands(app, Options, commands);
    AddCalibrationCommands(app, Options, commands);
    AddCommissionCommands(app, Options, commands);
    AddPortsCommands(app, Options, commands);
    AddScanCommand(app, Options, commands);
    AddBusCommands(app, Options, commands);
    AddTraceCommands(app, Options, commands);
    AddDiagnoseCommand(app, Options, commands);
    CLI::App* repair = app.add_subcommand(
        "repair",
        rqcore::Tr("list the module's unfinished writes (a write that was killed or failed part-way) and what the "
                   "module holds of them; with --complete or --revert finish or undo them, verified"));
    repair->add_flag("--complete", Options.Complete, rqcore::Tr("write the rest of each unfinished write"));
    repair->add_flag("--revert", Options.Revert, rqcore::Tr("put the old bytes back"));
    commands.emplace_back(repair, TCommand::Repair);
    AddPlantCommands(app, Options, commands);
    // Placed after the last Add call so that it covers the whole tree.
    NameSubcommandGroups(app);

    // Help and version requests are exceptions derived from ParseError, so their handlers must
    // come first; otherwise --help would be reported as a refused command line with exit code 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CLI11 prints the help of the innermost command given to out and returns 0, so "config
        // set --help" shows only that command.
        return app.exit(e, out, err);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        // The parser's message may repeat what was typed: no control
        // characters reach the terminal, and no more than a few lines.
        std::string message = CommandLineMessage(app, e).value_or(ParserMessage(app, e));
        // Each byte is compared as unsigned: where char is signed, bytes from 0x80 up would be
        // negative, count as below 0x20 and turn every non-ASCII letter of a UTF-8 message into
        // question marks. Line breaks are replaced as well, so the message stays on one line.
        for (char& c : message)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        // The limit counts bytes: a message of 300 stays whole, one of 301 becomes 300 and three
        // dots.
        if (message.size() > 300) message = message.substr(0, 300) + "...";
        err << "rq604ctl: " << message << "\n" << rqcore::Tr("Run with --help for more information.") << "\n";
        // The raw arguments are searched because a failed parse may have stopped before
        // Options.Json was set. The shortened and filtered message then goes to out as JSON too,
        // while the plain text is on err.
        if (std::find(argv + 1, argv + argc, std::string("--json")) != argv + argc) UsageJson(out, message);
        return ExitUsage;
    }
    // The command is the innermost subcommand given ("status clear" over "status").
    Command = TCommand::Identify;
    // The loop does not stop at the first match: for "status clear" it meets status, then clear,
    // and the later one stays. A command that is added without an entry in the list would be run
    // as Identify, the value set before the loop.
    for (const auto& [sub, c] : commands)
        if (sub->parsed()) Command = c;
    // Negative, so it cannot be confused with the exit codes 0, 1 and 2.
    return -1;
}

}  // namespace rqcli
