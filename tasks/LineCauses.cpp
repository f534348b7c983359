// The likely causes of a line's trouble, named from what its diagnosis
// measured (LineDiagnosis.h), each rule with its figures; docs/diagnosis.md
// gives the rules in words.
#include <algorithm>
#include <fstream>
#include <map>

#include "LineDiagnosis.h"

namespace rqtasks {

namespace {

// Bytes on a silent line that count as a stuck line (a stray byte of an
// adapter being set is none).
constexpr std::size_t StuckBytesEnough = 3;
// A module that answers less than this share of its requests is marginal.
constexpr double HealthyShare = 0.9;
// Bad answers at an address that are consistently bad: two modules there.
constexpr double CollisionShare = 0.8;
// Noise: at most this share bad at the lowest speed, at least this at the
// highest, and this much apart.
constexpr int NoiseLowPercent = 10, NoiseHighPercent = 20, NoiseRisePercent = 15;
// A turnaround this far beyond the module's own is another device's.
constexpr std::uint32_t LatencyMarginUs = 5000;

struct TTotals {
    int Asked = 0, Answered = 0, Timeouts = 0, Bad = 0, Foreign = 0, Echoes = 0, Whole = 0;
    std::uint8_t ForeignFrom = 0;
    void Add(const TAddressProbe& a) {
        Asked += a.Asked;
        Answered += a.Answered;
        Timeouts += a.Timeouts;
        Bad += a.BadChecksum;
        Foreign += a.ForeignAddress;
        Echoes += a.Echoes;
        Whole += a.WholeFrames;
        if (a.ForeignAddress) ForeignFrom = a.ForeignFrom;
    }
};

int Percent(int part, int whole) { return whole == 0 ? 0 : (part * 100 + whole / 2) / whole; }

std::vector<std::uint8_t> AddressesOf(const std::vector<TSettingProbe>& settings) {
    std::vector<std::uint8_t> addresses;
    for (const TSettingProbe& s : settings)
        for (const TAddressProbe& a : s.Addresses)
            if (std::find(addresses.begin(), addresses.end(), a.Address) == addresses.end())
                addresses.push_back(a.Address);
    return addresses;
}

const TAddressProbe* At(const TSettingProbe& s, std::uint8_t address) {
    for (const TAddressProbe& a : s.Addresses)
        if (a.Address == address) return &a;
    return nullptr;
}

std::optional<int> ReadLatencyTimer(const std::filesystem::path& file) {
    if (file.empty()) return std::nullopt;
    std::ifstream in(file);
    int ms = 0;
    if (in >> ms) return ms;
    return std::nullopt;
}

class TNaming {
public:
    TNaming(const TDiagnosisTarget& target, const std::vector<TSettingProbe>& settings,
            const std::vector<std::uint8_t>& asked)
        : Target(target),
          Settings(settings),
          Addresses(AddressesOf(settings)),
          Asked(asked.empty() ? Addresses : asked) {}

    std::vector<TCause> Run() {
        StuckLine();
        OtherMaster();
        const bool silent = NoAnswer() && !OtherAddress();
        if (!silent) {
            OtherSetting();
            for (std::uint8_t a : Addresses) DuplicateAddress(a);
            const bool noise = Noise();
            for (std::uint8_t a : Addresses) ForeignAddress(a);
            if (!noise)
                for (std::uint8_t a : Addresses) Marginal(a);
            Latency();
        }
        Echo();
        return Causes;
    }

private:
    TCause& Add(TCauseId id) {
        TCause& c = Causes.emplace_back();
        c.Id = id;
        c.Kind = Target.Kind;
        c.Configured = Target.Configured;
        return c;
    }

    TTotals Over(std::uint8_t address) const {
        TTotals t;
        for (const TSettingProbe& s : Settings)
            if (const TAddressProbe* a = At(s, address)) t.Add(*a);
        return t;
    }

    void StuckLine() {
        for (const TSettingProbe& s : Settings)
            if (s.SilentBytes >= StuckBytesEnough) {
                TCause& c = Add(TCauseId::StuckLine);
                c.Setting = s.Setting;
                c.Bytes = s.SilentBytes;
                c.Zeros = s.SilentZeros;
                c.ListenedMs = s.ListenedMs;
                return;
            }
    }

