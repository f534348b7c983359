// The journal of intended writes: its files, their JSON form and the listing.
#include "WriteJournal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "AtomicFile.h"
#include "Connection.h"
#include "InterfaceTypes.h"
#include "JsonText.h"
#include "Language.h"
#include "Platform.h"
#include "Text.h"
#include "Trace.h"
#include "UserFiles.h"

// These words are stored as an entry's purpose and open its summary line. Reading an entry back
// accepts other words too. The definitions are visible to other sources only because the header
// declares them extern; a const at this level is otherwise local to its source.
const char* const JournalConfigSet = "config set";
const char* const JournalConfigLoad = "config load";
const char* const JournalTemplate = "template";
const char* const JournalRestore = "restore";
const char* const JournalCalibration = "calibration";
const char* const JournalRepair = "repair";

namespace {

using TJson = nlohmann::ordered_json;

constexpr const char* JournalFormatName = "rq604-write-journal";
// Compared for equality when an entry is read, so after a change here the entries already stored
// are listed as unreadable.
constexpr int JournalFormatVersion = 1;
// BeginWrite, EndWrite and the listing all build or recognise file names with this, so an entry
// stored under one extension is not found under another.
constexpr const char* JournalExtension = ".json";

// ---- Reading a member, strictly ------------------------------------------

const TJson& Member(const TJson& j, const char* key) {
    // Checked apart from the lookup so that a list or a number in place of an object gets its own
    // message, not that of a missing member.
    if (!j.is_object()) throw std::invalid_argument("an object was expected");
    const auto it = j.find(key);
    if (it == j.end()) throw std::invalid_argument(std::string("\"") + key + "\" is missing");
    return *it;
}

std::string TextMember(const TJson& j, const char* key) {
    const TJson& v = Member(j, key);
    if (!v.is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
    return v.get<std::string>();
}

std::int64_t IntegerMember(const TJson& j, const char* key, std::int64_t low, std::int64_t high) {
    const TJson& v = Member(j, key);
    // A number written with a fraction or an exponent, such as 5.0, is refused too, as the parser
    // holds it as floating point.
    if (!v.is_number_integer()) throw std::invalid_argument(std::string("\"") + key + "\" is not a whole number");
    // A number above the signed range would turn negative when converted: 18446744073709551615
    // would become -1. An unsigned value above high is therefore replaced by high + 1, which the
    // next test refuses: 300 with high 255 becomes 256. So high must not be negative, nor the
    // largest 64-bit value.
    const std::int64_t n = v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(high)
                               ? high + 1
                               : v.get<std::int64_t>();
    if (n < low || n > high)
        throw std::invalid_argument(std::string("\"") + key + "\" is out of range " + std::to_string(low) + ".." +
                                    std::to_string(high));
    return n;
}

std::uint8_t ByteMember(const TJson& j, const char* key) {
    // The range is checked before the cast, so 256 is an error and not 0.
    return static_cast<std::uint8_t>(IntegerMember(j, key, 0, 255));
}

TJournalModule ModuleFrom(const TJson& j) {
    TJournalModule m;
    // The range check comes first because the number indexes InterfaceTypes on the next line. The
    // name and the number must agree, so an entry whose number no longer stands for the same
    // interface is refused, not taken for another one.
    m.InterfaceType = static_cast<int>(IntegerMember(j, "interface_type", 0, DriverLastType));
    if (TextMember(j, "interface") != InterfaceTypes[static_cast<std::size_t>(m.InterfaceType)].CliName)
        throw std::invalid_argument("\"interface\" is not the name of \"interface_type\"");
    m.Port = TextMember(j, "port");
    m.Address = ByteMember(j, "address");
    m.Identification = TextMember(j, "identification");
    return m;
}

std::vector<TJournalByte> PlanFrom(const TJson& j) {
    if (!j.is_array()) throw std::invalid_argument("\"plan\" is not a list");
    std::vector<TJournalByte> plan;
    // The list's order is the order of writing and is kept. One bad byte throws and so refuses the
    // whole entry; an empty list is accepted.
    for (const TJson& b : j) {
        TJournalByte byte;
        byte.Field = TextMember(b, "field");
        byte.Page = ByteMember(b, "page");
        byte.Address = ByteMember(b, "address");
        byte.Old = ByteMember(b, "old");
        byte.New = ByteMember(b, "new");
        plan.push_back(std::move(byte));
    }
    return plan;
}

// ---- The files ------------------------------------------------------------

std::string UtcNow(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    utc = *std::gmtime(&now);  // copied at once: the library's is shared
    char text[32];
    // The result must fit in 31 characters and the end mark, since strftime leaves the buffer's
    // content unspecified when it does not; "2027-01-04T21:58:30Z" takes 20.
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

bool Exists(const std::filesystem::path& p) {
    std::error_code ec;
    // The link itself is looked at, not its target, so a name held by a dangling link counts as
    // taken. A path whose status cannot be read counts as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

// The folder made when missing (private to the user), each new level's name
// flushed in its parent, so that the first entry lasts with its folder.
bool MakeFolderDurably(const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    std::vector<std::filesystem::path> missing;
    // Collected before the folder is made, as afterwards no level would be missing. For a/b/c with
    // only a there, the list is a/b/c, a/b, and the loop below flushes a/b and then a.
    for (auto level = folder; level.has_relative_path() && !Exists(level); level = level.parent_path())
        missing.push_back(level);
    if (!MakePrivateFolder(folder)) return false;
    for (const auto& level : missing) FlushFolder(level.parent_path());
    return true;
}

// An id names a file in the folder and nothing else.
bool PlainId(const std::string& id) {
    // all_of is true for an empty range, so the empty id needs its own test.
    if (id.empty()) return false;
    // With no dot or separator allowed, an id cannot lead out of the folder. The ids BeginWrite
    // makes, digits with T, Z and hyphens, pass.
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    });
}

bool IsEntryFile(const std::filesystem::path& p) {
    const std::string name = rqplatform::PathText(p.filename());
    return p.extension() == JournalExtension && !name.empty() && name[0] != '.';
}

// A file of the folder into the listing: an entry, an unreadable file, or a
// temporary file of a killed store (removed). Other files are not the
// journal's.
void ListFile(const std::filesystem::path& file, TJournalListing& listing) {
    // Temporary files are dealt with before the entry test, and only those whose final name has
    // the journal's extension; others fall through to it.
    if (const auto temp = TemporaryFileOf(file); temp && temp->File.extension() == JournalExtension) {
        if (rqplatform::ProcessRunning(temp->Process)) return;  // a store under way
        // A file that is gone by now (ENOENT) is listed as removed as well, since the outcome is
        // the same. Only another error makes it unreadable.
        const int err = RemoveFileDurably(file);
        if (err == 0 || err == ENOENT)
            listing.Removed.push_back(file);
        else
            listing.Unreadable.push_back({file, "a store's temporary file cannot be removed: " + FileErrorReason(err)});
        return;
    }
    if (!IsEntryFile(file)) return;
    std::string content;
    int err = 0;
    switch (ReadRegularFile(file, content, err)) {
        case TReadResult::Ok: break;
        case TReadResult::Missing: return;  // ended while the folder was listed
        default: listing.Unreadable.push_back({file, "cannot be read: " + FileErrorReason(err)}); return;
    }
    TJournalEntry entry;
    std::string error;
    if (!JournalEntryFromJson(content, entry, error)) {
        listing.Unreadable.push_back({file, error});
        return;
    }
    // The JSON holds no id: the file's name is the only source, and EndWrite builds the name from
    // it again.
    entry.Id = rqplatform::PathText(file.stem());
    listing.Entries.push_back(std::move(entry));
}

}  // namespace

// This text is stored in entries and compared exactly by SameModule, so if its form changes,
// entries stored earlier no longer match their module.
std::string JournalPortText(const TData& Data) { return ChannelName(Data); }

TJournalModule JournalModuleOf(const TData& Data) {
    TJournalModule m;
    m.InterfaceType = Data.InterfaceType;
    m.Port = JournalPortText(Data);
    m.Address = Data.ModuleAddress;
    m.Identification = rqcore::Trim(ShownText(Data.ModuleIdent));
    return m;
}

bool SameModule(const TJournalModule& Entry, const TJournalModule& Here) {
    // These three must be equal exactly; only the identification may be left open.
    if (Entry.InterfaceType != Here.InterfaceType || Entry.Port != Here.Port || Entry.Address != Here.Address)
        return false;
    const std::string a = rqcore::Trim(Entry.Identification), b = rqcore::Trim(Here.Identification);
    // An empty identification fits any: "" matches "RQ-604   v.1.03", while "RQ-604   v.1.03" and
    // "RQ-604   v.1.04" differ. One entry without it can thus match two modules that do not match
    // each other.
    return a.empty() || b.empty() || a == b;
}

std::string JournalEntryToJson(const TJournalEntry& Entry) {
    const TJournalModule& m = Entry.Module;
    // Made an array explicitly, so that an empty plan is written as [] and not as null, which
    // PlanFrom refuses.
    TJson plan = TJson::array();
    for (const TJournalByte& b : Entry.Plan)
        plan.push_back(
            TJson{{"field", b.Field}, {"page", b.Page}, {"address", b.Address}, {"old", b.Old}, {"new", b.New}});
    const TJson doc{
        {"format", JournalFormatName},
        {"version", JournalFormatVersion},
        {"utc", Entry.Utc},
        {"purpose", Entry.Purpose},
        {"tool", Entry.Tool},
        {"process", Entry.Process},
        {"module", TJson{{"interface", IsInterfaceType(m.InterfaceType)
                                           ? InterfaceTypes[static_cast<std::size_t>(m.InterfaceType)].CliName
                                           : ""},
                         {"interface_type", m.InterfaceType},
                         {"port", m.Port},
                         {"address", m.Address},
                         {"identification", m.Identification}}},
        {"plan", plan},
    };
    // Bytes that are not valid UTF-8 are replaced; by default dump would throw on them, and an odd
    // identification would stop the store.
    return doc.dump(2, ' ', false, TJson::error_handler_t::replace) + "\n";
}

bool JournalEntryFromJson(const std::string& Text, TJournalEntry& Entry, std::string& Error) {
    try {
        const TJson doc = TJson::parse(Text);
        // contains comes before the index, because indexing a const object with a key it lacks is
        // undefined.
        if (!doc.is_object() || !doc.contains("format") || doc["format"] != JournalFormatName) {
            Error = "not a write journal entry";
            return false;
        }
        const TJson& version = Member(doc, "version");
        if (!version.is_number_integer() || version.get<std::int64_t>() != JournalFormatVersion) {
            Error = "journal version " + version.dump() + " is not known to this program (it reads " +
                    std::to_string(JournalFormatVersion) + ")";
            return false;
        }
        // Filled apart and moved out only when every member was read, so a failure leaves the
        // caller's entry as it was. On success the caller's Id is emptied, and ListFile sets it
        // afterwards.
        TJournalEntry e;
        e.Utc = TextMember(doc, "utc");
        e.Purpose = TextMember(doc, "purpose");
        e.Tool = TextMember(doc, "tool");
        e.Process = static_cast<unsigned long>(IntegerMember(doc, "process", 0, 0xFFFFFFFF));
        e.Module = ModuleFrom(Member(doc, "module"));
        e.Plan = PlanFrom(Member(doc, "plan"));
        Entry = std::move(e);
        return true;
    } catch (const std::exception& e) {
        // Both the parser's errors and those thrown by the member readers above arrive here, so
        // bad content ends as false with a text.
        Error = rqcore::Fill(rqcore::Tr("the journal entry cannot be read: %1"), {JsonErrorText(e, Text)});
        return false;
    }
}

TWriteJournal::TWriteJournal(std::filesystem::path Folder) : FolderPath(std::move(Folder)) {}

bool TWriteJournal::BeginWrite(TJournalEntry& Entry, std::string& Error) {
    // Refused before anything is stored, since ModuleFrom would reject such an entry when it is
    // read back.
    if (!IsInterfaceType(Entry.Module.InterfaceType)) {
        Error = "the journal entry names no interface";
        return false;
    }
    if (!MakeFolderDurably(FolderPath)) {
        Error = "cannot make the journal folder " + rqplatform::PathText(FolderPath);
        return false;
    }
    // Utc, Process and Id are set in the caller's entry even if the store then fails. A second try
    // with the same entry keeps the first Utc but gets a new Id.
    if (Entry.Utc.empty()) Entry.Utc = UtcNow("%Y-%m-%dT%H:%M:%SZ");
    Entry.Process = rqplatform::ProcessId();
    // The time, the process and a number: sorted by time, unique among the
    // running processes; a file an earlier process of the same id left is
    // passed by.
    static std::atomic<unsigned> counter{0};
    const std::string stem = UtcNow("%Y%m%dT%H%M%SZ") + "-" + std::to_string(Entry.Process) + "-";
    std::filesystem::path file;
    do {
        // Six digits at least, so that the ids of one second sort in order.
        const std::string number = std::to_string(++counter);
        // Number 7 becomes "000007", for an id like "20270104T215830Z-4321-000007". The size test
        // keeps the unsigned subtraction from wrapping once there are more than six digits.
        Entry.Id = stem + std::string(number.size() < 6 ? 6 - number.size() : 0, '0') + number;
        file = FolderPath / (Entry.Id + JournalExtension);
    } while (Exists(file));
    const TReplaceResult result = ReplaceFileAtomically(file, JournalEntryToJson(Entry));
    if (result.Ok()) return true;
    Error = "cannot write " + rqplatform::PathText(file) + ": " + FileErrorReason(result.Error);
    return false;
}

bool TWriteJournal::EndWrite(const std::string& Id, std::string& Error) {
    if (!PlainId(Id)) {
        Error = "no journal entry is called \"" + Id + "\"";
        return false;
    }
    const std::filesystem::path file = FolderPath / (Id + JournalExtension);
    const int err = RemoveFileDurably(file);
    // A file already gone counts as success, so ending the same write twice does no harm.
    if (err == 0 || err == ENOENT) return true;
    Error = "cannot remove " + rqplatform::PathText(file) + ": " + FileErrorReason(err);
    return false;
}

TJournalListing TWriteJournal::Unfinished() {
    TJournalListing listing;
    // A failure of the folder is reported as an unreadable item under the folder's own path, so it
    // reaches the caller by the same list as bad files.
    const auto folderFailed = [&](const std::error_code& ec) {
        listing.Unreadable.push_back({FolderPath, "the journal folder cannot be read: " + ec.message()});
    };
    std::error_code ec;
    std::filesystem::directory_iterator it(FolderPath, ec);
    if (ec) {
        // No folder: nothing was ever begun here.
        if (ec != std::errc::no_such_file_or_directory) folderFailed(ec);
        return listing;
    }
    // The names are gathered before any file is handled, because ListFile may remove files, and
    // whether a running directory iteration notices that is unspecified.
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::directory_iterator end; it != end;) {
        files.push_back(it->path());
        // A failed step ends the gathering, but the files found until then are still listed.
        if (it.increment(ec); ec) {
            folderFailed(ec);
            break;
        }
    }
    // The directory gives its names in no fixed order; sorting makes the order of Unreadable and
    // Removed repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) ListFile(file, listing);
    // Sorted again because the extension affects the order of the files: "a-1.json" comes before
    // "a.json", but the id "a" before "a-1".
    std::sort(listing.Entries.begin(), listing.Entries.end(),
              [](const TJournalEntry& a, const TJournalEntry& b) { return a.Id < b.Id; });
    return listing;
}

TJournalListing TWriteJournal::Unfinished(const TJournalModule& Module) {
    TJournalListing listing = Unfinished();
    // Only the entries are filtered. The call above has gone through the whole folder, so
    // temporary files are removed whatever module is asked for.
    std::erase_if(listing.Entries, [&](const TJournalEntry& e) { return !SameModule(e.Module, Module); });
    return listing;
}

std::string JournalEntrySummary(const TJournalEntry& Entry) {
    const TJournalModule& m = Entry.Module;
    const std::size_t n = Entry.Plan.size();
    std::string text =
        Entry.Purpose + " of " + std::to_string(n) + (n == 1 ? " byte" : " bytes") + " on " +
        (IsInterfaceType(m.InterfaceType) ? InterfaceTypes[static_cast<std::size_t>(m.InterfaceType)].CliName : "?") +
        " " + m.Port + " address " + std::to_string(m.Address);
    // Trimmed only for the test: an identification of blanks is left out, any other is shown as
    // stored.
    if (!rqcore::Trim(m.Identification).empty()) text += " (" + m.Identification + ")";
    text += ", begun " + Entry.Utc;
    if (!Entry.Tool.empty()) text += " by " + Entry.Tool;
    return text;
}
