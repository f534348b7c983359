/*
 * Carries one module's configuration to others: a full restore onto a replacement, and a template
 * run over a list of addresses. Both read what the target holds, build a plan of old and new
 * values and leave the writing to WritePlan, so reading fills the first half of the progress and
 * writing the second. After a restore and a power cycle, IdentifyAfterPowerCycle takes the address
 * and speed from the report RestoreModule filled.
 */
#include "ModuleReplace.h"

#include <algorithm>

#include "ConfigMemory.h"
#include "Connection.h"
#include "LineTiming.h"

int RestoreModule(const TChannel& Replacement, const TBackupModule& From, bool TakeCalibration, TRestoreReport& Report,
                  const TImageProgress& Progress, const TCancelFlag* Cancel) {
    Report = {};
    Report.From = From.FoundAddress;
    Report.Replacement = Replacement.ModuleAddress;
    Report.CalibrationTaken = TakeCalibration;
    // Until the write succeeds, the expected address is the one the replacement answers at now.
    Report.NewAddress = Replacement.ModuleAddress;
    // What the replacement holds: the first half of the progress.
    TModuleImage held;
    // The inner lambda copies first, which ends with the call to half. In the writing half, 50 %
    // gives 50 + 50 / 2 = 75.
    const auto half = [&](int first) {
        return [&, first](int percent) {
            if (Progress) Progress(first + percent / 2);
        };
    };
    if (const int code = ReadModuleImage(Replacement, held, Report.Error, half(0), {}, Cancel)) {
        Report.Code = code;
        return code;
    }
    Report.NewBaud = rqproto::BaudFromSpeedIndex(held.Config.CfgSpeedCode);

    // Every byte of the configuration, with what the replacement holds; the
    // fields the backup does not carry onto it kept.
    const TCarried carried = CarriedChange(ChangeOf(From.Image), {TakeCalibration, TBusCarry::All, {}});
    TModuleImage wanted = held;
    carried.Change.ApplyTo(wanted);
    const std::vector<TConfigByte> old = ImageBytes(held);
    TWritePlan plan;
    // Pairs new and old bytes by position: plan.size() is the index of the current byte, so the
    // third byte meets old[2]. This needs ImageBytes to list both images in the same order. The
    // last member marks a byte the change leaves as the replacement has it.
    for (const TConfigByte& byte : ImageBytes(wanted))
        plan.push_back({byte, old[plan.size()].Value, !carried.Change.Decides(byte)});
    if (const int code = WritePlan(Replacement, plan, Report, half(50), Cancel)) {
        // A block half written is put back as found.
        if (TakeCalibration) WriteRollback(Replacement, Report, Report.BlockRollback, /*BlocksOnly=*/true);
        // The code of the failed write is returned; how the rollback went is in
        // Report.BlockRollback.
        return code;
    }
    Report.NextPowerOn = Report.Wrote(TByteKind::Address) || Report.Wrote(TByteKind::Speed);
    Report.NewAddress = wanted.Config.CfgAddress;
    Report.NewBaud = rqproto::BaudFromSpeedIndex(wanted.Config.CfgSpeedCode);
    if (Progress) Progress(100);
    return 0;
}

int IdentifyAfterPowerCycle(TData& Data, const TRestoreReport& Report, std::string& Ident, std::string& ErrorText) {
    if (Report.NewBaud != Data.BaudRate) {
        Data.BaudRate = Report.NewBaud;
        // The channel's timeout is derived from the speed, so a new speed needs it set again
        // before the first request.
        const int speedIndex = rqproto::SpeedIndexFromBaud(Report.NewBaud);
        if (const int code =
                SetChannelTimeout(Data, rqproto::ChannelTimeoutMs(static_cast<std::uint8_t>(speedIndex)))) {
            ErrorText = OperationText(Data.InterfaceType, code);
            return code;
        }
    }
    TChannel channel = ChannelOf(Data);
    // Only the local channel gets the new address; the caller's record keeps its own.
    channel.ModuleAddress = Report.NewAddress;
    if (const int code = ReadIdentification(channel, Ident)) {
        ErrorText = OperationText(Data.InterfaceType, code);
        return code;
    }
    ErrorText.clear();
    return 0;
}

TConfigChange TemplateChange(const TModuleImage& Source, std::vector<std::string>& Kept) {
    TCarried carried = CarriedChange(ChangeOf(Source), {});
    Kept.clear();
    for (const TKeptField& k : carried.Kept) Kept.push_back(k.Field);
    return carried.Change;
}

void ApplyTemplate(const TChannel& Channel, const TModuleConfig& Base, const TConfigChange& Template,
                   const std::vector<std::string>& Kept, const std::vector<std::uint8_t>& Addresses,
                   std::vector<TTemplateRow>& Rows, const TBusProgress& Progress, const TCancelFlag* Cancel) {
    // A template never carries a calibration block nor bus settings.
    const TConfigChange change = CarriedChange(Template, {}).Change;
    for (std::size_t k = 0; k < Addresses.size(); ++k) {
        // Rows is appended to, not cleared. The reference stays valid for the whole turn because
        // no other row is added during it.
        TTemplateRow& row = Rows.emplace_back();
        row.Address = Addresses[k];
        row.Kept = Kept;
        TChannel channel = Channel;
        channel.ModuleAddress = Addresses[k];
        const auto show = [&](int first) {
            return [&, first](int percent) {
                if (Progress) Progress(k, Addresses.size(), first + percent / 2);
            };
        };
        TWritePlan plan;
        std::vector<TConfigByte> held;
        std::string error;
        // A cancel does not break the loop: the read for each later module meets the flag before
        // its first request, and that row records errCancelled.
        if (const int code = ReadDifferences(channel, Base, change, plan, held, row.Refused, error, show(0), Cancel)) {
            row.Code = code;
            row.Error = error;
            continue;
        }
        if (row.Refused) continue;
        // The writer fills the row's report; the row's own members stay.
        WritePlan(channel, plan, row, show(50), Cancel);
    }
}
