// The recovery from an unfinished write: what each value of the plan is in
// the module now, and the bytes that complete or undo the write. Pure
// functions over the plan and the bytes read.
#include "WriteJournal.h"

#include <algorithm>

namespace {

std::optional<std::uint8_t> HeldAt(const std::vector<THeldByte>& now, const TJournalByte& byte) {
    for (const THeldByte& held : now)
        if (held.Page == byte.Page && held.Address == byte.Address) return held.Value;
    return std::nullopt;
}

TValueHeld Classify(const TJournalValue& value, const std::vector<THeldByte>& now) {
    bool allNew = true, allOld = true;
    for (const TJournalByte& byte : value.Bytes) {
        const auto held = HeldAt(now, byte);
        if (!held) return TValueHeld::Unknown;
        allNew = allNew && *held == byte.New;
        allOld = allOld && *held == byte.Old;
    }
    if (allNew) return TValueHeld::New;
    return allOld ? TValueHeld::Old : TValueHeld::Neither;
}

}  // namespace

// The one place where bytes become values: the bytes of one Field are one
// value (the three bytes of an initial value, the eight of a calibration
// block), wherever they stand in the plan.
std::vector<TJournalValue> JournalValues(const std::vector<TJournalByte>& Plan) {
    std::vector<TJournalValue> values;
    for (const TJournalByte& byte : Plan) {
        auto it =
            std::find_if(values.begin(), values.end(), [&](const TJournalValue& v) { return v.Field == byte.Field; });
        if (it == values.end()) it = values.insert(values.end(), TJournalValue{byte.Field, {}});
        it->Bytes.push_back(byte);
    }
    return values;
}

const char* ValueHeldName(TValueHeld Held) {
    switch (Held) {
        case TValueHeld::Old: return "old";
        case TValueHeld::New: return "new";
        case TValueHeld::Neither: return "neither";
        case TValueHeld::Unknown: return "unknown";
    }
    return "unknown";
}

std::vector<TValueState> ClassifyValues(const std::vector<TJournalByte>& Plan, const std::vector<THeldByte>& Now) {
    std::vector<TValueState> states;
    for (const TJournalValue& value : JournalValues(Plan)) states.push_back({value.Field, Classify(value, Now)});
    return states;
}

std::vector<TRepairByte> RepairPlan(const TJournalEntry& Entry, const std::vector<THeldByte>& Now,
                                    TRepairChoice Choice) {
    std::vector<TRepairByte> writes;
    for (const TJournalByte& byte : Entry.Plan) {
        const std::uint8_t target = Choice == TRepairChoice::Complete ? byte.New : byte.Old;
        const auto held = HeldAt(Now, byte);
        if (held && *held == target) continue;
        writes.push_back({byte.Field, byte.Page, byte.Address, target, held});
    }
    return writes;
}
