// stream_end.h - how a coded stream ends after its last complete row.
//
// The loaders report a stream that can give no further row the same way
// whatever the cause, so faxconv looks at what follows the last complete
// row: nothing but fill, EOLs and an end marker (RTC, EOFB) is a clean
// end; row data that runs to the end of the bytes is a stream that ended
// early (cut short); row data followed by a further EOL or end marker is a
// damaged row inside the stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fax::tools {

enum class StreamEnd { kClean, kEndedEarly, kDamaged };

// tail: the stream's bytes to the end of the data, from the one in which
// the last complete row ends (rowEndInFirstByte: its ones are taken for
// that row's end, its zeros count towards an EOL) or, when no row was
// complete, from the stream's start. lsbFirst: bytes hold their bits in
// reverse order.
StreamEnd ClassifyTail(const uint8_t* tail, size_t size, bool lsbFirst, bool rowEndInFirstByte);

const char* Describe(StreamEnd end);

}  // namespace fax::tools
