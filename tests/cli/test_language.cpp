// A run of rq604ctl speaks one language: English with LANGUAGE=en, Czech with
// LANGUAGE=cs (under the C.UTF-8 locale, without the system's Czech locale),
// for its help, a success, a write, a refused value, a missing and an
// unwritable file, a link failure and a time-out on a serial line and on the
// LAN, a line's diagnosis, a diagnosis refused on the LAN and a plant's check. COM port 290 (of the simulator; rq604ctl
// reaches it with
// --port).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "CliFixture.h"
#include "FakeSerial.h"

using namespace clitest;

namespace {

// Czech letters with diacritics (UTF-8) and Czech words of the program's
// texts that carry none.
bool IsCzechLine(const std::string& line) {
    static const char* const letters[] = {"á", "č", "ď", "é", "ě", "í", "ň", "ó", "ř", "š", "ť", "ú", "ů", "ý", "ž",
                                          "Á", "Č", "Ď", "É", "Ě", "Í", "Ň", "Ó", "Ř", "Š", "Ť", "Ú", "Ů", "Ý", "Ž"};
    for (const char* letter : letters)
        if (Has(line, letter)) return true;
    return false;
}

// The line's words: option names, paths and KEY=VALUE left out.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string token; in >> token;) {
        if (token[0] == '-' || token.find_first_of("/=|.<>$") != std::string::npos) continue;
        std::string word;
        for (char c : token + " ") {
            if (std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            } else if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        }
    }
    return words;
}

bool IsEnglishLine(const std::string& line) {
    static const std::vector<std::string> english = {"the",     "not",      "was",        "is",      "are",   "with",
                                                     "answer",  "module",   "file",       "nothing", "of",    "and",
                                                     "or",      "expected", "cannot",     "run",     "print", "usage",
                                                     "options", "refused",  "connection", "time",    "such",  "no"};
    for (const std::string& word : Words(line))
        if (std::find(english.begin(), english.end(), word) != english.end()) return true;
    return false;
}

bool IsCzechWordLine(const std::string& line) {
    static const std::vector<std::string> czech = {"modul", "nebo", "kde", "nic", "kanál", "soubor", "volby", "na"};
    for (const std::string& word : Words(line))
        if (std::find(czech.begin(), czech.end(), word) != czech.end()) return true;
    return false;
}

