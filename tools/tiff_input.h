// tiff_input.h - fax pages inside TIFF files. libtiff reads the tags and
// where the coded strips or tiles lie; the coded data itself is decoded by
// the filter library straight from the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fax::tools {

struct TiffPage {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t format = 0;     // 66, 67 or 0x44 (T.6)
    bool lsbFirst = false;  // FillOrder 2
    bool minIsBlack = false;
    // Strips: one coded stream per strip of rowsPerStrip rows.
    uint32_t rowsPerStrip = 0;
    std::vector<uint64_t> stripOffsets;
    // Tiles: one coded stream per tile.
    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    std::vector<uint64_t> tileOffsets;
};

bool IsTiffPath(const std::string& path);

// Reads every page (directory) of a TIFF file. Pages that are not bi-level
// fax-coded are refused with a message naming the page.
bool ReadTiffPages(const std::string& path, std::vector<TiffPage>* pages, std::string* error);

}  // namespace fax::tools
