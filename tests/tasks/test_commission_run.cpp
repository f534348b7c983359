// The check and the commissioning of an output through the LAN driver to the
// simulated module, read by a meter that reads the module's output model.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include "Calibration.h"
#include "CommissionRun.h"
#include "Commissioning.h"
#include "Dxxx380.h"
#include "MeterEndpoint.h"
#include "SimFixture.h"

namespace {

// A bench meter wired to one output of the simulated module; it fails its
// FailAt-th reading (1-based) with FailText.
class ModelMeter : public TReferenceMeter {
public:
    ModelMeter(rqsim::TModule& module, int output) : module_(module), output_(output) {}
    TMeterKind Kind() const override { return mkScpiTcp; }
    std::string Endpoint() const override { return "model:5025"; }
    bool Prepare(TMeterIdentity& identity, std::string&) override {
        identity = TMeterIdentity{"Sim", "M1", "42", "1.0", ""};
        return true;
    }
    // Answers with what the simulated output gives at the moment of the call, so a reading follows
    // whatever value and calibration block the run has just put into the module.
    TMeterReading Read(const std::string&) override {
        // The count goes up before the comparison, so a failed reading is counted too and reads
        // tells how often the run asked. With FailAt 3, two readings succeed and the third returns
        // FailText.
        if (++reads == FailAt) return TMeterReading{false, 0, FailText};
        return TMeterReading{true, module_.OutputCurrentMa(output_), ""};
    }
    int reads = 0;
    // The count is 1 at the first comparison, so -1 matches no reading and the meter does not fail
    // unless a test sets this.
    int FailAt = -1;
    std::string FailText = "meter model:5025: overload (9.9E37)";

private:
    // Held by reference: the module belongs to the fixture and has to outlive the meter, which the
    // tests make as a local.
    rqsim::TModule& module_;
    int output_;
};

class CommissioningSim : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaults(&data);
        lan = std::make_unique<rqtest::LanModule>(data, 300);
        // A fatal failure in SetUp keeps the test body from running, so the tests may take an open
        // connection for granted.
        ASSERT_TRUE(lan->open());
        // The hook does nothing, so a run of many points spends no time in it.
        events.Settle = [](int) {};
    }
    rqsim::TModule& module() { return lan->module(); }
    // With commission true, the default, the run may adjust the output; the cancel test passes
    // false to have the check alone.
    TCommissionResult Run(ModelMeter& meter, const TCheckSettings& settings, bool commission = true) {
        return rqtasks::RunOutput(ChannelOf(data), meter, settings, commission, events);
    }
    static bool AllWithin(const std::vector<TCheckPoint>& points) {
        for (const TCheckPoint& p : points)
            if (!p.Within) return false;
        // An empty list counts as a failure. Otherwise a pass that measured nothing would satisfy
        // the as-left check.
        return !points.empty();
    }
    // Takes the calibration block straight from the simulator's memory, not through the driver, so
    // it can contradict what the run reports. Output 0 has bytes 0 to 7 of page 30, output 1 bytes
    // 128 to 135.
    std::array<std::uint8_t, 8> Block(int output) {
        std::array<std::uint8_t, 8> block{};
        for (int k = 0; k < 8; ++k) block[k] = module().Config(30, static_cast<std::uint8_t>(128 * output + k));
        return block;
    }

    // Declared before lan, which is built with it: members are destroyed in reverse order, so the
    // record outlives the connection.
    TData data;
    std::unique_ptr<rqtest::LanModule> lan;
    rqtasks::TRunEvents events;
};

