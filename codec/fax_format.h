// fax_format.h - the format code as the codec and the drivers use it.
//
// The host's format code is 32 bits: 66 selects T.4 one-dimensional
// coding, 67 T.4 two-dimensional, and every other value T.6. The codec
// keeps the code in 16 bits, so every caller hands it the normalised code
// (66, 67 or FAX_FORMAT_T6): a value such as 0x10042 must be T.6 in the
// codec as it is in the drivers, not 66 after truncation.
#pragma once

#include <cstdint>

#include "filter/qfaxfltr.h"

namespace fax {

inline constexpr bool IsT4(int32_t format) {
    return format == FAX_FORMAT_T4_1D || format == FAX_FORMAT_T4_2D;
}

inline constexpr int32_t NormalizeFormat(int32_t format) {
    return IsT4(format) ? format : FAX_FORMAT_T6;
}

}  // namespace fax
