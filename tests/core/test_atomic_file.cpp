// Replacing a file whole: the new content arrives complete under the file's
// name, a failure leaves the old file and no temporary file behind, and the
// result tells which step failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "AtomicFile.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

class AtomicFile : public ::testing::Test {
protected:
    static void Put(const fs::path& path, const std::string& bytes) {
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before the caller goes on.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string Get(const fs::path& path) {
        // A missing file reads as an empty string too, so whether a file exists is left to
        // Entries().
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Names with a leading dot are included, so a temporary file left behind would show. Sorted,
    // as the directory gives no fixed order.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The mask keeps the nine read, write and execute bits and drops set-user-id, set-group-id and
    // sticky.
    static fs::perms Perms(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

    rqtest::TempDir temp{"rq604-atomic"};
    fs::path dir = temp.path();
};

TEST_F(AtomicFile, ReplacesAndCreates) {
    const fs::path file = dir / "a.txt";
    // Longer than the new content: writing over it in place without truncating would leave its
    // tail.
    Put(file, std::string(5000, 'o'));
    EXPECT_TRUE(ReplaceFileAtomically(file, "new").Ok());
    EXPECT_EQ(Get(file), "new");
    // The length is given because the literal holds a zero byte, at which the string would
    // otherwise end.
    const std::string binary("x\0\r\n\xFF", 5);
    EXPECT_TRUE(ReplaceFileAtomically(dir / "b.bin", binary).Ok());
    EXPECT_EQ(Get(dir / "b.bin"), binary);
    EXPECT_TRUE(ReplaceFileAtomically(dir / "empty", "").Ok());
    EXPECT_EQ(Get(dir / "empty"), "");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a.txt", "b.bin", "empty"}));
}

TEST_F(AtomicFile, ModeGivenOrFromTheUmask) {
    const fs::path file = dir / "a.txt";
    ASSERT_TRUE(ReplaceFileAtomically(file, "x", 0640).Ok());
    EXPECT_EQ(Perms(file), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // The umask belongs to the whole process, so it is put back before any assertion can leave the
    // test. 0666 without the bits of 027 is 0640.
    const mode_t saved = ::umask(027);
    const TReplaceResult result = ReplaceFileAtomically(file, "y");
    ::umask(saved);
    ASSERT_TRUE(result.Ok());
    EXPECT_EQ(Perms(file), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Get(file), "y");
}

TEST_F(AtomicFile, FailureNamesTheStepAndLeavesTheOldFile) {
    const fs::path folderAsTarget = dir / "folder";
    fs::create_directory(folderAsTarget);
    Put(folderAsTarget / "inside", "kept");
    Put(dir / "plain", "x");
    struct Case {
        const char* name;
        fs::path target;
        TReplaceStep step;
        int error;
    };
    // The temporary file is written beside the target, so a missing or false folder fails the
    // write already. A folder in the file's place lets the write succeed and stops only the
    // rename.
    const Case cases[] = {
        {"missing folder", dir / "missing" / "a.txt", TReplaceStep::Write, ENOENT},
        {"a file as the folder", dir / "plain" / "a.txt", TReplaceStep::Write, ENOTDIR},
        {"a folder in the file's place", folderAsTarget, TReplaceStep::Rename, EISDIR},
    };
    for (const Case& c : cases) {
        const TReplaceResult result = ReplaceFileAtomically(c.target, "new");
        EXPECT_FALSE(result.Ok()) << c.name;
        EXPECT_EQ(result.Step, c.step) << c.name;
        EXPECT_EQ(result.Error, c.error) << c.name;
    }
    EXPECT_EQ(Get(folderAsTarget / "inside"), "kept");
    EXPECT_EQ(Get(dir / "plain"), "x");
    // The rename case had already written its temporary file, so this list also shows that it was
    // removed again.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"folder", "plain"}));
}

// A temporary file left by a killed replacement is told by its name: the
// file it was to replace and the process that wrote it.
TEST_F(AtomicFile, TemporaryFilesAreKnownByTheirName) {
    const fs::path file = dir / "20270104T215830Z-42-1.json";
    // The name is a dot, the file's name, the mark .tmp-, the process and a number. It stays in
    // the target's folder, so the rename does not cross file systems.
    const fs::path left = TemporaryFilePath(file, 4711, 3);
    EXPECT_EQ(left.parent_path(), dir);
    EXPECT_EQ(left.filename(), ".20270104T215830Z-42-1.json.tmp-4711-3");
    const auto of = TemporaryFileOf(left);
    ASSERT_TRUE(of);
    EXPECT_EQ(of->File, file);
    EXPECT_EQ(of->Process, 4711u);
    // A name that holds the mark itself is taken at its last one.
    EXPECT_EQ(TemporaryFileOf(TemporaryFilePath(dir / "a.tmp-1-2", 9, 0))->File, dir / "a.tmp-1-2");
    // Each breaks one part of the pattern: the mark, a number missing or not all digits, text
    // after the last number, the leading dot, the file's name (nothing between the dot and the
    // mark), or a process number of ten digits.
    for (const char* other :
         {"a.json", ".a.json", ".a.json.tmp-", ".a.json.tmp-12", ".a.json.tmp-12-", ".a.json.tmp-x-1",
          ".a.json.tmp-1-2x", "a.json.tmp-1-2", "..tmp-1-2", ".a.json.tmp-1234567890-1"})
        EXPECT_FALSE(TemporaryFileOf(dir / other)) << other;
}

TEST_F(AtomicFile, DurableRemoval) {
    Put(dir / "a", "x");
    EXPECT_EQ(RemoveFileDurably(dir / "a"), 0);
    EXPECT_FALSE(fs::exists(dir / "a"));
    // The result is an errno value, so removing a file that is already gone is reported, not
    // passed over.
    EXPECT_EQ(RemoveFileDurably(dir / "a"), ENOENT);
    fs::create_directory(dir / "folder");
    // Only not 0, as systems differ in the error for unlinking a folder.
    EXPECT_NE(RemoveFileDurably(dir / "folder"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(FlushFolder(dir), 0);
    EXPECT_EQ(FlushFolder(dir / "missing"), ENOENT);
}

}  // namespace
