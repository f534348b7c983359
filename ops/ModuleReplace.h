// Replacing a failed module from a bus backup: the failed module's set-up
// written onto a replacement that answers at another address (typically a
// new module's factory address), every byte verified; the replacement's own
// calibration blocks kept (its converter is another one) unless they are
// explicitly taken from the backup; the speed and the bus address last. The
// module takes its new address and speed at its next power-on; after the
// power cycle it is identified there. Shared by rq604ctl bus restore and the
// bus window; plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BusBackup.h"
#include "Channel.h"
#include "Dekl.h"
#include "ModuleImage.h"

// A restore: the writer's report of every byte of the configuration in the
// order of writing (ImageBytes; empty when the replacement's configuration
// could not be read first: then nothing was written), its code (0,
// errCancelled or the failing code) and text, and what the restore means
// for the replacement.
struct TRestoreReport : TWriteReport {
    std::uint8_t From = 0;          // the failed module's address in the backup
    std::uint8_t Replacement = 0;   // the address the replacement answered at
    bool CalibrationTaken = false;  // the backup's calibration blocks written
    // Where the module answers after its next power-on.
    std::uint8_t NewAddress = 0;
    std::uint32_t NewBaud = 0;
    // True when the address or the speed was written: the module takes them
    // at its next power-on and answers at Replacement until then.
    bool NextPowerOn = false;
    // With the calibration taken: when the write failed in a calibration
    // block, that block put back as it was found (WriteRollback, blocks
    // only); empty when there was nothing to put back.
    TWriteReport BlockRollback;
};

// Writes the backup's module From onto the replacement at Replacement's
// address: first reads what the replacement holds (every byte), then writes
// each byte that differs through the writer (WritePlan), verified, in the
// order of ImageBytes (outputs, calibration, speed, address last).
// Calibration bytes are Kept unless TakeCalibration (CarriedChange). On a
// failure part-way Report says which bytes the module holds now (the
// failing byte and those not reached read again). Returns Report.Code.
int RestoreModule(const TChannel& Replacement, const TBackupModule& From, bool TakeCalibration, TRestoreReport& Report,
                  const TImageProgress& Progress = {}, const TCancelFlag* Cancel = nullptr);

// After the power cycle: the module identified at its new address and speed
// (Report.NewAddress, NewBaud) over the record's open channel, which is set
// to that speed first when it runs at another. 0 with Ident (15 characters),
// or the code with its text in ErrorText.
int IdentifyAfterPowerCycle(TData& Data, const TRestoreReport& Report, std::string& Ident, std::string& ErrorText);

// ---- Template ---------------------------------------------------------------

// A template: the set-up of both outputs of one module (range, format,
// initial value), never its calibration blocks and never its bus address and
// speed, which belong to each module on its own. Kept gets those fields'
// keys (CarriedChange).
TConfigChange TemplateChange(const TModuleImage& Source, std::vector<std::string>& Kept);

// One module's result of a template: the writer's report of the template's
// bytes (Code also a read that failed before them: then Bytes is empty).
struct TTemplateRow : TWriteReport {
    std::uint8_t Address = 0;
    const char* Refused = nullptr;  // the dialogs' check refused the result: nothing written
    std::vector<std::string> Kept;  // the fields the module keeps as its own

    // The template's bytes the module now holds, written or held already.
    int Verified() const { return static_cast<int>(Count(TByteState::Written) + Count(TByteState::Same)); }
};

// The template onto each module of Addresses over one open channel, one row
// each, in order: only the bytes that differ are written, each verified. A
// module that fails does not stop the others; a cancel stops the run (the
// rest get errCancelled). Base: TModuleConfig's fields no byte holds.
void ApplyTemplate(const TChannel& Channel, const TModuleConfig& Base, const TConfigChange& Template,
                   const std::vector<std::string>& Kept, const std::vector<std::uint8_t>& Addresses,
                   std::vector<TTemplateRow>& Rows, const TBusProgress& Progress = {},
                   const TCancelFlag* Cancel = nullptr);
