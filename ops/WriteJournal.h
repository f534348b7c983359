// The journal of intended writes: before the first byte of a configuration
// write, a restore or a calibration block goes to a module, the plan (each
// byte with what the module held and what it is to hold) is stored in a file
// of its own that lasts a crash; when the write has ended the file is
// removed. A file that is still there belongs to a write that was killed or
// lost its machine part-way: the module may hold half of a value. The next
// run lists it, classifies each value by what the module holds now, and
// computes the bytes that complete or undo the write. The file format is in
// docs/journal.md; the folder is JournalDirectory (UserFiles.h). Plain C++.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Dekl.h"

// The module a write is aimed at, as the journal names it.
struct TJournalModule {
    int InterfaceType = -1;  // itComTarnet ... (InterfaceTypes.h)
    // The port, endpoint or card as text: "COM3", "127.0.0.1:5000",
    // "KX-380-2A0" (JournalPortText). The same text for the same port.
    std::string Port;
    std::uint8_t Address = 0;    // the bus address the write is sent to
    std::string Identification;  // as the module answered ("RQ-604   v.1.03"); empty when not known
};

// The port text of a connection record: "COM<n>" for a serial port, the IP
// address and UDP port ("10.0.0.5:5000") for the LAN converter, a card's
// socket name ("KX-380-2A0", "KX-3384E-2", "VX-3380").
std::string JournalPortText(const TData& Data);
// The record's interface, port, module address and identification (as shown,
// without trailing blanks).
TJournalModule JournalModuleOf(const TData& Data);

// True when an entry for Entry names the module Here: the same interface,
// port and address, and the same identification when both know one.
bool SameModule(const TJournalModule& Entry, const TJournalModule& Here);

// One byte of the plan.
struct TJournalByte {
    std::string Field;  // "aout0.init", "aout1.calibration", "speed", "address"
    std::uint8_t Page = 0, Address = 0;
    std::uint8_t Old = 0;  // what the module held before the write
    std::uint8_t New = 0;  // what the write puts there
};

// The writers' purposes, as the entries name them.
extern const char* const JournalConfigSet;    // "config set"
extern const char* const JournalConfigLoad;   // "config load"
extern const char* const JournalTemplate;     // "template"
extern const char* const JournalRestore;      // "restore"
extern const char* const JournalCalibration;  // "calibration"
extern const char* const JournalRepair;       // "repair": an unfinished write completed or reverted

struct TJournalEntry {
    std::string Id;             // the file's name without ".json"; given by BeginWrite
    std::string Utc;            // when the write began, "2027-01-04T21:58:30Z"; given by BeginWrite when empty
    std::string Purpose;        // JournalConfigSet ...
    std::string Tool;           // the program that writes: "rq604ctl", "W_rq604"
    unsigned long Process = 0;  // its process id; given by BeginWrite
    TJournalModule Module;
    // In the order of writing. A value of several bytes (an initial value, a
    // calibration block) has all its bytes under one Field, or only those
    // that change.
    std::vector<TJournalByte> Plan;
};

// A journal file that cannot be read (cut short, not a journal, a later
// version): it is shown, never passed over, so that a technician can look.
struct TUnreadableJournal {
    std::filesystem::path File;
    std::string Reason;
};

struct TJournalListing {
    std::vector<TJournalEntry> Entries;          // by Id (which sorts by time)
    std::vector<TUnreadableJournal> Unreadable;  // every one, whatever the module
    // Temporary files of a store that was killed, removed by this listing.
    std::vector<std::filesystem::path> Removed;
};

// The entry as the file holds it, and back; FromJson: false with Error.
std::string JournalEntryToJson(const TJournalEntry& Entry);
bool JournalEntryFromJson(const std::string& Text, TJournalEntry& Entry, std::string& Error);

// The journal in one folder (JournalDirectory() for the program's own).
class TWriteJournal {
public:
    explicit TWriteJournal(std::filesystem::path Folder);
    const std::filesystem::path& Folder() const { return FolderPath; }

    // Stores the entry before the first byte is written: the folder is made
    // when missing (private to the user), the file written whole, flushed
    // and its name flushed (ReplaceFileAtomically). Gives Id, Process and
    // (when empty) Utc. False with Error: then nothing may be written.
    bool BeginWrite(TJournalEntry& Entry, std::string& Error);
    // The write has ended: its file is removed and the removal flushed. An
    // entry that is gone already counts as ended. False with Error.
    bool EndWrite(const std::string& Id, std::string& Error);

    // Every unfinished entry, and every file that cannot be read; temporary
    // files of stores that were killed are removed on the way (those of a
    // process that still runs are left to it).
    TJournalListing Unfinished();
    // The entries for one module (SameModule), with every unreadable file.
    TJournalListing Unfinished(const TJournalModule& Module);

private:
    std::filesystem::path FolderPath;
};

// ---- Recovery ---------------------------------------------------------------

// A byte the module holds now, read from it.
struct THeldByte {
    std::uint8_t Page = 0, Address = 0, Value = 0;
};

// One value of the plan: the bytes of one Field, in the plan's order.
struct TJournalValue {
    std::string Field;
    std::vector<TJournalByte> Bytes;
};
// The plan's values, in the order of their first byte.
std::vector<TJournalValue> JournalValues(const std::vector<TJournalByte>& Plan);

// What a value of the plan is in the module now.
enum class TValueHeld {
    Old,      // every byte as before the write: not reached
    New,      // every byte as planned: done (also when old and new are equal)
    Neither,  // some bytes of each, or a byte that is neither: half written
    Unknown,  // a byte of it was not read
};
const char* ValueHeldName(TValueHeld Held);  // "old", "new", "neither", "unknown"

struct TValueState {
    std::string Field;
    TValueHeld Held = TValueHeld::Unknown;
};
// Each value of the plan (JournalValues) by the bytes the module holds now.
std::vector<TValueState> ClassifyValues(const std::vector<TJournalByte>& Plan, const std::vector<THeldByte>& Now);

enum class TRepairChoice {
    Complete,  // write what the plan was to write
    Revert,    // put back what the module held before
};

// A byte to write for the repair.
struct TRepairByte {
    std::string Field;
    std::uint8_t Page = 0, Address = 0;
    std::uint8_t Value = 0;           // what to write
    std::optional<std::uint8_t> Now;  // what the module holds now; none when it was not read
};
// The bytes of the plan that differ from the choice's target (New or Old),
// in the plan's order (so the bus address stays last); a byte that was not
// read is written too.
std::vector<TRepairByte> RepairPlan(const TJournalEntry& Entry, const std::vector<THeldByte>& Now,
                                    TRepairChoice Choice);

// One line for a technician: "restore of 12 bytes on lan 127.0.0.1:5000
// address 3 (RQ-604   v.1.03), begun 2027-01-04T21:58:30Z by rq604ctl".
std::string JournalEntrySummary(const TJournalEntry& Entry);
