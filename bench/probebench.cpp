// probebench: what finding a raw stream's coding costs against decoding it
// with the coding given. For each corpus stream (or the files named), the
// median over runs of the probe alone and of the decode of every page,
// and the ratio (probe + decode) / decode: the cost of a probed decode.
//   probebench [RUNS] [FILE...]
#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/raw_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace fax::tools;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    std::vector<std::string> files(argv + std::min(argc, 2), argv + argc);
    if (files.empty()) {
        if (DIR* d = opendir(FAX_CORPUS_DIR)) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                const size_t dot = name.rfind('.');
                if (dot == std::string::npos) continue;
                const std::string ext = name.substr(dot);
                if (ext == ".g3" || ext == ".g4" || ext == ".g32d")
                    files.push_back(std::string(FAX_CORPUS_DIR) + "/" + name);
            }
            closedir(d);
        }
        std::sort(files.begin(), files.end());
    }
    std::printf("%-48s %-22s %10s %10s %7s\n", "stream", "found", "probe ms", "decode ms", "ratio");
    for (const std::string& path : files) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!fax::host::ReadFileBytes(path, &bytes, &error)) continue;
        ProbeResult probe;
        std::vector<double> probeMs, decodeMs;
        for (int r = 0; r < runs; ++r) {
            const auto t0 = Clock::now();
            probe = ProbeRawStream(bytes, ProbeHints{});  // no name: the data alone
            const auto t1 = Clock::now();
            DecodeRawPages(bytes, probe.coding, 1ull << 28, [](RawPage&&) { return true; });
            const auto t2 = Clock::now();
            probeMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            decodeMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        char found[64];
        std::snprintf(found, sizeof found, "%s%d w%u %s",
                      probe.found && !probe.widthUnknown ? "" : "(refused) ", probe.coding.format,
                      probe.coding.width, probe.coding.lsbFirst ? "lsb" : "msb");
        const double p = Median(probeMs), d = Median(decodeMs);
        const std::string name = path.substr(path.rfind('/') + 1);
        std::printf("%-48s %-22s %10.3f %10.3f %7.2f\n", name.c_str(), found, p, d,
                    d > 0 ? (p + d) / d : 0.0);
    }
    return 0;
}
