// Numbers typed by the user or read from the settings file, and rounding.
// Plain C++; nothing here looks at the process locale.
#pragma once

#include <cstdint>
#include <string>

// A decimal number typed by the user: "." and "," are both the decimal
// separator whatever the process locale says; blanks around it, a sign and an
// exponent are allowed; inf and nan are refused. On false value is unchanged.
bool ParseDecimal(const std::string& text, double& value);

// An integer typed by the user or read from the settings file: decimal, or
// hexadecimal after "$" or "0x"; blanks around it allowed, a sign allowed.
// False for anything else and for values outside the 64-bit range.
bool ParseInteger(const std::string& text, std::int64_t& value);

// Rounds to the nearest integer, a value exactly halfway going to the even
// neighbour, whatever the floating-point environment says. Non-finite
// values come back unchanged.
double RoundHalfEven(double x);
