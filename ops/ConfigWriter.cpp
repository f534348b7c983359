#include "ConfigWriter.h"

#include <algorithm>

#include "Calibration.h"
#include "ConfigMemory.h"

std::size_t TWriteReport::Count(TByteState State) const {
    return static_cast<std::size_t>(
        std::count_if(Bytes.begin(), Bytes.end(), [&](const TByteReport& b) { return b.State == State; }));
}

bool TWriteReport::Wrote(TByteKind Kind) const {
    return std::any_of(Bytes.begin(), Bytes.end(),
                       [&](const TByteReport& b) { return b.State == TByteState::Written && b.Byte.Kind == Kind; });
}

int WriteImageByte(const TChannel& Channel, const TConfigByte& Byte, std::string& ErrorText) {
    if (Byte.Kind == TByteKind::Calibration)
        return WriteCalibByte(Channel, Byte.Page, Byte.Address, Byte.Value, ErrorText);
    // The address dialog's read-back carries no echo, the output dialog's does.
    return WriteConfigByte(Channel, Byte.Page, Byte.Address, Byte.Value, ErrorText,
                           Byte.Kind != TByteKind::Speed && Byte.Kind != TByteKind::Address);
}

TWriteReport UnwrittenReport(const TWritePlan& Plan) {
    TWriteReport report;
    for (const TPlannedByte& p : Plan) {
        TByteReport& b = report.Bytes.emplace_back(TByteReport{p.Byte, p.Old, p.Old, TByteState::NotReached});
        if (p.Keep)
            b.State = TByteState::Kept;
        else if (p.Old == p.Byte.Value)
            b.State = TByteState::Same;
    }
    return report;
}

namespace {

bool Cancelled(const TCancelFlag* cancel) { return cancel && cancel->load(); }

std::string Named(const TConfigByte& b) {
    return " (" + b.Field + ", page " + std::to_string(b.Page) + " address " + std::to_string(b.Address) + ")";
}

// The write of one plan: the report it fills and the channel the reads after
// a failure go over.
class TPlanWrite {
public:
    TPlanWrite(const TChannel& channel, const TWritePlan& plan, TWriteReport& report, const TImageProgress& progress,
               const TCancelFlag* cancel)
        : Channel(channel), Plan(plan), Report(report), Progress(progress), Cancel(cancel) {
        // The reads after a failure are retried even on a channel without
        // retries of its own.
        Again = Channel;
        if (!Again.Retry) {
            OwnRetry.Limit = DefaultRetries;
            Again.Retry = &OwnRetry;
        }
    }

    int CompletePlan();
    int WriteBytes();

private:
    int Stop(int code, std::string text) {
        Report.Code = code;
        Report.Error = std::move(text);
        return code;
    }
    void Show(std::size_t done) const {
        if (Progress && !Report.Bytes.empty()) Progress(static_cast<int>(done * 100 / Report.Bytes.size()));
    }
    // What the byte holds after a failure; none when it cannot be read (and
    // from then on: a module that stopped answering is not asked again).
    std::optional<std::uint8_t> ReadAgain(const TConfigByte& byte) {
        if (Silent) return std::nullopt;
        std::uint8_t now = 0;
        if (ReadConfigByte(Again, byte.Page, byte.Address, now) == 0) return now;
        Silent = true;
        return std::nullopt;
    }
    void ReadRestAgain(std::size_t first);

    const TChannel& Channel;
    const TWritePlan& Plan;
    TChannel Again;
    TRetryPolicy OwnRetry;
    TWriteReport& Report;
    const TImageProgress& Progress;
    const TCancelFlag* Cancel;
    bool Silent = false;
};

// The old value of every byte the plan does not know, each read once.
int TPlanWrite::CompletePlan() {
    for (TByteReport& b : Report.Bytes) {
        if (b.State == TByteState::Kept || b.Old) continue;
        if (Cancelled(Cancel)) return Stop(errCancelled, OperationText(Channel.InterfaceType, errCancelled));
        std::uint8_t old = 0;
        if (const int code = ReadConfigByte(Channel, b.Byte.Page, b.Byte.Address, old))
            return Stop(code, OperationText(Channel.InterfaceType, code) + Named(b.Byte));
        b.Old = b.Now = old;
    }
    return 0;
}

void TPlanWrite::ReadRestAgain(std::size_t first) {
    for (std::size_t k = first; k < Report.Bytes.size(); ++k) {
        TByteReport& b = Report.Bytes[k];
        if (b.State == TByteState::Kept) continue;
        b.State = TByteState::NotReached;
        b.Now = ReadAgain(b.Byte);
    }
}

int TPlanWrite::WriteBytes() {
    for (std::size_t k = 0; k < Report.Bytes.size(); ++k) {
        TByteReport& b = Report.Bytes[k];
        Show(k);
        if (b.State == TByteState::Kept) continue;
        if (b.Old == b.Byte.Value && !Plan[k].Always) {
            b.State = TByteState::Same;
            continue;
        }
        if (Cancelled(Cancel)) return Stop(errCancelled, OperationText(Channel.InterfaceType, errCancelled));
        std::string error;
        const int code = WriteImageByte(Channel, b.Byte, error);
        if (code != 0) b.Now = ReadAgain(b.Byte);
        if (code == 0 || b.Now == b.Byte.Value) {
            b.State = TByteState::Written;
            b.Now = b.Byte.Value;
            ++Report.Written;
            continue;
        }
        b.State = TByteState::Failed;
        ReadRestAgain(k + 1);
        return Stop(code, error + Named(b.Byte));
    }
    Show(Report.Bytes.size());
    return 0;
}

}  // namespace

TWritePlan RollbackPlan(const TWriteReport& Failed) {
    TWritePlan plan;
    for (const TByteReport& b : Failed.Bytes) {
        TPlannedByte& p = plan.emplace_back(TPlannedByte{b.Byte, b.Now, b.State == TByteState::Kept});
        if (b.Old)
            p.Byte.Value = *b.Old;
        else
            p.Keep = true;  // nothing known to put back
        p.Always = b.State == TByteState::Written || b.State == TByteState::Failed;
    }
    return plan;
}

int WritePlan(const TChannel& Channel, const TWritePlan& Plan, TWriteReport& Report, const TImageProgress& Progress,
              const TCancelFlag* Cancel) {
    Report = {};
    for (const TPlannedByte& p : Plan)
        Report.Bytes.push_back({p.Byte, p.Old, p.Old, p.Keep ? TByteState::Kept : TByteState::NotReached});
    TPlanWrite write(Channel, Plan, Report, Progress, Cancel);
    if (const int code = write.CompletePlan()) return code;
    // Here the plan is complete: every byte's old and new value is known
    // before the first write. A journal of the intended writes goes here,
    // the one point every writer of the configuration passes.
    return write.WriteBytes();
}
