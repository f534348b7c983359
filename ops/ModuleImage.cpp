/*
 * Reads a module's configuration into an image and carries a change to it in two steps:
 * ReadDifferences turns the change into a plan, WriteDifferences hands that plan to the writer.
 * Reading stops at the first failing request with its code and text.
 */
#include "ModuleImage.h"

#include <algorithm>

#include "Calibration.h"
#include "ConfigMemory.h"
#include "Dxxx380.h"
#include "ModuleSetup.h"

namespace {

bool Cancelled(const TCancelFlag* cancel) { return cancel && cancel->load(); }

// An empty sequence counts as finished, which also avoids a division by zero.
void Report(const TImageProgress& progress, std::size_t done, std::size_t total) {
    if (progress) progress(total == 0 ? 100 : static_cast<int>(done * 100 / total));
}

}  // namespace

int ReadModuleImage(const TChannel& Channel, TModuleImage& Image, std::string& ErrorText,
                    const TImageProgress& Progress, const std::function<void()>& Pause, const TCancelFlag* Cancel) {
    // The dialogs' sequences for the set-up (2 + 8 reads), then the blocks.
    constexpr std::size_t addressReads = 2, setupReads = 10, total = setupReads + 2 * 8;
    // Turns the percentage of one sequence into steps of the whole 26: for the output set-up, 50 %
    // gives 2 + 8 * 50 / 100 = 6, reported as 23 %. The inner lambda copies first and count
    // because they are gone once share has returned.
    const auto share = [&](std::size_t first, std::size_t count) {
        return [&, first, count](int percent) { Report(Progress, first + count * percent / 100, total); };
    };
    const auto cancelled = [&] {
        if (!Cancelled(Cancel)) return false;
        ErrorText = OperationText(Channel.InterfaceType, errCancelled);
        return true;
    };
    if (cancelled()) return errCancelled;
    if (const int code = ReadAddressSpeed(Channel, Image.Config, ErrorText, share(0, addressReads), Pause)) return code;
    // ReadOutputSetup takes no cancel flag, so a cancel during its eight reads is noticed at the
    // first calibration byte.
    if (cancelled()) return errCancelled;
    if (const int code =
            ReadOutputSetup(Channel, Image.Config, ErrorText, share(addressReads, setupReads - addressReads)))
        return code;
    std::size_t done = setupReads;
    for (int n = 0; n < OutputCount; ++n)
        for (std::size_t k = 0; k < Image.Calib[n].size(); ++k) {
            if (cancelled()) return errCancelled;
            if (const int code = ReadConfigByte(Channel, CalibPage(n), static_cast<std::uint8_t>(CalibBase(n) + k),
                                                Image.Calib[n][k])) {
                ErrorText = OperationText(Channel.InterfaceType, code);
                return code;
            }
            Report(Progress, ++done, total);
        }
    ErrorText.clear();
    return 0;
}

int ReadDifferences(const TChannel& Channel, const TModuleConfig& Base, const TConfigChange& Change, TWritePlan& Plan,
                    std::vector<TConfigByte>& Held, const char*& Refused, std::string& ErrorText,
                    const TImageProgress& Progress, const TCancelFlag* Cancel) {
    Refused = nullptr;
    Plan.clear();
    Held = BytesToRead(Change);
    for (std::size_t k = 0; k < Held.size(); ++k) {
        Report(Progress, k, Held.size());
        if (Cancelled(Cancel)) {
            ErrorText = OperationText(Channel.InterfaceType, errCancelled);
            return errCancelled;
        }
        if (const int code = ReadConfigByte(Channel, Held[k].Page, Held[k].Address, Held[k].Value)) {
            ErrorText = OperationText(Channel.InterfaceType, code);
            return code;
        }
    }
    TModuleImage image;
    image.Config = Base;
    // The held bytes go in first and the change over them; the other way round the module's old
    // values would overwrite the change.
    SetImageBytes(image, Held);
    Change.ApplyTo(image);
    // A refusal also returns 0, with Plan still empty, so callers must look at Refused as well as
    // at the code.
    if ((Refused = CheckSetupFields(image.Config, Change.Checked()))) return 0;
    for (const TConfigByte& byte : ImageBytes(image)) {
        if (!Change.Decides(byte)) continue;
        // The lookup relies on BytesToRead having listed each byte that Change decides.
        const auto old = std::find_if(Held.begin(), Held.end(), [&](const TConfigByte& b) {
            return b.Page == byte.Page && b.Address == byte.Address;
        });
        Plan.push_back({byte, old->Value, false});
    }
    ErrorText.clear();
    return 0;
}

// Repeats no set-up check: ReadDifferences has made it, and after a refusal its plan is empty.
int WriteDifferences(const TChannel& Channel, const TWritePlan& Plan, TWriteReport& Report,
                     const TImageProgress& Progress, const TCancelFlag* Cancel) {
    return WritePlan(Channel, Plan, Report, Progress, Cancel);
}