// A TCP socket of the loopback that takes connections (the kernel's
// backlog) and never answers: a meter that is silent. Closed by the
// destructor.
class SilentTcp {
public:
    SilentTcp() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~SilentTcp() { ::close(fd_); }
    SilentTcp(const SilentTcp&) = delete;
    SilentTcp& operator=(const SilentTcp&) = delete;
    std::string endpoint() const { return "scpi-tcp:127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int port_ = 0;
};

// A UDP port of the loopback at which nothing listens now.
int QuietUdpPort() {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// The C.UTF-8 locale while it lives (LANG; LC_ALL and LC_MESSAGES unset), so
// that LANGUAGE alone chooses the language, as on a system without the Czech
// locale. The destructor puts the variables back.
class Utf8LocaleScope {
public:
    Utf8LocaleScope() {
        for (const char* name : Names)
            if (const char* value = std::getenv(name)) old_.emplace_back(name, value);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", "C.UTF-8", 1);
    }
    ~Utf8LocaleScope() {
        for (const char* name : Names) ::unsetenv(name);
        for (const auto& [name, value] : old_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

private:
    static constexpr const char* Names[] = {"LANG", "LC_ALL", "LC_MESSAGES"};
    std::vector<std::pair<std::string, std::string>> old_;
};

struct Case {
    const char* name;
    std::function<std::vector<std::string>()> args;
    int code;
};

}  // namespace

TEST(CliLanguage, EveryLineOfARunIsInTheRunsLanguage) {
    SimBus lan({1});
    // Two modules at address 7: the scan's hint of a collision.
    SimBus twins({7, 7});
    const SilentTcp silentMeter;
    // A simulated serial line, reached with --port (the COM number the tool
    // chooses for it is its own).
    rqtest::TempDir simDir{"rqcli-language-sim"};
    rqsim::TSimulatorOptions options;
    options.Dir = simDir.path();
    options.Serial.push_back({290, rqsim::TSerialProtocol::Tarnet, false});
    rqsim::TSimulator sim(options);
    sim.Bus().Add(1);
    sim.Start();
    const std::string device = std::filesystem::read_symlink(sim.ComPath(290)).string();
    rqtest::TempDir dir{"rqcli-language"};
    const std::string missing = (dir.path() / "missing.ini").string();
    // A plant of one LAN bus: module 1 as planned, module 4 absent.
    const std::string plan = (dir.path() / "plant.ini").string();
    std::ofstream(plan) << "plant = 1\n[bus kotelna]\ninterface = lan\nip = 127.0.0.1\nudp-timeout = 200\nudp-port = "
                        << lan.sim().UdpPort() << "\n[module 1]\n[module 4]\n";
    // A stored record whose text was changed afterwards: its seal fails.
    rqtest::TempDir config{"rqcli-language-config"};
    const rqtest::ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
    const std::string records = (dir.path() / "records").string();
    const ToolResult check = RunBinary(lan.Args({"check", "0", "--accept-unlisted-reference", "--records-folder",
                                                 records, "--technician", "Jan Novak", "--readings", "4,8,12,16,20"}));
    ASSERT_LE(check.code, 1) << check.err;
    std::filesystem::path record;
    for (const auto& e : std::filesystem::directory_iterator(records))
        if (e.path().extension() == ".json") record = e.path();
    ASSERT_FALSE(record.empty());
    // A copy whose verdict disagrees with its points, alone in a folder.
    const std::filesystem::path disagreeing = dir.path() / "disagreeing";
    std::filesystem::create_directories(disagreeing);
    const std::string turned = (disagreeing / record.filename()).string();
    {
        const std::string text = ReadText(record);
        const std::regex verdict("(\"verdict\":\\s*\")(pass|fail)\"");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, verdict));
        const std::string other = m[2] == "pass" ? "fail" : "pass";
        std::ofstream(turned, std::ios::binary) << m.prefix() << m[1] << other << '"' << m.suffix();
    }
    {
        std::string text = ReadText(record);
        text.replace(text.find("Jan Novak"), 9, "Jan Nowak");
        std::ofstream(record, std::ios::binary) << text;
    }
    const std::vector<Case> cases = {
        {"help", [] { return std::vector<std::string>{"--help"}; }, 0},
        {"a subcommand's help",
         [] {
             return std::vector<std::string>{"config", "load", "--help"};
         },
         0},
        {"a success", [&] { return lan.Args({"identify"}); }, 0},
        {"several modules",
         [&] {
             return lan.Args({"-a", "1,5", "identify"});
         },
         1},
        {"a refused value",
         [&] {
             return lan.Args({"--retries", "abc", "identify"});
         },
         2},
        {"a command missing", [&] { return lan.Args({"config"}); }, 2},
        {"a missing file",
         [&] {
             return lan.Args({"config", "load", missing});
         },
         2},
        {"an unwritable file",
         [&] {
             return lan.Args({"config", "save", (dir.path() / "no" / "x.ini").string()});
         },
         1},
        {"a write",
         [&] {
             return lan.Args({"config", "set", "aout0.init=1234"});
         },
         0},
        {"a refused initial value",
         [&] {
             return lan.Args({"config", "set", "aout0.init=30000"});
         },
         2},
        {"an unknown setting",
         [&] {
             return lan.Args({"config", "set", "aout0.gain=3"});
         },
         2},
        {"a scan with a hint",
         [&] {
             return twins.Args({"scan", "--addresses", "6-8"});
         },
         0},
        {"a meter that never answers",
         [&] {
             return lan.Args({"check", "0", "--meter", silentMeter.endpoint()});
         },
         1},
        {"a tampered folder",
         [&] {
             return std::vector<std::string>{"records", "verify", "--records-folder", records};
         },
         1},
        {"a record whose verdict disagrees with its points",
         [&] {
             return std::vector<std::string>{"report", turned, "--html", (dir.path() / "r.html").string()};
         },
         2},
        // Its one record skipped: nothing to list.
        {"a folder with a record it skips",
         [&] {
             return std::vector<std::string>{"records", "--records-folder", disagreeing.string()};
         },
         2},
        {"nothing at the port",
         [] {
             return std::vector<std::string>{
                 "-i", "lan", "--ip", "127.0.0.1", "--udp-port", std::to_string(QuietUdpPort()), "identify"};
         },
         1},
        {"a time-out on COM",
         [&] {
             return std::vector<std::string>{"-i", "com", "--port", device, "--speed", "9600", "-a", "5", "identify"};
         },
         1},
        {"a healthy line's diagnosis",
         [&] {
             return std::vector<std::string>{"-i",       "com",  "--port",      device, "--speed",   "9600", "diagnose",
                                             "--speeds", "9600", "--addresses", "1",    "--repeats", "2"};
         },
         0},
        {"a diagnosis on the LAN",
         [&] {
             return lan.Args({"diagnose", "--speeds", "9600"});
         },
         2},
        {"a plant's check",
         [&] {
             return std::vector<std::string>{"plant", "check", plan};
         },
         1},
        {"a time-out on the LAN",
         [&] {
             return lan.Args({"-a", "5", "identify"});
         },
         1},
    };
    const Utf8LocaleScope locale;
    for (const char* language : {"en", "cs"}) {
        const LanguageScope scope{language};
        const bool czech = std::string(language) == "cs";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(language) + ": " + c.name);
            const ToolResult r = RunBinary(c.args());
            EXPECT_EQ(r.code, c.code) << r.out << r.err;
            bool spoke = false;
            for (const std::string& line : Lines(r.out + r.err)) {
                const bool cs = IsCzechLine(line) || IsCzechWordLine(line);
                const bool en = IsEnglishLine(line);
                EXPECT_FALSE(cs && en) << "mixes the languages: " << line;
                EXPECT_FALSE(czech ? en : cs) << "not in the run's language: " << line;
                spoke |= czech ? cs : en;
            }
            EXPECT_TRUE(spoke) << "no line in the run's language:\n" << r.out << r.err;
        }
    }
    sim.Stop();
}

