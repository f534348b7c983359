// The window "Historie": "Ověřit pečeti", the records folder audited on the
// window's worker as `rq604ctl records verify` audits it (rqrecords::AuditFolder),
// the faults said in the window's own Czech words.
#include <QMetaObject>

#include "Historie.h"
#include "Platform.h"
#include "RecordChain.h"
#include "RecordHash.h"
#include "Signature.h"
#include "UserFiles.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// The texts are UTF-8 literals, so a caller passes them through U. The switch has no default: a
// value outside the listed kinds falls through to the general word at the end.
const char* FaultText(rqrecords::TVerifyFaultKind kind) {
    using K = rqrecords::TVerifyFaultKind;
    switch (kind) {
        case K::Unreadable: return "záznam nelze přečíst nebo si sám odporuje";
        case K::Unsealed: return "záznam není zapečetěn";
        case K::HashMismatch: return "obsah záznamu byl po zapečetění změněn";
        case K::NameMismatch: return "název souboru neodpovídá záznamu";
        case K::Verdict: return "výrok záznamu neodpovídá jeho bodům";
        case K::ChainBroken: return "řetězec historie výstupu je přerušen (záznam chybí, přibyl nebo je přeházen)";
        case K::Copy: return "záznam je kopií jiného";
        case K::SignatureUnreadable: return "podpis nelze přečíst nebo jeho záznam chybí";
        case K::SignatureOtherHash: return "podpis patří k jinému obsahu záznamu";
        case K::SignatureInvalid: return "podpis neplatí";
        case K::SignatureUntrusted: return "podpis klíčem, který seznam důvěryhodných podepisujících neuvádí";
    }
    return "závada";
}

// The first line gives the three totals. With no fault one closing sentence follows. Otherwise the
// fault count ends its line and each fault begins a new one, so a blank line parts them: one fault
// gives "Závad: 1", an empty line, then "name: reason". A fault shows its file name without the
// folder.
QString AuditText(const rqrecords::TVerifyResult& r) {
    QString text =
        U("Záznamů: %1, historií výstupů: %2, podpisů: %3.\n").arg(r.Records).arg(r.Histories).arg(r.Signatures);
    if (r.Ok()) return text + U("Všechny pečeti, řetězce, výroky a podpisy platí.");
    text += U("Závad: %1\n").arg(qulonglong(r.Faults.size()));
    for (const rqrecords::TVerifyFault& f : r.Faults)
        text +=
            U("\n") + QString::fromStdString(rqplatform::PathText(f.File.filename())) + U(": ") + U(FaultText(f.Kind));
    return text;
}

}  // namespace

void TFormHistorie::ButtonOveritClick() {
    // ReadRunning stays set until the queued result has arrived, so a second click during an audit
    // does nothing.
    if (Folder.empty() || ReadRunning) return;
    // Tested before ReadRunning is set, so this return has no state to undo.
    if (!rqrecords::SealAvailable()) {
        ShowAudit(false, U("Tato verze programu pečeti neověřuje (je sestavena bez knihovny OpenSSL)."));
        return;
    }
    ReadRunning = true;
    LabelStav->setText(U("Ověřuji pečeti a podpisy…"));
    UpdateButtons();
    // Made at the first need and kept for later jobs.
    if (!Worker) Worker = std::make_unique<TWorker>();
    // The folder is copied into the job: the worker reads the one chosen at the click, even if
    // Folder changes meanwhile.
    Worker->Post([this, folder = Folder](const std::atomic<bool>&) {
        // Shared ownership keeps the result alive after the job ends, until the queued call has
        // used it.
        auto result = std::make_shared<rqrecords::TVerifyResult>(
            rqrecords::AuditFolder(folder, rqrecords::TrustedSignersFile(UserConfigDirectory())));
        // Widgets may be touched only on the window's thread, so the result is queued there. With
        // the window as context, Qt drops the call if the window is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                ReadRunning = false;
                UpdateButtons();
                LabelStav->setText(result->Ok()
                                       ? U("Pečeti a podpisy platí.")
                                       : U("Pečeti a podpisy: závad %1.").arg(qulonglong(result->Faults.size())));
                ShowAudit(result->Ok(), AuditText(*result));
            },
            Qt::QueuedConnection);
    });
}
