/*
 * Runs the scan speed by speed and gathers finds, speed results and counters in one summary.
 * ScanSpeed does the asking and calls back before each address and for each answer; these
 * callbacks keep the counters and pass events on. Time-outs are worked out beforehand, one for
 * each speed in the plan's order, so the time left can be told at any point.
 */
#include "BusScanJob.h"

namespace rqtasks {

std::vector<std::uint32_t> ScanTimeouts(const TData& Record, const std::vector<std::uint32_t>& Speeds) {
    std::vector<std::uint32_t> timeouts;
    for (std::uint32_t baud : Speeds) timeouts.push_back(ScanTimeoutMs(Record.InterfaceType, baud, Record.UdpTimeout));
    return timeouts;
}

std::uint64_t ScanLongestMs(const TData& Record, const TScanPlan& Plan) {
    // Speed 0 with no address done: the time left there is that of the whole scan.
    return ScanLeftMs(ScanTimeouts(Record, Plan.Speeds), Plan.Addresses.size(), 0, 0);
}

bool TScanSummary::Failed() const {
    for (const TScanSpeedEnd& s : Speeds)
        if (s.Code != 0) return true;
    return false;
}

TScanSummary ScanBus(TData& Record, const TConnectionInput& Input, const TScanPlan& Plan, const TScanEvents& Events,
                     const TCancelFlag* Cancel) {
    TScanSummary summary;
    const std::vector<std::uint32_t> timeouts = ScanTimeouts(Record, Plan.Speeds);
    const std::size_t n = Plan.Addresses.size();
    for (std::size_t k = 0; k < Plan.Speeds.size() && !Cancelled(Cancel); ++k) {
        // The reference holds for the whole round, because Speeds grows only at the start of the
        // next one.
        TScanSpeedEnd& end = summary.Speeds.emplace_back();
        end.Baud = Plan.Speeds[k];
        end.TimeoutMs = timeouts[k];
        std::size_t doneHere = 0;
        const auto onAddress = [&](std::uint8_t address) {
            // Reported before counting, so the first address shows 0 done. With 10 addresses and 2
            // speeds, the third address of the second speed shows 2 here, 12 of 20 in all.
            if (Events.OnAddress)
                Events.OnAddress({k, end.Baud, address, doneHere, summary.Done, n * Plan.Speeds.size(),
                                  ScanLeftMs(timeouts, n, k, doneHere)});
            ++doneHere;
            ++summary.Done;
        };
        const auto onFound = [&](const TScanFound& f) {
            TBusFound& found = summary.Found.emplace_back();
            found.Found = f;
            if (Plan.ReadStatus && f.Code == 0) {
                TStatusBytes bytes{};
                // Read from within the scan's callback, over the link the record holds at that
                // moment. A failure stays in StatusCode and does not touch the speed's own code.
                found.StatusCode =
                    ReadStatusRegister(TChannel{Record.InterfaceType, Record.LinkHandle, f.Address}, bytes);
                if (found.StatusCode == 0) found.Status = bytes;
            }
            if (Events.OnFound) Events.OnFound(found);
        };
        end.Code =
            ScanSpeed(Record, Input, end.Baud, end.TimeoutMs, Plan.Addresses, onAddress, onFound, end.Error, Cancel);
        if (Events.OnSpeed) Events.OnSpeed(end);
    }
    // Asked again at the end, so a cancel during the last speed is marked too.
    summary.Cancelled = Cancelled(Cancel);
    return summary;
}

std::vector<TBusAddress> IdentifiedModules(const TScanSummary& Summary) {
    std::vector<TBusAddress> modules;
    // An address that identified itself at two speeds gives two entries; answers with an error
    // code are left out.
    for (const TBusFound& f : Summary.Found)
        if (f.Found.Code == 0) modules.push_back({f.Found.Address, f.Found.Baud});
    return modules;
}

}  // namespace rqtasks
