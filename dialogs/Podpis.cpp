/*
 * Lets the user sign one record with one of their own keys. SignRecordInWindow builds the dialog,
 * shows it through the caller's Run or exec(), and turns what came of it into a sentence.
 * Meanwhile each press of the sign button makes one try through rqtasks::SignOff and keeps its
 * result in Outcome; a signed record closes the dialog as accepted. SignOffText words the outcome
 * both for the dialog's own label and for the caller's status line.
 */
#include "Podpis.h"

#include "Common.h"
#include "Platform.h"
#include "UserFiles.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString S(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TFormPodpis::TFormPodpis(QWidget* parent, std::filesystem::path Record, std::filesystem::path ConfigFolder)
    : QDialog(parent), RecordFile(std::move(Record)), Config(std::move(ConfigFolder)) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(U(" Podepsat záznam"));
    setFixedSize(460, 190);
    LabelZaznam = MakeLabel(this, "", {16, 12, 428, 17});
    LabelZaznam->setText(U("Záznam: ") + S(rqplatform::PathText(RecordFile.filename())));
    MakeLabel(this, "Podepisující:", {16, 44, 110, 17});
    ComboPodepisujici = new QComboBox(this);
    ComboPodepisujici->setGeometry(130, 40, 314, 23);
    // The item text goes back to SignOff as the key's name, together with the same Config folder,
    // so it must stay the bare name.
    for (const rqrecords::TSigner& k : rqtasks::SignOffKeys(Config)) ComboPodepisujici->addItem(S(k.Name));
    MakeLabel(this, "Význam podpisu:", {16, 76, 110, 17});
    ComboVyznam = new QComboBox(this);
    ComboVyznam->setGeometry(130, 72, 150, 23);
    for (const char* meaning : rqrecords::SignatureMeanings) ComboVyznam->addItem(U(meaning));
    MakeLabel(this, "Heslo ke klíči:", {16, 108, 110, 17});
    EditHeslo = new QLineEdit(this);
    EditHeslo->setGeometry(130, 104, 314, 23);
    EditHeslo->setEchoMode(QLineEdit::Password);
    ButtonPodepsat = MakeButton(this, "Podepsat", {288, 140, 75, 25});
    ButtonZrusit = MakeButton(this, "Zrušit", {369, 140, 75, 25});
    LabelStav = MakeLabel(this, "", {16, 170, 428, 17});
    // The keys are read just once, here, so with an empty list the button stays disabled for as
    // long as the dialog lives.
    if (ComboPodepisujici->count() == 0) {
        LabelStav->setText(U("Nemáte klíč k podpisu (rq604ctl key new --name JMÉNO)."));
        ButtonPodepsat->setEnabled(false);
    }
    connect(ButtonPodepsat, &QPushButton::clicked, this, &TFormPodpis::ButtonPodepsatClick);
    connect(ButtonZrusit, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormPodpis::ButtonPodepsatClick() {
    // Set whatever the try brings: a failed try followed by cancelling still gives the caller a
    // sentence.
    Attempted = true;
    std::string passphrase = EditHeslo->text().toStdString();
    EditHeslo->clear();  // the field holds it no longer than this try
    Outcome = rqtasks::SignOff(Config, ComboPodepisujici->currentText().toStdString(),
                               ComboVyznam->currentText().toStdString(), passphrase, RecordFile);
    LabelStav->setText(SignOffText(Outcome));
    // After a failure the dialog stays open with the reason in LabelStav and an empty passphrase
    // field, ready for another try.
    if (Outcome.Ok()) accept();
}

QString SignOffText(const rqtasks::TSignOff& o) {
    switch (o.End) {
        case rqtasks::TSignOffEnd::Signed: return U("Podepsáno: ") + S(rqplatform::PathText(o.Signature.filename()));
        case rqtasks::TSignOffEnd::Unavailable: return U("Podpisy nejsou v tomto sestavení programu k dispozici.");
        case rqtasks::TSignOffEnd::BadMeaning: return U("Vyberte význam podpisu.");
        case rqtasks::TSignOffEnd::NoKey: return U("Podepisující nemá klíč.");
        case rqtasks::TSignOffEnd::NotSealed: return U("Záznam není zapečetěn nebo byl změněn; nic nebylo podepsáno.");
        case rqtasks::TSignOffEnd::NoPassphrase: return U("Zadejte heslo ke klíči.");
        // Takes every end without a case of its own, so a value added to TSignOffEnd reads as a
        // wrong passphrase until it gets its case.
        default: return U("Heslo neodpovídá klíči; nic nebylo podepsáno.");
    }
}

int RunSignOffModal(TFormPodpis& Form) { return Form.exec(); }

QString SignRecordInWindow(QWidget* Parent, const std::filesystem::path& Record, const TRunSignOff& Run) {
    TFormPodpis form(Parent, Record, UserConfigDirectory());
    // A given Run must return a QDialog result code, since it is compared with Accepted below.
    const int result = Run ? Run(form) : RunSignOffModal(form);
    // Given up without a try: nothing to say; else the last try's outcome.
    if (result != QDialog::Accepted && !form.Tried()) return QString();
    return U(" ") + SignOffText(form.Result());
}
