// Binding of the driver libraries, opening, configuring and closing a
// channel, and the texts of result codes.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "CodePage.h"
#include "DriverCodes.h"
#include "LinkFixture.h"

namespace {

using Binding = LinkTest;

// Each type gets Init in its own variant: one parameter (word 0) for 0, 1, 5;
// nothing for 2, 3; the sixteen words for 4 and 6, valid during the call.
TEST_F(Binding, OpenCallsInitVariantOfEachTypeAndCloseReleases) {
    const std::string ip = "127.0.0.1";
    for (std::uint8_t type = 0; type <= 6; ++type) {
        SCOPED_TRACE(int(type));
        SetUp();
        TDriverConfig config{};
        config[0] = type == 4 ? reinterpret_cast<std::uintptr_t>(ip.c_str()) : 0x1234 + type;
        for (std::size_t i = 1; i < config.size(); ++i) config[i] = 100 + i;
        std::int32_t handle = 0;
        ASSERT_EQ(LinkOpen(type, handle, config), 0);
        EXPECT_EQ(handle, 4321);
        EXPECT_TRUE(IsLoaded(DriverPath("full", type)));

        const auto init = Calls("Init");
        ASSERT_EQ(init.size(), 1u);
        EXPECT_STREQ(init[0].Library, InterfaceTypes[type].Driver);
        switch (type) {
            case 0:
            case 1:
            case 5:
                EXPECT_EQ(Args(init[0]), std::vector<std::int64_t>{0x1234 + type});
                EXPECT_EQ(init[0].WordCount, 0u);
                break;
            case 2:
            case 3:
                EXPECT_EQ(init[0].ArgCount, 0u);
                EXPECT_EQ(init[0].WordCount, 0u);
                break;
            default:
                ASSERT_EQ(init[0].WordCount, 16u);
                for (std::size_t i = 1; i < 16; ++i) EXPECT_EQ(init[0].Words[i], 100 + i);
                if (type == 4) {
                    EXPECT_STREQ(init[0].Text, "127.0.0.1");
                } else
                    EXPECT_EQ(init[0].Words[0], 0x1234u + type);
        }
        EXPECT_TRUE(Calls("GetConfig").empty());

        Host().DoneHandle = 0;
        EXPECT_EQ(LinkClose(type, handle), 0);
        EXPECT_EQ(handle, 0);
        ASSERT_EQ(Calls("Done").size(), 1u);
        EXPECT_EQ(Args(Calls("Done")[0]), std::vector<std::int64_t>{4321});
        EXPECT_FALSE(IsLoaded(DriverPath("full", type)));
        // Everything is unbound after closing.
        EXPECT_EQ(LinkClose(type, handle), errNoEntry);
        EXPECT_EQ(LinkSetConfig(type, 4321, 9600, 1000, 2, 0), errNoEntry);
    }
}

TEST_F(Binding, ParityReachesSetConfigOnlyForModbus) {
    for (std::uint8_t type = 0; type <= 6; ++type) {
        SCOPED_TRACE(int(type));
        SetUp();
        const std::int32_t handle = Open(type);
        Host().SetConfigResult = type == 3 ? 7 : 0;
        EXPECT_EQ(LinkSetConfig(type, handle, 19200, 1500, 2, 1), type == 3 ? 7 : 0);
        const auto calls = Calls("SetConfig");
        ASSERT_EQ(calls.size(), 1u);
        if (type == itComModbus)
            EXPECT_EQ(Args(calls[0]), (std::vector<std::int64_t>{4321, 19200, 1500, 2, 1}));
        else
            EXPECT_EQ(Args(calls[0]), (std::vector<std::int64_t>{4321, 19200, 1500, 2}));
    }
}

// The variant pointers keep a call from reaching an entry of the other signature.
TEST_F(Binding, OperationOfOtherProtocolThanBoundIsNotBound) {
    std::int32_t handle = Open(itComTarnet);
    EXPECT_EQ(LinkSetConfig(itComModbus, handle, 9600, 1000, 2, 0), errNoEntry);
    EXPECT_EQ(LinkSetConfig(7, handle, 9600, 1000, 2, 0), errNoEntry);
    EXPECT_TRUE(Calls("SetConfig").empty());
    // A type outside 0..6 neither closes nor releases.
    EXPECT_EQ(LinkClose(7, handle), errNoEntry);
    EXPECT_TRUE(Calls("Done").empty());
    EXPECT_TRUE(IsLoaded(DriverPath("full", itComTarnet)));
}

TEST_F(Binding, NothingBoundGivesNoEntryWithoutCalls) {
    std::int32_t handle = 55;
    for (std::uint8_t type : {0, 5, 6}) {
        EXPECT_EQ(LinkSetConfig(type, handle, 9600, 1000, 2, 0), errNoEntry);
        EXPECT_EQ(LinkClose(type, handle), errNoEntry);
    }
    EXPECT_EQ(handle, 55);
    EXPECT_EQ(Host().CallCount, 0u);
}

// Type 7 loads nothing and unbinds whatever was bound, so that even the text
// of its code 10 cannot be asked from a library.
TEST_F(Binding, TypeSevenLoadsNothingAndUnbinds) {
    Open(itComTarnet);
    std::int32_t handle = 0;
    TDriverConfig config{};
    EXPECT_EQ(LinkOpen(7, handle, config), errNoEntry);
    EXPECT_EQ(handle, 0);
    EXPECT_FALSE(AnyLoaded("full"));
    TWordBuf buf = SentinelBuf();
    EXPECT_EQ(LinkErrorText(itComTarnet, errNoEntry, buf), errNoEntry);
    EXPECT_EQ(buf, SentinelBuf());
    EXPECT_TRUE(Calls("Error").empty());
}

// Every missing entry point, GetConfig and Version included, refuses the
// library with 110 + type and releases it.
TEST_F(Binding, LibraryLackingAnEntryIsRefusedAndReleased) {
    const struct {
        const char* variant;
        std::uint8_t type;
    } cases[] = {{"noVersion", 6},   {"noInit", 3}, {"noSetConfig", 4}, {"noGetConfig", 0},
                 {"noGetConfig", 5}, {"noSend", 1}, {"noDone", 2},      {"noError", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " " + DriverFileName(c.type));
        SetUp();
        SetDriverDirectory(DriverDir(c.variant));
        std::int32_t handle = 0;
        TDriverConfig config{};
        EXPECT_EQ(LinkOpen(c.type, handle, config), errLibraryEntry + c.type);
        EXPECT_EQ(handle, 0);
        EXPECT_EQ(Host().CallCount, 0u);
        EXPECT_FALSE(IsLoaded(DriverPath(c.variant, c.type)));
        EXPECT_EQ(LinkText(c.type, errLibraryEntry + c.type), std::string("chybná knihovna ") + DriverFileName(c.type));
        // Nothing stays bound: the library's own codes have no text now.
        TWordBuf buf = SentinelBuf();
        EXPECT_EQ(LinkErrorText(c.type, 5, buf), errNoEntry);
    }
}

TEST_F(Binding, MissingOrBrokenLibraryGivesLoadError) {
    TempDir dir;
    SetDriverDirectory(dir.path());
    // A file that is no library at all.
    std::ofstream(dir.path() / "DKX380.DLL") << "not a library";
    for (std::uint8_t type = 0; type <= 6; ++type) {
        SCOPED_TRACE(int(type));
        std::int32_t handle = 0;
        TDriverConfig config{};
        EXPECT_EQ(LinkOpen(type, handle, config), errLibraryLoad + type);
        EXPECT_EQ(LinkText(type, errLibraryLoad + type),
                  std::string("chyba inicializace knihovny ") + DriverFileName(type));
    }
    EXPECT_EQ(Host().CallCount, 0u);
}

// A library in the current working directory is never loaded: only the
// driver folder and the system's library search count.
TEST_F(Binding, CurrentDirectoryIsNotSearched) {
    TempDir cwd, empty;
    std::filesystem::copy_file(DriverPath("full", itComTarnet), cwd.path() / DriverFileName(itComTarnet));
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    SetDriverDirectory(empty.path());
    std::int32_t handle = 0;
    TDriverConfig config{};
    const int result = LinkOpen(itComTarnet, handle, config);
    const bool loaded = IsLoaded(cwd.path() / DriverFileName(itComTarnet));
    std::filesystem::current_path(previous);
    EXPECT_EQ(result, errLibraryLoad + itComTarnet);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(Host().CallCount, 0u);
}

// A relative driver folder is taken from the current directory at the time
// of the opening, and loaded by its absolute path.
TEST_F(Binding, RelativeDriverFolderIsLoadedByAbsolutePath) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(DriverDir("full").parent_path());
    SetDriverDirectory("full");
    std::int32_t handle = 0;
    TDriverConfig config{};
    const int result = LinkOpen(itUsbVx3380, handle, config);
    std::filesystem::current_path(previous);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(IsLoaded(DriverPath("full", itUsbVx3380)));
}

