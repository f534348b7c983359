// The report of a plant's check as a document of its own, for both front
// ends: a self-contained HTML page in Czech (no scripts, no files beside
// it), a bus per section, a row per module.
#pragma once

#include <string>

#include "PlantCheck.h"

namespace rqtasks {

// The Czech word of a module's state: "podle plánu", "odlišný", "chybí",
// "neočekávaný".
const char* ModuleStateText(TModuleState State);

// The page; Title names the plan (its file), When the time of the check.
std::string PlantReportHtml(const TPlant& Plant, const TPlantCheck& Check, const std::string& Title,
                            const std::string& When);

}  // namespace rqtasks
