// The loop check: a point's control-system reading against the value sent.
#include "LoopCheck.h"

#include <cmath>
#include <cstdlib>
#include <map>

#include "RecordHash.h"

namespace rqrecords {

namespace {

// Judges control-system readings against the values sent, and sums them up per run and per output.
// ApplyLoopReadings stores JudgeLoop's result in the run's points, and LoopVerdict later reads
// those stored flags instead of judging again, so the loop tolerance must be in the run before the
// readings are applied. LoopPunchList asks LoopVerdict about each record and keeps an output whose
// latest loop check failed.
constexpr double StepsPerPercent = 1000;  // the verdict is decided on 0.001 %

// Rounding to whole steps keeps binary noise from failing a reading exactly on the limit: an error
// and a tolerance of 0.5 % both give 500.
long long Steps(double percent) { return std::llround(percent * StepsPerPercent); }

}  // namespace

double SentPercentOfSpan(const TCommissionResult& Run, const TCheckPoint& Point) {
    // With LowMa 4 and SpanMa 16, an ideal 12 mA gives 8 / 16 * 100 = 50 %.
    return Run.SpanMa > 0 ? (Point.IdealMa - Run.LowMa) / Run.SpanMa * 100.0 : 0;
}

TCheckPoint::TLoop JudgeLoop(const TCommissionResult& Run, const TCheckPoint& Point, double ReadingPercent) {
    TCheckPoint::TLoop loop;
    loop.Given = true;
    loop.ReadingPercent = ReadingPercent;
    const long long error = Steps(ReadingPercent - SentPercentOfSpan(Run, Point));
    loop.ErrorPercent = static_cast<double>(error) / StepsPerPercent;
    loop.Within = std::llabs(error) <= Steps(Run.LoopTolerancePercent.value_or(0));
    return loop;
}

bool ApplyLoopReadings(TCommissionResult& Run, const std::vector<std::optional<double>>& Readings) {
    std::vector<TCheckPoint>& points = Run.Adjustment.Ran ? Run.AsLeft : Run.AsFound;
    // Tested before any point changes, so a refused call leaves the run as it was.
    if (Readings.size() > points.size()) return false;
    for (std::size_t k = 0; k < Readings.size(); ++k)
        points[k].Loop = Readings[k] ? JudgeLoop(Run, points[k], *Readings[k]) : TCheckPoint::TLoop{};
    return true;
}

TLoopVerdict LoopVerdict(const TCommissionResult& Run) {
    if (!Run.LoopTolerancePercent) return TLoopVerdict::None;
    bool missing = !Run.Complete() || Run.FinalPoints().empty();
    for (const TCheckPoint& p : Run.FinalPoints()) {
        // One reading outside decides at once, even when other points have none.
        if (p.Loop.Given && !p.Loop.Within) return TLoopVerdict::Fail;
        if (!p.Loop.Given) missing = true;
    }
    return missing ? TLoopVerdict::Incomplete : TLoopVerdict::Pass;
}

const char* LoopVerdictName(TLoopVerdict Verdict) {
    switch (Verdict) {
        case TLoopVerdict::Pass: return "pass";
        case TLoopVerdict::Fail: return "fail";
        case TLoopVerdict::Incomplete: return "incomplete";
        default: return "none";
    }
}

std::vector<TStoredRecord> LoopPunchList(const std::vector<TStoredRecord>& Records) {
    std::map<std::string, const TStoredRecord*> latest;
    const auto later = [](const TStoredRecord& a, const TStoredRecord& b) {
        if (a.Record.Utc != b.Record.Utc) return a.Record.Utc > b.Record.Utc;
        return a.File.filename() > b.File.filename();
    };
    for (const TStoredRecord& s : Records) {
        if (LoopVerdict(s.Record.Run) == TLoopVerdict::None) continue;
        // A new identity starts with a null pointer, hence the test below.
        const TStoredRecord*& last = latest[OutputIdentity(s.Record)];
        if (!last || later(s, *last)) last = &s;
    }
    std::vector<TStoredRecord> failed;
    for (const auto& [identity, s] : latest)
        if (LoopVerdict(s->Record.Run) == TLoopVerdict::Fail) failed.push_back(*s);
    return failed;
}

}  // namespace rqrecords
