// The journal of intended writes: an entry lasts until its write ends, also
// when the writer is killed; a file cut short or a store's left-over
// temporary file is shown or cleaned up, never passed over; entries are found
// again by the module; and the recovery tells old from new from half-written
// values and computes the bytes that complete or undo a write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "AtomicFile.h"
#include "ChildProcess.h"
#include "InterfaceTypes.h"
#include "TempDir.h"
#include "WriteJournal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Most tests take the default identification, whose three inner blanks are part of the text. Tests
// of matching pass their own text, or an empty one for a module whose identification is not known.
TJournalModule Lan(std::uint8_t address, std::string ident = "RQ-604   v.1.03") {
    return {itLanRq3380, "127.0.0.1:5000", address, std::move(ident)};
}

// aout0.init 0x000100 -> 0x123456 (three bytes), then the bus address 1 -> 7.
TJournalEntry ConfigSet() {
    // Id, Process and Utc stay unset here. BeginWrite fills them in the entry it is given, so a
    // test that needs a known time sets Utc before that call.
    TJournalEntry e;
    e.Purpose = JournalConfigSet;
    e.Tool = "rq604ctl";
    e.Module = Lan(1);
    // Each row is field, page, address, old byte, new byte: the first says that address 64 on page
    // 0 goes from 0x00 to 0x12. The bus address must stay the last row, since InitAndBlock drops
    // it with pop_back, and the tests of the file format and of unreadable files count on the
    // second row's new value, 0x34, being 52 in decimal.
    e.Plan = {{"aout0.init", 0, 64, 0x00, 0x12},
              {"aout0.init", 0, 65, 0x01, 0x34},
              {"aout0.init", 0, 66, 0x00, 0x56},
              {"address", 0, 63, 1, 7}};
    return e;
}

// Binary mode keeps the bytes as they are on disk, so contents can be compared exactly. A file
// that cannot be opened reads as an empty string, not as an error.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the file is flushed and closed at the end of the statement and the
// journal sees the whole content on the next line. The parent folder must exist already: a failed
// open passes silently.
void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The order of a directory iteration is unspecified, so the names are sorted before they are
// compared. The iterator throws when the folder does not exist, so call this once something has
// created it.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest builds a new object for each test, so no test sees another's entries. The members are
// initialised in the order declared: the folder needs the temporary directory's path and the
// journal needs the folder, so this order must stay.
class WriteJournal : public ::testing::Test {
protected:
    rqtest::TempDir temp{"rq604-journal"};
    // Neither "state" nor "journal" exists at the start, so the first BeginWrite has to create
    // both levels.
    fs::path folder = temp.path() / "state" / "journal";
    TWriteJournal journal{folder};
};

}  // namespace

