// Unit Dxxx380: binding of the driver libraries and the transaction with the
// module. The one connection's binding is process-wide and used from one
// thread only; the bindings of several channels at once (LinkOpenChannel)
// are guarded by a lock of their own.
#include "Dxxx380.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "CodePage.h"
#include "DriverCodes.h"
#include "DriverLibrary.h"
#include "UserFiles.h"

namespace {

constexpr std::uint8_t kLastType = DriverLastType;
constexpr std::uint32_t kModbusFunction = 69;
constexpr std::size_t kTarnetRequestWords = 8;
constexpr std::size_t kModbusRequestWords = 12;
// A Modbus answer's data bytes start at word 8 of the received frame.
constexpr std::size_t kModbusDataStart = 8;
// Largest result code a transaction can report; anything that does not fit
// into the 8-bit result is reported as this (unknown) code.
constexpr std::uint32_t kMaxResultCode = 255;

// The link's own texts, each with its English text for a command line that
// runs in English (LinkTextEnglish).
const char* const kUnknownCodeText = "neznámý chybový kód";
const char* const kUnknownCodeEnglish = "unknown result code";
const char* const kNotOpenText = "připojení k modulu není inicializováno";
const char* const kNotOpenEnglish = "the connection to the module is not initialised";
const char* const kLibraryLoadText = "chyba inicializace knihovny ";
const char* const kLibraryLoadEnglish = "initialisation error of the library ";
const char* const kLibraryEntryText = "chybná knihovna ";
const char* const kLibraryEntryEnglish = "wrong library ";

// The bound library: the platform handle and its entry points.
struct TBoundLibrary : TDriverEntries {
    void* Library = nullptr;
};

TBoundLibrary Bound;

// The bindings of channels opened with LinkOpenChannel: one per interface
// type with its count of channels (opening or open), and the channels by
// type and handle. A binding is never changed while it counts a channel, so
// that the entries a sender found stay valid without the lock.
struct TSharedLibrary : TBoundLibrary {
    int Channels = 0;
};
std::mutex SharedLock;
std::array<TSharedLibrary, DriverLastType + 1> Shared;
std::set<std::pair<std::uint8_t, std::int32_t>> SharedChannels;

// The entries of a channel opened with LinkOpenChannel, else the one
// connection's binding.
const TDriverEntries& EntriesOf(std::uint8_t type, std::int32_t handle) {
    if (type <= kLastType) {
        const std::lock_guard lock(SharedLock);
        if (SharedChannels.count({type, handle})) return Shared[type];
    }
    return Bound;
}
std::filesystem::path DriverDirectory;
bool DriverDirectorySet = false;

// The copy of the configuration words that Init of variant Config receives.
TDriverConfig InitConfigCopy{};

// The folder set by SetDriverDirectory; else beside the executable when the
// library is there (a portable folder), then the installed driver folder
// relative to the executable (UserFiles.h).
std::filesystem::path CurrentDriverDirectory(const std::string& fileName) {
    if (!DriverDirectorySet) return UserFileFolder(TUserFile::DriverLibrary, fileName, TUserFileContext::Current());
    return DriverDirectory;
}

// The library from the driver folder by its absolute path; when no such file
// is there, the system's library search by the bare name, which never looks
// into the current working directory (DriverLibrary.h).
void* LoadDriverLibrary(std::uint8_t type) {
    const std::string fileName = DriverFileName(type);
    std::error_code ec;
    const std::filesystem::path dir = CurrentDriverDirectory(fileName);
    if (!dir.empty()) {
        const std::filesystem::path candidate = std::filesystem::absolute(dir / fileName, ec);
        if (!ec && std::filesystem::exists(candidate, ec)) return rqlink::OpenLibraryAt(candidate);
    }
    return rqlink::OpenLibraryByName(fileName.c_str());
}

void Unbind(TBoundLibrary& binding) {
    void* library = binding.Library;
    static_cast<TBoundLibrary&>(binding) = TBoundLibrary{};
    if (library) rqlink::CloseLibrary(library);
}

// Loads and binds the type's library into Binding: 0, or LinkOpen's 100 + type
// or 110 + type with nothing left loaded.
int Bind(std::uint8_t type, TBoundLibrary& binding) {
    void* library = LoadDriverLibrary(type);
    if (!library) return errLibraryLoad + type;
    binding.Library = library;
    // The system's symbol look-up (DriverLibrary.h); the binder does the rest.
    const auto lookup = [library](const std::string& name) { return rqlink::LibrarySymbol(library, name); };
    if (!BindDriverEntries(InterfaceTypes[type].Driver, type, lookup, binding)) {
        Unbind(binding);
        return errLibraryEntry + type;
    }
    return 0;
}

// Init in the variant of the type, with the copy of the configuration words.
int InitChannel(const TDriverEntries& entries, std::uint8_t type, std::int32_t& handle, TDriverConfig& config) {
    switch (InterfaceTypes[type].Init) {
        case TInitVariant::Param:
            return entries.InitParam(&handle, static_cast<std::uint32_t>(config[DriverWordParam]));
        case TInitVariant::Plain: return entries.InitPlain(&handle);
        case TInitVariant::Config: break;
    }
    return entries.InitConfig(&handle, &config);
}

// Modbus RTU Send: the request travels in a work area of its own, the frame
// comes back into a local answer area and its data bytes are copied into the
// caller's buffer from word 0 on, never more than fits behind word 8.
int SendModbus(const TDriverEntries& entries, std::int32_t handle, const TWordBuf& request, TWordBuf& answer,
               std::uint32_t& firstValue, std::uint32_t& status) {
    TWordBuf work{};
    std::copy_n(request.begin(), kModbusRequestWords, work.begin());
    TWordBuf frame{};
    std::uint32_t answerLength = 0;
    const int result = entries.SendMb(handle, work.data(), kModbusRequestWords, frame.data(), &answerLength, &status);
    firstValue = 0;
    if (status != 0) return result;
    firstValue = frame[7];
    // Computed wide so that garbage in words 2 and 3 cannot wrap around.
    const std::uint64_t count = std::uint64_t{frame[2]} * 256 + frame[3];
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, frame.size() - kModbusDataStart));
    std::copy_n(frame.begin() + kModbusDataStart, n, answer.begin());
    return result;
}

}  // namespace