    void OtherMaster() {
        int frames = 0;
        std::uint8_t to = 0;
        for (const TSettingProbe& s : Settings)
            if (s.ForeignRequests > 0) {
                frames += s.ForeignRequests;
                to = s.ForeignMasterTo;
            }
        if (frames == 0) return;
        TCause& c = Add(TCauseId::OtherMaster);
        c.Count = frames;
        c.OtherAddress = to;
    }

    // Nothing answered anywhere: no power, wrong port or adapter, swapped
    // A/B, a broken cable; an echo proves that the adapter sends.
    bool NoAnswer() {
        TTotals all;
        for (std::uint8_t a : Asked) {
            const TTotals t = Over(a);
            all.Asked += t.Asked;
            all.Answered += t.Answered;
            all.Bad += t.Bad;
            all.Foreign += t.Foreign;
            all.Echoes += t.Echoes;
        }
        if (all.Answered + all.Bad + all.Foreign > 0) return false;
        TCause& c = Add(TCauseId::NoAnswer);
        c.Address = Asked.empty() ? 0 : Asked.front();
        c.Of = all.Asked;
        c.Settings = static_cast<int>(Settings.size());
        c.EchoSeen = all.Echoes > 0;
        for (const TSettingProbe& s : Settings) c.BytesSeen |= s.SilentBytes > 0 || s.ForeignRequests > 0;
        return true;
    }

    // The addresses asked gave nothing, the short scan found a module at
    // another: the cause replaces no-answer.
    bool OtherAddress() {
        for (const TSettingProbe& s : Settings)
            for (const TAddressProbe& a : s.Addresses)
                if (a.Answered > 0 && std::find(Asked.begin(), Asked.end(), a.Address) == Asked.end()) {
                    TCause& c = Causes.back();  // the no-answer just named
                    c.Id = TCauseId::OtherAddress;
                    c.OtherAddress = a.Address;
                    c.Setting = s.Setting;
                    c.Count = a.Answered;
                    return true;
                }
        return false;
    }

    // A module silent at the configured setting that answers at another:
    // another speed, or (Modbus RTU) the same speed with another parity.
    void OtherSetting() {
        for (std::uint8_t address : Addresses) {
            const TAddressProbe* here = Settings.empty() ? nullptr : At(Settings.front(), address);
            if (here && here->Answered > 0) continue;
            const TSettingProbe* best = nullptr;
            for (const TSettingProbe& s : Settings)
                if (const TAddressProbe* a = At(s, address); a && a->Answered > 0)
                    if (!best || a->Answered > At(*best, address)->Answered) best = &s;
            if (!best) continue;
            const bool speed = best->Setting.Baud != Target.Configured.Baud;
            TCause& c = Add(speed ? TCauseId::OtherSpeed : TCauseId::OtherParity);
            c.Address = address;
            c.Setting = best->Setting;
            c.Count = At(*best, address)->Answered;
            c.Of = At(*best, address)->Asked;
        }
    }

    // Bad answers, consistently, of a whole answer's length, and never a
    // good one: two modules answering on top of each other.
    void DuplicateAddress(std::uint8_t address) {
        const TTotals t = Over(address);
        if (t.Answered > 0 || t.Bad == 0 || t.Bad < CollisionShare * (t.Bad + t.Timeouts) || 2 * t.Whole < t.Bad)
            return;
        TCause& c = Add(TCauseId::DuplicateAddress);
        c.Address = address;
        c.Count = t.Bad;
        c.Of = t.Asked;
    }

    // Bad answers that grow with the speed and vanish at the lowest.
    bool Noise() {
        std::map<std::uint32_t, std::pair<int, int>> bySpeed;  // bad, responded
        for (const TSettingProbe& s : Settings) {
            if (s.Setting.Parity != Target.Configured.Parity) continue;
            for (const TAddressProbe& a : s.Addresses) {
                bySpeed[s.Setting.Baud].first += a.BadChecksum;
                bySpeed[s.Setting.Baud].second += a.BadChecksum + a.Answered;
            }
        }
        std::erase_if(bySpeed, [](const auto& e) { return e.second.second == 0; });
        if (bySpeed.size() < 2) return false;
        const auto& [lowBaud, low] = *bySpeed.begin();
        const auto& [highBaud, high] = *bySpeed.rbegin();
        const int lowPct = Percent(low.first, low.second), highPct = Percent(high.first, high.second);
        if (lowPct > NoiseLowPercent || highPct < NoiseHighPercent || highPct < lowPct + NoiseRisePercent) return false;
        TCause& c = Add(TCauseId::NoiseGrowsWithSpeed);
        c.LowBaud = lowBaud;
        c.HighBaud = highBaud;
        c.LowPercent = lowPct;
        c.HighPercent = highPct;
        return true;
    }

