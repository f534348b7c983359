#include "ConfigMemory.h"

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
    TRequestBytes bytes{0, ConfigAddress, ConfigAddress, Value, Value};
    int result = ModuleRequest(Channel, cmdWriteConfig, Page, bytes, answer);
    if (result != 0) {
        ErrorText = OperationText(Channel.InterfaceType, result);
        return result;
    }
    if (Pause) Pause();
    const std::uint8_t echo = EchoInRead ? Value : 0;
    bytes = {0, ConfigAddress, ConfigAddress, echo, echo};
    result = ModuleRequest(Channel, cmdReadConfig, Page, bytes, answer);
    if (result != 0) {
        ErrorText = OperationText(Channel.InterfaceType, result);
        return result;
    }
    if (bytes.D3 != Value) {
        ErrorText = MismatchText;
        return errReadBack;
    }
    ErrorText.clear();
    return 0;
}
