// The byte map of the module's configuration: which byte of which page
// holds which field of an image, in the order of writing, and the bytes a
// change has to read from the module; plain C++.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ConfigChange.h"

// One byte of the configuration memory that the image decides.
enum class TByteKind { InitValue, RangeFormat, Calibration, Speed, Address };
struct TConfigByte {
    std::uint8_t Page = 0, Address = 0, Value = 0;
    TByteKind Kind = TByteKind::InitValue;
    int Output = -1;    // 0 or 1 for the output's bytes
    std::string Field;  // "aout0.init", "aout1.calibration", "speed" ...
};
// In the order of writing: each output's initial value and range-and-format
// byte, the calibration blocks, then the speed code and the bus address
// last, so that the module is addressed the same way to the end.
std::vector<TConfigByte> ImageBytes(const TModuleImage& image);

// The bytes that writing a change has to read from the module, once each,
// in the order of ImageBytes: every byte the change decides, values 0. The
// check of what it writes (Checked) needs no other: the fields it sets come
// from the change, and a range-and-format byte written for one of its two
// fields is among them with the other.
std::vector<TConfigByte> BytesToRead(const TConfigChange& change);
// Puts bytes read from the module into the image: the fields they hold
// (an initial value when its three bytes 64..66 + 4n are among them).
void SetImageBytes(TModuleImage& image, const std::vector<TConfigByte>& bytes);
