// A system error as the program's Czech text, from one table per system
// (errno values on POSIX systems; GetLastError and Winsock codes on Windows):
// "zařízení neexistuje", "port používá jiný program", "přístup odepřen", ...;
// a code the table does not know gives "systémová chyba <code>" (on POSIX
// systems with the C library's text in parentheses).
#pragma once

#include <string>

namespace rqio {

std::string SystemErrorText(int error);

// The error of the last failed system call of this thread (errno,
// GetLastError).
int LastSystemError();

}  // namespace rqio
