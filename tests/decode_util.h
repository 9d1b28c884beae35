// Runs a whole stream through a FaxDecoder the way a loader does, checking
// the row-decoder contract on every call.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "codec/fax_decoder.h"
#include "tests/test_util.h"

namespace fax::test {

// Asks for blocks of rows until the wanted number is in, errorFlag is set or the guard count runs
// out, and gathers the parsed run lists. Its expectations sit inside the loop, so each test that
// decodes through it checks the block contract as well as its own result.
struct DecodeResult {
    std::vector<RunRow> rows;
    std::vector<uint32_t> calls;  // rows returned by each call
    bool error = false;
    Stop stop = Stop::kNone;
    int32_t reads = 0;  // KrnRead calls, open included
};

inline DecodeResult DecodeStream(const std::vector<uint8_t>& bytes, int32_t format, uint32_t width,
                                 uint32_t wanted, bool reverse = false) {
    DecodeResult result;
    TempFile file(bytes);
    const KrnFile h = file.OpenRead();
    EXPECT_GE(h, 0);
    const int32_t readsBefore = KrnTestReadCalls();
    FaxDecoder d;
    EXPECT_EQ(FaxDecoderOpen(&d, format, static_cast<int32_t>(width), reverse ? 1 : 0, h), 0);
    std::vector<uint8_t> buffer(FAX_RUN_BUFFER_BYTES);
    const bool oneD = format == FAX_FORMAT_T4_1D || format == FAX_FORMAT_T4_2D;
    uint32_t got = 0;
    for (int guard = 0; got < wanted && guard < 1000000; ++guard) {
        const uint32_t ask = wanted - got;
        const uint32_t n =
            oneD ? DecodeRowsOneD(&d, buffer.data(), ask) : DecodeRowsTwoD(&d, buffer.data(), ask);
        result.calls.push_back(n);
        // The low 16 bits of the request count, with 0 standing for 65536: asking for 70000 rows
        // allows at most 4464 in this call.
        EXPECT_LE(n, (ask & 0xFFFFu) ? (ask & 0xFFFFu) : 0x10000u);
        if (n == 0) {
            EXPECT_NE(d.errorFlag, 0) << "a call returning 0 rows must set errorFlag";
        }
        size_t words = 0;
        for (RunRow& row : ParseRunLists(buffer.data(), n)) {
            EXPECT_EQ(RowSum(row), width & 0xFFFFu) << "row " << result.rows.size();
            words += row.size() + 2;
            result.rows.push_back(std::move(row));
        }
        EXPECT_LE(words, 32768u);
        got += n;
        // Tested after the rows are stored, so good rows returned together with an error are kept.
        if (d.errorFlag) break;
    }
    result.error = d.errorFlag != 0;
    result.stop = d.stop;
    result.reads = KrnTestReadCalls() - readsBefore;
    FaxDecoderClose(&d);
    // The second close checks that a closed decoder can be closed again.
    FaxDecoderClose(&d);
    return result;
}

}  // namespace fax::test