TEST_F(CommissioningSim, ConverterErrorFailsAsFoundIsAdjustedAndPassesAsLeft) {
    // A 0-20 mA output has its converter's offset below zero here: one above
    // zero cannot be trimmed down at 0 mA (the converter's lowest code).
    struct Case {
        int output;
        std::uint8_t rangeFormat;
        double offsetMa;
    };
    // Both outputs get two formats. Format 16 is the 0-20 mA one, hence its negative offset; the
    // other three start at 4 mA, where there is room to trim an offset of 0.12 mA down.
    for (const Case c : {Case{0, 1, 0.12}, Case{1, 33, 0.12}, Case{0, 16, -0.1}, Case{1, 49, 0.12}}) {
        SCOPED_TRACE(std::to_string(c.output) + " / " + std::to_string(c.rangeFormat));
        module().SetConverterError(c.output, c.offsetMa, 0.015);
        module().SetConfig(0, static_cast<std::uint8_t>(c.output), c.rangeFormat);
        // The value is stored low byte first: 0x40 and then 0x1F make 0x1F40 = 8000. It sits at
        // addresses 64 and 65 for output 0, at 68 and 69 for output 1.
        module().SetConfig(0, static_cast<std::uint8_t>(64 + 4 * c.output), 0x40);  // power-on value 8000 µA
        module().SetConfig(0, static_cast<std::uint8_t>(65 + 4 * c.output), 0x1F);
        ModelMeter meter(module(), c.output);
        TCheckSettings settings;
        settings.Output = c.output;
        settings.PointsPercent = {0, 25, 50, 75, 100, 75, 50, 25, 0};
        int measured = 0;
        // Counts the progress reports that carry a point. The hook refers to this case's counter,
        // so it is set anew before each run.
        events.Progress = [&](const rqtasks::TRunProgress& p) { measured += p.Point != nullptr; };
        const TCommissionResult r = Run(meter, settings);
        ASSERT_TRUE(r.Complete()) << r.Error;
        EXPECT_FALSE(AllWithin(r.AsFound));
        ASSERT_TRUE(r.Adjustment.Written) << r.Adjustment.Error;
        EXPECT_TRUE(AllWithin(r.AsLeft));
        EXPECT_TRUE(r.Pass);
        // Nine points as found and nine as left. The two readings of the adjustment are not
        // reported as points, or this would be 20.
        EXPECT_EQ(measured, 18);
        // The module holds what the calibration computation gives for the
        // meter's two readings.
        const TCalibResult expected = ComputeCalibration(r.Adjustment.Reading1Ma, r.Adjustment.Reading2Ma);
        EXPECT_EQ(Block(c.output), expected.Block);
        EXPECT_EQ(r.BlockAfter.Bytes, expected.Block);
        // No LeaveMa was set, so the run ends by driving the power-on value, the 8000 µA
        // configured above.
        EXPECT_TRUE(r.LeftDriven && r.LeftAtPowerOn);
        // Taken from the output model after the adjustment: with the offset still in place the
        // current would miss 8 mA by far more than this margin.
        EXPECT_NEAR(module().OutputCurrentMa(c.output), 8.0, 0.01);
        // The value sent is the target rounded in the output's format; the
        // error is taken from the current of that value.
        for (const TCheckPoint& p : r.AsLeft) EXPECT_NEAR(p.IdealMa, p.TargetMa, 0.002);
        module().SetPage(30, {});  // the next case starts from neutral blocks
        // Both blocks are set again because SetPage replaced the whole page, the other output's
        // block included. Clearing alone is not neutral: bytes 2 to 5 of a block need these
        // values, which for output 1 are addresses 130 to 133.
        for (int o : {0, 1}) {
            module().SetConfig(30, static_cast<std::uint8_t>(128 * o + 2), 0x10);
            module().SetConfig(30, static_cast<std::uint8_t>(128 * o + 3), 0x27);
            module().SetConfig(30, static_cast<std::uint8_t>(128 * o + 4), 0x10);
            module().SetConfig(30, static_cast<std::uint8_t>(128 * o + 5), 0x27);
        }
    }
}

TEST_F(CommissioningSim, ModuleWithinToleranceIsNotWrittenTo) {
    module().SetConverterError(0, 0, 0);
    module().SetConfig(0, 0, 17);  // 4000-20000 µA
    // Copies from before the run. Whole pages are compared afterwards, so a stray write to the
    // other output's settings or block would show as well.
    const auto setup = module().Page(0), calib = module().Page(30);
    ModelMeter meter(module(), 0);
    TCheckSettings settings;
    // Commissioning is allowed here; it is the as-found result within tolerance that keeps the
    // adjustment from running.
    const TCommissionResult r = Run(meter, settings);
    EXPECT_TRUE(r.Pass) << r.Error;
    EXPECT_TRUE(AllWithin(r.AsFound));
    EXPECT_FALSE(r.Adjustment.Ran);
    EXPECT_EQ(module().Page(0), setup);
    EXPECT_EQ(module().Page(30), calib);
    EXPECT_EQ(r.BlockAfter.Bytes, r.BlockBefore.Bytes);
}

