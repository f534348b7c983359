// rq604ctl key new, records sign and records verify end to end: a record
// made by a check on the simulator, signed with a key under a passphrase read
// from a file, checked against the trusted-signers file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "CliFixture.h"
#include "FakeSerial.h"
#include "RecordHash.h"
#include "TempDir.h"

using namespace clitest;
namespace fs = std::filesystem;

// Runs the tool in process and judges it by exit code, printed text and the files it leaves. The
// first test is a chain in which each run needs what an earlier one left: the check writes the
// record, the new key signs it into a file beside it, and verify and report read the result. The
// second takes one entry of a meter list through adding, listing and removing. Both set
// XDG_CONFIG_HOME to a temporary folder before the first run that stores anything, so keys and
// meters start from nothing.
TEST(CliAudit, ACheckedRecordIsSignedAndVerifiedAndAWrongPassphraseSignsNothing) {
    // A build without sealing still has to refuse verify with exit code 1 and say why; the rest is
    // skipped because no signature could be made.
    if (!rqrecords::SealAvailable()) {
        const ToolResult r = RunInProcess({"records", "verify", "--records-folder", "."});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, "not available in this build")) << r.err;
        GTEST_SKIP() << rqrecords::SealUnavailableText;
    }
    SimBus bus;
    rqtest::TempDir dir("rqcli-records"), config("rqcli-config");
    // Declared after the folder it names, so it is destroyed before that folder.
    rqtest::ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
    const ToolResult check =
        RunInProcess(bus.Args({"check", "0", "--accept-unlisted-reference", "--records-folder", dir.path().string(),
                               "--technician", "Jan Novák", "--readings", "4,8,12,16,20"}));
    // Exit code 1 will do, since the test needs a record and not a pass; 2, a refused command
    // line, stops it here.
    ASSERT_LE(check.code, 1) << check.err;
    fs::path record;
    // The tool chooses the record's name, so it is looked up by extension. This must come before
    // signing: a signature file ends in .sig-1.json and would match too.
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".json") record = e.path();
    ASSERT_FALSE(record.empty());

    // The temporary stream closes at the end of the statement, so the passphrase is on disk before
    // the tool reads it.
    std::ofstream(dir / "pass.txt") << "tajné heslo\n";
    std::ofstream(dir / "wrong.txt") << "jiné heslo\n";
    const ToolResult made =
        RunInProcess({"key", "new", "--name", "Jan Novák", "--passphrase-file", (dir / "pass.txt").string()});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(made.out.find("tajné"), std::string::npos);
    // Ends with an option that lacks its value; each copy below appends its own passphrase file.
    const std::vector<std::string> sign{"records",   "sign",      record.string(), "--name",
                                        "Jan Novák", "--meaning", "provedl",       "--passphrase-file"};
    auto wrong = sign;
    wrong.push_back((dir / "wrong.txt").string());
    // The wrong passphrase goes first, while no .sig-1.json exists; after a good signature its
    // absence could not be tested.
    const ToolResult refused = RunInProcess(wrong);
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(Has(refused.err, "nothing was signed")) << refused.err;
    EXPECT_FALSE(fs::exists(record.string() + ".sig-1.json"));
    auto right = sign;
    right.push_back((dir / "pass.txt").string());
    const ToolResult signedRun = RunInProcess(right);
    EXPECT_EQ(signedRun.code, 0) << signedRun.err;
    EXPECT_TRUE(fs::exists(record.string() + ".sig-1.json"));

    const std::vector<std::string> verify{"records", "verify", "--records-folder", dir.path().string()};
    const ToolResult ok = RunInProcess(verify);
    EXPECT_EQ(ok.code, 0) << ok.out;
    // One signature, although sign ran twice: the refused run left nothing to count.
    EXPECT_TRUE(Has(ok.out, "1 records in 1 output histories, 1 signatures, all hold")) << ok.out;
    // The report shows the seal and the signature.
    const ToolResult report = RunInProcess({"report", record.string(), "--html", (dir / "r.html").string()});
    EXPECT_EQ(report.code, 0) << report.err;
    std::ifstream html(dir / "r.html");
    const std::string page((std::istreambuf_iterator<char>(html)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Has(page, "otisk i řetěz historie výstupu souhlasí")) << page;
    EXPECT_TRUE(Has(page, "<tr><th>Podpis: provedl</th><td>Jan Novák, ")) << page;
    EXPECT_TRUE(Has(page, " — platný</td>")) << page;
    // Another trusted-signers file, without this key: the signature is named.
    std::ofstream(dir / "nobody.json") << R"({"schema": "rq604-trusted-signers", "signers": []})";
    // The command that just passed, now with an empty list of signers.
    auto strict = verify;
    strict.insert(strict.end(), {"--trusted-signers", (dir / "nobody.json").string()});
    const ToolResult untrusted = RunInProcess(strict);
    EXPECT_EQ(untrusted.code, 1);
    EXPECT_TRUE(Has(untrusted.out, record.filename().string() + ".sig-1.json: signed by Jan Novák with a key"))
        << untrusted.out;
}

TEST(CliAudit, MetersAreAddedListedAndRemoved) {
    rqtest::TempDir config("rqcli-config");
    rqtest::ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
    // Ends with --due, so each copy supplies the date and then the uncertainty.
    const std::vector<std::string> add{"meters",        "add",        "--name",       "DMM-1",      "--make",
                                       "Keysight",      "--model",    "34465A",       "--serial",   "MY123",
                                       "--certificate", "K-2026-001", "--calibrated", "2026-03-01", "--due"};
    auto overdue = add;
    overdue.insert(overdue.end(), {"2026-12-01", "--uncertainty", "0.002"});
    EXPECT_EQ(RunInProcess(overdue).code, 0);
    auto wrong = add;
    // February 30 has the right form but is no day of the calendar, so checking the pattern alone
    // would let it through.
    wrong.insert(wrong.end(), {"2026-02-30", "--uncertainty", "0.002"});
    const ToolResult refused = RunInProcess(wrong);
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_TRUE(Has(refused.err, "the due date is not a date YYYY-MM-DD")) << refused.err;
    const ToolResult listed = RunInProcess({"meters", "list"});
    EXPECT_TRUE(Has(listed.out,
                    "DMM-1  Keysight 34465A s/n MY123  certificate K-2026-001  calibrated 2026-03-01  "
                    "due 2026-12-01 (OVERDUE)  uncertainty 0.002 mA"))
        << listed.out;
    EXPECT_EQ(RunInProcess({"meters", "remove", "DMM-1"}).code, 0);
    // The name is gone after the first removal, so the same command now fails with 1, not with the
    // 2 of a refused value.
    EXPECT_EQ(RunInProcess({"meters", "remove", "DMM-1"}).code, 1);
    EXPECT_EQ(RunInProcess({"meters", "list"}).out, "");
}
