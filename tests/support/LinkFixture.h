// Fixture of the module link tests: the test drivers' host record, their
// folders, and a few small helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Dxxx380.h"
#include "TempDir.h"
#include "TestDriverHost.h"

// Folder of one test driver variant ("full", "noGetConfig", ...).
std::filesystem::path DriverDir(const std::string& variant);
std::filesystem::path DriverPath(const std::string& variant, std::uint8_t type);

// True when the library at this path is loaded in the process (a look that
// does not load it and leaves no reference behind).
bool IsLoaded(const std::filesystem::path& path);
// True when any of the seven libraries of this variant is loaded.
bool AnyLoaded(const std::string& variant);

using rqtest::TempDir;

// A word buffer with a recognisable content, to see what a call left alone.
TWordBuf SentinelBuf();

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Binds the "full" library of the type and opens a channel; the handle is 4321.
    std::int32_t Open(std::uint8_t type);
    // The recorded calls of one entry, in call order.
    std::vector<TestDrvCall> Calls(const std::string& entry) const;
    // The words recorded for one call, as a vector.
    static std::vector<std::uint64_t> Words(const TestDrvCall& call);
    static std::vector<std::int64_t> Args(const TestDrvCall& call);
};
