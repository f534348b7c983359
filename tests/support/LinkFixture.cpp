/*
 * Gives the link tests a known start and lets them read back what the driver libraries were asked.
 * Set-up releases the library before it clears the shared host record and points the link at the
 * "full" folder. Open then binds from that folder, and the library's calls land in the record that
 * Calls filters by entry name and that Words and Args unpack.
 */
#include "LinkFixture.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <cstring>
#include <random>

std::filesystem::path DriverDir(const std::string& variant) {
    return std::filesystem::path(LINK_TESTDRV_DIR) / variant;
}

std::filesystem::path DriverPath(const std::string& variant, std::uint8_t type) {
    return DriverDir(variant) / DriverFileName(type);
}

bool IsLoaded(const std::filesystem::path& path) {
#ifdef _WIN32
    return ::GetModuleHandleW(path.c_str()) != nullptr;
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    // A successful RTLD_NOLOAD look still adds a reference; kept, it would hold the library in
    // memory after the link let go of it.
    dlclose(handle);
    return true;
#endif
}

bool AnyLoaded(const std::string& variant) {
    for (std::uint8_t type = 0; type <= DriverLastType; ++type)
        if (IsLoaded(DriverPath(variant, type))) return true;
    return false;
}

TWordBuf SentinelBuf() {
    TWordBuf buf;
    // Word 3 becomes 0xA5000003: each word differs, so a shifted copy shows as well as an
    // overwritten word.
    for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = 0xA5000000u + static_cast<std::uint32_t>(i);
    return buf;
}

void LinkTest::SetUp() {
    LinkReleaseLibrary();
    std::memset(&Host(), 0, sizeof(Host()));
    Host().InitHandle = 4321;
    Host().ErrorNamesLibrary = 1;
    SetDriverDirectory(DriverDir("full"));
}

void LinkTest::TearDown() { LinkReleaseLibrary(); }

std::int32_t LinkTest::Open(std::uint8_t type) {
    std::int32_t handle = 0;
    TDriverConfig config{};
    EXPECT_EQ(LinkOpen(type, handle, config), 0);
    EXPECT_EQ(handle, 4321);
    return handle;
}

std::vector<TestDrvCall> LinkTest::Calls(const std::string& entry) const {
    std::vector<TestDrvCall> calls;
    for (std::uint32_t i = 0; i < Host().CallCount; ++i)
        if (entry == Host().Calls[i].Entry) calls.push_back(Host().Calls[i]);
    return calls;
}

std::vector<std::uint64_t> LinkTest::Words(const TestDrvCall& call) {
    return std::vector<std::uint64_t>(call.Words, call.Words + call.WordCount);
}

std::vector<std::int64_t> LinkTest::Args(const TestDrvCall& call) {
    return std::vector<std::int64_t>(call.Args, call.Args + call.ArgCount);
}