TEST_F(WriteJournal, AnEntryIsUnfinishedFromBeginToEnd) {
    EXPECT_TRUE(journal.Unfinished().Entries.empty());  // no folder yet: nothing begun

    TJournalEntry entry = ConfigSet();
    std::string error;
    // The entry is passed by reference and comes back with its Id, Process and Utc filled in.
    // Everything after this needs that id, hence an ASSERT.
    ASSERT_TRUE(journal.BeginWrite(entry, error)) << error;
    EXPECT_FALSE(entry.Id.empty());
    EXPECT_EQ(entry.Process, static_cast<unsigned long>(::getpid()));
    // A time such as 2027-01-04T21:58:30Z has 20 characters.
    EXPECT_EQ(entry.Utc.size(), 20u) << entry.Utc;
    // One exact name in the folder also shows that the store left no temporary file of its own
    // behind.
    EXPECT_EQ(Names(folder), std::vector<std::string>{entry.Id + ".json"});
    // The mask covers all permission bits, so this demands 0700 exactly: any right for group or
    // others fails the test.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    const TJournalListing listing = journal.Unfinished();
    ASSERT_EQ(listing.Entries.size(), 1u);
    EXPECT_TRUE(listing.Unreadable.empty());
    // A reference into the listing, which must therefore outlive it. The size is asserted first
    // because indexing an empty vector is undefined.
    const TJournalEntry& got = listing.Entries[0];
    EXPECT_EQ(got.Id, entry.Id);
    EXPECT_EQ(got.Utc, entry.Utc);
    EXPECT_EQ(got.Purpose, "config set");
    EXPECT_EQ(got.Tool, "rq604ctl");
    EXPECT_EQ(got.Process, entry.Process);
    EXPECT_EQ(got.Module.InterfaceType, itLanRq3380);
    EXPECT_EQ(got.Module.Port, "127.0.0.1:5000");
    EXPECT_EQ(got.Module.Address, 1);
    EXPECT_EQ(got.Module.Identification, "RQ-604   v.1.03");
    ASSERT_EQ(got.Plan.size(), entry.Plan.size());
    for (std::size_t i = 0; i < got.Plan.size(); ++i) {
        EXPECT_EQ(got.Plan[i].Field, entry.Plan[i].Field) << i;
        EXPECT_EQ(got.Plan[i].Page, entry.Plan[i].Page) << i;
        EXPECT_EQ(got.Plan[i].Address, entry.Plan[i].Address) << i;
        EXPECT_EQ(got.Plan[i].Old, entry.Plan[i].Old) << i;
        EXPECT_EQ(got.Plan[i].New, entry.Plan[i].New) << i;
    }

    // Ending removes the entry's file and leaves the folder, so Names can still list it and finds
    // nothing.
    ASSERT_TRUE(journal.EndWrite(entry.Id, error)) << error;
    EXPECT_TRUE(journal.Unfinished().Entries.empty());
    EXPECT_TRUE(Names(folder).empty());
    // Ending it once more is no failure: it has ended.
    EXPECT_TRUE(journal.EndWrite(entry.Id, error)) << error;
    // An id never names a file outside the folder.
    Put(temp.path() / "state" / "x.json", "{}");
    // With ".json" added, this id would lead from state/journal to state/x.json, the file just put
    // there. The call must fail and that file must remain.
    EXPECT_FALSE(journal.EndWrite("../x", error));
    EXPECT_TRUE(fs::exists(temp.path() / "state" / "x.json"));
}

TEST_F(WriteJournal, EntriesOfOneModuleAmongOthers) {
    std::string error;
    std::vector<std::string> ids, ofOne;
    // More than nine in one second: they still list in the order begun.
    for (int i = 0; i < 12; ++i) {
        TJournalEntry e = ConfigSet();
        // For i = 1, 4, 7 and 10 the address is 2, for the other eight it is 1, so the two
        // modules' entries are mixed in time and the filter has something to leave out.
        e.Module.Address = i % 3 == 1 ? 2 : 1;
        ASSERT_TRUE(journal.BeginWrite(e, error)) << error;
        ids.push_back(e.Id);
        if (e.Module.Address == 1) ofOne.push_back(e.Id);
    }
    // A set drops duplicates, so equal sizes mean that every id is different, even among entries
    // begun by one process within the same second.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    std::vector<std::string> listed;
    for (const TJournalEntry& e : journal.Unfinished().Entries) listed.push_back(e.Id);
    // Compared as a sequence, not as a set. Names sorted as plain text would put a tenth entry
    // before the second, as "10" sorts before "2", and would fail here.
    EXPECT_EQ(listed, ids);
    listed.clear();
    for (const TJournalEntry& e : journal.Unfinished(Lan(1)).Entries) listed.push_back(e.Id);
    EXPECT_EQ(listed, ofOne);
    EXPECT_TRUE(journal.Unfinished(Lan(3)).Entries.empty());
}

