// Qt's own dialogs speak Czech once the program has set itself up
// (app/Czech.h): the bus window's backup file dialog and the commissioning
// dialog's report file dialog, the questions of both windows as they make
// them, and the standard buttons of any message box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Czech.h"
#include "Sbernice.h"
#include "Screenshot.h"
#include "UvedeniDoProvozu.h"
#include "UvedeniTexty.h"

namespace {

class CzechTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(UseCzech(*QCoreApplication::instance())); }
};

// The texts a user reads on a dialog: its buttons' and labels', mnemonics
// taken out.
QStringList Texts(const QWidget& dialog) {
    QStringList texts;
    for (const QAbstractButton* b : dialog.findChildren<QAbstractButton*>())
        if (b->isVisibleTo(&dialog) && !b->text().isEmpty()) texts << b->text().remove(QLatin1Char('&'));
    for (const QLabel* l : dialog.findChildren<QLabel*>())
        if (l->isVisibleTo(&dialog) && !l->text().isEmpty()) texts << l->text().remove(QLatin1Char('&'));
    return texts;
}

// Runs look on the modal dialog of type T as soon as it is shown, then
// closes it as Cancel does; the dialog must come within 10 s.
template <class T>
void WhenShown(std::function<void(T&)> look) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, look] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->deleteLater();
            timer->stop();
            look(*dialog);
            dialog->reject();
        } else if (++*tries > 500) {
            timer->deleteLater();
            timer->stop();
            ADD_FAILURE() << "no dialog came";
            if (QWidget* other = QApplication::activeModalWidget()) other->close();
        }
    });
    timer->start(20);
}

