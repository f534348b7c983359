// The record's part of the registry's judgement of a reference meter.
#include "Record.h"

namespace rqrecords {

// Copies a registry check into the fields a record keeps. Certificate, dates and uncertainty come
// from the registry entry, for an expired meter as well, since expired still counts as listed.
TRecordReference RecordReference(const TReferenceCheck& Check, const std::string& Name, const std::string& Today) {
    TRecordReference ref;
    ref.Known = true;
    ref.Listed = Check.State != TReferenceState::Unlisted;
    ref.Expired = Check.State == TReferenceState::Expired;
    ref.CheckedOn = Today;
    ref.Reason = Check.Text;
    ref.Name = Name;
    // Otherwise the caller's Name stays and the certificate fields keep their defaults.
    if (Check.Entry && ref.Listed) {
        const TRegisteredMeter& m = *Check.Entry;
        ref.Name = m.Name;
        ref.Certificate = m.Certificate;
        ref.Calibrated = m.Calibrated;
        ref.Due = m.Due;
        ref.UncertaintyMa = m.UncertaintyMa;
    }
    return ref;
}

}  // namespace rqrecords
