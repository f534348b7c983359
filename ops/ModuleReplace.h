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

// What became of one byte of the configuration.
enum class TRestoreState {
    Written,     // written and read back equal
    Same,        // the replacement held it already (read, equal)
    Kept,        // left as the replacement has it: a calibration byte not taken
    Failed,      // its write or read-back failed
    NotReached,  // not written: the restore stopped before it
};

struct TRestoreByte {
    TConfigByte Byte;                 // with the backup's value
    std::uint8_t Old = 0;             // what the replacement held before
    std::optional<std::uint8_t> Now;  // what it holds now; none when unknown (a failed byte not read back)
    TRestoreState State = TRestoreState::NotReached;
};

struct TRestoreReport {
    std::uint8_t From = 0;          // the failed module's address in the backup
    std::uint8_t Replacement = 0;   // the address the replacement answered at
    bool CalibrationTaken = false;  // the backup's calibration blocks written
    // Every byte of the configuration in the order of writing (ImageBytes).
    // Empty when the replacement's configuration could not be read first:
    // then nothing was written.
    std::vector<TRestoreByte> Bytes;
    int Code = 0;  // 0, errCancelled, or the failing code
    std::string Error;
    // Where the module answers after its next power-on.
    std::uint8_t NewAddress = 0;
    std::uint32_t NewBaud = 0;
    // True when the address or the speed was written: the module takes them
    // at its next power-on and answers at Replacement until then.
    bool NextPowerOn = false;

    std::size_t Count(TRestoreState State) const;
};

// Writes the backup's module From onto the replacement at Replacement's
// address: first reads what the replacement holds (every byte), then writes
// each byte that differs, verified, in the order of ImageBytes (outputs,
// calibration, speed, address last). Calibration bytes are Kept unless
// TakeCalibration. On a failure part-way Report says which bytes the
// module holds now (the failing byte read once more). Returns Report.Code.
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
// keys.
TConfigChange TemplateChange(const TModuleImage& Source, std::vector<std::string>& Kept);

// One module's result of a template.
struct TTemplateRow {
    std::uint8_t Address = 0;
    int Code = 0;  // 0, errCancelled or the failing code (ErrorText)
    std::string Error;
    const char* Refused = nullptr;   // the dialogs' check refused the result: nothing written
    std::vector<TConfigDiff> Diffs;  // the bytes that differed, with what the module held
    int Written = 0;                 // of them written and verified
    int Verified = 0;                // the template's bytes the module now holds, read back or read
    std::vector<std::string> Kept;   // the fields the module keeps as its own
};

// The template onto each module of Addresses over one open channel, one row
// each, in order: only the bytes that differ are written, each verified. A
// module that fails does not stop the others; a cancel stops the run (the
// rest get errCancelled). Base: TModuleConfig's fields no byte holds.
void ApplyTemplate(const TChannel& Channel, const TModuleConfig& Base, const TConfigChange& Template,
                   const std::vector<std::string>& Kept, const std::vector<std::uint8_t>& Addresses,
                   std::vector<TTemplateRow>& Rows, const TBusProgress& Progress = {},
                   const TCancelFlag* Cancel = nullptr);
