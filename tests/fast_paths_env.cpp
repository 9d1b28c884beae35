// Linked into the decoder suites that CTest runs once per set of fast
// paths: FAX_TEST_FAST_PATHS names the set ("all on", "all off",
// "only kX on", "all but kX on"), and every decoder the program opens has
// the other paths switched off. A name that is no path stops the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/fast_paths.h"

namespace {

uint32_t PathBit(const std::string& name) {
    for (uint32_t k = 0; k < fax::kFastPathCount; ++k)
        if (name == fax::kFastPathNames[k]) return 1u << k;
    std::fprintf(stderr, "FAX_TEST_FAST_PATHS: no fast path %s\n", name.c_str());
    std::abort();
}

// The paths switched off for one set's name.
uint32_t PathsOff(const std::string& set) {
    if (set == "all on") return 0;
    if (set == "all off") return fax::kAllFastPaths;
    const std::string only = "only ", but = "all but ", on = " on";
    if (set.size() > on.size() && set.compare(set.size() - on.size(), on.size(), on) == 0) {
        const std::string rest = set.substr(0, set.size() - on.size());
        if (rest.rfind(only, 0) == 0) return fax::kAllFastPaths & ~PathBit(rest.substr(only.size()));
        if (rest.rfind(but, 0) == 0) return PathBit(rest.substr(but.size()));
    }
    std::fprintf(stderr, "FAX_TEST_FAST_PATHS: no set of fast paths \"%s\"\n", set.c_str());
    std::abort();
}

const bool g_pathsSet = [] {
    if (const char* set = std::getenv("FAX_TEST_FAST_PATHS"))
        fax::SetFastPathsOffByDefault(PathsOff(set));
    return true;
}();

}  // namespace
