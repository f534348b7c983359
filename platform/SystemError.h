// A system error as the program's Czech text, from one table per system
// (errno values on POSIX systems; GetLastError and Winsock codes on Windows):
// "zařízení neexistuje", "port používá jiný program", "přístup odepřen", ...;
// a code the table does not know gives "systémová chyba <code>" (on POSIX
// systems with the C library's text in parentheses).
#pragma once

#include <string>

namespace rqio {

std::string SystemErrorText(int error);
// The same error's English text from the same table ("no such device", ...;
// "system error <code>" for a code it does not know): for a command line
// that runs in English.
std::string SystemErrorTextEnglish(int error);

// "čas vypršel": a system's time-out, and a wait of the program's own that
// ran out, in the same words.
inline constexpr const char* TimeoutText = "čas vypršel";
// "spojení přerušeno": a connection or line that the other end closed.
inline constexpr const char* BrokenText = "spojení přerušeno";

// The error of the last failed system call of this thread (errno,
// GetLastError).
int LastSystemError();

}  // namespace rqio
