// The probing of a line for its diagnosis: each setting's silent line, then
// each module's identification asked several times, raw through the serial
// port and the framing. The causes are named in LineCauses.cpp.
#include "LineDiagnosis.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "RqProto.h"

namespace rqtasks {

namespace {

using TClock = rqio::TClock;

constexpr std::uint8_t CmdIdentify = 200;
// Asks without a byte in reply after which an address is not asked again
// at a setting.
constexpr int SilentAsksEnough = 3;

// Bytes as they came, each read with its time.
struct TReceived {
    std::vector<std::uint8_t> Bytes;
    std::vector<std::pair<std::size_t, TClock::time_point>> Reads;  // offset of each read's first byte
    // Reads holds rising offsets, so the last entry that starts at or before offset is the read
    // that brought the byte. With reads at 0 and 8, offset 5 gives the first read's time and
    // offset 8 the second's. Without reads the result is the clock's epoch.
    TClock::time_point TimeOf(std::size_t offset) const {
        TClock::time_point t{};
        for (const auto& [start, when] : Reads)
            if (start <= offset) t = when;
        return t;
    }
};

// The position of needle in hay, or npos.
std::size_t Find(const std::vector<std::uint8_t>& hay, std::span<const std::uint8_t> needle) {
    if (needle.empty() || hay.size() < needle.size()) return std::string::npos;
    const auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

// Works on a borrowed port, which must outlive the prober and already be at the setting handed to
// Ask: Ask only reckons times from that setting. All counts go into the caller's records.
class TProber {
public:
    TProber(rqio::TSerialPort& port, rqproto::TLineKind kind) : Port(port), Kind(kind) {}

    bool Modbus() const { return Kind == rqproto::TLineKind::ModbusRtu; }

    std::vector<std::uint8_t> Request(std::uint8_t address) const {
        const rqproto::TTarnetRequest r{address, CmdIdentify, 0, {}};
        if (Modbus()) {
            const auto f = rqproto::EncodeMbRequest(address, r);
            return {f.begin(), f.end()};
        }
        const auto f = rqproto::EncodeTarnetRequest(r);
        return {f.begin(), f.end()};
    }

    // Everything that comes until the deadline, or until stop says enough.
    TReceived ReadUntil(TClock::time_point deadline, const std::function<bool(const TReceived&)>& stop) {
        TReceived got;
        std::array<std::uint8_t, 512> buf{};
        for (;;) {
            const auto r = Port.Read(buf, deadline);
            if (r.Status != rqio::TIoStatus::Ok) return got;
            got.Reads.emplace_back(got.Bytes.size(), TClock::now());
            got.Bytes.insert(got.Bytes.end(), buf.begin(), buf.begin() + static_cast<long>(r.Count));
            if (stop && stop(got)) return got;
        }
    }

    // Whole frames of another master in bytes (Tarnet-2 requests; on Modbus
    // RTU, any function-69 frame when Silent: nobody was asked), taken out.
    // When Silent, a Tarnet-2 answer (to the other master) is taken out too.
    int TakeForeignFrames(std::vector<std::uint8_t>& bytes, bool silent, std::uint8_t& to) const {
        // While a module is being asked on Modbus, a function-69 frame may be its own answer, so
        // nothing is taken out or counted.
        if (Modbus() && !silent) return 0;
        const auto take = [&](rqproto::TLengthRule rule) {
            rqproto::TFrameReceiver rx(rule);
            rx.Push(bytes);
            int frames = 0;
            while (auto f = rx.Next()) {
                const std::vector<std::uint8_t> frame(f->begin(), f->end());
                const std::size_t at = Find(bytes, frame);
                if (at != std::string::npos)
                    bytes.erase(bytes.begin() + static_cast<long>(at),
                                bytes.begin() + static_cast<long>(at + frame.size()));
                to = frame[Modbus() ? 0 : 1];
                ++frames;
            }
            return frames;
        };
        if (Modbus()) return take(rqproto::MbTarnetAnswerLength);
        const int requests = take(rqproto::TarnetRequestLength);
        if (silent && requests > 0) {
            // The second pass overwrites to with the answering address, so the asked one is put
            // back. Answers are cut out but not counted: one request with its answer gives 1.
            const std::uint8_t asked = to;
            take(rqproto::TarnetAnswerLength);
            to = asked;
        }
        return requests;
    }

    void Listen(TSettingProbe& probe, std::uint32_t ms) {
        const auto start = TClock::now();
        TReceived got = ReadUntil(start + std::chrono::milliseconds(ms), nullptr);
        probe.ListenedMs = ms;
        // Foreign frames are cut out before the bytes are counted, so SilentBytes and SilentZeros
        // cover only what is left over.
        probe.ForeignRequests += TakeForeignFrames(got.Bytes, true, probe.ForeignMasterTo);
        probe.SilentBytes += got.Bytes.size();
        probe.SilentZeros += static_cast<std::size_t>(std::count(got.Bytes.begin(), got.Bytes.end(), 0));
    }

    // The good answer of the address in bytes: its offset and whether it is
    // the address's; nothing when none.
    struct TFound {
        std::size_t Offset = 0, Size = 0;
        bool Own = false;
        std::uint8_t From = 0;
    };
    // An own answer is returned as soon as it is met; the first frame from elsewhere is kept and
    // returned only when the frames run out. Asking 3 with frames from 5 and then 3 gives 3's
    // answer; with 5's alone it gives that one, Own being false.
    std::optional<TFound> AnswerIn(const std::vector<std::uint8_t>& bytes, std::uint8_t address) const {
        rqproto::TFrameReceiver rx(Modbus() ? rqproto::MbTarnetAnswerLength : rqproto::TarnetAnswerLength);
        rx.Push(bytes);
        std::optional<TFound> foreign;
        const rqproto::TTarnetRequest asked{address, CmdIdentify, 0, {}};
        while (auto f = rx.Next()) {
            const std::vector<std::uint8_t> frame(f->begin(), f->end());
            std::optional<rqproto::TTarnetAnswer> a;
            std::uint8_t from = 0;
            if (Modbus()) {
                const auto m = rqproto::DecodeMbAnswer(frame);
                // An exception is still a good frame from a live module: a stays empty while from
                // is set, and the check below takes that as an own answer without matching it to
                // the request.
                if (!m || m->IsException()) {
                    if (m) from = m->Slave;
                } else {
                    a = m->Answer;
                    from = m->Slave;
                }
            } else {
                a = rqproto::DecodeTarnetAnswer(frame);
                if (a) from = a->Address;
            }
            const TFound found{Find(bytes, frame), frame.size(), from == address, from};
            if (from == address && (!a || rqproto::TarnetMatches(asked, *a))) return found;
            if (from != address && !foreign) foreign = found;
        }
        return foreign;
    }

    // Each call adds one to Asked and one to exactly one of Answered, ForeignAddress, BadChecksum
    // and Timeouts, so those four add up to Asked; a failed write counts as a time-out. Echoes and
    // WholeFrames are counted on top.
    void Ask(const TLineSetting& setting, std::uint32_t timeoutMs, TSettingProbe& probe, TAddressProbe& out) {
        const std::vector<std::uint8_t> frame = Request(out.Address);
        // Modbus RTU: the silence before a request; what came meanwhile is
        // read (another master's frames counted) and dropped.
        const auto quiet = std::chrono::microseconds(Modbus() ? rqproto::T35Us(setting.Baud) : 0);
        TReceived before = ReadUntil(TClock::now() + quiet, nullptr);
        probe.ForeignRequests += TakeForeignFrames(before.Bytes, false, probe.ForeignMasterTo);
        ++out.Asked;
        const auto sent = TClock::now();
        if (Port.Write(frame, sent + std::chrono::milliseconds(timeoutMs)).Status != rqio::TIoStatus::Ok) {
            ++out.Timeouts;
            return;
        }
        // The end of the request is reckoned from the frame's time on the wire, since a write that
        // has returned need not mean that the last bit has left.
        const auto requestEnd = sent + std::chrono::microseconds(rqproto::FrameTimeUs(frame.size(), setting.Baud));
        const auto deadline = sent + std::chrono::milliseconds(timeoutMs);
        TReceived got = ReadUntil(deadline, [&](const TReceived& r) {
            const auto f = AnswerIn(r.Bytes, out.Address);
            return f && f->Own;
        });
        std::vector<std::uint8_t> rest = got.Bytes;
        bool echo = false;
        // The echo is cut out before the rest is judged, or it would count as bytes without a good
        // frame. When it is all that came, rest is empty and the ask ends as a time-out with an
        // echo.
        if (const std::size_t at = Find(rest, frame); at != std::string::npos) {
            echo = true;
            rest.erase(rest.begin() + static_cast<long>(at), rest.begin() + static_cast<long>(at + frame.size()));
        }
        if (echo) ++out.Echoes;
        const auto found = AnswerIn(rest, out.Address);
        if (found && found->Own) {
            ++out.Answered;
            // Where the answer is in what came (the echo before it).
            const std::vector<std::uint8_t> answer(rest.begin() + static_cast<long>(found->Offset),
                                                   rest.begin() + static_cast<long>(found->Offset + found->Size));
            // Reads holds offsets into got.Bytes, not into rest, so the answer is searched for
            // again in the uncut bytes: after an 8-byte echo, offset 0 in rest is offset 8 there.
            const auto first = got.TimeOf(Find(got.Bytes, answer));
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(first - requestEnd).count();
            out.TurnaroundUs.push_back(static_cast<std::uint32_t>(std::max<long long>(us, 0)));
            return;
        }
        // Another master's requests are cut out first, so that they do not pass for a bad answer:
        // if nothing else is left, the ask is a time-out.
        probe.ForeignRequests += TakeForeignFrames(rest, false, probe.ForeignMasterTo);
        if (found) {
            ++out.ForeignAddress;
            out.ForeignFrom = found->From;
        } else if (!rest.empty()) {
            ++out.BadChecksum;
            const std::size_t whole = Modbus() ? rqproto::MbTarnetFrameSize : rqproto::TarnetAnswerSize;
            if (rest.size() >= whole) ++out.WholeFrames;
        } else {
            ++out.Timeouts;
        }
    }

private:
    rqio::TSerialPort& Port;
    rqproto::TLineKind Kind;
};

// With 5 repeats a mute address costs 3 asks. One echo, bad frame or answer among them and all 5
// are made, because the stop condition can then no longer be met.
void ProbeAddress(TProber& prober, const TLineSetting& setting, std::uint32_t timeoutMs, int repeats,
                  TSettingProbe& probe, std::uint8_t address, const TCancelFlag* cancel) {
    TAddressProbe& a = probe.Addresses.emplace_back();
    a.Address = address;
    for (int k = 0; k < repeats && !Cancelled(cancel); ++k) {
        prober.Ask(setting, timeoutMs, probe, a);
        // Nothing at all at this setting: the rest would say the same.
        if (a.Asked >= SilentAsksEnough && a.Timeouts == a.Asked && a.Echoes == 0) break;
    }
}

}  // namespace

rqio::TLineSettings PortSettings(const TLineSetting& setting) {
    return {setting.Baud, setting.Parity, static_cast<std::uint8_t>(setting.Parity == rqio::TParity::None ? 2 : 1)};
}

const char* ParityName(rqio::TParity parity) {
    switch (parity) {
        case rqio::TParity::Even: return "even";
        case rqio::TParity::Odd: return "odd";
        case rqio::TParity::None: return "none";
    }
    return "none";
}

TTurnaround TurnaroundOf(std::vector<std::uint32_t> samples) {
    TTurnaround t;
    t.Count = samples.size();
    if (samples.empty()) return t;
    std::sort(samples.begin(), samples.end());
    // For an even count this is the upper of the two middle samples: of 4 it takes index 2. P99
    // rounds its index down: of 200 samples index 198, of 5 the largest.
    t.MedianUs = samples[samples.size() / 2];
    t.P99Us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    return t;
}

std::vector<TLineSetting> DiagnosisSettings(const TDiagnosisTarget& target, const TDiagnosisPlan& plan) {
    std::vector<TLineSetting> settings{target.Configured};
    const std::vector<std::uint32_t> speeds =
        plan.Speeds.empty() ? std::vector<std::uint32_t>{target.Configured.Baud} : plan.Speeds;
    const bool modbus = target.Kind == rqproto::TLineKind::ModbusRtu;
    for (std::uint32_t baud : speeds)
        for (rqio::TParity parity : {rqio::TParity::Even, rqio::TParity::Odd, rqio::TParity::None}) {
            // Tarnet-2 folds the three parities into none, and the search below drops the repeats,
            // as it does the configured setting when met again. Modbus configured at 9600 even,
            // with speeds 9600 and 19200, gives six settings, 9600 even first.
            const TLineSetting s{baud, modbus ? parity : rqio::TParity::None};
            if (std::find(settings.begin(), settings.end(), s) == settings.end()) settings.push_back(s);
        }
    return settings;
}

TDiagnosis DiagnoseLine(const TDiagnosisTarget& target, const TDiagnosisPlan& plan, const TDiagnosisEvents& events,
                        const TCancelFlag* cancel) {
    TDiagnosis d;
    d.Target = target;
    const std::vector<TLineSetting> settings = DiagnosisSettings(target, plan);
    rqio::TSerialPort port;
    if (const int error = port.Open(target.Device, PortSettings(settings.front()), true); error != 0) {
        d.OpenError = error;
        return d;
    }
    TProber prober(port, target.Kind);
    const auto probeSettings = [&](const std::vector<std::uint8_t>& addresses, int repeats, bool listen) {
        for (std::size_t i = 0; i < settings.size() && !Cancelled(cancel); ++i) {
            const TLineSetting& s = settings[i];
            if (port.Set(PortSettings(s)) != 0) continue;
            (void)port.DiscardInput();
            TSettingProbe probe;
            probe.Setting = s;
            probe.TimeoutMs = rqproto::ScanTimeoutMs(target.Kind, s.Baud, 0);
            if (listen) prober.Listen(probe, plan.ListenMs);
            for (std::uint8_t address : addresses) {
                if (Cancelled(cancel)) break;
                if (events.OnProgress) events.OnProgress({s, address, i, settings.size()});
                ProbeAddress(prober, s, probe.TimeoutMs, repeats, probe, address, cancel);
            }
            // listen also marks the first pass, which appends a record for each setting and
            // reports it. The scan only moves its addresses into the record of the same index,
            // without another OnSetting.
            if (listen) {
                if (events.OnSetting) events.OnSetting(probe);
                d.Settings.push_back(std::move(probe));
            } else {
                for (auto& a : probe.Addresses) d.Settings[i].Addresses.push_back(std::move(a));
            }
        }
    };
    probeSettings(plan.Addresses, plan.Repeats, true);
    bool anything = false;
    // Bad bytes and foreign answers count as signs of life beside good answers. Echoes and
    // silent-line bytes do not, so a line that only echoes is still scanned.
    for (const TSettingProbe& s : d.Settings)
        for (const TAddressProbe& a : s.Addresses) anything |= a.Answered + a.BadChecksum + a.ForeignAddress > 0;
    std::vector<std::uint8_t> scan;
    for (std::uint8_t a : plan.ScanAddresses)
        if (std::find(plan.Addresses.begin(), plan.Addresses.end(), a) == plan.Addresses.end()) scan.push_back(a);
    // The scan finds its records by index, so it needs one for every setting. A setting the port
    // refused has none and shifts those after it, and then no scan is made.
    if (!anything && !scan.empty() && !Cancelled(cancel) && d.Settings.size() == settings.size()) {
        d.Scanned = true;
        probeSettings(scan, 1, false);
    }
    // The flag is read once here, so that Cancelled and the naming of causes agree: a measurement
    // broken off names none.
    d.Cancelled = Cancelled(cancel);
    if (!d.Cancelled) d.Causes = NameCauses(target, d.Settings, plan.Addresses);
    return d;
}

std::filesystem::path LatencyTimerFile(const std::filesystem::path& device, const std::filesystem::path& sys) {
    std::error_code ec;
    // Links are followed to the real device node, whose file name, e.g. ttyUSB0, is the directory
    // looked for under sys. A device that does not exist gives an empty path, just as one without
    // a timer file does.
    const std::filesystem::path real = std::filesystem::canonical(device, ec);
    if (ec) return {};
    const std::filesystem::path file = sys / "bus/usb-serial/devices" / real.filename() / "latency_timer";
    return std::filesystem::exists(file, ec) ? file : std::filesystem::path();
}

}  // namespace rqtasks
