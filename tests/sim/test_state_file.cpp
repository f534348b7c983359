// The state file as tests and rq604-sim --state read it: its exact lines,
// and what a reader takes from a file written by hand or damaged.
#include <gtest/gtest.h>

#include <string>

#include "Bus.h"
#include "StateFile.h"

namespace {

std::string Zeros(std::size_t bytes) { return std::string(2 * bytes, '0'); }

// Page 30 of a new module: both calibration blocks neutral (offset 0, gain
// and factor 10000 = 0x2710, low byte first).
std::string NeutralCalibration() {
    const std::string block = "000010271027" + Zeros(128 - 6);
    return block + block;
}

TEST(SimStateFile, OneLinePerModuleAndPageInLowerCase) {
    rqsim::TBus bus;
    bus.Add(5, 4);
    bus.Add(0xAB, 8).SetConfig(30, 0xFF, 0xCD);
    const std::string expected = "module 0 page 0 " + Zeros(62) + "0405" + Zeros(192) + "\n" +  //
                                 "module 0 page 30 " + NeutralCalibration() + "\n" +            //
                                 "module 1 page 0 " + Zeros(62) + "08ab" + Zeros(192) + "\n" +  //
                                 "module 1 page 30 " + NeutralCalibration().substr(0, 510) + "cd\n";
    EXPECT_EQ(rqsim::StateFileText(bus), expected);
}

TEST(SimStateFile, ReaderTakesWholePagesOfKnownModulesOnly) {
    struct Case {
        const char* what;
        std::string line;
        std::uint8_t byte63;  // page 0, byte 63 of module 0 afterwards
    };
    const std::string page0 = Zeros(63) + "2A" + Zeros(192);
    const Case cases[] = {
        {"upper-case hexadecimal", "module 0 page 0 " + page0, 0x2A},
        {"a CR LF line end", "module 0 page 0 " + page0 + "\r", 0x2A},
        {"a page cut short", "module 0 page 0 " + page0.substr(0, 510), 1},
        {"a module the bus does not have", "module 1 page 0 " + page0, 1},
        {"a page the module does not have", "module 0 page 1 " + page0, 1},
        {"another first word", "modul 0 page 0 " + page0, 1},
        {"no hexadecimal digits", "module 0 page 0 " + std::string(512, 'x'), 1},
    };
    for (const auto& c : cases) {
        rqsim::TBus bus;
        bus.Add(1);
        rqsim::ReadStateFileText("rubbish\n" + c.line + "\n", bus);
        EXPECT_EQ(bus.At(0).Config(0, 63), c.byte63) << c.what;
    }
}

TEST(SimStateFile, WhatIsWrittenReadsBack) {
    rqsim::TBus written;
    written.Add(7).SetConfig(0, 0, 0x31);
    written.At(0).SetConfig(30, 0x85, 0x99);
    rqsim::TBus read;
    read.Add(1);
    rqsim::ReadStateFileText(rqsim::StateFileText(written), read);
    EXPECT_EQ(read.At(0).Page(0), written.At(0).Page(0));
    EXPECT_EQ(read.At(0).Page(30), written.At(0).Page(30));
}

}  // namespace
