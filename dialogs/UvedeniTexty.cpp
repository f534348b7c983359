// The commissioning dialog's words for the job's events.
#include "UvedeniTexty.h"

#include <QStringList>

#include "Calibration.h"
#include "CalibrationProcedure.h"
#include "Common.h"
#include "Dxxx380.h"
#include "SberniceTexts.h"
#include "Text.h"
#include "Tolerance.h"

using rqtasks::TRunStage;

namespace {

// "4,000 mA": three decimals after a decimal comma.
QString MaText(double ma) {
    // The replacement runs before the unit is added, so it touches only the number: 4.000 becomes
    // 4,000 and then "4,000 mA".
    return QString::fromStdString(MilliAmpText(MicroAmps(ma))).replace(QLatin1Char('.'), QLatin1Char(',')) +
           QStringLiteral(" mA");
}
QString Range(std::uint8_t rangeFormat) { return QString::fromStdString(RangeText(rangeFormat)); }

}  // namespace

QString OutputCaption(int output) { return QString::fromStdString(OutputName(output)); }

// Also the prefix of the lines StepText builds, so a change of wording here shows in the progress
// text too. Prepare and Leave fall through to the bare output name.
QString PassCaption(int output, TRunStage stage) {
    const QString name = OutputCaption(output);
    switch (stage) {
        case TRunStage::AsFound: return name + QStringLiteral(" před seřízením");
        case TRunStage::Adjust: return name + QStringLiteral(" seřízení");
        case TRunStage::AsLeft: return name + QStringLiteral(" po seřízení");
        case TRunStage::Prepare:
        case TRunStage::Leave: break;
    }
    return name;
}

// Which fields of p are used depends on the stage: Ma, Index and Count while points are measured,
// Index alone during the adjustment, Ma alone at Leave, none at Prepare.
QString StepText(int output, const rqtasks::TRunProgress& p) {
    const QString pass = PassCaption(output, p.Stage);
    switch (p.Stage) {
        case TRunStage::Prepare: return pass + QStringLiteral(": čtení nastavení a příprava měřidla");
        case TRunStage::AsFound:
        case TRunStage::AsLeft:
            // Index is printed as it comes, so it has to count from 1 here, unlike in the Adjust
            // stage below.
            return pass + QStringLiteral(": %1 (bod %2 z %3)").arg(MaText(p.Ma)).arg(p.Index).arg(p.Count);
        case TRunStage::Adjust:
            // Index counts from 0 here: 0 gives "měření 1 z 2", 1 gives "měření 2 z 2", and from 2
            // on the text for writing the constants replaces the whole line, caption included.
            return p.Index < 2 ? pass + QStringLiteral(": měření %1 z 2").arg(p.Index + 1)
                               : QString::fromUtf8(TextCalibWriting).trimmed();
        case TRunStage::Leave: return pass + QStringLiteral(": ponechán na %1").arg(MaText(p.Ma));
    }
    return pass;
}

QString ReadingPrompt(const rqtasks::TReadingAsk& ask) {
    const QString name = OutputCaption(ask.Output);
    // During the adjustment the output is set by a raw converter code, so the prompt names
    // Step.Code and leaves Step.Ma out.
    if (ask.Step.Stage == TRunStage::Adjust)
        return QStringLiteral("Výstup %1 je nastaven na kód převodníku %2.").arg(name).arg(ask.Step.Code);
    return QStringLiteral("Výstup %1 je nastaven na %2.").arg(name, MaText(ask.Step.Ma));
}

