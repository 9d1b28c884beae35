// faxab - two builds of the filter library side by side, in one process.
//
// On a shared machine two runs of the same build differ by more than most
// changes do, so a change is timed against the build before it here: both
// libraries are loaded into this process (each from its own file), both
// decode the same stream (or encode the same page) through the same
// reference host, in turns of about 3 ms, each side first in every other
// turn, on whatever core the process runs on (taskset pins it). Each turn
// gives one ratio; the median of them and its quartiles are printed.
// Before the turns, both builds must decode the stream to the page and
// encode the page to the same bytes.
//
//   faxab BASE_LIBRARY NEW_LIBRARY PAGE.pbm FORMAT decode|encode [TURNS]
//
// FORMAT is 66 (T.4 one-dimensional), 67 (T.4 two-dimensional) or 68
// (T.6); TURNS defaults to 41. The printed ratio is new speed over base
// speed: above 1, the new build is faster. Copy the base build's library
// somewhere first if it is the same file name in another tree; the two
// files must differ.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/through_host.h"
#include "filter/qfaxfltr.h"
#include "host/host.h"
#include "kernel/kernel_test.h"

namespace {

using Clock = std::chrono::steady_clock;
using fax::host::Image;

struct Library {
    fax::bench::LoadFunction load = nullptr;
    fax::bench::SaveFunction save = nullptr;
};

bool OpenLibrary(const char* path, Library* library) {
    // RTLD_LOCAL: each build's entry points stay its own.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "faxab: %s\n", dlerror());
        return false;
    }
    library->load = reinterpret_cast<fax::bench::LoadFunction>(dlsym(handle, "Q_LoadRawFax"));
    library->save = reinterpret_cast<fax::bench::SaveFunction>(dlsym(handle, "Q_SaveRawFax"));
    if (!library->load || !library->save) {
        std::fprintf(stderr, "faxab: %s lacks the load or save entry point\n", path);
        return false;
    }
    return true;
}

bool Decode(const Library& library, KrnFile file, int32_t format, Image* image) {
    return fax::bench::DecodePage(library.load, file, format, image);
}

bool Encode(const Library& library, const Image& image, int32_t format, KrnFile file) {
    return fax::bench::EncodePage(library.save, image, format, file);
}

bool SameFile(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr,
                     "usage: faxab BASE_LIBRARY NEW_LIBRARY PAGE.pbm FORMAT decode|encode "
                     "[TURNS]\n");
        return 2;
    }
    const std::string what = argv[5];
    const int32_t format = std::atoi(argv[4]);
    const int turns = argc == 7 ? std::atoi(argv[6]) : 41;
    if ((what != "decode" && what != "encode") || (format != 66 && format != 67 && format != 68) ||
        turns < 1) {
        std::fprintf(stderr, "faxab: FORMAT is 66, 67 or 68, then decode or encode, TURNS >= 1\n");
        return 2;
    }
    if (SameFile(argv[1], argv[2])) {
        std::fprintf(stderr, "faxab: the two libraries are one file; copy one of them\n");
        return 2;
    }
    Library builds[2];
    if (!OpenLibrary(argv[1], &builds[0]) || !OpenLibrary(argv[2], &builds[1])) return 1;
    Image page;
    std::string error;
    if (!fax::host::ReadPbm(argv[3], &page, &error)) {
        std::fprintf(stderr, "faxab: %s\n", error.c_str());
        return 1;
    }

    // The base build's stream; the new build must write the same bytes, and
    // both must decode it to the page.
    const KrnFile written = KrnTestCreateMemory();
    if (!Encode(builds[0], page, format, written)) {
        std::fprintf(stderr, "faxab: the base build cannot encode the page\n");
        return 1;
    }
    const std::vector<uint8_t> stream = fax::bench::MemoryFileContents(written);
    const KrnFile file = KrnTestOpenMemory(stream.data(), static_cast<uint32_t>(stream.size()));
    for (int b = 0; b < 2; ++b) {
        Image decoded = Image::Blank(page.width, page.height);
        if (!Decode(builds[b], file, format, &decoded) || decoded.bits != page.bits) {
            std::fprintf(stderr, "faxab: %s does not decode the stream to the page\n", argv[1 + b]);
            return 1;
        }
        if (!Encode(builds[b], page, format, written) ||
            fax::bench::MemoryFileContents(written) != stream) {
            std::fprintf(stderr, "faxab: the two builds encode the page differently\n");
            return 1;
        }
    }

    // One pass of one build; encoding starts from a fresh copy of the page,
    // made outside the clock.
    Image decoded = Image::Blank(page.width, page.height);
    Image input = page;
    const auto pass = [&](int b) {
        if (what == "encode") input.bits = page.bits;
        const auto start = Clock::now();
        if (what == "decode")
            Decode(builds[b], file, format, &decoded);
        else
            Encode(builds[b], input, format, written);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const int passes = std::max(1, static_cast<int>(0.003 / pass(1)));
    std::vector<double> ratios;
    for (int t = 0; t < turns; ++t) {
        double seconds[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            const int b = t % 2 ? 1 - side : side;
            for (int k = 0; k < passes; ++k) seconds[b] += pass(b);
        }
        ratios.push_back(seconds[0] / seconds[1]);
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    std::printf(
        "faxab: new/base speed median %.3f (quartiles %.3f %.3f) over %d turns of %d passes\n",
        ratios[n / 2], ratios[n / 4], ratios[(3 * n) / 4], turns, passes);
    KrnClose(file);
    KrnClose(written);
    return 0;
}
