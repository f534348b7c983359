// The commissioning job: the pre-check, each output's run, its record.
#include "CommissionJob.h"

#include "Dxxx380.h"
#include "InterfaceTypes.h"
#include "RecordStore.h"

namespace rqtasks {

TPrecheck PrecheckOutputs(const TChannel& Channel, const std::vector<int>& Outputs, const TCheckSettings& Settings) {
    TPrecheck p;
    for (int output : Outputs) {
        p.Output = output;
        if ((p.Code = ReadRangeFormat(Channel, output, p.RangeFormat)) != 0) return p;
        TCheckSettings settings = Settings;
        settings.Output = output;
        if (!(p.Refusal = CheckSettings(settings, p.RangeFormat)).Ok()) return p;
        p.Setups.push_back(p.RangeFormat);
    }
    return p;
}

rqrecords::TModuleInfo RecordModule(const TChannel& Channel, const TRecordOptions& Options) {
    const int type = Channel.InterfaceType;
    const std::string name = IsInterfaceType(type) ? InterfaceTypes[static_cast<std::size_t>(type)].CliName : "";
    return rqrecords::ModuleInfo(name, type, Channel.ModuleAddress, Options.SpeedBd, Options.Identification);
}

namespace {

// One output: the run against a meter made for it, the record stored.
TCommissionResult RunOne(const TChannel& channel, const TCommissionJob& job, int output,
                         const TCommissionEvents& events) {
    TCheckSettings settings = job.Settings;
    settings.Output = output;
    TReadingAsk ask;
    ask.Output = output;
    std::string reason;
    const auto meter = MakeReferenceMeter(job.Meter, job.Record.MeterDescription, [&](const std::string&) {
        if (!events.AskReading) return std::optional<double>();
        TReadingAnswer answer = events.AskReading(ask);
        reason = answer.Reason;
        return answer.Ma;
    });
    TRunEvents run;
    run.Cancel = events.Cancel;
    run.Settle = events.Settle;
    run.Progress = [&](const TRunProgress& p) {
        if (!p.Point) ask.Step = p;
        if (events.Progress) events.Progress(output, p);
    };
    TCommissionResult result = RunOutput(channel, *meter, settings, job.Commission, run);
    if (!reason.empty() && result.End == TRunEnd::Cancelled) result.Error = reason;
    return result;
}

void StoreRecord(const TChannel& channel, const TCommissionJob& job, const TCommissionResult& run,
                 const TCommissionEvents& events) {
    using namespace rqrecords;
    const TRecordOptions& o = job.Record;
    TRecord record = NewRecord(o.ToolName, RecordModule(channel, o), run);
    record.Technician = o.Technician;
    record.Tag = o.Tag;
    record.MeterDescription = o.MeterDescription;
    record.MeterDue = o.MeterDue;
    std::optional<TRecord> previous;
    TOutputDone done{record, previous, TStoreEnd::Stored, {}, {}};
    if (!o.Folder.empty()) previous = PreviousRecord(o.Folder, record);
    if (!o.File.empty()) {
        if (WriteRecordFile(record, o.File, done.StoreError)) done.File = o.File;
    } else if (!o.Folder.empty()) {
        done.File = SaveRecord(record, o.Folder, done.StoreError);
    }
    done.Store = !done.File.empty()        ? TStoreEnd::Stored
                 : done.StoreError.empty() ? TStoreEnd::NoFolder
                                           : TStoreEnd::Failed;
    if (events.OutputDone) events.OutputDone(done);
}

}  // namespace

TJobResult RunCommissionJob(const TChannel& Channel, const TCommissionJob& Job, const TCommissionEvents& Events) {
    TJobResult result;
    result.Precheck = PrecheckOutputs(Channel, Job.Outputs, Job.Settings);
    if (!result.Precheck.Ok()) {
        result.End = TJobEnd::Refused;
        return result;
    }
    result.Pass = true;
    for (std::size_t k = 0; k < Job.Outputs.size(); ++k) {
        const int output = Job.Outputs[k];
        if (Events.OutputStarted) Events.OutputStarted(output, result.Precheck.Setups[k]);
        const TCommissionResult run = RunOne(Channel, Job, output, Events);
        StoreRecord(Channel, Job, run, Events);
        result.Pass = result.Pass && run.Pass;
        if (!run.Complete()) {
            result.End = TJobEnd::Stopped;
            result.NotRun.assign(Job.Outputs.begin() + static_cast<std::ptrdiff_t>(k) + 1, Job.Outputs.end());
            result.Pass = false;
            break;
        }
    }
    return result;
}

}  // namespace rqtasks