void SetDriverDirectory(const std::filesystem::path& dir) {
    DriverDirectory = dir;
    DriverDirectorySet = true;
}

void LinkReleaseLibrary() {
    Unbind(Bound);
    const std::lock_guard lock(SharedLock);
    for (TSharedLibrary& binding : Shared)
        if (binding.Channels == 0) Unbind(binding);
}

int LinkOpen(std::uint8_t InterfaceType, std::int32_t& Handle, const TDriverConfig& Config) {
    InitConfigCopy = Config;
    // Whatever is still bound (a library whose Init failed) goes first, so
    // that no failed opening leaves a library loaded.
    Unbind(Bound);
    if (InterfaceType > kLastType) return errNoEntry;
    if (const int code = Bind(InterfaceType, Bound); code != 0) return code;
    // The library stays bound whatever Init returns: its Error describes the failure.
    return InitChannel(Bound, InterfaceType, Handle, InitConfigCopy);
}

int LinkOpenChannel(std::uint8_t InterfaceType, std::int32_t& Handle, const TDriverConfig& Config) {
    if (InterfaceType > kLastType) return errNoEntry;
    TDriverConfig copy = Config;
    TSharedLibrary& binding = Shared[InterfaceType];
    {
        const std::lock_guard lock(SharedLock);
        if (!binding.Library)
            if (const int code = Bind(InterfaceType, binding); code != 0) return code;
        ++binding.Channels;
    }
    const int code = InitChannel(binding, InterfaceType, Handle, copy);
    const std::lock_guard lock(SharedLock);
    if (code == 0 && Handle != 0) {
        SharedChannels.insert({InterfaceType, Handle});
    } else {
        // Stays bound for Error; released with the next channel's end.
        --binding.Channels;
    }
    return code;
}

int LinkOpenChannels(std::uint8_t InterfaceType) {
    if (InterfaceType > kLastType) return 0;
    const std::lock_guard lock(SharedLock);
    return Shared[InterfaceType].Channels;
}

int LinkSetConfig(std::uint8_t InterfaceType, std::int32_t Handle, std::uint32_t Speed, std::uint32_t Timeout,
                  std::uint32_t Value, std::uint32_t Parity) {
    if (InterfaceType > kLastType) return errNoEntry;
    const TDriverEntries& entries = EntriesOf(InterfaceType, Handle);
    if (IsModbusType(InterfaceType)) {
        if (!entries.SetConfigMb) return errNoEntry;
        return entries.SetConfigMb(Handle, Speed, Timeout, Value, Parity);
    }
    if (!entries.SetConfigT2) return errNoEntry;
    return entries.SetConfigT2(Handle, Speed, Timeout, Value);
}

// A channel of LinkOpenChannel: Done, and the type's library released with
// its last channel.
int CloseShared(std::uint8_t type, std::int32_t& handle) {
    TSharedLibrary& binding = Shared[type];
    const int result = binding.Done(&handle);
    const std::lock_guard lock(SharedLock);
    if (--binding.Channels == 0) Unbind(binding);
    return result;
}

int LinkClose(std::uint8_t InterfaceType, std::int32_t& Handle) {
    if (InterfaceType <= kLastType) {
        std::unique_lock lock(SharedLock);
        if (SharedChannels.erase({InterfaceType, Handle}) != 0) {
            lock.unlock();
            return CloseShared(InterfaceType, Handle);
        }
    }
    if (InterfaceType > kLastType || !Bound.Done) return errNoEntry;
    const int result = Bound.Done(&Handle);
    LinkReleaseLibrary();
    return result;
}

