// Runs a bitmap through a FaxEncoder the way the save driver does.
#pragma once

#include <gtest/gtest.h>

#include "codec/fax_encoder.h"
#include "tests/test_util.h"

namespace fax::test {

// Codes a bitmap row by row into a temporary file and returns the file's bytes beside the
// encoder's own counts, so that a test can hold one against the other. The results are taken after
// the encoder is closed, because closing adds the end codes and writes out what is still buffered.
struct EncodeResult {
    std::vector<uint8_t> bytes;  // the file
    int32_t totalWritten = 0;
    int32_t writes = 0;  // KrnWrite calls
};

inline EncodeResult EncodeBitmap(const Bitmap& image, int32_t format, bool reverse = false) {
    EncodeResult result;
    TempFile file;
    const KrnFile h = file.OpenWrite();
    EXPECT_GE(h, 0);
    const int32_t writesBefore = KrnTestWriteCalls();
    FaxEncoder e;
    EXPECT_EQ(FaxEncoderOpen(&e, format, static_cast<int32_t>(image.width), reverse ? 1 : 0, h), 0);
    // Both T.4 formats enter through EncodeRowOneD, even though format 67 also has two-dimensional
    // rows.
    const bool oneD = format == FAX_FORMAT_T4_1D || format == FAX_FORMAT_T4_2D;
    for (uint32_t y = 0; y < image.height; ++y) {
        if (oneD)
            EncodeRowOneD(&e, image.row(y));
        else
            EncodeRowTwoD(&e, image.row(y));
    }
    FaxEncoderClose(&e);
    result.totalWritten = e.totalWritten;
    result.writes = KrnTestWriteCalls() - writesBefore;
    file.Close();
    result.bytes = file.Contents();
    return result;
}

// A bitmap from rows given as byte lists.
inline Bitmap RowsBitmap(uint32_t width, const std::vector<std::vector<uint8_t>>& rows) {
    // Pad bits are copied as given; bytes beyond the stride are dropped.
    Bitmap b = Bitmap::Blank(width, static_cast<uint32_t>(rows.size()));
    for (uint32_t y = 0; y < rows.size(); ++y)
        for (uint32_t k = 0; k < b.stride() && k < rows[y].size(); ++k) b.row(y)[k] = rows[y][k];
    return b;
}

}  // namespace fax::test
