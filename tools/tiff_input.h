// tiff_input.h - fax pages inside TIFF files. The file is read once into
// memory; libtiff reads the tags and where the coded strips or tiles lie
// from there, and the coded data is decoded by the codec's stream reader
// (repair and cut as for raw streams), strip by strip or tile by tile.
// DecodeTiffInput and DescribeTiffInput are the TIFF input of faxconv.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/fax_stream_reader.h"
#include "host/host.h"
#include "tools/options.h"
#include "tools/pages.h"

namespace fax::tools {

struct TiffPage {
    uint32_t number = 0;  // 1-based directory number
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t format = 0;                // 66, 67 or FAX_FORMAT_T6
    RowAlign align = RowAlign::kNone;  // compression 2 and 32771: rows on bytes or words
    uint16_t compression = 0;
    bool lsbFirst = false;  // FillOrder 2
    bool minIsBlack = false;
    float xResolution = 0;  // 0: not recorded
    float yResolution = 0;
    uint16_t resolutionUnit = 2;  // 1 none, 2 inch, 3 centimetre
    uint16_t orientation = 1;     // TIFF Orientation; 1: top row first, left to right
    bool unreadable = false;      // a directory libtiff could not read (the chain ends)
    // Why the page cannot be decoded (not fax coded, ...); empty when it can.
    std::string skip;
    // Strips: one coded stream per strip of rowsPerStrip rows; tiles: one
    // per tile. Byte ranges within the file, already checked against it.
    uint32_t rowsPerStrip = 0;
    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    struct Range {
        uint64_t offset;
        uint64_t bytes;
    };
    uint32_t chunkCount = 0;    // strips or tiles of the page
    std::vector<Range> chunks;  // up to the last inside the file; those after it are empty
    // Where the strip layout disagrees with itself, and what was made of it.
    std::string layoutNote;
};

bool IsTiffPath(const std::string& path);
// True when the bytes start like a TIFF file.
bool LooksLikeTiff(const std::vector<uint8_t>& data);

// Reads every page (directory) of a TIFF file held in memory. Pages that
// cannot be decoded carry the reason in skip; false (with error) only when
// the bytes are not a readable TIFF at all.
bool ReadTiffPages(const std::vector<uint8_t>& data, std::vector<TiffPage>* pages,
                   std::string* error);

// One page decoded.
struct TiffPageResult {
    host::Image image;     // 1 = black as coded; min-is-black is not inverted here
    uint32_t badRows = 0;  // rows regenerated (repaired or missing)
    uint32_t consecutiveBadRows = 0;
    std::vector<BadRowRange> badRanges;  // the first PageReport::kMaxBadRanges runs of them
    std::vector<std::string> notes;      // what was repaired or cut, one line each
    bool tooLarge = false;               // the page, or the part of a tile held, passed the bound
    bool tilesTooLarge = false;          // it was the tile (the page alone fits)
};

// Decodes a page's strips or tiles from data. Rows that a strip or tile
// could not give (damage, truncation) are copies of the row above them,
// counted in badRows.
TiffPageResult DecodeTiffPage(const std::vector<uint8_t>& data, const TiffPage& page,
                              uint64_t maxPixels);

// Every page of the TIFF held in bytes, decoded and handed on in order;
// pages that cannot be decoded are named and skipped. False when no page
// could be decoded (or the page sink failed).
bool DecodeTiffInput(const Options& o, const std::string& path, const std::vector<uint8_t>& bytes,
                     const PageFn& onPage, Outcome* outcome);

// info: a line for the file, and one for each page with its tags.
void DescribeTiffInput(const std::string& path, const std::vector<uint8_t>& bytes,
                       Outcome* outcome);

}  // namespace fax::tools
