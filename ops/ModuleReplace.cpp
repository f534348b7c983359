/*
 * Copies a backed-up module's configuration onto a replacement, finds that module again after its
 * power cycle, and spreads one module's output settings over several others. The restore reads the
 * whole replacement first and turns backup and held image into one list of bytes, so writing
 * touches only what differs and the report can tell the fate of each byte. Its report then feeds
 * the identification, which takes the new address and speed from it and so has to run after the
 * restore and the power cycle. The template path works on changes instead of whole images and
 * keeps one result row per address.
 */
#include "ModuleReplace.h"

#include <algorithm>

#include "ConfigMemory.h"
#include "Connection.h"
#include "LineTiming.h"

std::size_t TRestoreReport::Count(TRestoreState State) const {
    return static_cast<std::size_t>(
        std::count_if(Bytes.begin(), Bytes.end(), [&](const TRestoreByte& b) { return b.State == State; }));
}

int RestoreModule(const TChannel& Replacement, const TBackupModule& From, bool TakeCalibration, TRestoreReport& Report,
                  const TImageProgress& Progress, const TCancelFlag* Cancel) {
    Report = {};
    Report.From = From.FoundAddress;
    Report.Replacement = Replacement.ModuleAddress;
    Report.CalibrationTaken = TakeCalibration;
    // Until every byte is through, the report names the address the replacement answers at now;
    // the backup's address replaces it only at the end.
    Report.NewAddress = Replacement.ModuleAddress;
    const auto fail = [&](int code, std::string text) {
        Report.Code = code;
        Report.Error = std::move(text);
        return code;
    };
    // What the replacement holds: the first half of the progress.
    TModuleImage held;
    std::string error;
    // Maps a step's 0..100 percent onto half of the whole: with first = 50, a step at 50 percent
    // is shown as 75.
    const auto half = [&](int first) {
        return [&, first](int percent) {
            if (Progress) Progress(first + percent / 2);
        };
    };
    if (const int code = ReadModuleImage(Replacement, held, error, half(0), {}, Cancel)) return fail(code, error);
    Report.NewBaud = rqproto::BaudFromSpeedIndex(held.Config.CfgSpeedCode);

    TModuleImage wanted = From.Image;
    // With the held blocks put in, a calibration byte that is not taken carries the replacement's
    // own value in the report, not the backup's.
    if (!TakeCalibration) wanted.Calib = held.Calib;
    const std::vector<TConfigByte> old = ImageBytes(held);
    for (const TConfigByte& byte : ImageBytes(wanted)) {
        TRestoreByte& b = Report.Bytes.emplace_back();
        b.Byte = byte;
        // Both lists come from ImageBytes, so equal positions mean the same memory byte. The entry
        // is already appended here, hence the size less one: the first byte has size 1 and index
        // 0.
        b.Old = old[Report.Bytes.size() - 1].Value;
        b.Now = b.Old;
        // Marked before the write loop, as these bytes equal the held ones and would otherwise be
        // reported as Same.
        if (byte.Kind == TByteKind::Calibration && !TakeCalibration) b.State = TRestoreState::Kept;
    }
    const auto progressOfWrites = half(50);
    for (std::size_t k = 0; k < Report.Bytes.size(); ++k) {
        TRestoreByte& b = Report.Bytes[k];
        progressOfWrites(static_cast<int>(k * 100 / Report.Bytes.size()));
        if (b.State == TRestoreState::Kept) continue;
        if (b.Old == b.Byte.Value) {
            b.State = TRestoreState::Same;
            continue;
        }
        // The flag is looked at only before a byte that needs writing, so a cancel never cuts a
        // write from its read-back.
        int code = Cancel && Cancel->load() ? errCancelled : WriteImageByte(Replacement, b.Byte, error);
        if (code == 0) {
            b.State = TRestoreState::Written;
            b.Now = b.Byte.Value;
            if (b.Byte.Kind == TByteKind::Address || b.Byte.Kind == TByteKind::Speed) Report.NextPowerOn = true;
            continue;
        }
        // Returns before the state is set, so a byte stopped by a cancel stays NotReached and its
        // Now keeps the old value.
        if (code == errCancelled) return fail(code, ImageOperationText(Replacement.InterfaceType, code));
        // What the failing byte holds now: a write that went wrong may have
        // changed it, or not.
        b.State = TRestoreState::Failed;
        std::uint8_t now = 0;
        if (ReadConfigByte(Replacement, b.Byte.Page, b.Byte.Address, now) == 0)
            b.Now = now;
        else
            b.Now.reset();
        return fail(code, error + " (" + b.Byte.Field + ", page " + std::to_string(b.Byte.Page) + " address " +
                              std::to_string(b.Byte.Address) + ")");
    }
    Report.NewAddress = wanted.Config.CfgAddress;
    Report.NewBaud = rqproto::BaudFromSpeedIndex(wanted.Config.CfgSpeedCode);
    if (Progress) Progress(100);
    return 0;
}