// A folder with two backups in it, for the file dialog to show.
std::unique_ptr<QTemporaryDir> BackupFolder() {
    auto folder = std::make_unique<QTemporaryDir>();
    EXPECT_TRUE(folder->isValid());
    for (const char* name : {"rozvadec1.rqb", "rozvadec2.rqb"}) {
        QFile file(folder->filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name;
    }
    return folder;
}

TEST_F(CzechTest, TheLocaleIsCzechWhateverTheUsers) {
    EXPECT_EQ(QLocale().language(), QLocale::Czech);
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
}

// The windows' file dialogs are Qt's own, not the desktop's, and speak
// Czech: the bus backup's (to save and to open) and the commissioning
// report's.
TEST_F(CzechTest, TheWindowsFileDialogs) {
    TFormSbernice bus;
    TFormUvedeni uvedeni;
    const auto folder = BackupFolder();
    const QString backupFilter = QStringLiteral("Záloha sběrnice (*.rqb)");
    const struct {
        const char* Name;
        std::function<QString()> Ask;
        const char* Accept;
    } cases[] = {
        {"backup",
         [&] {
             return bus.AskSaveFile(QStringLiteral("Záloha sběrnice"), folder->filePath("sbernice.rqb"), backupFilter);
         },
         "Uložit"},
        {"replace from a backup", [&] { return bus.AskBackupFile(); }, "Otevřít"},
        {"report",
         [&] {
             return uvedeni.AskFileName(QStringLiteral("Uložit protokol PDF"), QStringLiteral("PDF (*.pdf)"),
                                        folder->filePath("protokol.pdf"));
         },
         "Uložit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList texts;
        bool native = true;
        WhenShown<QFileDialog>([&](QFileDialog& dialog) {
            texts = Texts(dialog);
            // A native dialog (a desktop's, e.g. GTK's under xcb with the gtk3
            // platform theme) is not shown by the widget itself.
            native = dialog.testAttribute(Qt::WA_DontShowOnScreen);
        });
        EXPECT_TRUE(c.Ask().isEmpty());
        for (const char* text : {c.Accept, "Zrušit", "Hledat v:", "Název souboru:", "Soubory typu:"})
            EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text << ": " << texts.join(" | ").toStdString();
        EXPECT_FALSE(native);
        for (const char* english : {"Save", "Open", "Cancel", "Look in:", "File name:", "Files of type:"})
            EXPECT_FALSE(texts.contains(QString::fromUtf8(english))) << english;
    }
}

// Every question of the bus window and of the commissioning dialog, as they
// ask it by default: the program's text, its answers in Czech words, none of
// Qt's English (or its Czech "OK").
TEST_F(CzechTest, TheWindowsQuestions) {
    TFormSbernice bus;
    TFormUvedeni uvedeni;
    TBusBackup backup;
    backup.Modules.resize(1);
    const std::vector<TBusModule> modules(2);
    std::size_t index = 0;
    bool calibration = false;
    const QString text = QStringLiteral("Vypněte a zapněte napájení modulu.");
    const struct {
        const char* Name;
        std::function<void()> Ask;
        std::vector<const char*> Buttons;
    } cases[] = {
        {"power cycle", [&] { EXPECT_FALSE(bus.AskPowerCycle(text)); }, {"Ověřit", "Vynechat ověření"}},
        {"address taken", [&] { EXPECT_FALSE(bus.AskOccupied(text)); }, {"Přesto zapsat", "Nezapisovat"}},
        {"replace", [&] { EXPECT_FALSE(bus.AskReplace(backup, index, calibration)); }, {"Nahradit", "Zrušit"}},
        {"template", [&] { EXPECT_FALSE(bus.AskTemplateSource(modules, index)); }, {"Zapsat šablonu", "Zrušit"}},
        {"repair", [&] { EXPECT_EQ(bus.AskRepair(text), 2); }, {"Dokončit", "Vrátit", "Zrušit"}},
        {"report", [&] { bus.ShowReport(bus.windowTitle(), text); }, {"Zavřít"}},
        {"large correction", [&] { EXPECT_FALSE(uvedeni.AskLargeCorrection(text)); }, {"Zapsat", "Nezapisovat"}},
        {"reading", [&] { EXPECT_FALSE(uvedeni.AskReading(text)); }, {"Potvrzení", "Storno"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList texts;
        WhenShown<QDialog>([&](QDialog& dialog) { texts = Texts(dialog); });
        c.Ask();
        const QString shown = texts.join(" | ");
        if (std::string(c.Name) != "replace" && std::string(c.Name) != "template") {
            EXPECT_TRUE(shown.contains(text)) << shown.toStdString();
        }
        for (const char* button : c.Buttons)
            EXPECT_TRUE(texts.contains(QString::fromUtf8(button))) << button << ": " << shown.toStdString();
        for (const char* english : {"OK", "Cancel", "Yes", "No", "Close", "Apply"})
            EXPECT_FALSE(texts.contains(QString::fromUtf8(english))) << english << ": " << shown.toStdString();
    }
}

// The commissioning dialog's reading window names the current set in Czech,
// with a decimal comma.
TEST(CzechTexts, TheReadingPrompt) {
    rqtasks::TReadingAsk ask;
    ask.Output = 1;
    ask.Step.Stage = rqtasks::TRunStage::AsFound;
    ask.Step.Ma = 12.5;
    EXPECT_EQ(ReadingPrompt(ask), QString::fromUtf8("Výstup AOUT1 je nastaven na 12,500 mA."));
    ask.Step.Stage = rqtasks::TRunStage::Adjust;
    ask.Step.Code = 4000;
    EXPECT_EQ(ReadingPrompt(ask), QString::fromUtf8("Výstup AOUT1 je nastaven na kód převodníku 4000."));
}

TEST_F(CzechTest, StandardButtons) {
    const struct {
        QMessageBox::StandardButton Button;
        const char* Text;
    } cases[] = {{QMessageBox::Yes, "Ano"},       {QMessageBox::No, "Ne"},        {QMessageBox::Cancel, "Zrušit"},
                 {QMessageBox::Save, "Uložit"},   {QMessageBox::Open, "Otevřít"}, {QMessageBox::Close, "Zavřít"},
                 {QMessageBox::Retry, "Opakovat"}};
    QMessageBox box;
    for (const auto& c : cases) {
        QAbstractButton* button = box.addButton(c.Button);
        EXPECT_EQ(button->text().remove(QLatin1Char('&')), QString::fromUtf8(c.Text)) << c.Text;
    }
}

// The file dialog and the question for the documentation (Screenshot.h).
TEST_F(CzechTest, Screenshot) {
    TFormSbernice form;
    const auto folder = BackupFolder();
    WhenShown<QFileDialog>([](QFileDialog& dialog) {
        dialog.resize(720, 380);
        SaveScreenshot(dialog, QStringLiteral("soubor-ulozit"));
    });
    form.AskSaveFile(QStringLiteral("Záloha sběrnice"), folder->filePath(QStringLiteral("sbernice-zaloha.rqb")),
                     QStringLiteral("Záloha sběrnice (*.rqb)"));
    WhenShown<QMessageBox>([](QMessageBox& box) { SaveScreenshot(box, QStringLiteral("otazka")); });
    form.AskPowerCycle(
        QStringLiteral("Vypněte modul a znovu jej zapněte, potom potvrďte. Modul se pak ověří na nové adrese."));
}

}  // namespace
