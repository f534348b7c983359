// The Windows side of core and of the module link: replacing and reading a
// file whole, the executable's folder, the settings file in a folder whose
// name is beyond ASCII, and the real driver libraries bound through the
// Windows loader.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "AtomicFile.h"
#include "Dekl.h"
#include "Dxxx380.h"
#include "Platform.h"
#include "UserFiles.h"

namespace fs = std::filesystem;

namespace {

// A new folder under the system's temporary folder, removed with its content.
class TempFolder {
public:
    TempFolder() {
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate = fs::temp_directory_path() / ("rqwin-" + std::to_string(random()));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) path_ = candidate;
        }
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string Content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t EntryCount(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

// Bytes as they are: CRLF lines and code page 1250 stay untouched.
const std::string kBytes = "[Spojen\xEC]\r\nRozhran\xED=LAN\r\n\x8A\x8E\x00\xFF tail";

}  // namespace

TEST(WindowsFiles, ReplacementTakesThePlaceOfTheOldFileAndLeavesNothingElse) {
    TempFolder dir;
    const fs::path file = dir.path() / "W_rq604.ini";
    std::ofstream(file, std::ios::binary) << "old content, longer than the new one";
    const TReplaceResult r = ReplaceFileAtomically(file, kBytes);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(Content(file), kBytes);
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(WindowsFiles, FailedReplacementNamesItsStepAndReason) {
    TempFolder dir;
    fs::create_directory(dir.path() / "folder");
    struct Case {
        const char* what;
        fs::path file;
        TReplaceStep step;
        const char* reason;
    } cases[] = {
        {"missing folder", dir.path() / "nothere" / "W_rq604.ini", TReplaceStep::Write, "složka neexistuje"},
        {"a folder in the file's place", dir.path() / "folder", TReplaceStep::Rename, "přístup odepřen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TReplaceResult r = ReplaceFileAtomically(c.file, "x");
        EXPECT_EQ(r.Step, c.step);
        EXPECT_EQ(FileErrorReason(r.Error), c.reason);
        EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
        EXPECT_EQ(EntryCount(dir.path()), 1u);  // no temporary file left behind
    }
}

TEST(WindowsFiles, ReadingTellsMissingFolderAndFileApart) {
    TempFolder dir;
    const fs::path file = dir.path() / "data";
    std::ofstream(file, std::ios::binary) << kBytes;
    std::string content;
    int err = 0;
    EXPECT_EQ(ReadRegularFile(file, content, err), TReadResult::Ok);
    EXPECT_EQ(content, kBytes);
    EXPECT_EQ(ReadRegularFile(dir.path() / "none", content, err), TReadResult::Missing);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(ReadRegularFile(dir.path(), content, err), TReadResult::Failed);
    EXPECT_EQ(err, EISDIR);
}

TEST(WindowsFiles, ExecutableDirectoryHoldsThisTest) {
    const fs::path dir = rqplatform::ExecutableDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(dir.is_absolute());
    EXPECT_TRUE(fs::exists(dir / "core_tests.exe"));
}

// A user's folder (settings, records) made level by level from a drive's
// root: "C:" itself is no folder to the system and is not one of the levels.
TEST(WindowsFiles, PrivateFolderIsMadeFromTheDrivesRoot) {
    TempFolder dir;
    const fs::path folder = dir.path() / "rq604" / "records";
    ASSERT_TRUE(folder.has_root_name());
    EXPECT_TRUE(MakePrivateFolder(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(MakePrivateFolder(folder));  // and when it is there already
}

// A replacement's temporary file in a folder named beyond ASCII is told by
// its name; a removal is done or names its reason; this process runs, one
// that ended does not; the journal stays beside the settings.
TEST(WindowsFiles, TemporaryFilesRemovalAndProcesses) {
    TempFolder dir;
    const fs::path file = dir.path() / fs::path(u8"Žurnál.json");
    const auto of = TemporaryFileOf(TemporaryFilePath(file, 4711, 2));
    ASSERT_TRUE(of);
    EXPECT_EQ(of->File, file);
    EXPECT_EQ(of->Process, 4711u);
    std::ofstream(file) << "x";
    EXPECT_EQ(RemoveFileDurably(file), 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(RemoveFileDurably(file), ENOENT);
    EXPECT_TRUE(rqplatform::ProcessRunning(rqplatform::ProcessId()));
    EXPECT_FALSE(rqplatform::ProcessRunning(0));
    EXPECT_EQ(rqplatform::StateRoot(), rqplatform::DataRoot());
}

// The settings file round trip in a folder named in Czech: the path crosses
// as UTF-8 (char8_t) and reaches the Windows calls whole.
TEST(WindowsFiles, SettingsInAFolderNamedBeyondAscii) {
    TempFolder dir;
    const fs::path folder = dir.path() / fs::path(u8"Nastavení Řízení");
    ASSERT_TRUE(fs::create_directory(folder));
    const fs::path file = folder / "W_rq604.ini";
    TData saved;
    SetDefaults(&saved);
    saved.InterfaceType = itLanRq3380;
    saved.IpAddress = "127.0.0.1";
    saved.UdpPort = 5123;
    ASSERT_TRUE(SaveSettings(&saved, file));
    TData loaded;
    SetDefaults(&loaded);
    ASSERT_TRUE(LoadSettings(&loaded, file));
    EXPECT_EQ(loaded.InterfaceType, itLanRq3380);
    EXPECT_EQ(loaded.IpAddress, "127.0.0.1");
    EXPECT_EQ(loaded.UdpPort, 5123u);
    EXPECT_NE(Content(file).find("\r\n"), std::string::npos);
}

// Each real driver library loads from the executable's folder and has all
// its entry points: Init is reached (and refuses the empty configuration or
// finds nothing to open) instead of the link's load and entry errors.
TEST(WindowsDrivers, EveryLibraryBindsAndItsInitAnswers) {
    SetDriverDirectory(rqplatform::ExecutableDirectory());
    for (std::uint8_t type = 0; type <= DriverLastType; ++type) {
        SCOPED_TRACE(DriverFileName(type));
        std::int32_t handle = 0;
        TDriverConfig config{};
        const int rc = LinkOpen(type, handle, config);
        EXPECT_GT(rc, 0);
        EXPECT_LT(rc, errLibraryLoad);
        EXPECT_FALSE(LinkText(type, rc).empty());
        LinkReleaseLibrary();
    }
}
