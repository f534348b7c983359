// Where the user's files are: the portable folder and the installed layout,
// one rule for the program, the command-line tool, the drivers and the
// simulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Dekl.h"
#include "TempDir.h"
#include "UserFiles.h"

namespace fs = std::filesystem;

namespace {

// A temporary tree: bin/ (the executable's folder), cfg/rq604, run/rq604.
class UserFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "bin");
        where.ExeDir = root / "bin";
        where.ConfigDir = root / "cfg" / "rq604";
        where.RuntimeDir = root / "run" / "rq604";
    }
    void Touch(const fs::path& p) const { std::ofstream(p) << "x"; }

    rqtest::TempDir temp{"rq604-userfiles"};
    fs::path root = temp.path();
    TUserFileContext where;
};

// Sets an environment variable for one scope, and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST_F(UserFiles, EachKindInEachLayout) {
    // InstalledBeside: the Windows installer's folder, the driver libraries
    // beside the executable and its mark with them.
    enum Layout { Portable, Installed, InstalledNoRuntime, InstalledBeside };
    struct Case {
        Layout layout;
        TUserFile kind;
        const char* name;
        const char* expected;  // relative to the temporary root
    };
    const Case cases[] = {
        {Portable, TUserFile::Settings, "W_rq604.ini", "bin/W_rq604.ini"},
        {Portable, TUserFile::ComLink, "COM3", "bin/COM3"},
        {Portable, TUserFile::CardSocket, "KX-3380.sock", "bin/KX-3380.sock"},
        {Portable, TUserFile::DriverLibrary, "DRQ3380.DLL", "bin/DRQ3380.DLL"},
        {Installed, TUserFile::Settings, "W_rq604.ini", "cfg/rq604/W_rq604.ini"},
        {Installed, TUserFile::ComLink, "COM3", "cfg/rq604/COM3"},
        {Installed, TUserFile::CardSocket, "KX-3380.sock", "run/rq604/KX-3380.sock"},
        {InstalledNoRuntime, TUserFile::CardSocket, "KX-3380.sock", "cfg/rq604/KX-3380.sock"},
        {InstalledBeside, TUserFile::Settings, "W_rq604.ini", "cfg/rq604/W_rq604.ini"},
        {InstalledBeside, TUserFile::DriverLibrary, "DRQ3380.DLL", "bin/DRQ3380.DLL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in layout " + std::to_string(c.layout));
        TUserFileContext w = where;
        if (c.layout == InstalledNoRuntime) w.RuntimeDir.clear();
        fs::remove(root / "bin" / "DRQ3380.DLL");
        fs::remove(root / "bin" / InstallMarkName);
        if (c.layout == Portable || c.layout == InstalledBeside) Touch(root / "bin" / "DRQ3380.DLL");
        if (c.layout == InstalledBeside) Touch(root / "bin" / InstallMarkName);
        EXPECT_EQ(IsPortableFolder(w.ExeDir), c.layout == Portable);
        EXPECT_EQ(UserFilePath(c.kind, c.name, w), root / c.expected);
    }
}

