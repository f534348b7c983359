// Qt's own dialogs speak Czech once the program has set itself up
// (app/Czech.h): the bus window's backup file dialog and its question before
// a power cycle, as the window makes them, and the standard buttons of any
// message box.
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

#include "Czech.h"
#include "Sbernice.h"
#include "Screenshot.h"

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

// The backup's file dialog is Qt's own, not the desktop's, and speaks Czech.
TEST_F(CzechTest, TheBusWindowsFileDialog) {
    TFormSbernice form;
    const auto folder = BackupFolder();
    QStringList texts;
    bool native = true;
    WhenShown<QFileDialog>([&](QFileDialog& dialog) {
        texts = Texts(dialog);
        // A native dialog (a desktop's, e.g. GTK's under xcb with the gtk3
        // platform theme) is not shown by the widget itself.
        native = dialog.testAttribute(Qt::WA_DontShowOnScreen);
    });
    EXPECT_TRUE(form.AskSaveFile(QStringLiteral("Záloha sběrnice"), folder->filePath(QStringLiteral("sbernice.rqb")),
                                 QStringLiteral("Záloha sběrnice (*.rqb)"))
                    .isEmpty());
    for (const char* text : {"Uložit", "Zrušit", "Hledat v:", "Název souboru:", "Soubory typu:"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text << ": " << texts.join(" | ").toStdString();
    EXPECT_FALSE(native);
    for (const char* english : {"Save", "Cancel", "Look in:", "File name:"})
        EXPECT_FALSE(texts.contains(QString::fromUtf8(english))) << english;
}

// The question before a power cycle: its buttons in Czech, its text the
// program's.
TEST_F(CzechTest, TheBusWindowsQuestion) {
    TFormSbernice form;
    const QString question = QStringLiteral("Vypněte a zapněte napájení modulu.");
    QStringList texts;
    WhenShown<QMessageBox>([&](QMessageBox& box) { texts = Texts(box); });
    EXPECT_FALSE(form.AskPowerCycle(question));
    EXPECT_TRUE(texts.contains(question));
    EXPECT_TRUE(texts.contains(QStringLiteral("OK")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Zrušit"))) << texts.join(" | ").toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Cancel")));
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
    form.AskPowerCycle(QStringLiteral("Vypněte a zapněte napájení modulu."));
}

}  // namespace