// A failed Init leaves the library bound for its Error; the next opening
// releases it first, so that repeated failures leave no library loaded.
TEST_F(Binding, FailedInitStaysBoundUntilNextOpening) {
    Host().InitResult = 5;
    std::int32_t handle = 0;
    TDriverConfig config{};
    ASSERT_EQ(LinkOpen(itLanRq3380, handle, config), 5);
    EXPECT_TRUE(IsLoaded(DriverPath("full", itLanRq3380)));
    EXPECT_EQ(LinkText(itLanRq3380, 5), "DRQ3380 chyba 5");

    for (int i = 0; i < 20; ++i) {
        const std::uint8_t type = static_cast<std::uint8_t>(i % 7);
        EXPECT_EQ(LinkOpen(type, handle, config), 5);
        for (std::uint8_t other = 0; other <= 6; ++other)
            EXPECT_EQ(IsLoaded(DriverPath("full", other)), other == type) << i << " " << int(other);
    }
    // A failed opening of another kind releases the library of the previous one too.
    SetDriverDirectory(DriverDir("noGetConfig"));
    EXPECT_EQ(LinkOpen(itComTarnet, handle, config), errLibraryEntry);
    EXPECT_FALSE(AnyLoaded("full"));
    EXPECT_FALSE(AnyLoaded("noGetConfig"));

    SetDriverDirectory(DriverDir("full"));
    ASSERT_EQ(LinkOpen(itComTarnet, handle, config), 5);
    LinkReleaseLibrary();
    EXPECT_FALSE(AnyLoaded("full"));
    TWordBuf buf = SentinelBuf();
    EXPECT_EQ(LinkErrorText(itComTarnet, 5, buf), errNoEntry);
}