// The unit of c.Value follows from c.Fault: a percentage for PointOutside, milliamps for
// ToleranceLarge and LeaveOutside. The other cases don't read it. The texts start in lower case
// and have no full stop, so they can stand inside a longer message.
QString RefusalText(const TSettingsCheck& c, std::uint8_t rangeFormat) {
    switch (c.Fault) {
        case TSettingsFault::None: return {};
        case TSettingsFault::UnknownSetup:
            return QStringLiteral("bajt rozsahu a formátu výstupu %1 není známý").arg(rangeFormat);
        case TSettingsFault::PointCount: return QStringLiteral("zadejte 1 až %1 zkušebních bodů").arg(MaxCheckPoints);
        case TSettingsFault::PointOutside:
            // The second percent sign is followed by a space, so arg leaves it alone as a literal;
            // only %1 and %2 are replaced.
            return QStringLiteral("zkušební bod %1 % je mimo rozsah %2").arg(c.Value).arg(Range(rangeFormat));
        case TSettingsFault::Tolerance: return QStringLiteral("tolerance musí být nejméně 0,001 mA");
        case TSettingsFault::ToleranceLarge:
            return QStringLiteral("tolerance %1 je větší než %2 % rozsahu %3: vyhověl by každý bod")
                .arg(MaText(c.Value))
                .arg(MaxTolerancePercentOfSpan)
                .arg(Range(rangeFormat));
        case TSettingsFault::Settle: return QStringLiteral("doba ustálení musí být 0 až %1 ms").arg(MaxSettleMs);
        case TSettingsFault::LeaveOutside:
            return QStringLiteral("hodnota, na které výstup zůstane, %1, je mimo rozsah %2")
                .arg(MaText(c.Value), Range(rangeFormat));
    }
    return {};
}

namespace {

// What the module holds of the block after a failed write that could not
// be put back: byte by byte as last read ("??" not read), and the block as
// a value of the block write (old, new or neither).
QString BlockHeldText(const TAdjustment& a) {
    // The restore came last, so its bytes are the newer ones; the write's report serves only when
    // the restore reported no bytes.
    const TWriteReport& last = a.RestoreReport.Bytes.empty() ? a.WriteReport : a.RestoreReport;
    QStringList bytes;
    std::vector<THeldByte> now;
    for (const TByteReport& b : last.Bytes) {
        bytes << (b.Now ? QString::fromStdString(rqcore::HexByte(*b.Now)) : QStringLiteral("??"));
        if (b.Now) now.push_back({b.Byte.Page, b.Byte.Address, *b.Now});
    }
    // The plan comes from the write's report even when the bytes shown come from the restore: it
    // has to pair the original value with the calibrated one for ClassifyValues to tell old from
    // new.
    std::vector<TJournalByte> plan;
    for (const TByteReport& b : a.WriteReport.Bytes)
        plan.push_back({b.Byte.Field, b.Byte.Page, b.Byte.Address, b.Old.value_or(0), b.Byte.Value});
    const std::vector<TValueState> values = ClassifyValues(plan, now);
    QString text = QString::fromUtf8("; kalibrační blok v modulu: %1").arg(bytes.join(' '));
    // Only the first classified value is put into words; with none, the list of bytes stands
    // alone.
    if (!values.empty()) text += QStringLiteral(" (%1)").arg(HeldValueText(values.front().Held));
    if (!a.WriteReport.JournalId.empty() || !a.RestoreReport.JournalId.empty()) {
        QString unfinished = QString::fromUtf8(TextUnfinishedWrite);
        // The shared sentence is appended to a longer message here, so its full stop is dropped.
        if (unfinished.endsWith('.')) unfinished.chop(1);
        text += QStringLiteral("; ") + unfinished;
    }
    return text;
}

// Looks for the cause in the order in which the run can fail: first a calibration verdict other
// than Ok, then a failed write of the block, and last the run's own code. The first that applies
// is the only one told.
QString ModuleFailedText(const TCommissionResult& run, std::uint8_t interfaceType) {
    const TAdjustment& a = run.Adjustment;
    if (a.Verdict != TCalibVerdict::Ok) return QString::fromStdString(a.Error);  // the calibration's own words
    // arg binds to the first literal only. The outcome of putting the old block back is added
    // after it, and the held bytes follow only when that failed too.
    if (a.WriteCode != 0)
        return QStringLiteral("zápis kalibračního bloku selhal (%1); ").arg(ResultText(interfaceType, a.WriteCode)) +
               (a.Restored ? QStringLiteral("původní blok byl zapsán zpět a ověřen")
                           : QStringLiteral("zápis původního bloku zpět také selhal") + BlockHeldText(a));
    return ResultText(interfaceType, run.Code);
}

}  // namespace

