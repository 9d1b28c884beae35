// faxconv_scaling - faxconv's time against the size of a job, for the
// jobs whose time must grow in proportion: pages into one TIFF or PDF,
// a TIFF of many pages decoded, a TIFF of many strips that all point at
// one damaged range. Each job runs at n and 2n (the median of a few runs
// each) and the ratio is printed: about 2 when the time is linear, 4 when
// quadratic. tiffcp, copying the same TIFFs in the same run, is the peer.
//
//   faxconv_scaling FAXCONV [N] [RUNS]     (defaults: 1000 pages, 3 runs)
//
// The machine is shared: the ratios, not the seconds, are the result.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs argv (no shell), output to /dev/null; its exit status.
int Run(const std::vector<std::string>& args) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The median seconds of `runs` runs of a job.
double Seconds(const std::vector<std::string>& args, int runs, bool* ok) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        const int status = Run(args);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        // 3: written with something repaired (the damaged strips).
        if (status != 0 && status != 3) *ok = false;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A page of short strokes, 1728 pixels wide: a few KB coded.
fax::host::Image Page(uint32_t height, uint32_t seed) {
    fax::host::Image image = fax::host::Image::Blank(1728, height);
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 4; y + 10 < height; y += 16)
        for (uint32_t x = 8; x + 16 < 1728; x += 12) {
            state = state * 1103515245u + 12345u;
            if ((state >> 16) % 3 == 0) continue;
            for (uint32_t dy = 0; dy < 8; ++dy) image.row(y + dy)[x >> 3] |= 0xF0 >> (x & 4);
        }
    return image;
}

