// The module model.
#include "Module.h"

#include <algorithm>
#include <cmath>

namespace rqsim {

namespace {

constexpr std::uint8_t adrSpeed = 62;
constexpr std::uint8_t adrAddress = 63;
constexpr std::uint8_t adrInitValue = 64;
constexpr std::uint8_t subRaw = 0xD0;

constexpr double FullScaleMa = 20.0;
constexpr double FullScaleCode = 65535.0;
constexpr double MaxCurrentMa = 21.0;

// Cuts or pads to exactly size characters, which lets Handle pick four characters at a fixed
// offset without checking the length.
std::string Fit(const std::string& text, std::size_t size) {
    std::string s = text.substr(0, size);
    s.resize(size, ' ');
    return s;
}

TAnswer Refuse(std::uint8_t status) {
    TAnswer a;
    a.Status = status;
    return a;
}

// Rounds to the nearest code and limits it before the cast, since a double outside the range of
// uint16_t must not be converted.
std::uint16_t ClampCode(double code) {
    return static_cast<std::uint16_t>(std::clamp(std::nearbyint(code), 0.0, FullScaleCode));
}

// Lower end of a range in mA: 4-20 mA for range 1, 0-20 mA otherwise.
double RangeLow(std::uint8_t range) { return range == 1 ? 4.0 : 0.0; }

}  // namespace

TModule::TModule(std::uint8_t address, std::uint8_t speedCode) {
    SetupPage[adrAddress] = address;
    SetupPage[adrSpeed] = speedCode;
    for (int n = 0; n < Outputs; ++n) {
        // Each output owns 128 bytes of the calibration page: offset, gain and factor, two bytes
        // each, low byte first (0x10 + 0x27 x 256 = 10000). Equal gain and factor cancel out in
        // CalibratedCodeLocked.
        auto* block = &CalibPage[static_cast<std::size_t>(n * 128)];
        block[2] = 0x10;  // gain 10000
        block[3] = 0x27;
        block[4] = 0x10;  // factor 10000
        block[5] = 0x27;
    }
    // Needs both pages filled in, as it takes the active address and speed from one and the
    // calibration from the other. No lock is taken: nobody else has the object yet.
    PowerOnLocked();
}

std::uint8_t TModule::Address() const {
    std::lock_guard lock(Mutex);
    return ActiveAddress;
}

std::uint8_t TModule::SpeedCode() const {
    std::lock_guard lock(Mutex);
    return ActiveSpeedCode;
}

// Sets the stored and the active address together. A configuration write through Handle or
// SetConfig changes the stored byte only, which becomes active at the next power-on.
void TModule::SetAddress(std::uint8_t address) {
    std::lock_guard lock(Mutex);
    SetupPage[adrAddress] = address;
    ActiveAddress = address;
}

void TModule::SetSpeedCode(std::uint8_t code) {
    std::lock_guard lock(Mutex);
    SetupPage[adrSpeed] = code;
    ActiveSpeedCode = code;
}

void TModule::PowerOn() {
    std::lock_guard lock(Mutex);
    PowerOnLocked();
}

// Only the flag changes; registers and output codes keep their contents until PowerOn sets them
// anew.
void TModule::PowerOff() {
    std::lock_guard lock(Mutex);
    PoweredOn = false;
}

bool TModule::Powered() const {
    std::lock_guard lock(Mutex);
    return PoweredOn;
}

void TModule::SetAnswerShare(double share) {
    std::lock_guard lock(Mutex);
    AnswerShare = std::clamp(share, 0.0, 1.0);
    // Starts the pattern of answered and skipped requests from its beginning.
    RequestsHeard = 0;
}

bool TModule::TakeAnswerTurn() {
    std::lock_guard lock(Mutex);
    const std::uint64_t k = RequestsHeard++;
    // Spreads the answers evenly without chance: a turn is taken when the running total k x share,
    // rounded up, grows. Share 0.5 gives totals 1, 1, 2, 2, so the first and third requests are
    // answered. Share 0 answers none, share 1 all.
    return std::ceil(static_cast<double>(k + 1) * AnswerShare) > std::ceil(static_cast<double>(k) * AnswerShare);
}

// The caller holds Mutex, except the constructor. Everything volatile is rebuilt from the stored
// pages.
void TModule::PowerOnLocked() {
    PoweredOn = true;
    ActiveAddress = SetupPage[adrAddress];
    ActiveSpeedCode = SetupPage[adrSpeed];
    StatusRegister = stsPWR | stsRST;
    for (int n = 0; n < Outputs; ++n) {
        // The value written last is forgotten, while the code below comes from the stored initial
        // value; OutputValue then gives zeros even if a current flows.
        Values[static_cast<std::size_t>(n)] = {};
        const auto* iv = &SetupPage[static_cast<std::size_t>(adrInitValue + 4 * n)];
        // Initial value in µA, low byte first, with the sign in bit 7 of the third byte. 0xE8 0x03
        // is 1000 µA; unlike a written value, it is not refused in the 4-20 mA range but raised to
        // 4 mA.
        double uA = iv[0] + 256.0 * iv[1];
        if (iv[2] & 0x80) uA = -uA;
        const std::uint8_t range = SetupPage[static_cast<std::size_t>(n)] & 0x03;
        Codes[static_cast<std::size_t>(n)] =
            CalibratedCodeLocked(n, std::clamp(uA / 1000.0, RangeLow(range), FullScaleMa));
    }
}

std::string TModule::Name() const {
    std::lock_guard lock(Mutex);
    return ModuleName;
}

std::string TModule::Version() const {
    std::lock_guard lock(Mutex);
    return ModuleVersion;
}

void TModule::SetName(const std::string& name) {
    std::lock_guard lock(Mutex);
    ModuleName = Fit(name, 8);
}

void TModule::SetVersion(const std::string& version) {
    std::lock_guard lock(Mutex);
    ModuleVersion = Fit(version, 4);
}

// Anything but PageCalib yields the setup page, so callers check the page number first.
TModule::TPage& TModule::PageRef(std::uint8_t page) { return page == PageCalib ? CalibPage : SetupPage; }

std::uint8_t TModule::Config(std::uint8_t page, std::uint8_t addr) const {
    std::lock_guard lock(Mutex);
    if (page == PageSetup) return SetupPage[addr];
    if (page == PageCalib) return CalibPage[addr];
    return 0;
}

// An unknown page is ignored. The change handler is not called here, only for writes that arrive
// through Handle.
void TModule::SetConfig(std::uint8_t page, std::uint8_t addr, std::uint8_t value) {
    std::lock_guard lock(Mutex);
    if (page == PageSetup || page == PageCalib) PageRef(page)[addr] = value;
}

TModule::TPage TModule::Page(std::uint8_t page) const {
    std::lock_guard lock(Mutex);
    if (page == PageSetup) return SetupPage;
    if (page == PageCalib) return CalibPage;
    return TPage{};
}

void TModule::SetPage(std::uint8_t page, const TPage& content) {
    std::lock_guard lock(Mutex);
    if (page == PageSetup || page == PageCalib) PageRef(page) = content;
}

std::uint32_t TModule::Status() const {
    std::lock_guard lock(Mutex);
    return StatusRegister;
}

void TModule::SetStatus(std::uint32_t status) {
    std::lock_guard lock(Mutex);
    StatusRegister = status;
}

std::array<std::uint8_t, 4> TModule::OutputValue(int n) const {
    std::lock_guard lock(Mutex);
    return Values.at(static_cast<std::size_t>(n));
}

std::uint16_t TModule::OutputCode(int n) const {
    std::lock_guard lock(Mutex);
    return Codes.at(static_cast<std::size_t>(n));
}

double TModule::OutputCurrentMa(int n) const {
    std::lock_guard lock(Mutex);
    const auto i = static_cast<std::size_t>(n);
    // The checked at() throws for a bad n before the unchecked indexing in the next line.
    const double ideal = Codes.at(i) / FullScaleCode * FullScaleMa;
    // The converter's own error acts on the current alone, never on the code. Full code with a
    // gain error of 0.01 gives 20.2 mA; with 0.1 it would be 22 mA and is held at 21.
    return std::clamp(ConverterOffsetMa[i] + (1.0 + ConverterGainError[i]) * ideal, 0.0, MaxCurrentMa);
}

void TModule::SetConverterError(int n, double offsetMa, double gainError) {
    std::lock_guard lock(Mutex);
    ConverterOffsetMa.at(static_cast<std::size_t>(n)) = offsetMa;
    ConverterGainError.at(static_cast<std::size_t>(n)) = gainError;
}

void TModule::SetChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(Mutex);
    ChangeHandler = std::move(handler);
}

