// meters add, list, remove.
#include "MeterCommands.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "Cli.h"
#include "Json.h"
#include "Language.h"
#include "MeterRegistry.h"
#include "Platform.h"
#include "UserFiles.h"
#include "Values.h"

namespace rqcli {

namespace {

// The dates are compared as strings, which gives calendar order only while both are written year
// first with fixed-width fields. The due day itself still counts as valid: due 2024-05-17 is not
// expired on that day but is on 2024-05-18.
TJson MeterJson(const rqrecords::TRegisteredMeter& m, const std::string& today) {
    return TJson{{"name", m.Name},
                 {"make", m.Make},
                 {"model", m.Model},
                 {"serial", m.Serial},
                 {"certificate", m.Certificate},
                 {"calibrated", m.Calibrated},
                 {"due", m.Due},
                 {"uncertainty_ma", m.UncertaintyMa},
                 {"expired", today > m.Due}};
}

}  // namespace

// The three commands share one course: read the whole registry, change the list in memory, write
// it back unless only listing, then report. The early returns and the throw all come before the
// write, so a refused entry or an unknown name leaves the file as it was.
int MetersCommand(TCommand Command, const TOptions& o, std::ostream& out, std::ostream& err) {
    const std::filesystem::path config = UserConfigDirectory();
    const std::filesystem::path file = rqrecords::MeterRegistryFile(config);
    std::vector<rqrecords::TRegisteredMeter> meters;
    std::string error;
    const auto failed = [&](const std::string& text) {
        err << "rq604ctl: " << text << "\n";
        if (o.Json) out << JsonLine(TJson{{"ok", false}, {"error", text}});
        return ExitFailure;
    };
    // A registry that cannot be read ends the command here; going on would let add write back a
    // list without the entries already on file.
    if (!rqrecords::ReadMeterRegistry(file, meters, error)) return failed(error);
    const auto named = [&](const rqrecords::TRegisteredMeter& m) { return m.Name == o.RegistryName; };
    if (Command == TCommand::MetersAdd) {
        const rqrecords::TRegisteredMeter entry{
            o.RegistryName, o.Make,       o.Model, o.Serial,
            o.Certificate,  o.Calibrated, o.Due,   ParsePlainDecimal(o.UncertaintyMa, "--uncertainty")};
        // The entry is checked before the list is touched. The refusal is thrown as a usage error,
        // whereas the other failures here go through failed.
        if (const std::string fault = rqrecords::MeterEntryFault(entry); !fault.empty()) throw TUsageError(fault);
        // Adding a name that is already registered replaces its entry and moves it to the end: A,
        // B, C with B added again becomes A, C, B. The name is compared exactly, including case.
        meters.erase(std::remove_if(meters.begin(), meters.end(), named), meters.end());
        meters.push_back(entry);
    } else if (Command == TCommand::MetersRemove) {
        const auto before = meters.size();
        meters.erase(std::remove_if(meters.begin(), meters.end(), named), meters.end());
        // An unchanged count means that no entry had the name, so nothing is written.
        if (meters.size() == before)
            return failed(rqcore::Fill(rqcore::Tr("no reference meter named %1"), {o.RegistryName}));
    }
    if (Command != TCommand::MetersList) {
        // The folder must exist before the file can be written in it. MakePrivateFolder gives no
        // text of its own, so an error still empty is reported as the folder's failure.
        if (!MakePrivateFolder(config) || !rqrecords::WriteMeterRegistry(file, meters, error))
            return failed(error.empty() ? rqcore::Fill(rqcore::Tr("cannot make %1"), {rqplatform::PathText(config)})
                                        : error);
    }
    // Taken once, so that each entry is judged against the same day even if midnight passes during
    // the listing.
    const std::string today = rqrecords::TodayUtc();
    TJson list = TJson::array();
    for (const rqrecords::TRegisteredMeter& m : meters) {
        // Filled for add and remove too: their JSON answer carries the whole registry as it stands
        // after the change.
        list.push_back(MeterJson(m, today));
        if (!o.Json && Command == TCommand::MetersList) {
            // A default stream gives up to six significant digits without trailing zeros, so
            // 0.0020 shows as 0.002.
            std::ostringstream uncertainty;
            uncertainty << m.UncertaintyMa;
            out << rqcore::Fill(rqcore::Tr("%1  %2 %3 s/n %4  certificate %5  calibrated %6  due %7%8  uncertainty "
                                           "%9 mA"),
                                {m.Name, m.Make, m.Model, m.Serial, m.Certificate, m.Calibrated, m.Due,
                                 today > m.Due ? rqcore::Tr(" (OVERDUE)") : "", uncertainty.str()})
                << "\n";
        }
    }
    if (o.Json)
        out << JsonLine(TJson{{"ok", true}, {"file", rqplatform::PathText(file)}, {"meters", list}});
    else if (Command != TCommand::MetersList)
        out << rqcore::Fill(
                   Command == TCommand::MetersAdd ? rqcore::Tr("added %1 (%2)") : rqcore::Tr("removed %1 (%2)"),
                   {o.RegistryName, rqplatform::PathText(file)})
            << "\n";
    return ExitOk;
}

}  // namespace rqcli
