// The corpus of real fax pages: its manifest, its streams (one per strip)
// and its reference bitmaps.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace fax::test {

// Loads the corpus manifest, a tab-separated table with a header line, into one record per page.
// Each row is split into fields, and the page name alone yields the stream file names, the
// reference bitmap name and the format, while other columns give the width, fill order and rows
// per strip. The file names are stored as derived, and the files themselves are not opened here.
struct CorpusPage {
    std::string name;                  // manifest name, e.g. tm_G32DS.{0..16}.g32d
    std::vector<std::string> streams;  // one file per strip, in order
    std::vector<uint32_t> stripRows;   // rows each stream holds (manifest)
    std::string reference;             // the .pbm
    int32_t format = 0;                // 66, 67 or T.6 (0x44)
    bool reverse = false;              // LSB2MSB fill order
    uint32_t width = 0;
};

// Empty fields between tabs are kept, so column indexes stay true, but an empty field after a
// final tab is dropped: "a", tab, tab, "b" gives three fields, "a", tab gives one.
inline std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

inline std::vector<CorpusPage> LoadCorpus() {
    std::vector<CorpusPage> pages;
    const std::vector<uint8_t> bytes = ReadFileBytes(CorpusPath("manifest.tsv"));
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        const std::vector<std::string> f = SplitTabs(line);
        // Field 8 is the highest one read below, so blank or shorter lines are skipped.
        if (f.size() < 9) continue;
        CorpusPage page;
        page.name = f[0];
        page.width = static_cast<uint32_t>(std::atol(f[4].c_str()));
        // Expand NAME.{a..b}.EXT into the strip files.
        const size_t brace = page.name.find(".{");
        std::string base = page.name, ext;
        ext = page.name.substr(page.name.rfind('.'));
        if (brace != std::string::npos) {
            base = page.name.substr(0, brace);
            const size_t dots = page.name.find("..", brace);
            // atoi stops at the closing brace. For tm_G32DS.{0..16}.g32d it gives 16, and the
            // loop, counting from 0, adds 17 names, tm_G32DS.0.g32d to tm_G32DS.16.g32d.
            const int last = std::atoi(page.name.c_str() + dots + 2);
            for (int k = 0; k <= last; ++k)
                page.streams.push_back(base + "." + std::to_string(k) + ext);
        } else {
            base = page.name.substr(0, page.name.size() - ext.size());
            page.streams.push_back(page.name);
        }
        page.reference = base + ".pbm";
        if (ext == ".g3")
            page.format = 66;
        else if (ext == ".g32d")
            page.format = 67;
        else
            page.format = 0x44;
        page.reverse = f[8] == "LSB2MSB";
        // "200+200+48 (...)" or "2328 EOL-terminated rows ..."
        const std::string& rows = f[6];
        // Reads numbers joined directly by '+' and stops at anything else: "200+200+48 (...)"
        // gives 200, 200, 48, and text without a leading digit gives none.
        size_t pos = 0;
        while (pos < rows.size() && isdigit(static_cast<unsigned char>(rows[pos]))) {
            size_t end = pos;
            while (end < rows.size() && isdigit(static_cast<unsigned char>(rows[end]))) ++end;
            page.stripRows.push_back(
                static_cast<uint32_t>(std::atol(rows.substr(pos, end - pos).c_str())));
            if (end < rows.size() && rows[end] == '+')
                pos = end + 1;
            else
                break;
        }
        pages.push_back(page);
    }
    return pages;
}

}  // namespace fax::test
