// Numbers typed by the user or read from the settings file, and rounding.
// Plain C++; nothing here looks at the process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A decimal number typed by the user: "." and "," are both the decimal
// separator whatever the process locale says; blanks around it, a sign and an
// exponent are allowed; inf and nan are refused. On false value is unchanged.
bool ParseDecimal(const std::string& text, double& value);

// The items of a typed list of numbers: separated by ";" when the text holds
// one ("3,98;12,01", decimal commas), otherwise by "," ("4,12,20").
std::vector<std::string> NumberListItems(const std::string& text);

// How an integer may be written. One parser reads every integer of the
// program; the forms differ only where the texts of one place differ on
// purpose.
enum class TIntegerForm {
    // Typed into a set-up entry or given to the command-line tool: blanks
    // around it allowed; decimal with an optional sign, or hexadecimal after
    // "$" or "0x" (without a sign). At most 64 characters: no valid entry is
    // longer, and a pasted page of zeros or blanks is no number.
    Entry,
    // A value of the settings file: as Entry, but of any length, as the
    // profile functions read the file.
    Profile,
    // The connection dialog's edits, read the way the program has always
    // converted them: blanks are skipped in front only (a text that ends in a
    // space or tab is no number), the value must fit 32 bits, and a
    // hexadecimal number from $80000000 to $FFFFFFFF is the bit pattern of a
    // negative value ($FFFFFFFF = -1). Any length.
    Edit,
    // The ISA card's base address on the command line, written as the card's
    // documentation writes it: hexadecimal digits only ("2A0"), no more of
    // them than the highest value has, with an optional "0x" or "$" in front
    // and "h" behind ("2A0h"); no blanks, no sign.
    Hex,
    // A number inside a list or a name that the text around it already
    // delimits (the command line's address lists, a device's "ttyS<k>"):
    // decimal digits only, no more of them than the highest value has; no
    // blanks, no sign, no prefix.
    Digits,
};

// An integer within low..high in the given form. False for anything else;
// value is then unchanged.
bool ParseIntegerInRange(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& value,
                         TIntegerForm form = TIntegerForm::Entry);

// Rounds to the nearest integer, a value exactly halfway going to the even
// neighbour, whatever the floating-point environment says. Non-finite
// values come back unchanged.
double RoundHalfEven(double x);
