/*
 * Visits the plan's modules in turn and hands each visit, connected or not, to the callback, which
 * can end the loop. A single address goes through InitConnection, which gets that visit's retry
 * counters; several share one OpenConnection, and Identify then runs per address on the shared
 * record.
 */
#include "EachModule.h"

#include <string>

namespace rqtasks {

namespace {

// A module on the channel open already: its identification.
TConnectionResult Identify(TData& record, TModuleVisit& visit) {
    record.ModuleAddress = visit.Address;
    std::string ident;
    if (const int code = ReadIdentification(WithRetries(ChannelOf(record), visit.Retry), ident))
        return {TConnectionOutcome::IdentifyFailed, code, OperationText(record.InterfaceType, code)};
    // Reached only on success: after a failure the record has the new address but still the
    // earlier ident.
    record.ModuleIdent = ident;
    return {TConnectionOutcome::Success, 0, {}};
}

}  // namespace

std::size_t RunOnEachModule(TData& Record, TConnectionInput& Input, const TEachModulePlan& Plan,
                            const TConnectionShow& Show, const std::function<bool(TModuleVisit&)>& OnModule,
                            const TCancelFlag* Cancel) {
    // An empty plan counts as not many: nothing is opened and 0 is returned.
    const bool many = Plan.Addresses.size() > 1;
    std::optional<TConnectionResult> channel;  // the one channel of several modules
    if (many) {
        Input.AddressText = std::to_string(Plan.Addresses.front());
        channel = OpenConnection(&Record, Input, 0, Show);
    }
    std::size_t visited = 0;
    for (std::size_t k = 0; k < Plan.Addresses.size(); ++k) {
        TModuleVisit visit;
        visit.Index = k;
        visit.Address = Plan.Addresses[k];
        visit.Retry.Limit = Plan.RetryLimit;
        if (!many) {
            Input.AddressText = std::to_string(visit.Address);
            visit.Connection = InitConnection(&Record, Input, Show, &visit.Retry);
        } else if (channel->Outcome != TConnectionOutcome::Success) {
            // A failed opening is not tried again; each visit gets a copy of its result.
            visit.Connection = *channel;
        } else {
            visit.Connection = Identify(Record, visit);
        }
        // Counted before the callback, so with three addresses and false at the second the result
        // is 2.
        ++visited;
        const bool goOn = !OnModule || OnModule(visit);
        if (!goOn || Cancelled(Cancel)) break;
    }
    return visited;
}

}  // namespace rqtasks