TEST_F(Binding, CloseReleasesEvenWhenDoneFails) {
    std::int32_t handle = Open(itUsbVx3380);
    Host().DoneResult = 6;
    Host().DoneHandle = 99;
    EXPECT_EQ(LinkClose(itUsbVx3380, handle), 6);
    EXPECT_EQ(handle, 99);
    EXPECT_FALSE(IsLoaded(DriverPath("full", itUsbVx3380)));
    EXPECT_EQ(LinkClose(itUsbVx3380, handle), errNoEntry);
    EXPECT_EQ(Calls("Done").size(), 1u);
}

// A command line that runs in English takes each code's text from the same
// tables: every code with a text of its own has an English one, in the same
// place, without a Czech letter; the codes without one stay unknown.
TEST(LinkTextEnglish, EachCodeWithATextHasItsEnglishOne) {
    const auto czechLetters = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    };
    for (int code = 0; code < 100; ++code) {
        SCOPED_TRACE(code);
        const std::string english = LinkTextEnglish(code);
        EXPECT_EQ(rqdrv::ErrorText(code) == "neznámý chybový kód", english == "unknown result code");
        EXPECT_FALSE(czechLetters(english)) << english;
    }
    EXPECT_EQ(LinkTextEnglish(errTimeout), "The module did not answer (time-out)");
    EXPECT_EQ(LinkTextEnglish(errModbusBase + 2), "Modbus: illegal data address");
    for (int code = 100; code <= 120; ++code) {
        SCOPED_TRACE(code);
        const std::string english = LinkTextEnglish(code), czech = LinkText(9, code);
        EXPECT_EQ(czech == "neznámý chybový kód", english == "unknown result code " + std::to_string(code));
        EXPECT_FALSE(czechLetters(english)) << english;
        if (czech.find(".DLL") != std::string::npos) {
            EXPECT_EQ(english.substr(english.rfind(' ') + 1), czech.substr(czech.rfind(' ') + 1));
        }
    }
}