// The same command line in each language: the Czech texts are the catalog's.
TEST(CliLanguage, TheSameRefusalInEachLanguage) {
    const ToolResult english = RunBinary({"config"});
    EXPECT_TRUE(Has(english.err, "expected a command")) << english.err;
    const LanguageScope czech{"cs"};
    const ToolResult r = RunBinary({"config"});
    EXPECT_TRUE(Has(r.err, "očekává se příkaz: config show, config set, config save nebo config load")) << r.err;
    EXPECT_TRUE(Has(r.err, "Podrobnosti vypíše volba --help.")) << r.err;
}

// The help's descriptions stand in one column in each language: the column
// counts the characters a line shows, not its bytes (a Czech placeholder
// such as POVINNÉ has letters of two bytes).
TEST(CliLanguage, HelpColumnsCountCharacters) {
    const auto characters = [](const std::string& text) {
        return std::count_if(text.begin(), text.end(),
                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    const Utf8LocaleScope locale;
    for (const char* language : {"en", "cs"}) {
        const LanguageScope scope{language};
        SCOPED_TRACE(language);
        const ToolResult r = RunBinary({"config", "load", "--help"});
        std::vector<long> columns;
        for (const std::string& line : Lines(r.out)) {
            if (line.rfind("  ", 0) != 0) continue;
            const auto gap = line.find("  ", 2);
            const auto start = line.find_first_not_of(' ', line[2] == ' ' ? 0 : gap);
            if (gap == std::string::npos || start == std::string::npos) continue;
            columns.push_back(static_cast<long>(characters(line.substr(0, start))));
        }
        ASSERT_GE(columns.size(), 4u) << r.out;
        for (const long column : columns) EXPECT_EQ(column, columns.front()) << r.out;
    }
}
