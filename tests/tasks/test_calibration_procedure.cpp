// The two-point calibration procedure through the LAN driver to the
// simulated module: the codes driven before each reading, the block the
// readings give, and the write back of the as-found block when the new
// block cannot be written (the simulator's memory is the truth).
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "CalibrationProcedure.h"
#include "SimFixture.h"

namespace {

using namespace rqtasks;

class CalibrationProcedureSim : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaults(&data);
        lan = std::make_unique<rqtest::LanModule>(data, 300);
        ASSERT_TRUE(lan->open());
    }
    rqsim::TModule& module() { return lan->module(); }
    std::array<std::uint8_t, 8> Block(int output) {
        std::array<std::uint8_t, 8> block{};
        for (int k = 0; k < 8; ++k) block[k] = module().Config(30, static_cast<std::uint8_t>(128 * output + k));
        return block;
    }
    // The meter reads the simulated output, and notes the code it was driven with.
    TCalibHooks Hooks(int output) {
        TCalibHooks hooks;
        hooks.Read = [this, output](int, std::uint16_t, double& ma) {
            codesRead.push_back(module().OutputCode(output));
            ma = module().OutputCurrentMa(output);
            return true;
        };
        return hooks;
    }
    TCalibOutcome Run(int output, const TCalibHooks& hooks) {
        return RunCalibration(ChannelOf(data), static_cast<std::uint8_t>(output), hooks);
    }

    TData data;
    std::unique_ptr<rqtest::LanModule> lan;
    std::vector<std::uint16_t> codesRead;
};

TEST_F(CalibrationProcedureSim, ReadsAtBothCodesAndWritesTheBlockTheReadingsGive) {
    for (int output : {0, 1}) {
        SCOPED_TRACE(output);
        codesRead.clear();
        module().SetConverterError(output, -0.1, 0.015);
        const auto other = Block(1 - output);
        TCalibHooks hooks = Hooks(output);
        hooks.DriveOffsetAfter = true;
        const TCalibOutcome o = Run(output, hooks);
        ASSERT_EQ(o.End, TCalibEnd::Written) << o.WriteError;
        EXPECT_EQ(o.Code, 0);
        EXPECT_EQ(codesRead, (std::vector<std::uint16_t>{DefaultCalibCode1, DefaultCalibCode2}));
        const TCalibResult expected = ComputeCalibration(o.Reading1Ma, o.Reading2Ma);
        EXPECT_EQ(o.Constants.Block, expected.Block);
        EXPECT_EQ(Block(output), expected.Block);
        EXPECT_EQ(o.After.Bytes, expected.Block);
        EXPECT_EQ(Block(1 - output), other);
        EXPECT_NE(o.Before.Bytes, o.After.Bytes);
        // left at the offset code, as the calibration dialog leaves it
        EXPECT_EQ(module().OutputCode(output), expected.DriveCode);
    }
}

// A reading that gives no block, a reading not given, a cancel: nothing is
// written.
TEST_F(CalibrationProcedureSim, NoBlockWithoutTwoGoodReadings) {
    const struct {
        const char* name;
        double reading2;  // < 0: none given
        bool cancel;
        TCalibEnd end;
    } cases[] = {
        {"second below the first", 0.5, false, TCalibEnd::Refused},
        {"no second reading", -1, false, TCalibEnd::ReadingFailed},
        {"cancelled", 15, true, TCalibEnd::Cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = module().Page(30);
        std::atomic<bool> cancel{c.cancel};
        TCalibHooks hooks;
        hooks.Cancel = &cancel;
        hooks.Read = [&](int index, std::uint16_t, double& ma) {
            ma = index == 0 ? 1.3 : c.reading2;
            return ma >= 0;
        };
        const TCalibOutcome o = Run(0, hooks);
        EXPECT_EQ(o.End, c.end);
        EXPECT_FALSE(o.Ok());
        EXPECT_EQ(module().Page(30), page);
        EXPECT_EQ(o.After.Bytes, o.Before.Bytes);
    }
}

// The new block's second byte reads back wrong: the write fails after its
// first byte. With the fault gone for the write back, the as-found block is
// in the module again, verified; with the fault staying, the write back
// fails too and says so.
TEST_F(CalibrationProcedureSim, FailedBlockWriteWritesTheAsFoundBlockBack) {
    for (const bool faultStays : {false, true}) {
        SCOPED_TRACE(faultStays ? "fault stays" : "fault gone");
        module().SetConverterError(0, -0.1, 0.015);
        const auto before = Block(0);
        std::atomic<int> changes{0};
        module().SetChangeHandler([&] {
            const int n = ++changes;
            rqsim::TFaultSettings fault;
            fault.WrongConfig = true;
            fault.WrongPage = 30;
            fault.WrongAddr = 1;
            if (n == 1) lan->sim.Faults().Set(fault);
            if (n == 3 && !faultStays) lan->sim.Faults().Reset();
        });
        const TCalibOutcome o = Run(0, Hooks(0));
        module().SetChangeHandler({});
        lan->sim.Faults().Reset();
        EXPECT_EQ(o.End, faultStays ? TCalibEnd::NotRestored : TCalibEnd::Restored);
        EXPECT_EQ(o.BytesWritten, 1);
        EXPECT_NE(o.WriteCode, 0);
        EXPECT_EQ(o.RestoreCode != 0, faultStays);
        EXPECT_NE(o.Constants.Block, before);
        EXPECT_EQ(o.Before.Bytes, before);
        EXPECT_EQ(Block(0), before) << "the new block's bytes are undone";
        EXPECT_EQ(o.After.Known, !faultStays);
        EXPECT_EQ(o.ModuleUsable(), !faultStays);
        const std::string text = BlockWriteFailureText(o);
        EXPECT_NE(text.find(faultStays ? "failed too" : "written back and verified"), std::string::npos) << text;
    }
}

}  // namespace
