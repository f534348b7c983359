// The commissioning dialog's words for what the commissioning job reports
// (tasks/CommissionJob): the step under way, the reading asked for, refused
// settings, why an output's run ended early.
#pragma once

#include <QString>
#include <cstdint>

#include "CommissionJob.h"

QString OutputCaption(int Output);  // OutputName: "AOUT0"
QString StepText(int Output, const rqtasks::TRunProgress& Step);
QString ReadingPrompt(const rqtasks::TReadingAsk& Ask);
QString RefusalText(const TSettingsCheck& Check, std::uint8_t RangeFormat);
// Empty for a complete run.
QString RunEndText(const TCommissionResult& Run, std::uint8_t InterfaceType);
