// The commissioning dialog's words for what the commissioning job reports
// (tasks/CommissionJob): the step under way, the reading asked for, refused
// settings, why an output's run ended early.
#pragma once

#include <QString>
#include <cstdint>

#include "CommissionJob.h"

QString OutputCaption(int Output);  // OutputName: "AOUT0"
// "AOUT1 před seřízením", "AOUT1 seřízení", "AOUT1 po seřízení": the pass
// of the output's run a progress step belongs to (the output's name alone
// for the other stages).
QString PassCaption(int Output, rqtasks::TRunStage Stage);
QString StepText(int Output, const rqtasks::TRunProgress& Step);
// The reading window's question: what the output is set to ("Výstup AOUT0
// je nastaven na 4,000 mA.").
QString ReadingPrompt(const rqtasks::TReadingAsk& Ask);
QString RefusalText(const TSettingsCheck& Check, std::uint8_t RangeFormat);
// What the output was left at, or what it still holds ("výstup ponechán na
// 4,000 mA", "... stále drží 12,000 mA").
QString LeftText(const TCommissionResult& Run);
// The question before a large calibration correction is written.
QString LargeCorrectionQuestion(int Output, const TCalibResult& Constants);
// Why the reference meter is not traceable ("referenční měřidlo DMM-1 mělo
// platnou kalibraci do 2027-03-01 ...") and the question whether it is used
// all the same.
QString ReferenceText(const rqrecords::TReferenceCheck& Check, const rqtasks::TCommissionJob& Job);
QString ReferenceQuestion(const rqrecords::TReferenceCheck& Check, const rqtasks::TCommissionJob& Job);
// Empty for a complete run.
QString RunEndText(const TCommissionResult& Run, std::uint8_t InterfaceType);
