// Hostile entries in every edit of every dialog: very long texts, NUL bytes,
// characters outside code page 1250, huge and negative numbers, exponents.
// Each dialog runs against a module simulated behind the real LAN driver; a
// hostile entry gives a message in the status line and sends nothing to the
// module (no request reaches the simulator, its memory stays as it was).
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "Common.h"
#include "Dekl.h"
#include "Dxxx380.h"
#include "KalibraceVystupu.h"
#include "NastavAOUT.h"
#include "NastavAdr.h"
#include "OkamAOUT.h"
#include "Pripojeni.h"
#include "SimFixture.h"

namespace {

struct Hostile {
    const char* name;
    QString text;
};

// Texts that no edit of the program may take.
std::vector<Hostile> HostileTexts() {
    return {
        {"very long number", QString(100000, QLatin1Char('9'))},
        {"very long text", QString(5000, QChar(0x017E))},
        {"NUL inside", QString::fromUtf8("1\0"
                                         "2",
                                         3)},
        {"NUL only", QString(1, QChar(0))},
        {"outside code page 1250", QString::fromUtf8("\xF0\x9F\x98\x80\xE4\xB8\xAD")},
        {"huge", QStringLiteral("99999999999999999999999")},
        {"hugely negative", QStringLiteral("-99999999999999999999")},
        {"negative", QStringLiteral("-1")},
        {"big exponent", QStringLiteral("1e99999")},
        {"exponent out of range", QStringLiteral("5e9")},
        {"hexadecimal garbage", QStringLiteral("0xZZ")},
        {"control characters", QStringLiteral("\t\r\n\x1b[2J")},
        {"empty", QString()},
    };
}

// A module at address 1 behind the LAN converter, with every byte the
// dialogs could write known beforehand.
class HostileEntries : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaults(&Data);
        Lan = std::make_unique<rqtest::LanModule>(Data, 300);
        ASSERT_TRUE(Lan->open());
        // Both outputs in the µA format: 0..20000.
        Module().SetConfig(cfgPageSetup, 0, 16);
        Module().SetConfig(cfgPageSetup, 1, 16);
    }

    rqsim::TModule& Module() { return Lan->module(); }
    std::uint64_t Requests() { return Lan->sim.Requests(); }

    struct Snapshot {
        rqsim::TModule::TPage setup, calib;
        std::array<std::uint8_t, 4> out0, out1;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot Take() {
        return {Module().Page(cfgPageSetup), Module().Page(cfgPageCalib), Module().OutputValue(0),
                Module().OutputValue(1)};
    }

    // Types the hostile text into edit, runs act and checks that a message
    // came, that no request reached the module and that nothing changed.
    void Expect(const char* where, const Hostile& h, const std::function<void()>& type,
                const std::function<void()>& act, const std::function<QString()> message, bool nothingSent = true) {
        SCOPED_TRACE(std::string(where) + ": " + h.name);
        type();
        const std::uint64_t before = Requests();
        const Snapshot memory = Take();
        act();
        const QString text = message();
        EXPECT_FALSE(text.trimmed().isEmpty()) << "no message";
        if (nothingSent) {
            EXPECT_EQ(Requests(), before) << "a request reached the module";
        }
        EXPECT_TRUE(Take() == memory) << "the module changed";
    }

    TData Data;
    std::unique_ptr<rqtest::LanModule> Lan;
};

}  // namespace

TEST_F(HostileEntries, AddressDialog) {
    for (const auto& h : HostileTexts()) {
        TForm12 f;
        f.Data = &Data;
        f.show();
        for (QPushButton* button : {f.Button1, f.Button3}) {
            Expect(
                button == f.Button1 ? "TForm12 Edit1, Zapsat" : "TForm12 Edit1, Ok", h,
                [&] { f.Edit1->setText(h.text); }, [&] { button->click(); }, [&] { return f.StatusBar1->text(0); });
        }
        EXPECT_EQ(Data.ModuleConfig.CfgAddress, DefaultModuleConfig().CfgAddress) << h.name;
    }
}

// The control: the same dialogs with good entries do reach the module, so
// the silence above is the refusal, not a dead channel.
TEST_F(HostileEntries, GoodEntriesReachTheModule) {
    TForm12 a;
    a.Data = &Data;
    a.show();
    a.Edit1->setText(QStringLiteral("1"));
    std::uint64_t before = Requests();
    a.Button1->click();
    EXPECT_GT(Requests(), before) << a.StatusBar1->text(0).toStdString();

    TForm3 v(nullptr);
    v.Data = &Data;
    v.show();
    v.Edit1->setText(QStringLiteral("1000"));
    v.Edit2->setText(QStringLiteral("2000"));
    before = Requests();
    v.Button1->click();
    EXPECT_EQ(Requests(), before + 2) << v.StatusBar1->text(0).toStdString();
}