TEST_F(CommissioningSim, FailedBlockWriteLeavesTheAsFoundBlock) {
    // The new block's second byte reads back wrong; the fault is gone when
    // the as-found block is written back.
    std::atomic<int> changes{0};
    // Counts the changes the module reports: the fault comes with the first and goes with the
    // third. Address 1 of page 30 is the second byte of output 0's block. The order matters, since
    // a fault left in place would spoil the write back too.
    module().SetChangeHandler([&] {
        const int n = ++changes;
        rqsim::TFaultSettings fault;
        fault.WrongConfig = true;
        fault.WrongPage = 30;
        fault.WrongAddr = 1;
        if (n == 1) lan->sim.Faults().Set(fault);
        if (n == 3) lan->sim.Faults().Reset();
    });
    const auto before = Block(0);
    ModelMeter meter(module(), 0);
    const TCommissionResult r = Run(meter, TCheckSettings{});
    // The handler refers to the local counter, while the module lives on until the fixture is
    // destroyed, so it has to be taken off before the test returns.
    module().SetChangeHandler({});
    // A successful write back does not make the run a success: the block was computed, not
    // written, and restored, and the end is still the module's failure.
    EXPECT_EQ(r.End, TRunEnd::ModuleFailed);
    EXPECT_TRUE(r.Adjustment.Computed);
    EXPECT_FALSE(r.Adjustment.Written);
    EXPECT_TRUE(r.Adjustment.Restored);
    EXPECT_EQ(Block(0), before);
    EXPECT_EQ(r.BlockAfter.Bytes, before);
    EXPECT_FALSE(r.Pass);
    EXPECT_NE(r.Error.find("written back"), std::string::npos) << r.Error;
}

// The meter failed, not the module: the run stops and the output is driven
// to its leave value (its power-on value here), not left at the last point
// on what may be a live loop.
TEST_F(CommissioningSim, MeterFaultStopsAndLeavesTheOutputAtItsLeaveValue) {
    struct Case {
        const char* name;
        int failAt;
        TAdjustRule rule;
    };
    // The third reading falls among the as-found points. The seventh falls in the adjustment,
    // before a block is computed; the rule Always makes sure there is an adjustment to fail in,
    // whatever the points gave.
    for (const Case c : {Case{"as found", 3, TAdjustRule::Auto}, Case{"adjust", 7, TAdjustRule::Always}}) {
        SCOPED_TRACE(c.name);
        const auto calib = module().Page(30);
        ModelMeter meter(module(), 0);
        meter.FailAt = c.failAt;
        TCheckSettings settings;
        settings.Adjust = c.rule;
        const TCommissionResult r = Run(meter, settings);
        EXPECT_EQ(r.End, TRunEnd::MeterFailed);
        EXPECT_EQ(r.Error, meter.FailText);
        EXPECT_FALSE(r.Pass);
        EXPECT_TRUE(r.LeftDriven);
        EXPECT_TRUE(r.LeftAtPowerOn);
        TCheckPoint left;
        // Encodes the leave current in the run's own format, so the bytes in the module can be
        // compared exactly. The current held is that of the rounded value, hence IdealMa and not
        // LeftMa.
        ASSERT_TRUE(EncodeCurrent(r.RangeFormat, r.LeftMa, left));
        EXPECT_EQ(module().OutputValue(0), left.Value);
        ASSERT_TRUE(r.HoldingMa);
        EXPECT_EQ(*r.HoldingMa, left.IdealMa);
        EXPECT_EQ(module().Page(30), calib);
        if (c.failAt == 3) {
            // The point whose reading failed stays in the list, marked as not measured: two good
            // points and the failed one make three.
            ASSERT_EQ(r.AsFound.size(), 3u);
            EXPECT_TRUE(r.AsFound[1].Measured);
            EXPECT_FALSE(r.AsFound[2].Measured);
            EXPECT_NE(r.AsFound[2].Value, left.Value) << "the point is not where the output is left";
        } else {
            EXPECT_FALSE(r.Adjustment.Computed);
        }
    }
}