// A folder that cannot be listed is shown as one unreadable place: it may
// hold entries.
TEST_F(WriteJournal, AFolderThatCannotBeListedIsShown) {
    fs::create_directories(folder.parent_path());
    // The path exists but is a regular file, so listing it fails. This differs from a folder that
    // does not exist yet, which lists as empty with nothing unreadable.
    Put(folder, "a file where the folder should be");
    const TJournalListing listing = journal.Unfinished();
    ASSERT_EQ(listing.Unreadable.size(), 1u);
    EXPECT_EQ(listing.Unreadable[0].File, folder);
    EXPECT_NE(listing.Unreadable[0].Reason.find("journal folder"), std::string::npos);
}

TEST_F(WriteJournal, AnEntryNeedsAFolderAndAnInterface) {
    std::string error;
    TJournalEntry e = ConfigSet();
    // An interface type of -1 names no interface. The entry is refused before anything touches the
    // disk, which is why the folder must still be absent afterwards.
    e.Module.InterfaceType = -1;
    EXPECT_FALSE(journal.BeginWrite(e, error));
    EXPECT_FALSE(fs::exists(folder));

    Put(temp.path() / "file", "x");
    // The parent of this folder is a regular file, so the folder cannot be created, and the error
    // has to say that it was the journal folder that failed.
    TWriteJournal blocked(temp.path() / "file" / "journal");
    e = ConfigSet();
    EXPECT_FALSE(blocked.BeginWrite(e, error));
    EXPECT_NE(error.find("journal folder"), std::string::npos) << error;
    // With an empty path there is no folder to write to. BeginWrite must report that as a failure,
    // so that no write starts without its entry.
    TWriteJournal unknown{fs::path()};
    EXPECT_FALSE(unknown.BeginWrite(e, error));
}

// The file as docs/journal.md describes it.
TEST_F(WriteJournal, TheFileFormat) {
    TJournalEntry entry = ConfigSet();
    // A time set beforehand is kept by BeginWrite, which makes the stored "utc" predictable.
    entry.Utc = "2027-01-04T21:58:30Z";
    std::string error;
    ASSERT_TRUE(journal.BeginWrite(entry, error)) << error;
    const auto doc = nlohmann::json::parse(Read(folder / (entry.Id + ".json")));
    EXPECT_EQ(doc.at("format"), "rq604-write-journal");
    EXPECT_EQ(doc.at("version"), 1);
    EXPECT_EQ(doc.at("utc"), "2027-01-04T21:58:30Z");
    EXPECT_EQ(doc.at("purpose"), "config set");
    EXPECT_EQ(doc.at("tool"), "rq604ctl");
    EXPECT_EQ(doc.at("process"), ::getpid());
    // Both sides are parsed JSON, so the order of keys and the blanks between them do not matter,
    // while an extra or absent key inside "module" does.
    EXPECT_EQ(doc.at("module"), nlohmann::json::parse(R"({"interface": "lan", "interface_type": 4,
        "port": "127.0.0.1:5000", "address": 1, "identification": "RQ-604   v.1.03"})"));
    EXPECT_EQ(doc.at("plan").size(), 4u);
    // The second planned byte, 0x01 to 0x34, is stored in decimal as 1 and 52.
    EXPECT_EQ(doc.at("plan")[1], nlohmann::json::parse(R"({"field": "aout0.init", "page": 0, "address": 65,
        "old": 1, "new": 52})"));
    // The eight keys are those checked above, so a key added to the format fails here. The id is
    // not among them: it is found in the file's name.
    EXPECT_EQ(doc.size(), 8u);
    // The id sorts by time.
    EXPECT_EQ(entry.Id.rfind("20", 0), 0u) << entry.Id;
    // A T divides date and time in the id, as in 20270104T215830Z.
    EXPECT_NE(entry.Id.find('T'), std::string::npos) << entry.Id;
}