// The fourteen texts of the link's own codes, and every other code from 100 on.
TEST_F(Binding, TextsOfLinkCodes) {
    const std::vector<std::pair<int, std::string>> cases = {{100, "chyba inicializace knihovny DSER380.DLL"},
                                                            {101, "chyba inicializace knihovny DKX380.DLL"},
                                                            {102, "chyba inicializace knihovny DKX3380.DLL"},
                                                            {103, "chyba inicializace knihovny DVX3380.DLL"},
                                                            {104, "chyba inicializace knihovny DRQ3380.DLL"},
                                                            {105, "chyba inicializace knihovny DMSER380.DLL"},
                                                            {106, "chyba inicializace knihovny DKX3384E.DLL"},
                                                            {110, "chybná knihovna DSER380.DLL"},
                                                            {111, "chybná knihovna DKX380.DLL"},
                                                            {112, "chybná knihovna DKX3380.DLL"},
                                                            {113, "chybná knihovna DVX3380.DLL"},
                                                            {114, "chybná knihovna DRQ3380.DLL"},
                                                            {115, "chybná knihovna DMSER380.DLL"},
                                                            {116, "chybná knihovna DKX3384E.DLL"},
                                                            {107, "neznámý chybový kód"},
                                                            {108, "neznámý chybový kód"},
                                                            {109, "neznámý chybový kód"},
                                                            {117, "neznámý chybový kód"},
                                                            {120, "neznámý chybový kód"},
                                                            {255, "neznámý chybový kód"},
                                                            {100000, "neznámý chybový kód"}};
    // The same with no library bound, with one bound and for a type outside 0..6.
    for (int round = 0; round < 3; ++round) {
        if (round == 1) Open(itComModbus);
        const std::uint8_t type = round == 2 ? 9 : 0;
        for (const auto& [code, text] : cases) {
            SCOPED_TRACE(code);
            TWordBuf buf = SentinelBuf();
            EXPECT_EQ(LinkErrorText(type, code, buf), 0);
            std::string got;
            WordBufToStr(buf, got);
            EXPECT_EQ(got, text);
            EXPECT_EQ(LinkText(type, code), text);
        }
    }
    EXPECT_TRUE(Calls("Error").empty());

    // In the buffer the text is in code page 1250 from word 1 on: "chybná" has á = 0xE1.
    TWordBuf buf = SentinelBuf();
    ASSERT_EQ(LinkErrorText(0, 110, buf), 0);
    EXPECT_EQ(buf[0], 0u);
    EXPECT_EQ(buf[1], std::uint32_t('c'));
    EXPECT_EQ(buf[6], 0xE1u);
    EXPECT_EQ(buf[28], 0u);
}

// Codes below 100 (0 and negative ones included) go to the bound library's Error.
TEST_F(Binding, LibraryCodesAreDescribedByLibrary) {
    TWordBuf buf = SentinelBuf();
    EXPECT_EQ(LinkErrorText(itComTarnet, 5, buf), errNoEntry);
    EXPECT_EQ(buf, SentinelBuf());
    EXPECT_EQ(LinkText(itComTarnet, 5), "neznámý chybový kód 5");

    Open(itComModbus);
    EXPECT_EQ(LinkText(itComModbus, 0), "DMSER380 chyba 0");
    EXPECT_EQ(LinkText(itComModbus, 99), "DMSER380 chyba 99");
    EXPECT_EQ(LinkText(itComModbus, -3), "DMSER380 chyba -3");
    EXPECT_EQ(LinkText(itComModbus, errNoEntry), "DMSER380 chyba 10");
    buf = SentinelBuf();
    EXPECT_EQ(LinkErrorText(7, 5, buf), errNoEntry);
    EXPECT_EQ(buf, SentinelBuf());
    // An Error that fails: its code comes back, and the text names the code.
    Host().ErrorResult = 3;
    buf = SentinelBuf();
    EXPECT_EQ(LinkErrorText(itComModbus, 42, buf), 3);
    EXPECT_EQ(LinkText(itComModbus, 42), "neznámý chybový kód 42");
}