TEST_F(CommissioningSim, CancelStopsBetweenPointsAndLeavesTheOutput) {
    std::atomic<bool> cancel{false};
    events.Cancel = &cancel;
    events.Progress = [&](const rqtasks::TRunProgress& p) {
        // Index counts from 1, so the cancel comes once the second point is measured. The third is
        // not begun: two points in the list and two readings, unlike a meter fault, which leaves
        // an unmeasured point behind.
        if (p.Point && p.Index == 2) cancel = true;
    };
    ModelMeter meter(module(), 0);
    TCheckSettings settings;
    // A leave value of its own: a cancelled run still drives the output there, and LeftAtPowerOn
    // has to be false.
    settings.LeaveMa = 10.0;
    const TCommissionResult r = Run(meter, settings, false);
    EXPECT_EQ(r.End, TRunEnd::Cancelled);
    EXPECT_EQ(r.AsFound.size(), 2u);
    EXPECT_TRUE(r.LeftDriven);
    EXPECT_FALSE(r.LeftAtPowerOn);
    EXPECT_EQ(meter.reads, 2);
}

TEST_F(CommissioningSim, SettingsOutsideTheRangeDriveNothing) {
    module().SetConfig(0, 0, 1);  // 4-20 mA
    struct Case {
        const char* name;
        TCheckSettings settings;
    };
    TCheckSettings low, point, tolerance;
    // Each of the three breaks one rule and keeps the other defaults: 2 mA lies below the 4 mA
    // start of the range, 101 % lies beyond its end, and 0.001 % of the 16 mA span is 0.00016 mA.
    low.LeaveMa = 2.0;
    point.PointsPercent = {0, 101};
    tolerance.Tolerance = 0.001;  // 0.16 µA: less than the verdict's resolution
    for (const Case& c : {Case{"leave", low}, Case{"point", point}, Case{"tolerance", tolerance}}) {
        SCOPED_TRACE(c.name);
        const auto before = module().OutputValue(0);
        ModelMeter meter(module(), 0);
        const TCommissionResult r = Run(meter, c.settings);
        EXPECT_EQ(r.End, TRunEnd::Refused);
        EXPECT_FALSE(r.Error.empty());
        EXPECT_EQ(meter.reads, 0);
        // The settings are checked as a whole before anything is driven: in the list {0, 101} the
        // first point is valid, yet it is not sent either.
        EXPECT_EQ(module().OutputValue(0), before);
    }
}

}  // namespace

namespace {

// The same against the simulator's bench meter over SCPI on TCP, through the
// program's own SCPI meter.
class CommissioningScpi : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaults(&data);
        lan = std::make_unique<rqtest::LanModule>(data, 300, 1, rqsim::TMeterOptions{});
        ASSERT_TRUE(lan->open());
        std::string argument, error;
        // Searching backwards from position 0 can match at the start of the text alone, so this is
        // a prefix test; substr(6) then drops the six characters of "meter=".
        for (const std::string& endpoint : lan->sim.Endpoints())
            if (endpoint.rfind("meter=", 0) == 0) argument = endpoint.substr(6);
        ASSERT_TRUE(ParseMeterEndpoint(argument, target, error)) << argument << ": " << error;
        events.Settle = [](int) {};
    }
    TCommissionResult Run(TReferenceMeter& meter, const TCheckSettings& settings = {}) {
        return rqtasks::RunOutput(ChannelOf(data), meter, settings, true, events);
    }
    // Each call makes a new meter for the same endpoint, owned by the caller.
    std::unique_ptr<TReferenceMeter> Instrument() { return MakeReferenceMeter(target, "", {}, 1000); }

    TData data;
    std::unique_ptr<rqtest::LanModule> lan;
    TMeterEndpoint target;
    rqtasks::TRunEvents events;
};