// A file that is not a whole entry of this version is shown with its path
// and why, beside the entries that read; nothing is taken for an entry.
TEST_F(WriteJournal, UnreadableFilesAreShown) {
    TJournalEntry entry = ConfigSet();
    std::string error;
    ASSERT_TRUE(journal.BeginWrite(entry, error)) << error;
    const std::string whole = Read(folder / (entry.Id + ".json"));
    // Makes a copy of the good entry with one spot changed, so each case has a single reason to be
    // refused. It replaces the first match and depends on the store's exact spacing, one blank
    // after the colon. If the text is not found, the expectation fails and replace then throws, so
    // no case runs with an unchanged entry.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = whole;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string content;
        const char* reason;  // part of the reason shown
    };
    // The cases go from text that is no JSON at all to JSON with one wrong detail. For example 256
    // does not fit in a byte, 5.2 is not whole, and "com" contradicts the interface type 4 beside
    // it.
    const Case cases[] = {
        {"cut-short", whole.substr(0, whole.size() / 2), "cannot be read"},
        {"empty", "", "cannot be read"},
        {"not-json", "W_rq604", "cannot be read"},
        {"other-format", with("rq604-write-journal", "rq604-commissioning-record"), "not a write journal entry"},
        {"later-version", with("\"version\": 1", "\"version\": 2"), "version 2 is not known"},
        {"byte-out-of-range", with("\"new\": 52", "\"new\": 256"), "\"new\" is out of range"},
        {"byte-not-whole", with("\"new\": 52", "\"new\": 5.2"), "\"new\" is not a whole number"},
        {"no-plan", with("\"plan\"", "\"plans\""), "\"plan\" is missing"},
        {"interface-mismatch", with("\"lan\"", "\"com\""), "\"interface\" is not the name"},
        {"no-such-interface", with("\"interface_type\": 4", "\"interface_type\": 7"), "out of range"},
    };
    for (const Case& c : cases) Put(folder / (std::string(c.name) + ".json"), c.content);
    // A folder whose name ends in ".json" cannot be read as an entry either. It is counted with
    // the ten cases, which gives the eleven unreadable ones expected below.
    fs::create_directory(folder / "a-folder.json");

    const TJournalListing listing = journal.Unfinished();
    ASSERT_EQ(listing.Entries.size(), 1u);
    EXPECT_EQ(listing.Entries[0].Id, entry.Id);
    ASSERT_EQ(listing.Unreadable.size(), std::size(cases) + 1);
    for (const Case& c : cases) {
        const fs::path file = folder / (std::string(c.name) + ".json");
        // Looked up by path, so the test does not depend on the order in which unreadable files
        // are listed.
        const auto it = std::find_if(listing.Unreadable.begin(), listing.Unreadable.end(),
                                     [&](const TUnreadableJournal& u) { return u.File == file; });
        ASSERT_NE(it, listing.Unreadable.end()) << c.name;
        EXPECT_NE(it->Reason.find(c.reason), std::string::npos) << c.name << ": " << it->Reason;
    }
    // Whatever the module: an unreadable file may be any module's.
    EXPECT_EQ(journal.Unfinished(Lan(9)).Unreadable.size(), std::size(cases) + 1);
    // Listing changes none of them.
    EXPECT_EQ(Read(folder / "cut-short.json"), whole.substr(0, whole.size() / 2));
}

