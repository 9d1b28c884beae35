// stream_end.cpp - classifies the bits after a stream's last complete row.
//
// Only one pattern matters: an EOL, eleven or more zeros then a one, which
// no row code of any of the three codings contains. Two EOLs with nothing
// but zeros (and, in T.4 two-dimensional streams, a tag bit) between them
// make an end marker (RTC, or T.6's EOFB); whatever follows an end marker
// is not part of the stream.
#include "tools/stream_end.h"

namespace fax::tools {

namespace {

uint8_t ByteAt(const uint8_t* tail, size_t i, bool lsbFirst) {
    uint8_t b = tail[i];
    if (lsbFirst) {
        b = static_cast<uint8_t>(((b & 0x01) << 7) | ((b & 0x02) << 5) | ((b & 0x04) << 3) |
                                 ((b & 0x08) << 1) | ((b & 0x10) >> 1) | ((b & 0x20) >> 3) |
                                 ((b & 0x40) >> 5) | ((b & 0x80) >> 7));
    }
    return b;
}

}  // namespace

StreamEnd ClassifyTail(const uint8_t* tail, size_t size, bool lsbFirst, bool rowEndInFirstByte) {
    uint32_t zeros = 0;
    bool sawData = false;       // row bits after the last complete row
    bool afterEol = false;      // the last one bit closed an EOL
    bool tagPending = false;    // the bit after an EOL may be a tag bit
    bool eolOnlyZeros = false;  // since the last EOL, only zeros (and a tag)
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = ByteAt(tail, i, lsbFirst);
        for (int bit = 7; bit >= 0; --bit) {
            if (((b >> bit) & 1) == 0) {
                ++zeros;
                tagPending = false;
                continue;
            }
            if (zeros >= 11) {
                // An EOL. A second one with only zeros since the first is an
                // end marker: the stream ends here.
                if (afterEol && eolOnlyZeros)
                    return sawData ? StreamEnd::kDamaged : StreamEnd::kClean;
                if (sawData) return StreamEnd::kDamaged;
                afterEol = true;
                eolOnlyZeros = true;
                tagPending = true;
            } else if (tagPending) {
                tagPending = false;  // a T.4 two-dimensional tag bit
            } else if (i == 0 && rowEndInFirstByte) {
                // The first byte still holds the end of the last complete row.
            } else {
                sawData = true;
                eolOnlyZeros = false;
            }
            zeros = 0;
        }
    }
    return sawData ? StreamEnd::kEndedEarly : StreamEnd::kClean;
}

const char* Describe(StreamEnd end) {
    switch (end) {
        case StreamEnd::kClean: return "the stream ends there";
        case StreamEnd::kEndedEarly: return "the data ended early";
        case StreamEnd::kDamaged: return "damaged stream";
    }
    return "?";
}

}  // namespace fax::tools
