// The module model, the fault settings and the bus.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Simulator.h"

namespace rqsim {

namespace {

// The module's own numbers, written here again on purpose rather than taken
// from the program's module link: the simulator stands for the device, so a
// wrong constant in the program shows up as a failing test instead of being
// shared by both sides.
constexpr std::uint8_t cmdWriteOutput = 1;
constexpr std::uint8_t cmdReadStatus = 100;
constexpr std::uint8_t cmdClearStatus = 101;
constexpr std::uint8_t cmdReadConfig = 102;
constexpr std::uint8_t cmdWriteConfig = 103;
constexpr std::uint8_t cmdIdentify = 200;

// Addresses in the setup page. The power-on values take four bytes for each output, so those of
// output n begin at 64 + 4 * n.
constexpr std::uint8_t adrSpeed = 62;
constexpr std::uint8_t adrAddress = 63;
constexpr std::uint8_t adrInitValue = 64;
// Added to the output's number in a write request, it sets the converter code directly, without
// range, format or calibration.
constexpr std::uint8_t subRaw = 0xD0;

// 20 mA corresponds to code 65535. The current's limit is a little higher, so that a converter
// error at full scale shows instead of being cut off at 20 mA.
constexpr double FullScale_mA = 20.0;
constexpr double FullScaleCode = 65535.0;
constexpr double MaxCurrent_mA = 21.0;

// Cuts or pads with spaces to exactly size characters. The identify command reads fixed positions
// of the name and version and relies on these lengths.
std::string fit(const std::string& text, std::size_t size) {
    std::string s = text.substr(0, size);
    s.resize(size, ' ');
    return s;
}

Answer refuse(std::uint8_t status) {
    Answer a;
    a.status = status;
    return a;
}

// Clamps before the cast, because converting a double outside the target's range to an integer is
// undefined. Calibration can push a code below 0 or above 65535.
std::uint16_t clampCode(double code) {
    return static_cast<std::uint16_t>(std::clamp(std::nearbyint(code), 0.0, FullScaleCode));
}

// Lower end of a range in mA: 4-20 mA for range 1, 0-20 mA otherwise.
double rangeLow(std::uint8_t range) { return range == 1 ? 4.0 : 0.0; }

}  // namespace

// ---- Module -------------------------------------------------------------------

Module::Module(std::uint8_t address, std::uint8_t speedCode) {
    setup_[adrAddress] = address;
    setup_[adrSpeed] = speedCode;
    for (int n = 0; n < Outputs; ++n) {
        // Each output has 128 bytes of the calibration page. 0x10, 0x27 is 0x2710, low byte first;
        // with gain and factor both 10000 and a zero offset, the calibration changes nothing.
        auto* block = &calib_[static_cast<std::size_t>(n * 128)];
        block[2] = 0x10;  // gain 10000
        block[3] = 0x27;
        block[4] = 0x10;  // factor 10000
        block[5] = 0x27;
    }
    // Has to come last: the address, speed and output codes are taken from the bytes set above.
    powerOnLocked();
}

std::uint8_t Module::address() const {
    std::lock_guard lock(mutex_);
    return address_;
}

std::uint8_t Module::speedCode() const {
    std::lock_guard lock(mutex_);
    return speedCode_;
}

// Writes the setup byte and the address in use, so the change holds at once and after a power-on.
// A configuration write over the bus changes the page alone, and the module keeps answering at its
// old address until powerOn.
void Module::setAddress(std::uint8_t address) {
    std::lock_guard lock(mutex_);
    setup_[adrAddress] = address;
    address_ = address;
}

void Module::setSpeedCode(std::uint8_t code) {
    std::lock_guard lock(mutex_);
    setup_[adrSpeed] = code;
    speedCode_ = code;
}

void Module::powerOn() {
    std::lock_guard lock(mutex_);
    powerOnLocked();
}

// Only the flag changes. The pages and codes stay readable, but the bus passes the module over
// until powerOn.
void Module::powerOff() {
    std::lock_guard lock(mutex_);
    powered_ = false;
}

bool Module::powered() const {
    std::lock_guard lock(mutex_);
    return powered_;
}

// The count starts again, so the pattern of answered requests begins anew with each setting.
void Module::setAnswerShare(double share) {
    std::lock_guard lock(mutex_);
    answerShare_ = std::clamp(share, 0.0, 1.0);
    requestsHeard_ = 0;
}

// Spreads the answers evenly and without chance: a request is answered when the rounded-up total
// of share times requests goes up. With 0.5 the totals are 1, 1, 2, 2, so the first and third are
// answered. A share of 1 answers each one, 0 none, and any share above 0 answers the first.
bool Module::takeAnswerTurn() {
    std::lock_guard lock(mutex_);
    const std::uint64_t k = requestsHeard_++;
    return std::ceil(static_cast<double>(k + 1) * answerShare_) > std::ceil(static_cast<double>(k) * answerShare_);
}

// The caller holds the mutex, except the constructor, whose object no other thread can know yet.
// What was written to the setup page since the last start takes effect here.
void Module::powerOnLocked() {
    powered_ = true;
    address_ = setup_[adrAddress];
    speedCode_ = setup_[adrSpeed];
    status_ = stsPWR | stsRST;
    for (int n = 0; n < Outputs; ++n) {
        value_[static_cast<std::size_t>(n)] = {};
        const auto* iv = &setup_[static_cast<std::size_t>(adrInitValue + 4 * n)];
        // The magnitude is in µA, low byte first, with the sign in the top bit of the third byte:
        // 0xE0, 0x2E is 12000, that is 12 mA.
        double uA = iv[0] + 256.0 * iv[1];
        if (iv[2] & 0x80) uA = -uA;
        const std::uint8_t range = setup_[static_cast<std::size_t>(n)] & 0x03;
        // Clamped where a write request would be refused: on 4-20 mA a stored 0 starts the output
        // at 4 mA.
        code_[static_cast<std::size_t>(n)] =
            calibratedCodeLocked(n, std::clamp(uA / 1000.0, rangeLow(range), FullScale_mA));
    }
}

std::string Module::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

std::string Module::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

void Module::setName(const std::string& name) {
    std::lock_guard lock(mutex_);
    name_ = fit(name, 8);
}

void Module::setVersion(const std::string& version) {
    std::lock_guard lock(mutex_);
    version_ = fit(version, 4);
}

// For callers that hold the mutex and have checked the page number, since anything but PageCalib
// gives the setup page.
Module::Page& Module::pageRef(std::uint8_t page) { return page == PageCalib ? calib_ : setup_; }

std::uint8_t Module::config(std::uint8_t page, std::uint8_t addr) const {
    std::lock_guard lock(mutex_);
    if (page == PageSetup) return setup_[addr];
    if (page == PageCalib) return calib_[addr];
    return 0;
}

// An unknown page is ignored. Unlike a write request, this doesn't call the change handler, and a
// new address or speed byte waits for powerOn.
void Module::setConfig(std::uint8_t page, std::uint8_t addr, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    if (page == PageSetup || page == PageCalib) pageRef(page)[addr] = value;
}

Module::Page Module::page(std::uint8_t page) const {
    std::lock_guard lock(mutex_);
    if (page == PageSetup) return setup_;
    if (page == PageCalib) return calib_;
    return Page{};
}

void Module::setPage(std::uint8_t page, const Page& content) {
    std::lock_guard lock(mutex_);
    if (page == PageSetup || page == PageCalib) pageRef(page) = content;
}

std::uint32_t Module::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void Module::setStatus(std::uint32_t status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

// The bytes of the last accepted value. A raw write changes the code but not these, and power-on
// clears them.
std::array<std::uint8_t, 4> Module::outputValue(int n) const {
    std::lock_guard lock(mutex_);
    return value_.at(static_cast<std::size_t>(n));
}

std::uint16_t Module::outputCode(int n) const {
    std::lock_guard lock(mutex_);
    return code_.at(static_cast<std::size_t>(n));
}

// What a meter would read: the code's ideal current with the converter's own error added, which
// calibration is there to cancel. Code 32768 is about 10 mA; an offset of 0.05 mA and a gain error
// of 0.001 make it about 10.06 mA.
double Module::outputCurrent_mA(int n) const {
    std::lock_guard lock(mutex_);
    const auto i = static_cast<std::size_t>(n);
    const double ideal = code_.at(i) / FullScaleCode * FullScale_mA;
    return std::clamp(convOffset_[i] + (1.0 + convGain_[i]) * ideal, 0.0, MaxCurrent_mA);
}

void Module::setConverterError(int n, double offset_mA, double gainError) {
    std::lock_guard lock(mutex_);
    convOffset_.at(static_cast<std::size_t>(n)) = offset_mA;
    convGain_.at(static_cast<std::size_t>(n)) = gainError;
}

void Module::setChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(handler);
}

std::optional<std::uint16_t> Module::codeForValue(int n, const std::array<std::uint8_t, 4>& value) const {
    std::lock_guard lock(mutex_);
    return codeForValueLocked(n, value);
}

// For callers that already hold the mutex, as handle does. Nullopt means the value is refused and
// the output is to stay as it is.
std::optional<std::uint16_t> Module::codeForValueLocked(int n, const std::array<std::uint8_t, 4>& value) const {
    if (n < 0 || n >= Outputs) return std::nullopt;
    // One setup byte for each output: bits 0 and 1 are the range, bits 4 and 5 the format. 0x21 is
    // range 1 (4-20 mA) with format 2 (Real).
    const std::uint8_t rf = setup_[static_cast<std::size_t>(n)];
    const std::uint8_t range = rf & 0x03;
    const std::uint8_t format = (rf >> 4) & 0x03;
    const double low = rangeLow(range);
    const double magnitude = value[0] + 256.0 * value[1];
    if (value[2] != 0) return std::nullopt;  // no format takes a negative value
    if (value[3] != (format == 2 ? 0x80 : 0x00)) return std::nullopt;
    double mA = 0;
    switch (format) {
        case 0:  // Bin 0..65535 over the range
            mA = low + magnitude / 65535.0 * (FullScale_mA - low);
            break;
        case 1:  // Integer, µA
        case 2:  // Real, thousandths of mA
            // Values outside the range are refused, not clamped: on 4-20 mA 3999 is rejected and
            // 4000 taken.
            if (magnitude < low * 1000.0 || magnitude > 20000.0) return std::nullopt;
            mA = magnitude / 1000.0;
            break;
        default:  // Procenta, hundredths of a percent of the range
            // 10000 is 100 %; on 4-20 mA a value of 5000 gives 4 + 0.5 * 16 = 12 mA.
            if (magnitude > 10000.0) return std::nullopt;
            mA = low + magnitude / 10000.0 * (FullScale_mA - low);
            break;
    }
    return calibratedCodeLocked(n, mA);
}

// The offset is sign and magnitude, not two's complement: 0x8005 is -5. For 10 mA with gain 10010
// and factor 10000 the code is 32767.5 * 1.001 - 5, rounded to 32795.
std::uint16_t Module::calibratedCodeLocked(int n, double mA) const {
    const double ideal = mA / FullScale_mA * FullScaleCode;
    const auto* block = &calib_[static_cast<std::size_t>(n * 128)];
    const std::uint16_t rawOffset = static_cast<std::uint16_t>(block[0] | block[1] << 8);
    double offset = rawOffset & 0x7FFF;
    if (rawOffset & 0x8000) offset = -offset;
    const double gain = block[2] | block[3] << 8;
    double factor = block[4] | block[5] << 8;
    // A factor of zero, as in a page filled with zeros, counts as 10000 and so never divides by
    // zero.
    if (factor == 0) factor = 10000.0;
    return clampCode(ideal * gain / factor + offset);
}

// Byte 0, the address, was already matched by the bus. The checks stand before the changes in each
// case, so a refused request leaves the module as it was.
Answer Module::handle(const Request& r) {
    const std::uint8_t cmd = r[1], sub = r[2];
    const std::array<std::uint8_t, 5> d{r[3], r[4], r[5], r[6], r[7]};
    Answer a;
    bool changed = false;
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        switch (cmd) {
            case cmdWriteOutput: {
                const std::array<std::uint8_t, 4> v{d[1], d[2], d[3], d[4]};
                if (sub < Outputs) {
                    auto code = codeForValueLocked(sub, v);
                    if (!code) return refuse(stBadSubCode);
                    code_[sub] = *code;
                    value_[sub] = v;
                } else if (sub >= subRaw && sub < subRaw + Outputs) {
                    // The code comes low byte first; value_ keeps the last formatted value.
                    code_[sub - subRaw] = static_cast<std::uint16_t>(d[1] | d[2] << 8);
                } else {
                    return refuse(stBadSubCode);
                }
                a.data = d;
                break;
            }
            case cmdReadStatus:
                a.data = {0, static_cast<std::uint8_t>(status_), static_cast<std::uint8_t>(status_ >> 8),
                          static_cast<std::uint8_t>(status_ >> 16), static_cast<std::uint8_t>(status_ >> 24)};
                break;
            case cmdClearStatus: status_ = 0; break;
            case cmdReadConfig:
            case cmdWriteConfig: {
                if (sub != PageSetup && sub != PageCalib) return refuse(stBadAddress);
                // Address and value are each sent twice, and a pair that differs is refused before
                // the page is touched.
                if (d[1] != d[2]) return refuse(stBadAddress);
                Page& p = pageRef(sub);
                if (cmd == cmdWriteConfig) {
                    if (d[3] != d[4]) return refuse(stBadSubCode);
                    // A write of the byte already there succeeds but is no change, so the handler
                    // isn't called for it.
                    changed = p[d[1]] != d[3];
                    p[d[1]] = d[3];
                    a.data = d;
                } else {
                    a.data = {0, d[1], d[1], p[d[1]], p[d[1]]};
                }
                break;
            }
            // Sub-code 0 gives the first four characters of the name, 1 the last four and 2 the
            // version; the first data byte is the sub-code plus one.
            case cmdIdentify: {
                if (sub > 2) return refuse(stBadSubCode);
                const std::string& text = sub == 2 ? version_ : name_;
                const std::size_t from = sub == 1 ? 4 : 0;
                a.data[0] = static_cast<std::uint8_t>(sub + 1);
                for (std::size_t k = 0; k < 4; ++k) a.data[k + 1] = static_cast<std::uint8_t>(text[from + k]);
                break;
            }
            default: return refuse(stUnknownCommand);
        }
        // The handler is copied under the lock and called after its release, so it may call the
        // module's methods without waiting for a lock its own thread holds.
        if (changed) notify = onChange_;
    }
    if (notify) notify();
    return a;
}