std::optional<std::uint16_t> TModule::CodeForValue(int n, const std::array<std::uint8_t, 4>& value) const {
    std::lock_guard lock(Mutex);
    return CodeForValueLocked(n, value);
}

// Needs Mutex held. Returns nullopt for a value the output's range and format do not allow, which
// Handle turns into a refusal.
std::optional<std::uint16_t> TModule::CodeForValueLocked(int n, const std::array<std::uint8_t, 4>& value) const {
    if (n < 0 || n >= Outputs) return std::nullopt;
    const std::uint8_t rf = SetupPage[static_cast<std::size_t>(n)];
    const std::uint8_t range = rf & 0x03;
    // The output's setup byte holds the range in bits 0-1 and the format in bits 4-5.
    const std::uint8_t format = (rf >> 4) & 0x03;
    const double low = RangeLow(range);
    const double magnitude = value[0] + 256.0 * value[1];
    if (value[2] != 0) return std::nullopt;  // no format takes a negative value
    // The last byte has to match the configured format, so a value encoded as Real is refused by
    // an output set to another format and the other way round.
    if (value[3] != (format == 2 ? 0x80 : 0x00)) return std::nullopt;
    double mA = 0;
    switch (format) {
        case 0:  // Bin 0..65535 over the range
            mA = low + magnitude / 65535.0 * (FullScaleMa - low);
            break;
        case 1:  // Integer, µA
        case 2:  // Real, thousandths of mA
            // Absolute currents are checked against the range: 3999 is refused at 4-20 mA but
            // accepted at 0-20 mA.
            if (magnitude < low * 1000.0 || magnitude > 20000.0) return std::nullopt;
            mA = magnitude / 1000.0;
            break;
        default:  // Procenta, hundredths of a percent of the range
            if (magnitude > 10000.0) return std::nullopt;
            // 5000 at 4-20 mA is 4 + 0.5 x 16 = 12 mA.
            mA = low + magnitude / 10000.0 * (FullScaleMa - low);
            break;
    }
    return CalibratedCodeLocked(n, mA);
}