// A store killed between its temporary file and the rename leaves the
// temporary file: the next listing removes it (the entry was never begun).
// One of a process that still runs is its store under way and is left.
TEST_F(WriteJournal, TemporaryFilesOfKilledStoresAreRemoved) {
    rqtest::ChildProcess ended([] { return 0; });
    // Waiting for the child also reaps it. Until then its process id would still exist, and its
    // temporary file could pass for one of a store under way.
    ASSERT_TRUE(ended.wait(10s));
    const fs::path entryFile = folder / "20270104T215830Z-1-1.json";
    fs::create_directories(folder);
    // The temporary name carries the process id of its writer, and that is how a listing tells a
    // left-over from a store still running. The two files differ in nothing but this id: one
    // belongs to the ended child, the other to this test.
    const fs::path killed = TemporaryFilePath(entryFile, static_cast<unsigned long>(ended.pid()), 0);
    const fs::path underWay = TemporaryFilePath(entryFile, static_cast<unsigned long>(::getpid()), 0);
    Put(killed, "{\"format\": \"rq604-write-jo");
    Put(underWay, "{\"format\": \"rq604-write-jo");
    Put(folder / "notes.txt", "the technician's own");

    const TJournalListing listing = journal.Unfinished();
    EXPECT_TRUE(listing.Entries.empty());
    EXPECT_TRUE(listing.Unreadable.empty());
    // Removed names exactly the ended child's file. The running process's file and the notes are
    // neither removed nor reported as unreadable.
    EXPECT_EQ(listing.Removed, std::vector<fs::path>{killed});
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(underWay));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

// The writer is killed after BeginWrite, before EndWrite: the entry stays,
// and another process finds it unfinished.
TEST_F(WriteJournal, AWriterKilledPartWayLeavesItsEntry) {
    // A local copy that the child's lambda can capture by value; the member itself would be
    // reached through this.
    const fs::path dir = folder;
    rqtest::ChildOptions options;
    options.out = rqtest::Output::Pipe;
    rqtest::ChildProcess writer(
        [dir] {
            TWriteJournal own(dir);
            TJournalEntry e = ConfigSet();
            std::string error;
            if (!own.BeginWrite(e, error)) return 1;
            std::printf("%s\n", e.Id.c_str());
            // Output to a pipe is buffered in full, so without the flush the id would stay in the
            // child while the parent waits for it in vain.
            std::fflush(stdout);
            for (;;) std::this_thread::sleep_for(1s);  // the bytes would go out here
        },
        options);
    // The id is printed after BeginWrite has returned, so once this line arrives the entry is
    // stored and the kill surely falls between begin and end.
    const auto id = writer.readLine(10s);
    ASSERT_TRUE(id);
    // SIGKILL cannot be caught: no destructor or handler runs in the child, and what is found
    // afterwards is what was already in the folder.
    ASSERT_TRUE(writer.signal(SIGKILL));
    const auto status = writer.wait(10s);
    ASSERT_TRUE(status);
    // Shows that the child was ended by the signal and did not leave by itself, as it would with
    // status 1 if BeginWrite had failed.
    EXPECT_TRUE(WIFSIGNALED(*status));

    const TJournalListing listing = journal.Unfinished(Lan(1));
    ASSERT_EQ(listing.Entries.size(), 1u);
    EXPECT_EQ(listing.Entries[0].Id, *id);
    EXPECT_EQ(listing.Entries[0].Process, static_cast<unsigned long>(writer.pid()));
    EXPECT_EQ(listing.Entries[0].Plan.size(), 4u);
}

