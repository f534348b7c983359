// The registry of reference meters: a meter is found by its identity or its
// name, an expired and an unlisted one are told apart from a listed one, an
// entry with wrong dates is refused, and the file reads back what was written.
#include <gtest/gtest.h>

#include "MeterRegistry.h"
#include "TempDir.h"

using namespace rqrecords;

// The lookups run while the case table is built, so the loop below only compares finished results.
// The day is handed in as ISO text, which keeps the outcome free of the clock of the machine that
// runs the test.
TEST(MeterRegistry, FindsByIdentityOrNameAndTellsExpiredAndUnlisted) {
    const std::vector<TRegisteredMeter> meters{
        {"DMM-1", "Keysight", "34465A", "MY123", "K-2026-001", "2026-03-01", "2027-03-01", 0.002},
        {"DMM-2", "Fluke", "8846A", "F77", "F-2025-9", "2025-01-10", "2026-01-10", 0.004}};
    struct Case {
        const char* name;
        TReferenceCheck check;
        TReferenceState state;
        const char* entry;  // the entry found, or null
    };
    // A meter still counts as listed on its due day: for DMM-1, due 2027-03-01, that day gives
    // Listed and 2027-03-02 gives Expired. Blanks around the maker or model do not prevent a
    // match, nor does the fourth field, but one different serial digit does.
    const Case cases[] = {
        {"identity, in date",
         FindReferenceByIdentity(meters, {" Keysight", "34465A ", "MY123", "A.03", ""}, "2027-01-04"),
         TReferenceState::Listed, "DMM-1"},
        {"identity, on its due day",
         FindReferenceByIdentity(meters, {"Keysight", "34465A", "MY123", "", ""}, "2027-03-01"),
         TReferenceState::Listed, "DMM-1"},
        {"identity, the day after",
         FindReferenceByIdentity(meters, {"Keysight", "34465A", "MY123", "", ""}, "2027-03-02"),
         TReferenceState::Expired, "DMM-1"},
        {"another serial", FindReferenceByIdentity(meters, {"Keysight", "34465A", "MY124", "", ""}, "2027-01-04"),
         TReferenceState::Unlisted, nullptr},
        {"name, expired", FindReferenceByName(meters, "DMM-2", "2027-01-04"), TReferenceState::Expired, "DMM-2"},
        {"name not listed", FindReferenceByName(meters, "DMM-3", "2027-01-04"), TReferenceState::Unlisted, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.check.State, c.state);
        // An expired meter still comes with its entry; only an unlisted one has none.
        EXPECT_EQ(c.check.Entry.has_value(), c.entry != nullptr);
        if (c.entry) {
            EXPECT_EQ(c.check.Entry->Name, c.entry);
        }
        // The text is empty exactly when the meter is listed, so its presence alone marks a result
        // that needs attention.
        EXPECT_EQ(c.check.Text.empty(), c.state == TReferenceState::Listed) << c.check.Text;
    }
}

TEST(MeterRegistry, RefusesWrongEntriesAndReadsBackWhatItWrote) {
    const TRegisteredMeter good{"DMM-1", "Keysight", "34465A", "MY123", "K-1", "2026-03-01", "2027-03-01", 0.002};
    EXPECT_EQ(MeterEntryFault(good), "");
    // The unary plus turns each lambda into a plain function pointer; without it every lambda has
    // its own type and the list has no common element type to deduce.
    for (auto change :
         {+[](TRegisteredMeter& m) { m.Name = " "; }, +[](TRegisteredMeter& m) { m.Due = "2027-02-30"; },
          +[](TRegisteredMeter& m) { m.Calibrated = "1.3.2026"; }, +[](TRegisteredMeter& m) { m.Due = "2026-02-01"; },
          +[](TRegisteredMeter& m) { m.UncertaintyMa = -0.001; }}) {
        // Each change starts from a fresh copy of the good entry, so one fault cannot hide behind
        // another.
        TRegisteredMeter m = good;
        change(m);
        EXPECT_NE(MeterEntryFault(m), "") << m.Name << " " << m.Calibrated << " " << m.Due;
    }
    EXPECT_TRUE(IsIsoDate("2028-02-29"));
    EXPECT_FALSE(IsIsoDate("2027-02-29"));
    rqtest::TempDir dir("rqmeters");
    std::string error;
    ASSERT_TRUE(WriteMeterRegistry(MeterRegistryFile(dir.path()), {good}, error)) << error;
    std::vector<TRegisteredMeter> back;
    ASSERT_TRUE(ReadMeterRegistry(MeterRegistryFile(dir.path()), back, error)) << error;
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Certificate, "K-1");
    // Compared exactly, because the uncertainty must come back from the file as the same double.
    EXPECT_EQ(back[0].UncertaintyMa, 0.002);
}
