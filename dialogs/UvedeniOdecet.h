// The commissioning dialog's window for one reading of a typed meter
// (object name "Odecet", its edit "Hodnota"): the value in mA, or nothing
// when the technician gives up.
#pragma once

#include <QString>
#include <optional>

class QWidget;

std::optional<double> AskReadingDialog(QWidget* Parent, const QString& Prompt);
