// The records' seal: a folder tampered with in each of the ways an auditor
// fears is named by VerifyRecords, the file and the fault; an untouched
// folder passes; a record of version 1 still reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "MakeRecord.h"
#include "RecordChain.h"
#include "RecordHash.h"
#include "RecordStore.h"
#include "Report.h"
#include "Signature.h"
#include "TempDir.h"

using namespace rqrecords;
namespace fs = std::filesystem;

namespace {

// Builds small folders of sealed records on disk, damages them and checks what the verifier and
// the report say about the damage. TFolder saves four records in order, and TSigned adds a key and
// one signature on top. Each table-driven test makes a fresh folder per case, applies the case's
// change, then looks for the expected fault or wording. These helpers read and write files as raw
// bytes, because a hash or a signature hangs on the exact content. Tests that seal or sign skip
// themselves first when sealing is unavailable.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so the file is flushed and closed before the function returns and the
// next reader sees all of the text. An existing file is truncated first.
void WriteText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Changes the first occurrence only. When the text is absent, the assertion returns from this
// helper alone: the file stays as it was and the calling test runs on with a failure recorded.
void Replace(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = ReadText(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    WriteText(file, text);
}

// Three runs of AOUT0 of module 1 and one of AOUT1: the first three make one
// output's history, chained.
struct TFolder {
    // Files holds paths inside this directory, so the two must live together.
    rqtest::TempDir Dir;
    fs::path Files[4];
    TFolder() {
        const char* times[] = {"2026-01-10T08:00:00Z", "2026-04-10T08:00:00Z", "2026-07-10T08:00:00Z",
                               "2026-04-10T09:00:00Z"};
        // The order of saving matters: each record of output 0 links to the one saved before it.
        // Index 3 goes to output 1, with a time between those of indexes 1 and 2, so the two
        // histories overlap in time.
        for (int i = 0; i < 4; ++i) {
            std::string error;
            Files[i] = SaveRecord(MakeRecord(i == 3 ? 1 : 0, times[i], {0.002, -0.003, 0.001, 0.004, 0.005}),
                                  Dir.path(), error);
            // EXPECT and not ASSERT, since a fatal assertion cannot be used in a constructor. A
            // failed save leaves an empty path here.
            EXPECT_FALSE(Files[i].empty()) << error;
        }
    }
};

// True when at least one fault has both this file name and this kind. Further faults are
// tolerated, because one change may break more than one rule. Directories are not compared.
bool Names(const TVerifyResult& r, const fs::path& file, TVerifyFaultKind kind) {
    for (const TVerifyFault& f : r.Faults)
        if (f.File.filename() == file.filename() && f.Kind == kind) return true;
    return false;
}

// One line per fault, used as the message of a failed expectation; empty when there are none.
std::string Faults(const TVerifyResult& r) {
    std::string text;
    for (const TVerifyFault& f : r.Faults) text += f.File.filename().string() + ": " + f.What + "\n";
    return text;
}

}  // namespace

TEST(RecordSeal, AnUntouchedFolderHoldsAndEachRecordLinksToTheOneBefore) {
    if (!SealAvailable()) GTEST_SKIP() << SealUnavailableText;
    TFolder f;
    const TVerifyResult r = VerifyRecords(f.Dir.path());
    EXPECT_TRUE(r.Ok()) << Faults(r);
    EXPECT_EQ(r.Records, 4);
    // Files 0 to 2 form one history and file 3 the other.
    EXPECT_EQ(r.Histories, 2);
    const TSealMembers first = ReadSealMembers(ReadText(f.Files[0]));
    const TSealMembers second = ReadSealMembers(ReadText(f.Files[1]));
    // The first record of a history has nothing before it, so its link is empty.
    EXPECT_EQ(first.PreviousHash, "");
    EXPECT_EQ(second.PreviousHash, first.Hash);
    EXPECT_EQ(ReadSealMembers(ReadText(f.Files[3])).PreviousHash, "") << "another output's history";
    // The hash is of the canonical content: the same whatever the indentation.
    EXPECT_EQ(RecordHash(ReadText(f.Files[1])), second.Hash);
    EXPECT_EQ(Sha256Hex(CanonicalRecordText(ReadText(f.Files[1]))), second.Hash);
    // The well-known test value for SHA-256. The comparisons above would also hold if the hash
    // function were wrong in the same way on both sides; this one would not.
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(RecordSealState(f.Files[1]).ChainHolds);
}

TEST(RecordSeal, EachTamperingIsNamed) {
    if (!SealAvailable()) GTEST_SKIP() << SealUnavailableText;
    struct Case {
        const char* name;
        std::function<void(TFolder&)> tamper;
        // An index into TFolder::Files. For the deleted record it is 2, not 1: the file left
        // behind is the one whose link points to a hash no longer in the folder.
        int file;  // the file named
        TVerifyFaultKind kind;
    };
    const Case cases[] = {
        {"a changed number",
         [](TFolder& f) { Replace(f.Files[1], "\"measured_ma\": 4.002", "\"measured_ma\": 4.001"); }, 1,
         TVerifyFaultKind::HashMismatch},
        {"a changed verdict", [](TFolder& f) { Replace(f.Files[1], "\"verdict\": \"pass\"", "\"verdict\": \"fail\""); },
         1, TVerifyFaultKind::HashMismatch},
        {"a changed verdict, hash made again",
         [](TFolder& f) {
             // Sealing again after the edit makes the hash agree with the content, so the hash
             // check cannot catch this one; the verdict has to be checked against the record's own
             // figures. The new hash also differs from the one Files[2] links to, so a further
             // fault there is no surprise.
             Replace(f.Files[1], "\"verdict\": \"pass\"", "\"verdict\": \"fail\"");
             const std::string text = ReadText(f.Files[1]);
             // The old previous hash is passed on, which keeps the link to Files[0] whole.
             WriteText(f.Files[1], SealRecordJson(text, ReadSealMembers(text).PreviousHash));
         },
         1, TVerifyFaultKind::Verdict},
        {"a changed error, hash made again",
         [](TFolder& f) {
             // 0.005 is the last of the five errors given to MakeRecord. The verdict text stays as
             // it was, and only the stored error stops fitting the rest.
             Replace(f.Files[1], "\"error_ma\": 0.005", "\"error_ma\": 0.001");
             const std::string text = ReadText(f.Files[1]);
             WriteText(f.Files[1], SealRecordJson(text, ReadSealMembers(text).PreviousHash));
         },
         1, TVerifyFaultKind::Verdict},
        {"a record deleted from a chain", [](TFolder& f) { fs::remove(f.Files[1]); }, 2, TVerifyFaultKind::ChainBroken},
        {"an inserted copy",
         [](TFolder& f) {
             fs::path copy = f.Files[1];
             // Drops the extension so the suffix can go before it: x.json is copied to x_2.json.
             // Both files then carry the same previous hash, and two records cannot follow the
             // same one.
             copy.replace_extension();
             fs::copy_file(f.Files[1], copy.string() + "_2.json");
         },
         1, TVerifyFaultKind::ChainBroken},
        {"two records swapped",
         [](TFolder& f) {
             // Both texts are read before either file is written, otherwise one of them would be
             // lost. Each content still matches its own hash, so it is the file name that gives
             // the swap away.
             const std::string a = ReadText(f.Files[1]), b = ReadText(f.Files[2]);
             WriteText(f.Files[1], b);
             WriteText(f.Files[2], a);
         },
         1, TVerifyFaultKind::NameMismatch},
        {"an unsealed record among them",
         [](TFolder& f) {
             TRecord r;
             std::string error;
             ASSERT_TRUE(ReadRecordFile(f.Files[2], r, error)) << error;
             // Reading the record and writing it out through RecordToJson drops the seal. It is
             // the last of its history, so no later record links to it.
             WriteText(f.Files[2], RecordToJson(r));
         },
         2, TVerifyFaultKind::Unsealed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no damage carries over to the next.
        TFolder f;
        c.tamper(f);
        const TVerifyResult r = VerifyRecords(f.Dir.path());
        EXPECT_FALSE(r.Ok());
        fs::path named = f.Files[c.file];
        // The inserted copy is not among Files, so its name is derived here by the same rule as in
        // the case itself.
        if (std::string(c.name) == "an inserted copy") named = named.replace_extension().string() + "_2.json";
        EXPECT_TRUE(Names(r, named, c.kind)) << Faults(r);
        // The other output's history is not touched by any of them.
        for (const TVerifyFault& fault : r.Faults) EXPECT_NE(fault.File.filename(), f.Files[3].filename());
    }
}

TEST(RecordSeal, ARecordOfVersionOneStillReads) {
    // Nothing is sealed in this test, so it runs even where sealing is unavailable.
    TRecord r = MakeRecord(0, "2026-01-10T08:00:00Z", {0.002, -0.003, 0.001, 0.004, 0.005});
    std::string text = RecordToJson(r);
    const std::string now = "\"schema_version\": " + std::to_string(RecordSchemaVersion);
    // If the member were ever spelled differently, find would give npos and replace would throw,
    // failing the test instead of quietly reading the current version.
    text.replace(text.find(now), now.size(), "\"schema_version\": 1");
    TRecord back;
    std::string error;
    EXPECT_TRUE(RecordFromJson(text, back, error)) << error;
    EXPECT_EQ(back.Id, r.Id);
}

namespace {

// A sealed folder, a signer's key in a configuration folder of its own and
// one record signed with it.
struct TSigned : TFolder {
    rqtest::TempDir Config{"rqkeys"};
    std::vector<TSigner> Trusted;
    fs::path Signature;
    // The TFolder base is built first, so the records exist before one is signed. The trusted
    // signers are read after NewKey, and no step between them adds the signer: NewKey itself has
    // to enter it in that file.
    TSigned() {
        TSigner signer;
        std::string error;
        EXPECT_TRUE(NewKey(Config.path(), "Jan Novák", "heslo 1", signer, error)) << error;
        EXPECT_TRUE(ReadTrustedSigners(TrustedSignersFile(Config.path()), Trusted, error)) << error;
        Signature = SignRecord(Config.path(), "Jan Novák", "heslo 1", Files[1], "ověřil", error);
        EXPECT_FALSE(Signature.empty()) << error;
    }
    // VerifySignatures adds to the result of VerifyRecords, so Ok() covers both the records and
    // their signatures.
    TVerifyResult Verify() {
        TVerifyResult r = VerifyRecords(Dir.path());
        VerifySignatures(Dir.path(), Trusted, r);
        return r;
    }
};

}  // namespace

TEST(RecordSignature, AKeyIsPrivateAndAWrongPassphraseSignsNothing) {
    if (!SealAvailable()) GTEST_SKIP() << SealUnavailableText;
    TSigned f;
    const fs::path key = PrivateKeyFile(f.Config.path(), "Jan Novák");
#ifndef _WIN32
    // Exactly read and write for the owner, 0600, with nothing for group or others.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    const std::string pem = ReadText(key);
    EXPECT_NE(pem.find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos) << "the private key is encrypted";
    EXPECT_EQ(pem.find("heslo"), std::string::npos);
    std::string error;
    // Files[2] is used for the refused attempts because Files[1] already has a signature; any
    // signature found there would come from a refusal that still wrote one.
    EXPECT_TRUE(SignRecord(f.Config.path(), "Jan Novák", "heslo 2", f.Files[2], "schválil", error).empty());
    EXPECT_NE(error.find("passphrase"), std::string::npos) << error;
    EXPECT_TRUE(ReadSignatures(f.Files[2]).empty());
    // The passphrase is right this time, so the meaning is the only ground for refusal.
    EXPECT_TRUE(SignRecord(f.Config.path(), "Jan Novák", "heslo 1", f.Files[2], "podepsal", error).empty())
        << "a meaning not known";
    TSigner again;
    EXPECT_FALSE(NewKey(f.Config.path(), "Jan Novák", "jiné", again, error)) << "a key is never replaced";

    const std::vector<TSignature> s = ReadSignatures(f.Files[1]);
    // Fatal, because s[0] is read below.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].Valid);
    EXPECT_EQ(s[0].Meaning, "ověřil");
    EXPECT_EQ(s[0].Signer, "Jan Novák");
    EXPECT_EQ(s[0].RecordHash, ReadSealMembers(ReadText(f.Files[1])).Hash);
    const TVerifyResult r = f.Verify();
    EXPECT_TRUE(r.Ok()) << Faults(r);
    // Only the signature made by the fixture counts. That it still verifies also shows that the
    // refused NewKey left the first key's trust in place.
    EXPECT_EQ(r.Signatures, 1);
}

TEST(RecordSignature, EachBadSignatureIsNamed) {
    if (!SealAvailable()) GTEST_SKIP() << SealUnavailableText;
    struct Case {
        const char* name;
        std::function<fs::path(TSigned&)> tamper;  // returns the file to be named
        TVerifyFaultKind kind;
    };
    const Case cases[] = {
        {"a signature over another hash",
         [](TSigned& f) {
             // A signature lies beside its record, under the record's file name with this suffix.
             const fs::path other = f.Files[2].string() + ".sig-1.json";
             std::string text = ReadText(f.Signature);
             const std::string from = f.Files[1].filename().string(), to = f.Files[2].filename().string();
             // The record's name inside the signature is changed to match its new place, but the
             // signed hash is still that of Files[1].
             text.replace(text.find(from), from.size(), to);
             WriteText(other, text);
             return other;
         },
         TVerifyFaultKind::SignatureOtherHash},
        {"a signature by an untrusted key",
         [](TSigned& f) {
             rqtest::TempDir stranger("rqkeys");
             TSigner s;
             std::string error;
             // The same signer's name as in the fixture but a different key: trust has to follow
             // the key, not the name. EXPECT is needed as the lambda returns a path, which a fatal
             // assertion does not allow.
             EXPECT_TRUE(NewKey(stranger.path(), "Jan Novák", "x", s, error)) << error;
             return SignRecord(stranger.path(), "Jan Novák", "x", f.Files[2], "schválil", error);
         },
         TVerifyFaultKind::SignatureUntrusted},
        {"a signature with its meaning changed",
         [](TSigned& f) {
             // The meaning is part of what is signed, so changing it breaks the signature though
             // the record is untouched.
             Replace(f.Signature, "ověřil", "schválil");
             return f.Signature;
         },
         TVerifyFaultKind::SignatureInvalid},
        {"a signed record changed",
         [](TSigned& f) {
             // The hash stored in the record is not changed, so the signature can be found wanting
             // only by comparing it with the hash of the content as it now stands.
             Replace(f.Files[1], "\"measured_ma\": 4.002", "\"measured_ma\": 4.001");
             return f.Signature;
         },
         TVerifyFaultKind::SignatureOtherHash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSigned f;
        const fs::path named = c.tamper(f);
        const TVerifyResult r = f.Verify();
        EXPECT_FALSE(r.Ok());
        EXPECT_TRUE(Names(r, named, c.kind)) << Faults(r);
    }
}

// The report's seal: the record's hash in short form, its chain's state and
// each signature with whether it verifies, for a signed record as it is and
// after each of the faults a reader must see.
TEST(RecordReport, ShowsTheHashTheChainAndEachSignatureWithItsState) {
    if (!SealAvailable()) GTEST_SKIP() << SealUnavailableText;
    struct Case {
        const char* name;
        std::function<void(TSigned&)> change;
        bool trusted;
        const char* chain;
        const char* signature;  // the signature's state
        // Used by the cases that leave it out; only the changed meaning gives its own.
        const char* meaning = "ověřil";
    };
    const Case cases[] = {
        {"as signed", [](TSigned&) {}, true, "otisk i řetěz historie výstupu souhlasí", "platný"},
        {"a key not trusted", [](TSigned&) {}, false, "otisk i řetěz historie výstupu souhlasí",
         "platný, ale klíč není mezi důvěryhodnými"},
        {"its meaning changed", [](TSigned& f) { Replace(f.Signature, "ověřil", "schválil"); }, true,
         "otisk i řetěz historie výstupu souhlasí", "podpis neplatný", "schválil"},
        {"the record changed",
         [](TSigned& f) { Replace(f.Files[1], "\"measured_ma\": 4.002", "\"measured_ma\": 4.001"); }, true,
         "obsah záznamu byl změněn: otisk nesouhlasí", "podpis jiného obsahu záznamu"},
        {"the record before it removed", [](TSigned& f) { fs::remove(f.Files[0]); }, true,
         "řetěz historie výstupu je porušen", "platný"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSigned f;
        // None of the changes alters the stored hash of Files[1], so the report must show this one
        // even when the content no longer matches it.
        const std::string hash = ReadSealMembers(ReadText(f.Files[1])).Hash;
        c.change(f);
        const rqtest::TempDir nobody("rqkeys");  // a configuration folder without trusted signers
        const TSealState seal = ReportSealState(f.Files[1], c.trusted ? f.Config.path() : nobody.path());
        // The record here is a fresh one with a single point. The rows checked below come from the
        // seal state, not from this record.
        const std::string html = ReportHtml(MakeRecord(0, "2026-04-10T08:00:00Z", {0.002}), {}, &seal);
        // The first 16 of the 64 hexadecimal digits, then an ellipsis.
        EXPECT_NE(html.find("<tr><th>Otisk záznamu (SHA-256)</th><td>" + hash.substr(0, 16) + "…</td></tr>"),
                  std::string::npos)
            << html;
        // The cell's end is left out, so more text may follow the state.
        EXPECT_NE(html.find(std::string("<tr><th>Řetěz historie</th><td>") + c.chain), std::string::npos) << html;
        EXPECT_NE(html.find(std::string("<tr><th>Podpis: ") + c.meaning + "</th><td>Jan Novák, "), std::string::npos)
            << html;
        // Here the closing tags do matter: without them the plain valid state would also match the
        // longer text for a key that is not trusted.
        EXPECT_NE(html.find(std::string(" — ") + c.signature + "</td></tr>"), std::string::npos) << html;
        EXPECT_EQ(html.find("nikdo nepodepsal"), std::string::npos);
    }
    // A record nobody signed says so; one without a seal shows no hash.
    TFolder f;
    // The records folder serves as the configuration folder; it has no trusted signers, and with
    // no signature none are needed.
    const TSealState seal = ReportSealState(f.Files[2], f.Dir.path());
    EXPECT_NE(ReportHtml(MakeRecord(0, "2026-07-10T08:00:00Z", {0.002}), {}, &seal)
                  .find("<tr><th>Podpisy</th><td>záznam nikdo nepodepsal</td></tr>"),
              std::string::npos);
    const TReportTable unsealed = ReportSeal(TSealState{});
    // Fatal, because the first row is read next.
    ASSERT_FALSE(unsealed.Rows.empty());
    EXPECT_EQ(unsealed.Rows[0][1], "–");
}
