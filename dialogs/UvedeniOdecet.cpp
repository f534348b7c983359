// The reading window of a typed meter.
#include "UvedeniOdecet.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Calibration.h"

// Asks for one reading in a modal window and returns it in mA. OK closes the window only once
// ParseReading takes the text; until then the error shows under the edit and the user can try
// again. Cancelling or closing ends exec() without Accepted, so nothing is returned.
std::optional<double> AskReadingDialog(QWidget* parent, const QString& prompt) {
    QDialog ask(parent);
    ask.setObjectName(QStringLiteral("Odecet"));
    ask.setWindowTitle(QStringLiteral("Naměřená hodnota"));
    auto* layout = new QVBoxLayout(&ask);
    auto* text = new QLabel(prompt + QStringLiteral("\nNaměřená hodnota [mA]:"), &ask);
    auto* value = new QLineEdit(&ask);
    value->setObjectName(QStringLiteral("Hodnota"));
    auto* error = new QLabel(&ask);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Potvrzení"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Storno"));
    layout->addWidget(text);
    layout->addWidget(value);
    layout->addWidget(error);
    layout->addWidget(buttons);
    double reading = 0;
    // Captures the locals by reference, which holds because exec() below returns before they go
    // out of scope. An accepted text leaves its value in reading.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &ask, [&] {
        if (ParseReading(value->text().toStdString(), reading))
            ask.accept();
        else
            error->setText(QString::fromUtf8(TextCalibEntryError));
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
    if (ask.exec() != QDialog::Accepted) return std::nullopt;
    return reading;
}
