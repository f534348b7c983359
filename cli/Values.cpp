#include "Values.h"

#include <algorithm>
#include <set>

#include "Language.h"
#include "LineTiming.h"
#include "Numbers.h"
#include "Text.h"

namespace rqcli {

std::string ReadingRefusal(const std::string& typed) {
    return rqcore::Fill(rqcore::Tr("meter reading %1: expected the current in mA as a decimal number, such as 4.012 "
                                   "or 4,012"),
                        {rqcore::Shown(typed)});
}

std::vector<std::uint8_t> ParseAddressList(const std::string& text, const std::string& what) {
    const std::string bad = rqcore::Fill(rqcore::Tr("%1 %2: expected bus addresses 0..255 such as 5, 1-20 or 1,3,5-7"),
                                         {what, rqcore::Shown(text)});
    if (text.empty() || text.size() > 1024) throw TUsageError(bad);
    std::vector<std::uint8_t> list;
    std::set<int> seen;
    auto number = [&](const std::string& t) {
        std::int64_t address = 0;
        if (!ParseIntegerInRange(t, 0, 255, address, TIntegerForm::Digits)) throw TUsageError(bad);
        return static_cast<int>(address);
    };
    for (const std::string& item : rqcore::SplitAt(text, ',')) {
        const auto dash = item.find('-');
        const int first = number(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : number(item.substr(dash + 1));
        if (last < first) throw TUsageError(bad);
        for (int a = first; a <= last; ++a) {
            if (!seen.insert(a).second)
                throw TUsageError(rqcore::Fill(rqcore::Tr("%1 %2: address %3 given twice"),
                                               {what, rqcore::Shown(text), std::to_string(a)}));
            list.push_back(static_cast<std::uint8_t>(a));
        }
    }
    return list;
}

std::int64_t ParseIntegerOption(const std::string& text, std::int64_t lo, std::int64_t hi, const std::string& what) {
    std::int64_t value = 0;
    if (!ParseIntegerInRange(text, lo, hi, value))
        throw TUsageError(rqcore::Fill(rqcore::Tr("%1 %2: expected an integer in %3..%4"),
                                       {what, rqcore::Shown(text), std::to_string(lo), std::to_string(hi)}));
    return value;
}

double ParsePlainDecimal(const std::string& text, const std::string& what) {
    constexpr std::size_t longest = 12;
    const auto separators = std::count_if(text.begin(), text.end(), [](char c) { return c == '.' || c == ','; });
    const bool plain = !text.empty() && text.size() <= longest && separators <= 1 &&
                       std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                       text.find_first_not_of("0123456789.,") == std::string::npos;
    double value = 0;
    if (!plain || !ParseDecimal(text, value))
        throw TUsageError(rqcore::Fill(rqcore::Tr("%1 %2: expected a plain decimal number such as 12.5 or 12,5 (no "
                                                  "sign, no exponent, at most 12 characters)"),
                                       {what, rqcore::Shown(text)}));
    return value;
}

std::vector<double> ParseNumberList(const std::string& text, const std::string& what, std::size_t most) {
    if (text.size() > most * 13)
        throw TUsageError(rqcore::Fill(rqcore::Tr("%1 %2: too long"), {what, rqcore::Shown(text)}));
    std::vector<double> values;
    for (const std::string& item : NumberListItems(text)) values.push_back(ParsePlainDecimal(item, what));
    if (values.size() > most)
        throw TUsageError(
            rqcore::Fill(rqcore::Tr("%1 %2: at most %3 values"), {what, rqcore::Shown(text), std::to_string(most)}));
    return values;
}

int ParseOutput(const std::string& text) {
    const std::string t = rqcore::Lower(text);
    for (int n = 0; n < OutputCount; ++n)
        if (t == std::to_string(n) || t == "aout" + std::to_string(n)) return n;
    throw TUsageError(rqcore::Fill(rqcore::Tr("output %1: expected 0, 1, AOUT0 or AOUT1"), {rqcore::Shown(text)}));
}

std::vector<std::uint32_t> ParseSpeedList(const std::string& text) {
    if (rqcore::Lower(rqcore::Trim(text)) == "all") return {rqproto::LineSpeeds.begin(), rqproto::LineSpeeds.end()};
    if (text.empty() || text.size() > 128)
        throw TUsageError(
            rqcore::Fill(rqcore::Tr("--speeds %1: expected e.g. 9600,19200 or all"), {rqcore::Shown(text)}));
    std::vector<std::uint32_t> speeds;
    for (const std::string& item : rqcore::SplitAt(text, ',')) {
        std::uint32_t baud = 0;
        try {
            baud = rqproto::BaudFromSpeedIndex(SpeedCodeFromText(item));
        } catch (const TUsageError& e) {
            throw TUsageError(rqcore::Fill("--speeds %1: %2", {rqcore::Shown(text), e.what()}));
        }
        if (std::find(speeds.begin(), speeds.end(), baud) != speeds.end())
            throw TUsageError(
                rqcore::Fill(rqcore::Tr("--speeds %1: %2 given twice"), {rqcore::Shown(text), std::to_string(baud)}));
        speeds.push_back(baud);
    }
    return speeds;
}

}  // namespace rqcli
