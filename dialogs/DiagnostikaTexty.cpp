// The causes of the line's diagnosis in Czech: the one table of their texts
// (title, evidence in the cause's figures, what to do), keyed by the cause.
#include "DiagnostikaLinky.h"

#include "Platform.h"

namespace {

using rqtasks::TCause;
using rqtasks::TCauseId;

QString U(const char* text) { return QString::fromUtf8(text); }
QString N(long long v) { return QString::number(v); }
// Written out without a default branch, so a value outside the three falls through to the empty
// string at the end.
QString Parita(rqio::TParity parity) {
    switch (parity) {
        case rqio::TParity::Even: return U("sudá");
        case rqio::TParity::Odd: return U("lichá");
        case rqio::TParity::None: return U("žádná");
    }
    return {};
}
// Parity is named for Modbus RTU alone: 9600 with even parity gives "9600 Bd, parita sudá", and
// any other line kind gives just "9600 Bd". The kind is taken from the cause, so a setting must be
// passed with the cause it belongs to.
QString Nastaveni(const rqtasks::TLineSetting& s, const TCause& c) {
    return N(s.Baud) + U(" Bd") +
           (c.Kind == rqproto::TLineKind::ModbusRtu ? U(", parita ") + Parita(s.Parity) : QString());
}
// Takes microseconds and divides by 1000.0, not 1000, to keep the fraction: 16400 gives "16.4 ms".
QString Ms(std::uint32_t us) { return QString::number(us / 1000.0, 'f', 1) + U(" ms"); }

// One cause's texts. The evidence and advice are lambdas without captures, which is what lets them
// be stored as plain function pointers; whatever they print has to come from the cause passed in.
struct TText {
    TCauseId Id;
    const char* Nazev;
    QString (*Dukaz)(const TCause&);
    QString (*Rada)(const TCause&);
};

// Entries are found by their id, so their order does not rank the causes. The first place matters
// all the same, because Of falls back to it.
const TText Texty[] = {
    {TCauseId::NoAnswer, "Na žádném nastavení nic neodpovídá",
     [](const TCause& c) {
         QString t = U("modul ") + N(c.Address) + U(" nedal ani bajt na ") + N(c.Of) + U(" dotazů při ") +
                     N(c.Settings) + U(" nastaveních");
         // An echo shows that the port and the converter transmit, while received bytes show that
         // the receiving side works. The two flags are tested independently, so both remarks can
         // appear in one text.
         if (c.EchoSeen) t += U("; vlastní dotaz se vrátil, převodník tedy vysílá (port i převodník fungují)");
         if (c.BytesSeen) t += U("; na lince přišly bajty, příjem tedy funguje");
         return t;
     },
     [](const TCause& c) {
         // With an echo seen, the advice to check the port and converter is left out, since the
         // evidence above has just said that they work.
         return U(c.EchoSeen ? "" : "Zkontrolujte port a převodník (je to správný COM port?), ") +
                U("napájení modulu, prohoďte vodiče A a B, zkontrolujte kabel.");
     }},
    {TCauseId::OtherAddress, "Modul odpovídá na jiné adrese",
     [](const TCause& c) {
         return U("adresa ") + N(c.Address) + U(" nedala nic při žádném nastavení; krátké hledání našlo adresu ") +
                N(c.OtherAddress) + U(" při ") + Nastaveni(c.Setting, c);
     },
     [](const TCause& c) {
         return U("Připojte se na adresu ") + N(c.OtherAddress) +
                U(" (okno Připojení), nebo tomu modulu nastavte adresu ") + N(c.Address) + U(".");
     }},
    {TCauseId::OtherSpeed, "Modul odpovídá na jiné rychlosti",
     [](const TCause& c) {
         // The counts belong to the setting that answered. The configured setting is quoted only
         // as the one that gave no answer, so the two settings must not be swapped.
         return U("modul ") + N(c.Address) + U(" odpověděl na ") + N(c.Count) + U(" z ") + N(c.Of) + U(" dotazů při ") +
                Nastaveni(c.Setting, c) + U(", při ") + Nastaveni(c.Configured, c) + U(" na žádný");
     },
     [](const TCause& c) {
         return U("Připojte se rychlostí ") + Nastaveni(c.Setting, c) +
                U(" (okno Připojení), nebo modulu tam nastavte ") + N(c.Configured.Baud) +
                U(" Bd a vypněte a zapněte ho.");
     }},
    {TCauseId::OtherParity, "Modul odpovídá s jinou paritou",
     [](const TCause& c) {
         return U("modul ") + N(c.Address) + U(" odpověděl na ") + N(c.Count) + U(" z ") + N(c.Of) +
                U(" dotazů s paritou ") + Parita(c.Setting.Parity) + U(", s paritou ") + Parita(c.Configured.Parity) +
                U(" na žádný");
     },
     [](const TCause& c) {
         return U("V okně Připojení zvolte paritu „") + Parita(c.Setting.Parity) +
                U("“ (žádná parita jde se dvěma stop bity, sudá a lichá s jedním).");
     }},
    {TCauseId::StuckLine, "Linka nikdy neutichne (zaseknutý nebo žvatlající vysílač)",
     [](const TCause& c) {
         QString t =
             N(static_cast<long long>(c.Bytes)) + U(" bajtů za ") + N(c.ListenedMs) + U(" ms, kdy se nikdo neptal");
         // The zeros are mentioned once they make up at least half of the bytes. Of 100 bytes, 50
         // zeros pass (100 >= 100) and 49 do not (98). Multiplying instead of halving avoids the
         // rounding of an odd count.
         if (c.Zeros * 2 >= c.Bytes) t += U(", z toho ") + N(static_cast<long long>(c.Zeros)) + U(" 0x00 (break)");
         return t;
     },
     [](const TCause&) {
         return U(
             "Najděte zařízení, které drží linku: odpojujte moduly jeden po druhém, dokud linka neutichne; "
             "zkontrolujte řízení směru převodníku (RTS).");
     }},
    {TCauseId::OtherMaster, "Na lince je jiný master",
     [](const TCause& c) { return N(c.Count) + U(" dotazů jiného mastera, poslední na adresu ") + N(c.OtherAddress); },
     [](const TCause&) { return U("Zastavte jiný master (PLC, druhý program), dokud pracuje tento."); }},
    {TCauseId::DuplicateAddress, "Dva moduly na jedné adrese",
     [](const TCause& c) {
         return N(c.Count) + U(" z ") + N(c.Of) + U(" odpovědí z adresy ") + N(c.Address) +
                U(" mělo chybný kontrolní součet, každá v délce celé odpovědi, žádná dobrá");
     },
     [](const TCause& c) {
         return U("Jednomu z modulů na adrese ") + N(c.Address) + U(" dejte jinou adresu (ostatní mezitím vypněte).");
     }},
    {TCauseId::NoiseGrowsWithSpeed, "Chyby rostou s rychlostí (zakončení, délka kabelu, rušení)",
     [](const TCause& c) {
         return N(c.LowPercent) + U(" % vadných odpovědí při ") + N(c.LowBaud) + U(" Bd, ") + N(c.HighPercent) +
                U(" % při ") + N(c.HighBaud) + U(" Bd");
     },
     [](const TCause& c) {
         return U("Zakončete linku jen na obou koncích (120 Ω), zkraťte ji nebo veďte dál od silových kabelů; "
                  "zatím používejte ") +
                N(c.LowBaud) + U(" Bd.");
     }},
    {TCauseId::ForeignAddress, "Odpovědi přicházejí z jiné adresy, než byla dotázána",
     [](const TCause& c) {
         return N(c.Count) + U(" z ") + N(c.Of) + U(" dotazů na adresu ") + N(c.Address) + U(" zodpověděla adresa ") +
                N(c.OtherAddress);
     },
     [](const TCause& c) {
         return U("Zkontrolujte adresu modulu (odpovídá jako ") + N(c.OtherAddress) +
                U(") a zda na lince neodpovídá jiný master nebo brána.");
     }},
    {TCauseId::MarginalModule, "Modul odpovídá jen na část dotazů",
     [](const TCause& c) {
         return U("modul ") + N(c.Address) + U(" odpověděl na ") + N(c.Count) + U(" z ") + N(c.Of) + U(" dotazů (") +
                N(c.Of ? c.Count * 100 / c.Of : 0) + U(" %)");
     },
     [](const TCause&) {
         return U("Zkontrolujte napájení modulu a jeho připojení k lince; když to trvá, modul vyměňte.");
     }},
    {TCauseId::Echo, "Vlastní dotaz se vrací (dvouvodičový převodník bez potlačení echa)",
     [](const TCause& c) { return N(c.Count) + U(" z ") + N(c.Of) + U(" dotazů se vrátilo před odpovědí"); },
     [](const TCause&) {
         return U(
             "Vypněte echo převodníku (dvouvodičový režim s potlačením echa), lze-li; program i ovladače "
             "echo přeskočí, stojí jen čas.");
     }},
    {TCauseId::AdapterLatency, "Odpovědi chodí pozdě: latence USB převodníku",
     [](const TCause& c) {
         QString t = U("obrátka medián ") + Ms(c.MedianUs) + U(", p99 ") + Ms(c.P99Us) + U(" z ") + N(c.Count) +
                     U(" odpovědí, modul sám nejvýše ") + Ms(c.ExpectedUs);
         // The latency timer is optional. Its file and value are added only when a value is
         // present, so the turnaround figures before it have to read as a complete sentence on
         // their own.
         if (c.LatencyTimerMs)
             t += U("; ") + QString::fromStdString(rqplatform::PathText(c.LatencyTimerFile)) + U(" je ") +
                  N(*c.LatencyTimerMs) + U(" ms");
         return t;
     },
     [](const TCause& c) {
         // Without a known file the command shows the general sysfs pattern, in which the user has
         // to put the port's own name for the asterisk.
         const QString file = c.LatencyTimerFile.empty()
                                  ? U("/sys/bus/usb-serial/devices/ttyUSB*/latency_timer")
                                  : QString::fromStdString(rqplatform::PathText(c.LatencyTimerFile));
         return U("Nastavte latenci USB převodníku na 1 ms: echo 1 > ") + file +
                U(" (Windows: Správce zařízení, port, Upřesnit, Latency Timer).");
     }},
};

// Linear search over the static table, so the returned reference stays valid for the whole run. An
// id without an entry gets the first entry's texts; a new TCauseId therefore needs its own entry,
// as nothing here reports that one is absent.
const TText& Of(TCauseId id) {
    for (const TText& t : Texty)
        if (t.Id == id) return t;
    return Texty[0];
}

}  // namespace

QString PricinaNazev(const TCause& cause) { return U(Of(cause.Id).Nazev); }
// The whole cause is handed on, and each lambda picks its own fields. Whoever builds a cause must
// fill those that its id's texts print.
QString PricinaDukaz(const TCause& cause) { return Of(cause.Id).Dukaz(cause); }
QString PricinaRada(const TCause& cause) { return Of(cause.Id).Rada(cause); }