// Three outcomes: the final value was set, nothing was ever set, or an earlier value is still on
// the output. HoldingMa is read only after the check that it has a value. LeftAtPowerOn counts
// only together with LeftDriven.
QString LeftText(const TCommissionResult& run) {
    if (run.LeftDriven)
        return QStringLiteral("výstup ponechán na %1").arg(MaText(run.LeftMa)) +
               (run.LeftAtPowerOn ? QStringLiteral(" (výchozí hodnota po zapnutí)") : QString());
    if (!run.HoldingMa) return QStringLiteral("výstup nebyl nastaven");
    return QStringLiteral("výstup nebyl nastaven na konečnou hodnotu, stále drží %1").arg(MaText(*run.HoldingMa));
}

// The arg calls belong to the long literal, not to the caption in front of it. A ScaledGain equal
// to CalibGainFactor shows as 1.0000. The offset limit is a percentage of the full-scale code: 2 %
// of 4000 codes, for instance, would show as 80.
QString LargeCorrectionQuestion(int output, const TCalibResult& c) {
    return OutputCaption(output) +
           QStringLiteral(
               ": vypočtená korekce je větší, než zdravý výstup potřebuje (posun %1 kódů, zesílení %2; "
               "meze ±%3 kódů a 1 ± %4). Bývá to chybou měřidla (rozsah, funkce, přívody) nebo "
               "vadným výstupem. Zapsat kalibrační blok přesto?")
               .arg(c.OffsetCodes, 0, 'f', 0)
               .arg(c.ScaledGain / CalibGainFactor, 0, 'f', 4)
               .arg(rqtasks::CalibLargeOffsetPercent / 100.0 * CalibFullScaleCode, 0, 'f', 0)
               .arg(rqtasks::CalibLargeGainDeviation);
}

// Any state other than Expired is worded as a meter missing from the register, so call this only
// for a meter that did not pass the check. For Expired, check.Entry must be set, since it is
// dereferenced untested.
QString ReferenceText(const rqrecords::TReferenceCheck& check, const rqtasks::TCommissionJob& job) {
    const auto q = [](const std::string& text) { return QString::fromStdString(text); };
    if (check.State == rqrecords::TReferenceState::Expired)
        return QStringLiteral("Referenční měřidlo %1 mělo platnou kalibraci do %2 (certifikát %3)")
            .arg(q(check.Entry->Name), q(check.Entry->Due), q(check.Entry->Certificate));
    // A typed meter is known only by the name in the job, which may be empty; the other kinds are
    // described by the make, model and serial number in check.Identity.
    if (job.Meter.Kind == mkTyped)
        return job.Reference.MeterName.empty()
                   ? QStringLiteral("Ručně zadávané měřidlo nemá název z registru referenčních měřidel")
                   : QStringLiteral("Referenční měřidlo „%1“ není v registru referenčních měřidel")
                         .arg(q(job.Reference.MeterName));
    return QStringLiteral("Referenční měřidlo %1 %2, v. č. %3 není v registru referenčních měřidel")
        .arg(q(check.Identity.Make), q(check.Identity.Model), q(check.Identity.Serial));
}

QString ReferenceQuestion(const rqrecords::TReferenceCheck& check, const rqtasks::TCommissionJob& job) {
    return ReferenceText(check, job) +
           QStringLiteral(". Měření s ním není navázáno na platnou kalibraci. Použít je přesto? Záznam to uvede.");
}

// An empty result means there is nothing to report. The fragments begin in lower case, and the
// details come from ModuleFailedText or RefusalText.
QString RunEndText(const TCommissionResult& run, std::uint8_t interfaceType) {
    switch (run.End) {
        case TRunEnd::Complete: return {};
        case TRunEnd::Cancelled: return QStringLiteral("měření přerušeno");
        case TRunEnd::MeterFailed: return QStringLiteral("chyba měřidla: ") + QString::fromStdString(run.MeterError);
        case TRunEnd::ModuleFailed: return ModuleFailedText(run, interfaceType);
        case TRunEnd::Refused:
            // Refused covers two cases: a large correction that was not accepted, told here, and
            // settings that failed their check, told by RefusalText.
            if (run.Adjustment.LargeCorrection && !run.Adjustment.LargeAccepted)
                return QStringLiteral("vypočtená korekce je větší, než zdravý výstup potřebuje; blok nebyl zapsán");
            return RefusalText(run.Refusal, run.RangeFormat);
        case TRunEnd::Unfinished: return QStringLiteral("měření nebylo dokončeno");
    }
    return {};
}
