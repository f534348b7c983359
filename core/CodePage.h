// Code page 1250 and word buffers. Texts are UTF-8 std::string inside the
// program; code page 1250 appears only at the boundaries: the settings file
// and the word buffers through which texts pass to and from the driver
// libraries. A small library of its own, so that the drivers need nothing
// else of core/ for their texts.
#pragma once

#include <string>
#include <string_view>

#include "DriverAbi.h"

// Code page 1250 <-> UTF-8, the one converter of the program. A character
// that code page 1250 cannot hold becomes "?"; invalid UTF-8 bytes too.
std::string Utf8ToCp1250(const std::string& utf8);
std::string Cp1250ToUtf8(const std::string& cp1250);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF, no sequence cut short).
bool IsUtf8(std::string_view text);

// Word buffers: reader skips a zero word 0, stops at the first zero word
// after it, reads words 0..99 at most. Writer leaves word 0 at 0 and puts at
// most 99 characters from word 1 on; a character that code page 1250 cannot
// hold becomes "?". Both convert between UTF-8 and code page 1250.
void WordBufToStr(const TWordBuf& buf, std::string& result);
int StrToWordBuf(const std::string& text, TWordBuf& buf);