// COM links and card sockets: the layout's folder first, then the user's
// folder for the kind; one search order for both.
TEST_F(UserFiles, LinksAndSocketsAreLookedForInTheLayoutThenTheUsersFolder) {
    enum Layout { Portable, Installed, InstalledNoRuntime, PortableNoHome };
    struct Case {
        Layout layout;
        TUserFile kind;
        const char* name;
        std::vector<const char*> expected;  // relative to the temporary root
    };
    const Case cases[] = {
        {Portable, TUserFile::ComLink, "COM3", {"bin/COM3", "cfg/rq604/COM3"}},
        {Portable, TUserFile::CardSocket, "KX-3380.sock", {"bin/KX-3380.sock", "run/rq604/KX-3380.sock"}},
        {Installed, TUserFile::ComLink, "COM3", {"cfg/rq604/COM3"}},
        {Installed, TUserFile::CardSocket, "KX-3380.sock", {"run/rq604/KX-3380.sock"}},
        {InstalledNoRuntime, TUserFile::CardSocket, "KX-3380.sock", {"cfg/rq604/KX-3380.sock"}},
        {PortableNoHome, TUserFile::ComLink, "COM3", {"bin/COM3"}},
        // The settings file has one place only.
        {Portable, TUserFile::Settings, "W_rq604.ini", {"bin/W_rq604.ini"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in layout " + std::to_string(c.layout));
        TUserFileContext w = where;
        if (c.layout == InstalledNoRuntime) w.RuntimeDir.clear();
        if (c.layout == PortableNoHome) {
            w.ConfigDir.clear();
            w.RuntimeDir.clear();
        }
        fs::remove(root / "bin" / "DKX3380.DLL");
        if (c.layout == Portable || c.layout == PortableNoHome) Touch(root / "bin" / "DKX3380.DLL");
        std::vector<fs::path> expected;
        for (const char* e : c.expected) expected.push_back(root / e);
        EXPECT_EQ(UserFileCandidates(c.kind, c.name, w), expected);
    }

    // The first place that holds the file wins, else the first place.
    Touch(root / "bin" / "DKX3380.DLL");
    fs::create_directories(where.RuntimeDir);
    EXPECT_EQ(FindUserFile(TUserFile::CardSocket, "VX-3380.sock", where), root / "bin" / "VX-3380.sock");
    Touch(where.RuntimeDir / "VX-3380.sock");
    EXPECT_EQ(FindUserFile(TUserFile::CardSocket, "VX-3380.sock", where), where.RuntimeDir / "VX-3380.sock");
    // A link that leads nowhere is there.
    fs::create_symlink(root / "nowhere", root / "bin" / "VX-3380.sock");
    EXPECT_EQ(FindUserFile(TUserFile::CardSocket, "VX-3380.sock", where), root / "bin" / "VX-3380.sock");
    // A COM port ends at the machine's own port.
    EXPECT_EQ(ComPortCandidates(4, where),
              (std::vector<fs::path>{root / "bin" / "COM4", where.ConfigDir / "COM4", "/dev/ttyS3"}));
}

TEST_F(UserFiles, InstalledDriversRelativeToTheExecutable) {
    const fs::path installed = UserFilePath(TUserFile::DriverLibrary, "DSER380.DLL", where);
    EXPECT_EQ(installed.filename(), "DSER380.DLL");
    EXPECT_EQ(installed.parent_path().filename(), "rq604");
    // Below the install's root, which is the executable's folder's parent.
    const auto rel = installed.lexically_relative(root);
    EXPECT_FALSE(rel.empty());
    EXPECT_NE(*rel.begin(), "..") << installed;
    EXPECT_NE(*rel.begin(), "bin") << installed;

    // Beside the executable first, one library at a time.
    Touch(root / "bin" / "DSER380.DLL");
    EXPECT_EQ(UserFilePath(TUserFile::DriverLibrary, "DSER380.DLL", where), root / "bin" / "DSER380.DLL");
    EXPECT_EQ(UserFilePath(TUserFile::DriverLibrary, "DKX380.DLL", where).parent_path(), installed.parent_path());
}

TEST_F(UserFiles, WritableFolderAndCurrentDirectoryDecideNothing) {
    // The executable's folder is writable and the current directory holds a
    // driver library and a settings file: still the installed layout.
    const fs::path cwd = fs::current_path();
    fs::create_directories(root / "cwd");
    Touch(root / "cwd" / "DSER380.DLL");
    Touch(root / "cwd" / "W_rq604.ini");
    fs::current_path(root / "cwd");
    EXPECT_FALSE(IsPortableFolder(where.ExeDir));
    EXPECT_EQ(UserFilePath(TUserFile::Settings, "W_rq604.ini", where), where.ConfigDir / "W_rq604.ini");
    EXPECT_NE(UserFilePath(TUserFile::DriverLibrary, "DSER380.DLL", where).parent_path(), root / "cwd");
    // Without a home folder there is no place, not the current directory.
    TUserFileContext homeless = where;
    homeless.ConfigDir.clear();
    EXPECT_EQ(UserFilePath(TUserFile::Settings, "W_rq604.ini", homeless), fs::path());
    fs::current_path(cwd);
}

TEST_F(UserFiles, TheProcessContextFollowsTheEnvironment) {
    ScopedEnv config("XDG_CONFIG_HOME", (root / "xdg").string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", (root / "run").string());
    const auto c = TUserFileContext::Current();
    EXPECT_EQ(c.ExeDir, ExeDirectory());
    EXPECT_EQ(c.ConfigDir, root / "xdg" / "rq604");
    EXPECT_EQ(c.RuntimeDir, root / "run" / "rq604");
    ScopedEnv relative("XDG_RUNTIME_DIR", "run");
    EXPECT_EQ(TUserFileContext::Current().RuntimeDir, fs::path());
    ScopedEnv none("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(TUserFileContext::Current().RuntimeDir, fs::path());
}

TEST_F(UserFiles, UserFoldersAreMadePrivateTheExecutablesNever) {
    ASSERT_TRUE(MakeUserFileFolder(TUserFile::CardSocket, where));
    ASSERT_TRUE(MakeUserFileFolder(TUserFile::Settings, where));
    for (const auto& dir : {root / "run", where.RuntimeDir, root / "cfg", where.ConfigDir})
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;

    // In a portable folder the executable's own folder is used as it is.
    fs::remove_all(root / "cfg");
    Touch(root / "bin" / "DSER380.DLL");
    fs::permissions(root / "bin", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_TRUE(MakeUserFileFolder(TUserFile::Settings, where));
    EXPECT_FALSE(fs::exists(root / "cfg"));
    EXPECT_EQ(fs::status(root / "bin").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The installed program's first save makes its configuration folder; any
// other missing folder still fails the save.
TEST_F(UserFiles, FirstSaveMakesTheConfigurationFolder) {
    ScopedEnv config("XDG_CONFIG_HOME", (root / "xdg").string());
    TData data;
    SetDefaults(&data);
    const fs::path file = TUserFileContext::Current().ConfigDir / "W_rq604.ini";
    ASSERT_TRUE(SaveSettings(&data, file));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_THROW(SaveSettings(&data, root / "elsewhere" / "W_rq604.ini"), ESettingsWrite);
}

// The journal of intended writes: beside the executable when portable, else
// in the user's state folder ($XDG_STATE_HOME/rq604, ~/.local/state/rq604).
TEST_F(UserFiles, JournalFolderInEachLayout) {
    where.StateDir = root / "state" / "rq604";
    EXPECT_EQ(JournalDirectory(where), where.StateDir / "journal");
    TUserFileContext homeless = where;
    homeless.StateDir.clear();
    EXPECT_EQ(JournalDirectory(homeless), fs::path());
    Touch(root / "bin" / "DSER380.DLL");
    EXPECT_EQ(JournalDirectory(where), root / "bin" / "journal");
    EXPECT_EQ(JournalDirectory(homeless), root / "bin" / "journal");

    ScopedEnv state("XDG_STATE_HOME", (root / "xdg-state").string());
    EXPECT_EQ(TUserFileContext::Current().StateDir, root / "xdg-state" / "rq604");
    ScopedEnv home("HOME", (root / "home").string());
    ScopedEnv relative("XDG_STATE_HOME", "state");
    EXPECT_EQ(TUserFileContext::Current().StateDir, root / "home" / ".local" / "state" / "rq604");
}

// The test executables stand beside the driver libraries: a portable folder,
// so the settings file is beside them.
TEST(UserFilesHere, TheBuildTreeIsPortable) {
    EXPECT_TRUE(IsPortableFolder(ExeDirectory()));
    EXPECT_EQ(SettingsPath(), ExeDirectory() / "W_rq604.ini");
}
