#pragma once

#include <cstdint>
#include <string>

namespace vardex {

// Numbers written in the settings as text, read the way atoi and atof read
// them (leading blanks, a sign, then as much of a number as there is; no
// number gives 0), but without their undefined behaviour for values that do
// not fit: those are clamped to the limits of the target type.

// atoi's reading, clamped to [INT32_MIN, INT32_MAX].
std::int32_t AtoiClamped(const std::string& text);

// atof's reading narrowed to float, finite values beyond the float range
// clamped to -FLT_MAX or FLT_MAX. "inf" and "nan" written out stay what atof
// makes of them.
float AtofClamped(const std::string& text);

}  // namespace vardex
