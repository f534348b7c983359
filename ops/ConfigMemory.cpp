#include "ConfigMemory.h"

#include <algorithm>

#include "Dxxx380.h"

int ReadConfigByte(const TChannel& Channel, std::uint8_t Page, std::uint8_t ConfigAddress, std::uint8_t& Value) {
    TRequestBytes bytes{0, ConfigAddress, ConfigAddress, 0, 0};
    const int result = ModuleRequest(Channel, cmdReadConfig, Page, bytes);
    if (result == 0) Value = bytes.D3;
    return result;
}

int WriteConfigByte(const TChannel& Channel, std::uint8_t Page, std::uint8_t ConfigAddress, std::uint8_t Value,
                    std::string& ErrorText, bool EchoInRead, const char* MismatchText,
                    const std::function<void()>& Pause) {
    // The write and its read-back share one answer buffer.
    TWordBuf answer{};
    const int rewrites = Channel.Retry ? std::max(Channel.Retry->Limit, 0) : 0;
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) ++Channel.Retry->Retries;
        TRequestBytes bytes{0, ConfigAddress, ConfigAddress, Value, Value};
        const int written = ModuleRequest(Channel, cmdWriteConfig, Page, bytes, answer);
        // A write whose answer was lost may or may not have been done: the
        // read-back tells, and the byte is written again only when it still
        // differs. Any other failure ends here, as does a lost answer with
        // no retry left.
        if (written != 0 && !(AnswerLost(written) && attempt < rewrites)) {
            ErrorText = OperationText(Channel.InterfaceType, written);
            return written;
        }
        if (Pause) Pause();
        const std::uint8_t echo = EchoInRead ? Value : 0;
        bytes = {0, ConfigAddress, ConfigAddress, echo, echo};
        const int read = ModuleRequest(Channel, cmdReadConfig, Page, bytes, answer);
        if (read != 0) {
            ErrorText = OperationText(Channel.InterfaceType, read);
            return read;
        }
        if (bytes.D3 == Value) break;
        if (written == 0) {
            ErrorText = MismatchText;
            return errReadBack;
        }
    }
    ErrorText.clear();
    return 0;
}