int LinkErrorText(std::uint8_t InterfaceType, int Code, TWordBuf& Buf) {
    if (Code < errLibraryLoad) {
        if (InterfaceType > kLastType) return errNoEntry;
        // The library of the type's channels when it is bound for them
        // (asked under the lock: the last channel may end meanwhile), else
        // the one connection's.
        {
            const std::lock_guard lock(SharedLock);
            if (Shared[InterfaceType].Error) return Shared[InterfaceType].Error(Code, Buf.data());
        }
        if (!Bound.Error) return errNoEntry;
        return Bound.Error(Code, Buf.data());
    }
    if (Code <= errLibraryLoad + kLastType) {
        StrToWordBuf(std::string(kLibraryLoadText) + DriverFileName(static_cast<std::uint8_t>(Code - errLibraryLoad)),
                     Buf);
    } else if (Code >= errLibraryEntry && Code <= errLibraryEntry + kLastType) {
        StrToWordBuf(std::string(kLibraryEntryText) + DriverFileName(static_cast<std::uint8_t>(Code - errLibraryEntry)),
                     Buf);
    } else if (Code == errNotOpen) {
        StrToWordBuf(kNotOpenText, Buf);
    } else {
        StrToWordBuf(kUnknownCodeText, Buf);
    }
    return 0;
}

int LinkSend(std::uint8_t InterfaceType, std::int32_t LinkHandle, const TWordBuf& Request, TWordBuf& Answer,
             std::uint32_t& FirstValue, std::uint32_t& Status) {
    if (InterfaceType > kLastType) return errNoEntry;
    const TDriverEntries& entries = EntriesOf(InterfaceType, LinkHandle);
    if (IsModbusType(InterfaceType)) {
        if (!entries.SendMb) return errNoEntry;
        return SendModbus(entries, LinkHandle, Request, Answer, FirstValue, Status);
    }
    if (!entries.SendT2) return errNoEntry;
    return entries.SendT2(LinkHandle, Request.data(), Answer.data(), &FirstValue, &Status);
}

void ModuleTransaction(std::uint8_t InterfaceType, std::int32_t LinkHandle, std::uint8_t ModuleAddress,
                       std::uint8_t Command, std::uint8_t SubCode, std::uint8_t& D0, std::uint8_t& D1, std::uint8_t& D2,
                       std::uint8_t& D3, std::uint8_t& D4, std::uint8_t& ResultCode, TWordBuf& Answer) {
    if (LinkHandle == 0) return;

    // The request is built from bytes and cannot fail here; errBuildRequest
    // stays reserved for that case and is never produced by this function.
    TWordBuf request{};
    const std::array<std::uint32_t, kTarnetRequestWords> tarnet = {ModuleAddress, Command, SubCode, D0, D1, D2, D3, D4};
    if (IsModbusType(InterfaceType)) {
        request[0] = ModuleAddress;
        request[1] = kModbusFunction;
        request[2] = 0;
        request[3] = kTarnetRequestWords;
        std::copy(tarnet.begin(), tarnet.end(), request.begin() + (kModbusRequestWords - kTarnetRequestWords));
    } else {
        std::copy(tarnet.begin(), tarnet.end(), request.begin());
    }

    std::uint32_t firstValue = 0;
    std::uint32_t status = 0;
    const int result = LinkSend(InterfaceType, LinkHandle, request, Answer, firstValue, status);
    if (result != 0) status = static_cast<std::uint32_t>(result);

    // A status whose low byte alone would read as 0 (or as some other code)
    // must not pass as success: codes beyond the 8-bit result become 255,
    // which has no text of its own ("neznámý chybový kód").
    ResultCode = static_cast<std::uint8_t>(std::min(status, kMaxResultCode));
    if (status == 0) {
        D0 = static_cast<std::uint8_t>(firstValue);
        D1 = static_cast<std::uint8_t>(Answer[0]);
        D2 = static_cast<std::uint8_t>(Answer[1]);
        D3 = static_cast<std::uint8_t>(Answer[2]);
        D4 = static_cast<std::uint8_t>(Answer[3]);
    } else {
        D0 = D1 = D2 = D3 = D4 = 0;
    }
}

// The text of a code. When neither the program nor the library can describe
// the code (no library bound, or its Error fails), the text names the code
// itself, so that the status line never stays empty after a failure.
std::string LinkText(std::uint8_t InterfaceType, int Code) {
    TWordBuf buf{};
    std::string text;
    if (LinkErrorText(InterfaceType, Code, buf) != 0) return std::string(kUnknownCodeText) + " " + std::to_string(Code);
    WordBufToStr(buf, text);
    return text;
}

std::string LinkTextEnglish(int Code) {
    if (Code < errLibraryLoad) return rqdrv::EnglishErrorText(Code);
    if (Code <= errLibraryLoad + kLastType)
        return kLibraryLoadEnglish + std::string(DriverFileName(static_cast<std::uint8_t>(Code - errLibraryLoad)));
    if (Code >= errLibraryEntry && Code <= errLibraryEntry + kLastType)
        return kLibraryEntryEnglish + std::string(DriverFileName(static_cast<std::uint8_t>(Code - errLibraryEntry)));
    if (Code == errNotOpen) return kNotOpenEnglish;
    return std::string(kUnknownCodeEnglish) + " " + std::to_string(Code);
}