TEST_F(HostileEntries, OutputConfigurationDialog) {
    for (const auto& h : HostileTexts()) {
        for (int edit = 0; edit < 2; ++edit) {
            TForm4 f;
            f.Data = &Data;
            f.show();
            QLineEdit* e = edit == 0 ? f.Edit1 : f.Edit2;
            Expect(
                edit == 0 ? "TForm4 Edit1" : "TForm4 Edit2", h, [&] { e->setText(h.text); },
                [&] { f.Button1->click(); }, [&] { return f.StatusBar1->text(0); });
        }
    }
}

TEST_F(HostileEntries, OutputValuesDialog) {
    for (const auto& h : HostileTexts()) {
        for (int edit = 0; edit < 2; ++edit) {
            TForm3 f(nullptr);
            f.Data = &Data;
            f.show();  // reads the two setup bytes
            QLineEdit* e = edit == 0 ? f.Edit1 : f.Edit2;
            QLineEdit* other = edit == 0 ? f.Edit2 : f.Edit1;
            Expect(
                edit == 0 ? "TForm3 Edit1" : "TForm3 Edit2", h,
                [&] {
                    other->setText(QStringLiteral("1000"));
                    e->setText(h.text);
                },
                [&] { f.Button1->click(); }, [&] { return f.StatusBar1->text(0); });
        }
    }
}

// A reading must be a finite number of mA, not negative. A huge one is such a
// number: the first goes on to the second converter code as any reading
// does, and the computation then refuses the pair; nothing is written.
TEST_F(HostileEntries, CalibrationDialog) {
    const QString entryError = QStringLiteral("Chyba zadané hodnoty.");
    const QString cannot = QStringLiteral("Modul nelze zkalibrovat. Proveď znovu kalibraci.");
    for (const auto& h : HostileTexts()) {
        const bool number = h.text == QStringLiteral("99999999999999999999999") || h.text == QStringLiteral("5e9");
        for (int step = number ? 2 : 1; step <= 2; ++step) {
            TFormKalibraceVystupu f(nullptr);
            f.Data = &Data;
            f.show();
            f.Button1->click();  // drives the first code
            if (step == 2) {
                f.Edit2->setText(QStringLiteral("1,3"));
                f.Button2->click();  // drives the second code
            }
            const QString memoBefore = f.Memo1->toPlainText();
            Expect(
                step == 1 ? "TFormKalibraceVystupu Edit2, first reading"
                          : "TFormKalibraceVystupu Edit2, second reading",
                h, [&] { f.Edit2->setText(h.text); }, [&] { f.Button2->click(); },
                [&] { return f.Memo1->toPlainText().mid(memoBefore.size()); });
            const QString added = f.Memo1->toPlainText().mid(memoBefore.size());
            EXPECT_TRUE(added.contains(number ? cannot : entryError)) << h.name << ": " << added.toStdString();
        }
    }
}

// The connection dialog: hostile LAN parameters fail before anything is
// opened; a hostile module address falls back to address 0, which no module
// on the line answers, so the connection fails with its message and the
// module's memory stays as it was.
TEST_F(HostileEntries, ConnectionDialog) {
    const TData good = Data;
    for (const auto& h : HostileTexts()) {
        for (int edit = 1; edit <= 4; ++edit) {
            Data = good;
            Data.Connected = false;
            TFormPripojeni f;
            f.Data = &Data;
            f.show();
            f.ComboBox2->setCurrentIndex(itLanRq3380);
            f.Edit2->setText(QStringLiteral("127.0.0.1"));
            f.Edit3->setText(QString::number(Lan->sim.UdpPort()));
            f.Edit4->setText(QStringLiteral("200"));
            QLineEdit* e = edit == 1 ? f.Edit1 : edit == 2 ? f.Edit2 : edit == 3 ? f.Edit3 : f.Edit4;
            const std::string where = "TFormPripojeni Edit" + std::to_string(edit);
            // Edit1 (module address): a text that is no address becomes
            // address 0, which is asked for its identification and does not
            // answer; the module at address 1 sees nothing.
            Expect(
                where.c_str(), h, [&] { e->setText(h.text); }, [&] { f.Button1->click(); },
                [&] { return f.Panel1->text(); }, /*nothingSent=*/edit != 1);
            EXPECT_FALSE(Data.Connected) << where << ": " << h.name;
            if (Data.LinkHandle != 0) {
                LinkClose(Data.InterfaceType, Data.LinkHandle);
                Data.LinkHandle = 0;
            }
        }
    }
    // The fixture closes its own channel; the dialog's were closed above.
    Data = good;
}
