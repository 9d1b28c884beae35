// Runs a fuzz target's entry point on files (or every file of the given
// directories) outside libFuzzer, so that the normal test builds replay the
// seeds and the inputs that once found a fault.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int RunFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

int main(int argc, char** argv) {
    int failures = 0, files = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            ++failures;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            DIR* dir = opendir(argv[i]);
            while (dirent* e = dir ? readdir(dir) : nullptr) {
                if (e->d_name[0] == '.') continue;
                failures += RunFile(std::string(argv[i]) + "/" + e->d_name);
                ++files;
            }
            if (dir) closedir(dir);
        } else {
            failures += RunFile(argv[i]);
            ++files;
        }
    }
    std::printf("%d inputs run\n", files);
    return failures ? 1 : 0;
}
