/*
 * Turns a finished plant check into one self-contained HTML page in Czech, with its style inside.
 * PlantReportHtml writes the head and the overall verdict, then appends a BusSection for each
 * checked bus, which fills a table row per module with the help of DetailsOf. The plan is
 * consulted only for the modules' notes; everything else comes from the check, and no bus is
 * touched.
 */
#include "PlantReport.h"

#include "Text.h"

namespace rqtasks {

namespace {

// Texts from the plan, the modules and error messages go through here before they enter the page,
// so that characters such as < or & cannot break its markup. Numbers and the fixed state texts are
// added as they are.
std::string Esc(const std::string& text) { return rqcore::HtmlText(text); }

const char* const Style =
    "body{font-family:sans-serif;font-size:10pt;color:#000;margin:12mm}h1{font-size:15pt}h2{font-size:12pt;"
    "margin-top:18px}table{border-collapse:collapse;width:100%}th,td{border:1px solid #888;padding:3px 6px;"
    "text-align:left;vertical-align:top}th{background:#e8e8e8}.ok{color:#060}.bad{color:#a00;font-weight:bold}"
    ".sum{margin:6px 0}";

// Every state but as-planned is marked bad; the two names must match the classes in Style.
const char* StateClass(TModuleState state) { return state == TModuleState::AsPlanned ? "ok" : "bad"; }

// Each finding becomes a line of its own, joined by <br> with none before the first. The parts are
// escaped before joining, so the result is markup and must not be escaped again. An unexpected
// module gets an empty cell, as its findings are left at their defaults.
std::string DetailsOf(const TModuleCheck& m) {
    std::string text;
    auto add = [&text](const std::string& line) { text += (text.empty() ? "" : "<br>") + line; };
    if (!m.Present() && m.Planned) add("neodpovídá: " + Esc(m.Error));
    if (!m.IdentAsPlanned) add("identifikace: plán " + Esc(m.PlannedIdent) + ", modul " + Esc(m.Ident));
    if (m.SetupCode != 0) add("nastavení nelze přečíst: " + Esc(m.Error));
    for (const TSetupDifference& d : m.Differences)
        add(Esc(d.Field) + ": plán " + Esc(d.Planned) + ", modul " + Esc(d.Held));
    if (m.UnfinishedWrites) add("nedokončené zápisy v deníku: " + std::to_string(m.UnfinishedWrites));
    // Listed for modules as planned too, so an overdue calibration can stand beside a good state.
    for (const TOutputRecord& r : m.Records)
        add("AOUT" + std::to_string(r.Output) + ": poslední záznam " + Esc(r.Utc) + " " + Esc(r.Verdict) +
            (r.Overdue ? " (po lhůtě kalibrace)" : ""));
    return text;
}

std::string BusSection(const TPlantBus* planned, const TBusCheck& bus) {
    std::string html = "<h2>Sběrnice " + Esc(bus.Name) + "</h2>\n";
    // A bus that did not open has no modules to show, so its section ends with the error instead
    // of a table.
    if (bus.Code != 0) return html + "<p class=\"bad\">Sběrnici nelze otevřít: " + Esc(bus.Error) + "</p>\n";
    html += "<p class=\"sum\">podle plánu " + std::to_string(bus.Count(TModuleState::AsPlanned)) + ", odlišné " +
            std::to_string(bus.Count(TModuleState::Different)) + ", chybí " +
            std::to_string(bus.Count(TModuleState::Absent)) + ", neočekávané " +
            std::to_string(bus.Count(TModuleState::Unexpected)) + (bus.Cancelled ? " (zrušeno)" : "") + "; " +
            std::to_string(bus.Ms) + " ms</p>\n";
    html += "<table><tr><th>Adresa</th><th>Označení</th><th>Identifikace</th><th>Stav</th><th>Podrobnosti</th></tr>\n";
    for (const TModuleCheck& m : bus.Modules) {
        // Null for an unexpected module or a bus the plan does not know; the row then simply has
        // no note.
        const TPlantModule* module = planned ? planned->Module(m.Address) : nullptr;
        const std::string note = module && !module->Note.empty() ? "<br><i>" + Esc(module->Note) + "</i>" : "";
        html += "<tr><td>" + std::to_string(m.Address) + "</td><td>" + Esc(m.Tag) + note + "</td><td>" + Esc(m.Ident) +
                "</td><td class=\"" + StateClass(m.State()) + "\">" + ModuleStateText(m.State()) + "</td><td>" +
                DetailsOf(m) + "</td></tr>\n";
    }
    return html + "</table>\n";
}

}  // namespace

const char* ModuleStateText(TModuleState State) {
    switch (State) {
        case TModuleState::AsPlanned: return "podle plánu";
        case TModuleState::Different: return "odlišný";
        case TModuleState::Absent: return "chybí";
        case TModuleState::Unexpected: break;
    }
    return "neočekávaný";
}

std::string PlantReportHtml(const TPlant& Plant, const TPlantCheck& Check, const std::string& Title,
                            const std::string& When) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"cs\">\n<head>\n<meta charset=\"utf-8\">\n<title>Kontrola provozu " + Esc(Title) +
        "</title>\n<style>" + Style + "</style>\n</head>\n<body>\n<h1>Kontrola provozu " + Esc(Title) + "</h1>\n<p>" +
        Esc(When) + "</p>\n";
    std::size_t buses = 0;
    for (const TBusCheck& bus : Check.Buses) buses += bus.AsPlanned() ? 1 : 0;
    // The conditional text also closes the class attribute and the tag, so class and wording
    // always change together. The std::string in front is needed because two character pointers
    // cannot be added.
    html += std::string("<p class=\"") +
            (Check.AsPlanned() ? "ok\">Provoz je podle plánu" : "bad\">Provoz není podle plánu") +
            ": sběrnic podle plánu " + std::to_string(buses) + " z " + std::to_string(Check.Buses.size()) + "; " +
            std::to_string(Check.Ms) + " ms</p>\n";
    // The bus is looked up by name, not by position, so the sections follow the order of the
    // check.
    for (const TBusCheck& bus : Check.Buses) html += BusSection(Plant.Bus(bus.Name), bus);
    return html + "</body>\n</html>\n";
}

}  // namespace rqtasks