TEST(WriteJournalModule, Matching) {
    const TJournalModule entry = Lan(3);
    struct Case {
        const char* name;
        TJournalModule here;
        bool same;
    };
    // Interface, port and address must all be equal. The identification decides only when it is
    // known: an empty one matches, and blanks at its ends do not count.
    const Case cases[] = {
        {"same interface, port and address", Lan(3), true},
        {"identification not known here", Lan(3, ""), true},
        {"identification with other blanks", Lan(3, " RQ-604   v.1.03  "), true},
        {"another port", {itLanRq3380, "127.0.0.1:5001", 3, "RQ-604   v.1.03"}, false},
        {"another address", Lan(4), false},
        {"another interface", {itComTarnet, "127.0.0.1:5000", 3, "RQ-604   v.1.03"}, false},
        {"another module at the place", Lan(3, "RQ-604   v.2.00"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(SameModule(entry, c.here), c.same) << c.name;
    // The unknown identification may also be on the entry's side.
    EXPECT_TRUE(SameModule(Lan(3, ""), Lan(3)));
}

TEST(WriteJournalModule, FromTheConnectionRecord) {
    TData data;
    SetDefaults(&data);
    data.ModuleAddress = 5;
    // The length is given because the text holds a zero byte: 18 characters with the trailing
    // blanks, the zero, then "junk", 23 in all. The module's identification must end at the zero
    // and lose the trailing blanks.
    data.ModuleIdent = std::string("RQ-604   v.1.03   \0junk", 23);
    struct Case {
        std::uint8_t type;
        const char* port;
    };
    // The port details of several interfaces are set at once and stay the same for all cases. Each
    // expected text thus shows that the interface type alone picks the details used, such as 0x2A0
    // becoming "2A0" for the ISA card.
    data.ComPort = 3;
    data.IpAddress = "10.0.0.5";
    data.UdpPort = 5000;
    data.IsaBaseAddress = 0x2A0;
    data.EuartChannel = 2;
    const Case cases[] = {
        {itComTarnet, "COM3"},      {itComModbus, "COM3"},        {itLanRq3380, "10.0.0.5:5000"},
        {itIsaKx380, "KX-380-2A0"}, {itPciKx3384E, "KX-3384E-2"}, {itPciKx3380, "KX-3380"},
        {itUsbVx3380, "VX-3380"},
    };
    for (const Case& c : cases) {
        data.InterfaceType = c.type;
        const TJournalModule m = JournalModuleOf(data);
        EXPECT_EQ(m.InterfaceType, c.type);
        EXPECT_EQ(m.Port, c.port) << int(c.type);
        EXPECT_EQ(m.Address, 5);
        EXPECT_EQ(m.Identification, "RQ-604   v.1.03");
    }
}

// ---- Recovery ---------------------------------------------------------------

namespace {

// Aout1's calibration block 10..17 -> A0..A7 on page 1 (addresses 8..15), and
// aout0's initial value 00 01 00 -> 12 34 56 (page 0, 64..66).
std::vector<TJournalByte> InitAndBlock() {
    std::vector<TJournalByte> plan = ConfigSet().Plan;
    // Drops the bus address, which leaves the three init bytes at indices 0 to 2; the block's
    // eight bytes follow at 3 to 10.
    plan.pop_back();
    for (std::uint8_t i = 0; i < 8; ++i)
        plan.push_back({"aout1.calibration", 1, static_cast<std::uint8_t>(8 + i), static_cast<std::uint8_t>(0x10 + i),
                        static_cast<std::uint8_t>(0xA0 + i)});
    return plan;
}

// What the module holds: the init bytes and the block bytes given as they
// stand, none for a negative number (not read).
std::vector<THeldByte> Held(std::vector<int> init, std::vector<int> block) {
    // The position in each list gives the address, from 64 on page 0 and from 8 on page 1. A
    // negative number adds no byte but still takes its place: 0x12, -1, 0x56 gives addresses 64
    // and 66 with a gap at 65.
    std::vector<THeldByte> now;
    for (std::size_t i = 0; i < init.size(); ++i)
        if (init[i] >= 0) now.push_back({0, static_cast<std::uint8_t>(64 + i), static_cast<std::uint8_t>(init[i])});
    for (std::size_t i = 0; i < block.size(); ++i)
        if (block[i] >= 0) now.push_back({1, static_cast<std::uint8_t>(8 + i), static_cast<std::uint8_t>(block[i])});
    return now;
}

// These must stay equal to the old and new bytes of the plan from InitAndBlock, or the expected
// states below lose their meaning.
const std::vector<int> InitOld{0x00, 0x01, 0x00}, InitNew{0x12, 0x34, 0x56};
const std::vector<int> BlockOld{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
const std::vector<int> BlockNew{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

}  // namespace

TEST(WriteJournalRecovery, BytesOfOneFieldAreOneValue) {
    std::vector<TJournalByte> plan = InitAndBlock();
    // A value's bytes need not stand together.
    std::swap(plan[1], plan[5]);
    // After the swap the init bytes stand at 0, 2 and 5, and a block byte stands at 1. Grouping
    // must go by the field's name, not by neighbours, and the values come in the order in which
    // their fields first appear.
    const std::vector<TJournalValue> values = JournalValues(plan);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].Field, "aout0.init");
    EXPECT_EQ(values[0].Bytes.size(), 3u);
    EXPECT_EQ(values[1].Field, "aout1.calibration");
    EXPECT_EQ(values[1].Bytes.size(), 8u);
}

TEST(WriteJournalRecovery, OldNewOrNeither) {
    // The list is taken by value, so the shared constants stay unchanged. A value of -1 marks the
    // byte as not read.
    const auto mix = [](std::vector<int> bytes, std::size_t at, int value) {
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<int> init, block;
        TValueHeld initHeld, blockHeld;
    };
    const Case cases[] = {
        {"not reached", InitOld, BlockOld, TValueHeld::Old, TValueHeld::Old},
        {"done", InitNew, BlockNew, TValueHeld::New, TValueHeld::New},
        {"init done, block not begun", InitNew, BlockOld, TValueHeld::New, TValueHeld::Old},
        {"killed after the first init byte", mix(InitOld, 0, 0x12), BlockOld, TValueHeld::Neither, TValueHeld::Old},
        {"killed before the last init byte", mix(InitNew, 2, 0x00), BlockOld, TValueHeld::Neither, TValueHeld::Old},
        {"killed in the block",
         InitNew,
         {0xA0, 0xA1, 0xA2, 0x13, 0x14, 0x15, 0x16, 0x17},
         TValueHeld::New,
         TValueHeld::Neither},
        {"killed before the block's last byte", InitNew, mix(BlockNew, 7, 0x17), TValueHeld::New, TValueHeld::Neither},
        {"a byte that is neither", mix(InitOld, 1, 0x99), mix(BlockNew, 3, 0x00), TValueHeld::Neither,
         TValueHeld::Neither},
        {"a byte not read", mix(InitNew, 1, -1), mix(BlockOld, 0, -1), TValueHeld::Unknown, TValueHeld::Unknown},
    };
    for (const Case& c : cases) {
        const auto states = ClassifyValues(InitAndBlock(), Held(c.init, c.block));
        ASSERT_EQ(states.size(), 2u) << c.name;
        EXPECT_EQ(states[0].Field, "aout0.init");
        EXPECT_EQ(states[0].Held, c.initHeld) << c.name << ": " << ValueHeldName(states[0].Held);
        EXPECT_EQ(states[1].Field, "aout1.calibration");
        EXPECT_EQ(states[1].Held, c.blockHeld) << c.name << ": " << ValueHeldName(states[1].Held);
    }
}

// A plan with only the bytes that change, and a byte whose old and new are
// equal: the value is judged by its planned bytes; equal ones count as new.
TEST(WriteJournalRecovery, PlansWithPartOfAValue) {
    const std::vector<TJournalByte> plan = {{"aout0.init", 0, 65, 0x01, 0x34}, {"speed", 0, 62, 4, 4}};
    // The 0x77 at address 64 is outside the plan and must not count, so 0x34 at 65 alone makes the
    // value New. The speed byte goes from 4 to 4 and counts as New.
    const auto states = ClassifyValues(plan, {{0, 64, 0x77}, {0, 65, 0x34}, {0, 62, 4}});
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].Held, TValueHeld::New);
    EXPECT_EQ(states[1].Held, TValueHeld::New);
    EXPECT_EQ(ClassifyValues(plan, {{0, 65, 0x01}, {0, 62, 4}})[0].Held, TValueHeld::Old);
}

TEST(WriteJournalRecovery, RepairWritesWhatDiffersFromTheTarget) {
    TJournalEntry entry = ConfigSet();
    struct Write {
        std::uint8_t address, value;
        int now;  // -1: not read
    };
    struct Case {
        const char* name;
        std::vector<THeldByte> now;
        TRepairChoice choice;
        std::vector<Write> writes;
    };
    // Three stages of the same write: nothing sent, the first init byte sent, everything sent.
    // Each is both completed and reverted below.
    const std::vector<THeldByte> untouched{{0, 64, 0x00}, {0, 65, 0x01}, {0, 66, 0x00}, {0, 63, 1}};
    const std::vector<THeldByte> half{{0, 64, 0x12}, {0, 65, 0x01}, {0, 66, 0x00}, {0, 63, 1}};
    const std::vector<THeldByte> done{{0, 64, 0x12}, {0, 65, 0x34}, {0, 66, 0x56}, {0, 63, 7}};
    // The target is the new byte for Complete and the old one for Revert, and a byte that already
    // holds it is left out. Half done, Complete writes 65, 66 and 63, while Revert writes just 64
    // back to 0x00. A byte not read is written, since it cannot be shown to hold the target. The
    // writes keep the plan's order, so the bus address comes last.
    const Case cases[] = {
        {"complete untouched",
         untouched,
         TRepairChoice::Complete,
         {{64, 0x12, 0x00}, {65, 0x34, 0x01}, {66, 0x56, 0x00}, {63, 7, 1}}},
        {"complete half", half, TRepairChoice::Complete, {{65, 0x34, 0x01}, {66, 0x56, 0x00}, {63, 7, 1}}},
        {"complete done", done, TRepairChoice::Complete, {}},
        {"revert untouched", untouched, TRepairChoice::Revert, {}},
        {"revert half", half, TRepairChoice::Revert, {{64, 0x00, 0x12}}},
        {"revert done",
         done,
         TRepairChoice::Revert,
         {{64, 0x00, 0x12}, {65, 0x01, 0x34}, {66, 0x00, 0x56}, {63, 1, 7}}},
        {"a byte not read is written",
         {{0, 64, 0x12}, {0, 66, 0x56}, {0, 63, 7}},
         TRepairChoice::Complete,
         {{65, 0x34, -1}}},
        {"a byte that is neither",
         {{0, 64, 0x99}, {0, 65, 0x34}, {0, 66, 0x56}, {0, 63, 7}},
         TRepairChoice::Revert,
         {{64, 0x00, 0x99}, {65, 0x01, 0x34}, {66, 0x00, 0x56}, {63, 1, 7}}},
    };
    for (const Case& c : cases) {
        const auto writes = RepairPlan(entry, c.now, c.choice);
        // The sizes must agree before the loop indexes both lists by the same number.
        ASSERT_EQ(writes.size(), c.writes.size()) << c.name;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].Page, 0) << c.name;
            EXPECT_EQ(writes[i].Address, c.writes[i].address) << c.name << " " << i;
            EXPECT_EQ(writes[i].Value, c.writes[i].value) << c.name << " " << i;
            // Now is empty for a byte that was not read, which the table writes as -1.
            EXPECT_EQ(writes[i].Now ? int(*writes[i].Now) : -1, c.writes[i].now) << c.name << " " << i;
            EXPECT_EQ(writes[i].Field, c.writes[i].address == 63 ? "address" : "aout0.init") << c.name;
        }
    }
}

TEST(WriteJournalRecovery, Summary) {
    // This entry is not stored, so its time is set by hand below. The summary counts planned
    // bytes, four here, although they belong to two fields.
    TJournalEntry entry = ConfigSet();
    entry.Purpose = JournalRestore;
    entry.Utc = "2027-01-04T21:58:30Z";
    EXPECT_EQ(JournalEntrySummary(entry),
              "restore of 4 bytes on lan 127.0.0.1:5000 address 1 (RQ-604   v.1.03), begun 2027-01-04T21:58:30Z by "
              "rq604ctl");
}
