// The state file (rq604-sim --state, TSimulatorOptions::StateFile): the
// configuration memory of every module of a bus, by the module's position on
// the bus, kept across runs. Tests read it as the modules' truth.
//
// One line per module and page, "module <index> page <n> <hex>": n is 0 or
// 30 and hex the page's 256 bytes as 512 hexadecimal digits (written in lower
// case, read in either).
#pragma once

#include <filesystem>
#include <string>

#include "Bus.h"

namespace rqsim {

// The file's text for the bus's modules now.
std::string StateFileText(TBus& bus);
// Puts what the text holds into the bus's modules (TModule::SetPage). Lines
// of another form, of a module the bus does not have or of another page are
// skipped.
void ReadStateFileText(const std::string& text, TBus& bus);

// Reads the file into the bus's modules; a file that is missing or cannot be
// read changes nothing.
void LoadStateFile(const std::filesystem::path& file, TBus& bus);
// Writes the file for the bus's modules now: a temporary file beside it
// ("<file>.tmp"), renamed over it, so that a reader never sees half of it.
// False when it could not be written (the file is then as it was).
bool SaveStateFile(const std::filesystem::path& file, TBus& bus);

}  // namespace rqsim