int IdentifyAfterPowerCycle(TData& Data, const TRestoreReport& Report, std::string& Ident, std::string& ErrorText) {
    if (Report.NewBaud != Data.BaudRate) {
        Data.BaudRate = Report.NewBaud;
        const int speedIndex = rqproto::SpeedIndexFromBaud(Report.NewBaud);
        if (const int code =
                SetChannelTimeout(Data, rqproto::ChannelTimeoutMs(static_cast<std::uint8_t>(speedIndex)))) {
            ErrorText = OperationText(Data.InterfaceType, code);
            return code;
        }
    }
    // Built after the speed change so that it starts from the updated record; the new address goes
    // into this local channel only.
    TChannel channel = ChannelOf(Data);
    channel.ModuleAddress = Report.NewAddress;
    if (const int code = ReadIdentification(channel, Ident)) {
        ErrorText = OperationText(Data.InterfaceType, code);
        return code;
    }
    ErrorText.clear();
    return 0;
}

// Starts from a change that sets every field and strips what belongs to the single module. Kept is
// overwritten, then lists the calibration keys, "speed" and "address" in that order.
TConfigChange TemplateChange(const TModuleImage& Source, std::vector<std::string>& Kept) {
    TConfigChange change = ChangeOf(Source);
    Kept = TakeCalibration(change);
    change.Address.reset();
    change.SpeedCode.reset();
    Kept.push_back("speed");
    Kept.push_back("address");
    return change;
}

void ApplyTemplate(const TChannel& Channel, const TModuleConfig& Base, const TConfigChange& Template,
                   const std::vector<std::string>& Kept, const std::vector<std::uint8_t>& Addresses,
                   std::vector<TTemplateRow>& Rows, const TBusProgress& Progress, const TCancelFlag* Cancel) {
    // A template never carries a calibration block nor bus settings.
    TConfigChange change = Template;
    TakeCalibration(change);
    change.Address.reset();
    change.SpeedCode.reset();
    for (std::size_t k = 0; k < Addresses.size(); ++k) {
        // Rows are appended to what the caller passes in; the reference holds only until the next
        // append, which may move the rows.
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
        std::vector<TConfigByte> held;
        row.Code = ReadDifferences(channel, Base, change, row.Diffs, held, row.Refused, row.Error, show(0), Cancel);
        // A failed read or a refused result leaves Written and Verified at 0 and goes on to the
        // next address.
        if (row.Code != 0 || row.Refused) continue;
        // The held bytes include some read only for the check of the result, so only those the
        // template decides are counted.
        const int decided = static_cast<int>(
            std::count_if(held.begin(), held.end(), [&](const TConfigByte& b) { return change.Decides(b); }));
        row.Code = WriteDifferences(channel, row.Diffs, row.Written, row.Error, show(50), Cancel);
        // Decided bytes that already matched plus those written: with 8 decided, 3 differing and 2
        // written before a failure, 8 - 3 + 2 = 7.
        row.Verified = decided - static_cast<int>(row.Diffs.size()) + row.Written;
    }
}