// ---- Faults -------------------------------------------------------------------

FaultSettings Faults::settings() const {
    std::lock_guard lock(mutex_);
    return s_;
}

// Reseeding makes a run repeatable: the same settings with the same sequence of calls give the
// same drops and flipped bits.
void Faults::set(const FaultSettings& settings) {
    std::lock_guard lock(mutex_);
    s_ = settings;
    rng_.seed(settings.seed);
}

void Faults::reset() { set(FaultSettings{}); }

void Faults::dropNext(int n) {
    std::lock_guard lock(mutex_);
    s_.dropNext = n;
}

// Counted drops come first and use no random number. The draw is from 0 up to but not including 1,
// so a rate of 1 drops everything.
bool Faults::takeDrop() {
    std::lock_guard lock(mutex_);
    if (s_.dropNext > 0) {
        --s_.dropNext;
        return true;
    }
    if (s_.dropRate <= 0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < s_.dropRate;
}

int Faults::delayMs() const {
    std::lock_guard lock(mutex_);
    return s_.delayMs;
}

bool Faults::corrupt(std::vector<std::uint8_t>& frame) {
    std::lock_guard lock(mutex_);
    if (s_.corruptRate <= 0) return false;
    bool any = false;
    std::uniform_real_distribution<double> p(0.0, 1.0);
    std::uniform_int_distribution<int> bit(0, 7);
    // Each byte is drawn for separately and loses at most one bit. The result tells whether
    // anything was changed.
    for (auto& b : frame) {
        if (p(rng_) < s_.corruptRate) {
            b ^= static_cast<std::uint8_t>(1u << bit(rng_));
            any = true;
        }
    }
    return any;
}

// Both copies of the byte get the same XOR, so they still agree and the wrong value can't be
// noticed by comparing them. The status is overwritten last, because the test above needs the
// module's own.
void Faults::applyToAnswer(const Request& request, Answer& answer) const {
    std::lock_guard lock(mutex_);
    if (s_.wrongConfig && request[1] == cmdReadConfig && request[2] == s_.wrongPage && request[4] == s_.wrongAddr &&
        answer.status == stOk) {
        answer.data[3] ^= s_.wrongXor;
        answer.data[4] ^= s_.wrongXor;
    }
    if (s_.statusError != 0) answer.status = s_.statusError;
}

std::optional<std::uint8_t> Faults::answerAddress() const {
    std::lock_guard lock(mutex_);
    return s_.answerAddress;
}

// ---- Bus ----------------------------------------------------------------------

Bus::Bus() = default;

Module& Bus::add(std::uint8_t address, std::uint8_t speedCode) {
    std::lock_guard lock(mutex_);
    // Modules are held by pointer, so the reference returned here stays valid when the vector
    // grows.
    modules_.push_back(std::make_unique<Module>(address, speedCode));
    return *modules_.back();
}

Module* Bus::find(std::uint8_t address) {
    std::lock_guard lock(mutex_);
    for (auto& m : modules_)
        if (m->address() == address && m->powered()) return m.get();
    return nullptr;
}

Module& Bus::at(std::size_t index) {
    std::lock_guard lock(mutex_);
    return *modules_.at(index);
}

std::size_t Bus::size() const {
    std::lock_guard lock(mutex_);
    return modules_.size();
}

std::optional<Bus::Reply> Bus::transact(const Request& request) {
    std::vector<Module*> addressed;
    {
        // The lock covers only the choice of modules. They run without it, so a change handler may
        // use the bus.
        std::lock_guard lock(mutex_);
        for (auto& m : modules_)
            if (m->address() == request[0] && m->powered()) addressed.push_back(m.get());
    }
    std::optional<Reply> reply;
    for (Module* m : addressed) {
        // A module that misses its turn doesn't carry out the request either, as if it had not
        // heard it.
        if (!m->takeAnswerTurn()) continue;
        const Answer answer = m->handle(request);
        // When several modules share an address, each of them carries out the request. The first
        // answer is kept and the others are only counted as senders.
        if (reply) {
            ++reply->senders;
            continue;
        }
        reply = Reply{request[0], request[1], answer};
    }
    if (!reply) return std::nullopt;
    // Faults alter the reply, not the modules: a write has taken effect even when its answer
    // carries an error status or another address.
    faults_.applyToAnswer(request, reply->answer);
    if (auto a = faults_.answerAddress()) reply->address = *a;
    return reply;
}

// Models two senders of the same frame, the second three bits late, on a line where a 0 from
// either wins. A first byte 0x2A meets 0x57 (0x2A shifted left by three, filled with idle ones)
// and leaves 0x02. The unchanged byte is carried on, since the late sender sends the original
// bits.
void GarbleCollision(std::vector<std::uint8_t>& frame) {
    constexpr int lag = 3;        // bit times between the two senders
    std::uint8_t carried = 0xFF;  // the line idles at 1
    for (std::uint8_t& byte : frame) {
        const auto other = static_cast<std::uint8_t>(byte << lag | carried >> (8 - lag));
        carried = byte;
        byte &= other;
    }
}

}  // namespace rqsim