// A TIFF of one page `rows` rows high in one-row strips, every strip's
// offset at one range of damaged G3 bytes as long as the whole file: a
// reader must not decode that range once per strip to its end. Written
// byte by byte (little-endian), as no writer makes strips share bytes.
void WriteSharedStripTiff(const std::string& path, uint32_t rows, bool staggered) {
    std::vector<uint8_t> file;
    auto u16 = [&](uint32_t v) {
        file.push_back(static_cast<uint8_t>(v));
        file.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const uint32_t damage = rows * 8;
    const uint32_t offsets = 8 + damage, counts = offsets + 4 * rows, ifd = counts + 4 * rows;
    file.reserve(ifd + 200);
    u16('I' | 'I' << 8);
    u16(42);
    u32(ifd);
    uint32_t state = 7;
    for (uint32_t k = 0; k < damage; ++k) {
        state = state * 1103515245u + 12345u;
        // A 1 in every nibble: no EOL (eleven 0s and a 1) anywhere, so a
        // reader looking for one to resume at scans the range to its end.
        file.push_back(static_cast<uint8_t>(state >> 24 | 0x11));
    }
    // staggered: strip k starts k bytes in and runs to the range's end, so
    // no two strips share a range and each would scan to the end.
    for (uint32_t k = 0; k < rows; ++k) u32(8 + (staggered ? k : 0));
    for (uint32_t k = 0; k < rows; ++k) u32(damage - (staggered ? k : 0));
    const uint32_t entries[][4] = {
        {256, 4, 1, 1728},   {257, 4, 1, rows},    {258, 3, 1, 1},       {259, 3, 1, 3},
        {262, 3, 1, 0},      {273, 4, rows, offsets}, {277, 3, 1, 1},    {278, 4, 1, 1},
        {279, 4, rows, counts},
    };
    u16(sizeof entries / sizeof entries[0]);
    for (const auto& e : entries) {
        u16(e[0]);
        u16(e[1]);
        u32(e[2]);
        if (e[1] == 3 && e[2] == 1) {
            u16(e[3]);
            u16(0);
        } else {
            u32(e[3]);
        }
    }
    u32(0);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: faxconv_scaling FAXCONV [N] [RUNS]\n");
        return 2;
    }
    const std::string faxconv = argv[1];
    const int n = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    char dirName[] = "/tmp/faxconv-scaling-XXXXXX";
    const std::string dir = mkdtemp(dirName);

    std::string error;
    std::vector<std::string> pages;
    for (uint32_t k = 0; k < 4; ++k) {
        pages.push_back(dir + "/page" + std::to_string(k) + ".pbm");
        fax::host::WritePbm(pages.back(), Page(200, k), &error);
    }
    auto pageArgs = [&](int count) {
        std::vector<std::string> args = {faxconv, "encode"};
        for (int k = 0; k < count; ++k) args.push_back(pages[static_cast<size_t>(k) % 4]);
        return args;
    };
    // The n- and 2n-page TIFFs the other jobs read.
    for (int count : {n, 2 * n}) {
        std::vector<std::string> args = pageArgs(count);
        args.insert(args.end(), {"-o", dir + "/in" + std::to_string(count) + ".tif"});
        if (Run(args) != 0) {
            std::fprintf(stderr, "faxconv_scaling: cannot make the %d-page TIFF\n", count);
            return 1;
        }
    }
    for (int count : {n, 2 * n}) {
        WriteSharedStripTiff(dir + "/strips" + std::to_string(count) + ".tif",
                             static_cast<uint32_t>(count), false);
        WriteSharedStripTiff(dir + "/staggered" + std::to_string(count) + ".tif",
                             static_cast<uint32_t>(count), true);
    }
    const bool haveTiffcp = Run({"tiffcp", "-h"}) != 127;

    struct Job {
        const char* name;
        std::function<std::vector<std::string>(int)> args;
    };
    auto in = [&](int count) { return dir + "/in" + std::to_string(count) + ".tif"; };
    const std::vector<Job> jobs = {
        {"encode N pages -> TIFF",
         [&](int c) {
             auto a = pageArgs(c);
             a.insert(a.end(), {"-o", dir + "/out.tif"});
             return a;
         }},
        {"encode N pages -> PDF",
         [&](int c) {
             auto a = pageArgs(c);
             a.insert(a.end(), {"-o", dir + "/out.pdf"});
             return a;
         }},
        {"decode N-page TIFF -> TIFF G3",
         [&](int c) {
             return std::vector<std::string>{faxconv, "decode", in(c), "--out-coding", "g3",
                                             "-o", dir + "/out.tif"};
         }},
        {"decode N-page TIFF -> raw G4",
         [&](int c) {
             return std::vector<std::string>{faxconv, "decode", in(c), "-o", dir + "/out.g4"};
         }},
        {"decode N shared damaged strips -> PBM",
         [&](int c) {
             return std::vector<std::string>{faxconv, "decode",
                                             dir + "/strips" + std::to_string(c) + ".tif", "-o",
                                             dir + "/out.pbm"};
         }},
        {"decode N staggered damaged strips -> PBM",
         [&](int c) {
             return std::vector<std::string>{faxconv, "decode",
                                             dir + "/staggered" + std::to_string(c) + ".tif", "-o",
                                             dir + "/out.pbm"};
         }},
        {"tiffcp N-page TIFF (peer)",
         [&](int c) {
             return std::vector<std::string>{"tiffcp", in(c), dir + "/copy.tif"};
         }},
    };
    std::printf("n = %d pages (or strips), median of %d runs; ratio = time(2n) / time(n)\n", n,
                runs);
    int status = 0;
    for (const Job& job : jobs) {
        if (!haveTiffcp && std::string(job.name).find("tiffcp") != std::string::npos) continue;
        bool ok = true;
        const double one = Seconds(job.args(n), runs, &ok);
        const double two = Seconds(job.args(2 * n), runs, &ok);
        std::printf("%-40s n: %8.3f s   2n: %8.3f s   ratio %5.2f%s\n", job.name, one, two,
                    two / one, ok ? "" : "   (FAILED)");
        if (!ok) status = 1;
    }
    struct stat ours, theirs;
    if (haveTiffcp && stat(in(2 * n).c_str(), &ours) == 0 &&
        Run({"tiffcp", in(2 * n), dir + "/copy.tif"}) == 0 &&
        stat((dir + "/copy.tif").c_str(), &theirs) == 0)
        std::printf("size of the %d-page TIFF: ours %lld bytes, tiffcp's copy %lld (%.3f)\n", 2 * n,
                    static_cast<long long>(ours.st_size), static_cast<long long>(theirs.st_size),
                    static_cast<double>(ours.st_size) / static_cast<double>(theirs.st_size));
    Run({"rm", "-rf", dir});
    return status;
}