    void ForeignAddress(std::uint8_t address) {
        const TTotals t = Over(address);
        if (t.Foreign == 0) return;
        TCause& c = Add(TCauseId::ForeignAddress);
        c.Address = address;
        c.OtherAddress = t.ForeignFrom;
        c.Count = t.Foreign;
        c.Of = t.Asked;
    }

    // At the setting where it answers best, a module that misses requests.
    void Marginal(std::uint8_t address) {
        const TAddressProbe* best = nullptr;
        for (const TSettingProbe& s : Settings)
            if (const TAddressProbe* a = At(s, address); a && a->Answered > 0)
                if (!best || a->Answered * best->Asked > best->Answered * a->Asked) best = a;
        if (!best || best->Answered >= HealthyShare * best->Asked) return;
        TCause& c = Add(TCauseId::MarginalModule);
        c.Address = address;
        c.Count = best->Answered;
        c.Of = best->Asked;
    }

    void Echo() {
        int echoes = 0, asked = 0;
        for (const TSettingProbe& s : Settings)
            for (const TAddressProbe& a : s.Addresses) {
                echoes += a.Echoes;
                asked += a.Asked;
            }
        if (echoes == 0 || 2 * echoes < asked) return;
        TCause& c = Add(TCauseId::Echo);
        c.Count = echoes;
        c.Of = asked;
    }

    // The answers' turnaround at the setting with the most answers, against
    // the module's own (its turnaround, the answer's first character and,
    // Modbus RTU, the t3.5 silence).
    void Latency() {
        const TSettingProbe* best = nullptr;
        std::vector<std::uint32_t> samples;
        for (const TSettingProbe& s : Settings) {
            std::vector<std::uint32_t> here;
            for (const TAddressProbe& a : s.Addresses)
                here.insert(here.end(), a.TurnaroundUs.begin(), a.TurnaroundUs.end());
            if (here.size() > samples.size()) {
                samples = std::move(here);
                best = &s;
            }
        }
        if (!best) return;
        const TTurnaround t = TurnaroundOf(samples);
        const std::uint32_t expected =
            rqproto::ScanTurnaroundUs + rqproto::CharTimeUs(best->Setting.Baud) +
            (Target.Kind == rqproto::TLineKind::ModbusRtu ? rqproto::T35Us(best->Setting.Baud) : 0);
        if (t.MedianUs <= expected + LatencyMarginUs) return;
        TCause& c = Add(TCauseId::AdapterLatency);
        c.Setting = best->Setting;
        c.MedianUs = t.MedianUs;
        c.P99Us = t.P99Us;
        c.ExpectedUs = expected;
        c.Count = static_cast<int>(t.Count);
        c.LatencyTimerFile = LatencyTimerFile(Target.Device, Target.Sys);
        c.LatencyTimerMs = ReadLatencyTimer(c.LatencyTimerFile);
    }

    const TDiagnosisTarget& Target;
    const std::vector<TSettingProbe>& Settings;
    std::vector<std::uint8_t> Addresses;
    std::vector<std::uint8_t> Asked;
    std::vector<TCause> Causes;
};

}  // namespace

const char* CauseName(TCauseId id) {
    switch (id) {
        case TCauseId::NoAnswer: return "no-answer";
        case TCauseId::OtherAddress: return "other-address";
        case TCauseId::OtherSpeed: return "other-speed";
        case TCauseId::OtherParity: return "other-parity";
        case TCauseId::StuckLine: return "stuck-line";
        case TCauseId::OtherMaster: return "other-master";
        case TCauseId::DuplicateAddress: return "duplicate-address";
        case TCauseId::NoiseGrowsWithSpeed: return "noise-grows-with-speed";
        case TCauseId::ForeignAddress: return "foreign-address";
        case TCauseId::MarginalModule: return "marginal-module";
        case TCauseId::Echo: return "echo";
        case TCauseId::AdapterLatency: return "adapter-latency";
    }
    return "";
}

std::vector<TCause> NameCauses(const TDiagnosisTarget& target, const std::vector<TSettingProbe>& settings,
                               const std::vector<std::uint8_t>& asked) {
    return TNaming(target, settings, asked).Run();
}

}  // namespace rqtasks