std::uint16_t TModule::CalibratedCodeLocked(int n, double mA) const {
    const double ideal = mA / FullScaleMa * FullScaleCode;
    const auto* block = &CalibPage[static_cast<std::size_t>(n * 128)];
    // Sign and magnitude, not two's complement: 0x8005 means -5.
    const std::uint16_t rawOffset = static_cast<std::uint16_t>(block[0] | block[1] << 8);
    double offset = rawOffset & 0x7FFF;
    if (rawOffset & 0x8000) offset = -offset;
    const double gain = block[2] | block[3] << 8;
    double factor = block[4] | block[5] << 8;
    if (factor == 0) factor = 10000.0;
    // For 10 mA the ideal code is 32767.5; gain 10100, factor 10000 and offset -5 make 33090.175,
    // stored as 33090.
    return ClampCode(ideal * gain / factor + offset);
}

// Carries out one request and builds its answer. A refusal returns before anything is stored, so a
// refused request leaves the module as it was.
TAnswer TModule::Handle(const TRequest& r) {
    const std::uint8_t cmd = r[1], sub = r[2];
    const std::array<std::uint8_t, 5> d{r[3], r[4], r[5], r[6], r[7]};
    TAnswer a;
    bool changed = false;
    std::function<void()> notify;
    {
        std::lock_guard lock(Mutex);
        switch (cmd) {
            case cmdWriteOutput: {
                const std::array<std::uint8_t, 4> v{d[1], d[2], d[3], d[4]};
                if (sub < Outputs) {
                    auto code = CodeForValueLocked(sub, v);
                    if (!code) return Refuse(stBadSubCode);
                    Codes[sub] = *code;
                    Values[sub] = v;
                } else if (sub >= subRaw && sub < subRaw + Outputs) {
                    // A raw write sets the code directly, past range, format and calibration, and
                    // leaves the value in Values untouched.
                    Codes[sub - subRaw] = static_cast<std::uint16_t>(d[1] | d[2] << 8);
                } else {
                    return Refuse(stBadSubCode);
                }
                a.Data = d;
                break;
            }
            case cmdReadStatus:
                a.Data = {0, static_cast<std::uint8_t>(StatusRegister), static_cast<std::uint8_t>(StatusRegister >> 8),
                          static_cast<std::uint8_t>(StatusRegister >> 16),
                          static_cast<std::uint8_t>(StatusRegister >> 24)};
                break;
            case cmdClearStatus: StatusRegister = 0; break;
            case cmdReadConfig:
            case cmdWriteConfig: {
                if (sub != PageSetup && sub != PageCalib) return Refuse(stBadAddress);
                // Address and, for a write, data come twice; copies that differ are refused.
                if (d[1] != d[2]) return Refuse(stBadAddress);
                TPage& p = PageRef(sub);
                if (cmd == cmdWriteConfig) {
                    if (d[3] != d[4]) return Refuse(stBadSubCode);
                    // Compared before storing, so rewriting the same byte does not notify. New
                    // range, format or calibration bytes count from the next output write; codes
                    // already set are not recomputed.
                    changed = p[d[1]] != d[3];
                    p[d[1]] = d[3];
                    a.Data = d;
                } else {
                    a.Data = {0, d[1], d[1], p[d[1]], p[d[1]]};
                }
                break;
            }
            case cmdIdentify: {
                if (sub > 2) return Refuse(stBadSubCode);
                const std::string& text = sub == 2 ? ModuleVersion : ModuleName;
                // Sub-codes 0 and 1 give the first and second half of the eight-character name, 2
                // the version.
                const std::size_t from = sub == 1 ? 4 : 0;
                a.Data[0] = static_cast<std::uint8_t>(sub + 1);
                for (std::size_t k = 0; k < 4; ++k) a.Data[k + 1] = static_cast<std::uint8_t>(text[from + k]);
                break;
            }
            default: return Refuse(stUnknownCommand);
        }
        // Copied under the lock and called after its release, so the handler can use this module's
        // methods without a deadlock.
        if (changed) notify = ChangeHandler;
    }
    if (notify) notify();
    return a;
}

}  // namespace rqsim
