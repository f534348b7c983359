// What the bus window says of its runs, in its own words: a span of time,
// the report of a replaced module, a module's result of a backup or a
// template.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

#include "AddressGuard.h"
#include "BusBackup.h"
#include "ModuleReplace.h"
#include "Repair.h"

// The texts both halves of the window's handlers say.
extern const char* const TextSberniceStopped;    // "Přerušeno. "
extern const char* const TextSberniceChooseRow;  // "Vyberte modul v tabulce"
// A failed write left unfinished in the journal of intended writes.
extern const char* const TextUnfinishedWrite;
// A module's row when the journal holds an unfinished write of it.
extern const char* const TextUnfinishedRow;  // "nedokončený zápis: Opravit nedokončený zápis…"

// What a value of a write is in the module now: "původní (nezapsáno)",
// "nová", "ani původní, ani nová (zapsáno napůl)", "neznámá (nepřečteno)".
QString HeldValueText(TValueHeld Held);

// The purpose of a journal entry (JournalConfigSet ...) in the window's
// words: "zápis nastavení", "šablona", "kalibrace" ...; an unknown one as
// the entry has it.
QString PurposeText(const std::string& Purpose);

// The unfinished writes of the module at Where, each with what the module
// holds now, value by value and byte by byte: "Modul 3 (9600 Bd) má
// nedokončený zápis: šablona (4 B), začatý ... programem W_rq604" and a line
// per value. Empty when there are none.
QStringList UnfinishedWritesText(const rqtasks::TUnfinishedFound& Found, rqtasks::TBusAddress Where);

// A span of time rounded up to whole seconds: "45 s", "7 min 31 s", "2 h 5 min".
QString DurationText(std::uint64_t Ms);

// What replacing a module did, for the technician: the counts of bytes
// written, unchanged and kept, each byte that failed or was not reached
// with what the module holds now, each value old, new or neither, a block
// written back, and where the module answers next.
QString RestoreReportText(const TRestoreReport& Report, std::uint8_t InterfaceType);

// Another module answers where a module is to go: "Na adrese 1 (9600 Bd)
// již odpovídá modul RQ-604   v.1.03: ...".
QString OccupiedText(const rqtasks::TOccupant& Occupant);

// A module's result of a backup and of a template, as the table shows it.
QString BackupResultText(const TModuleResult& Result, std::uint8_t InterfaceType);
QString TemplateRowText(const TTemplateRow& Row, std::uint8_t InterfaceType);