// The binder looks the seven names up in one order, every time all seven,
// and binds each to the variant of the type; a missing one binds nothing.
TEST(BindDriverEntries, LooksUpAllSevenInOrderAndBindsAllOrNothing) {
    // Distinct addresses that stand for the symbols, by entry name.
    static char symbols[7];
    const char* const entries[7] = {"Version", "Init", "SetConfig", "GetConfig", "Send", "Done", "Error"};
    for (std::uint8_t type = 0; type <= 7; ++type) {
        for (int missing = -1; missing < 7; ++missing) {
            SCOPED_TRACE(std::to_string(type) + ", missing " + std::to_string(missing));
            std::vector<std::string> asked;
            const auto lookup = [&](const std::string& name) -> void* {
                asked.push_back(name);
                for (int i = 0; i < 7; ++i)
                    if (name == std::string("PFX_") + entries[i]) return i == missing ? nullptr : &symbols[i];
                return nullptr;
            };
            TDriverEntries bound;
            bound.Done = reinterpret_cast<TDrvDone>(&symbols[5]);  // overwritten either way
            const bool ok = BindDriverEntries("PFX", type, lookup, bound);
            if (type > 6) {
                EXPECT_FALSE(ok);
                EXPECT_TRUE(asked.empty());
                EXPECT_EQ(bound.Done, nullptr);
                continue;
            }
            std::vector<std::string> order;
            for (const char* e : entries) order.push_back(std::string("PFX_") + e);
            EXPECT_EQ(asked, order);
            EXPECT_EQ(ok, missing < 0);

            const auto is = [&](auto pointer, int entry) {
                return reinterpret_cast<const void*>(pointer) == (ok ? &symbols[entry] : nullptr);
            };
            const bool param = type == 0 || type == 1 || type == 5, plain = type == 2 || type == 3;
            const bool modbus = type == itComModbus;
            EXPECT_TRUE(is(bound.Version, 0));
            EXPECT_TRUE(param ? is(bound.InitParam, 1) : bound.InitParam == nullptr);
            EXPECT_TRUE(plain ? is(bound.InitPlain, 1) : bound.InitPlain == nullptr);
            EXPECT_TRUE(!param && !plain ? is(bound.InitConfig, 1) : bound.InitConfig == nullptr);
            EXPECT_TRUE(modbus ? is(bound.SetConfigMb, 2) : is(bound.SetConfigT2, 2));
            EXPECT_TRUE(modbus ? is(bound.GetConfigMb, 3) : is(bound.GetConfigT2, 3));
            EXPECT_TRUE(modbus ? is(bound.SendMb, 4) : is(bound.SendT2, 4));
            EXPECT_TRUE(modbus
                            ? bound.SetConfigT2 == nullptr && bound.GetConfigT2 == nullptr && bound.SendT2 == nullptr
                            : bound.SetConfigMb == nullptr && bound.GetConfigMb == nullptr && bound.SendMb == nullptr);
            EXPECT_TRUE(is(bound.Done, 5));
            EXPECT_TRUE(is(bound.Error, 6));
        }
    }
}

}  // namespace

// Found only through LD_LIBRARY_PATH, never from the driver folder, which is
// empty here; skipped when the test runs without that path.
TEST(BareNameSearch, LibraryOutsideDriverFolderIsFoundBySystemSearch) {
    const char* path = std::getenv("LD_LIBRARY_PATH");
    if (!path || std::string(path).find(DriverDir("searchpath").string()) == std::string::npos)
        GTEST_SKIP() << "LD_LIBRARY_PATH does not hold the searchpath folder";
    std::memset(&Host(), 0, sizeof(Host()));
    Host().InitHandle = 8;
    TempDir empty;
    SetDriverDirectory(empty.path());
    std::int32_t handle = 0;
    TDriverConfig config{};
    ASSERT_EQ(LinkOpen(itUsbVx3380, handle, config), 0);
    EXPECT_STREQ(Host().Calls[0].Variant, "searchpath");
    // The driver folder comes first when it holds the file.
    SetDriverDirectory(DriverDir("full"));
    ASSERT_EQ(LinkOpen(itUsbVx3380, handle, config), 0);
    EXPECT_STREQ(Host().Calls[1].Variant, "full");
    EXPECT_FALSE(IsLoaded(DriverPath("searchpath", itUsbVx3380)));
    LinkReleaseLibrary();
}