TEST_F(CommissioningScpi, InstrumentAdjustsAndTypedReadingsGiveTheSameRecord) {
    lan->module().SetConverterError(0, -0.1, 0.015);  // a 0-20 mA output reaches 0 mA once adjusted
    const auto blank = lan->module().Page(30);
    const auto instrument = Instrument();
    const TCommissionResult read = Run(*instrument);
    ASSERT_TRUE(read.Complete()) << read.Error;
    EXPECT_FALSE(read.AsFound.back().Within);
    ASSERT_TRUE(read.Adjustment.Written);
    EXPECT_TRUE(read.Pass);
    EXPECT_EQ(read.Meter.Make, "RQ-SIM");
    EXPECT_EQ(read.Meter.Serial, "SIM00604");
    const TCalibResult expected = ComputeCalibration(read.Adjustment.Reading1Ma, read.Adjustment.Reading2Ma);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(lan->module().Config(30, static_cast<std::uint8_t>(k)), expected.Block[k]);

    // The technician types what the instrument read, on the module as it was.
    std::vector<double> readings;
    // The list has to follow the order in which a run asks: the as-found points, the two
    // adjustment readings, then the as-left points.
    for (const TCheckPoint& p : read.AsFound) readings.push_back(p.MeasuredMa);
    readings.insert(readings.end(), {read.Adjustment.Reading1Ma, read.Adjustment.Reading2Ma});
    for (const TCheckPoint& p : read.AsLeft) readings.push_back(p.MeasuredMa);
    // Puts back the block from before the first run; the converter error is still set. With the
    // adjusted block in place the second run would pass as found and ask for fewer readings.
    lan->module().SetPage(30, blank);
    std::size_t next = 0;
    // at() throws if the run asks for more readings than were recorded; the comparison of next
    // with the list's size catches a run that asks for fewer.
    TTypedMeter typed("DMM", [&](const std::string&) { return std::optional<double>(readings.at(next++)); });
    const TCommissionResult typedRun = Run(typed);
    EXPECT_EQ(next, readings.size());
    ASSERT_EQ(typedRun.AsLeft.size(), read.AsLeft.size());
    using TPoints = std::vector<TCheckPoint> TCommissionResult::*;
    // The pointer to member picks the same list from both results. The doubles typed in are the
    // very ones the instrument gave, so they are compared exactly, without a margin.
    for (const TPoints points : {&TCommissionResult::AsFound, &TCommissionResult::AsLeft})
        for (std::size_t k = 0; k < read.AsFound.size(); ++k) {
            const TCheckPoint& a = (read.*points)[k];
            const TCheckPoint& b = (typedRun.*points)[k];
            EXPECT_EQ(a.MeasuredMa, b.MeasuredMa);
            EXPECT_EQ(a.ErrorMa, b.ErrorMa);
            EXPECT_EQ(a.Within, b.Within);
            EXPECT_EQ(a.Value, b.Value);
        }
    EXPECT_EQ(typedRun.BlockAfter.Bytes, read.BlockAfter.Bytes);
    EXPECT_EQ(typedRun.Pass, read.Pass);
}

TEST_F(CommissioningScpi, EachMeterFaultStopsTheRunWithItsMessage) {
    struct Case {
        rqsim::TMeterFault fault;
        const char* says;
    };
    // The messages are in Czech: "did not answer", "overload" and "is not a number".
    for (const Case c :
         {Case{rqsim::TMeterFault::Silent, "neodpovědělo"}, Case{rqsim::TMeterFault::Overload, "přetížení"},
          Case{rqsim::TMeterFault::Garbage, "není číslo"}}) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        const auto calib = lan->module().Page(30);
        // The meter's count of readings runs on from case to case, so the fault is set relative to
        // it: at a count of 10 it is given 12, which lets two points through and fails the third.
        lan->sim.Meter()->SetFaults({c.fault, lan->sim.Meter()->Readings() + 2});
        const auto instrument = Instrument();
        const TCommissionResult r = Run(*instrument);
        // Cleared before the checks, so that the next case starts with a meter that answers.
        lan->sim.Meter()->SetFaults({});
        EXPECT_EQ(r.End, TRunEnd::MeterFailed);
        // The message has to name the endpoint as well as the fault, so that the user can tell
        // which instrument failed.
        EXPECT_NE(r.Error.find(instrument->Endpoint()), std::string::npos) << r.Error;
        EXPECT_NE(r.Error.find(c.says), std::string::npos) << r.Error;
        ASSERT_EQ(r.AsFound.size(), 3u);
        EXPECT_TRUE(r.AsFound[1].Measured);
        EXPECT_FALSE(r.AsFound[2].Measured);
        EXPECT_TRUE(r.LeftDriven) << "the module still answers: the output goes to its leave value";
        EXPECT_EQ(lan->module().Page(30), calib);
        TCheckPoint left;
        ASSERT_TRUE(EncodeCurrent(r.RangeFormat, r.LeftMa, left));
        EXPECT_EQ(lan->module().OutputValue(0), left.Value);
    }
}

}  // namespace
