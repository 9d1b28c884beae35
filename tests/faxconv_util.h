// faxconv_util.h - running faxconv as a user runs it, for the faxconv
// test programs: the program with its arguments (no shell), a scratch
// directory, files written and read back, and the peers run by the shell.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/test_util.h"

namespace fax {

struct ToolRun {
    int status = -1;
    std::string err;
    std::string out;
};

// Runs faxconv with args (no shell), capturing standard error (and, with
// captureOut, standard output).
inline ToolRun Faxconv(const std::vector<std::string>& args, bool captureOut = false) {
    ToolRun run;
    char errName[] = "/tmp/faxconv-errXXXXXX";
    const int errFd = mkstemp(errName);
    char outName[] = "/tmp/faxconv-outXXXXXX";
    const int outFd = captureOut ? mkstemp(outName) : -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errFd, 2);
        if (outFd >= 0) dup2(outFd, 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(FAXCONV_PATH));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(FAXCONV_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(errFd);
    const std::vector<uint8_t> err = test::ReadFileBytes(errName);
    run.err.assign(err.begin(), err.end());
    unlink(errName);
    if (outFd >= 0) {
        close(outFd);
        const std::vector<uint8_t> out = test::ReadFileBytes(outName);
        run.out.assign(out.begin(), out.end());
        unlink(outName);
    }
    return run;
}

inline ToolRun FaxconvOut(const std::vector<std::string>& args) {
    return Faxconv(args, true);
}

// A fresh directory, removed with its files at the end of the scope.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/faxconv-testXXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() {
        for (const std::string& f : Files()) unlink((path_ + "/" + f).c_str());
        rmdir(path_.c_str());
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    std::set<std::string> Files() const { return ListOf(path_); }
    static std::set<std::string> ListOf(const std::string& path) {
        std::set<std::string> names;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.insert(e->d_name);
            closedir(d);
        }
        return names;
    }

private:
    std::string path_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline host::Image ToImage(const test::Bitmap& b) {
    host::Image image;
    image.width = b.width;
    image.height = b.height;
    image.bits = b.bits;
    return image;
}

inline bool Same(const host::Image& a, const host::Image& b) {
    return a.width == b.width && a.height == b.height && a.bits == b.bits;
}

// The peers that read our documents back; scripts/setup installs them, so
// a missing one is a failure, not a reason to skip.
inline bool HaveTool(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    const bool found = std::system(command.c_str()) == 0;
    EXPECT_TRUE(found) << name << " is missing (scripts/setup installs it)";
    return found;
}

// Runs a shell command, its standard error (and, unless keepOutput, its
// standard output) discarded.
inline int Shell(const std::string& command, bool keepOutput = false) {
    return std::system((command + (keepOutput ? " 2>/dev/null" : " >/dev/null 2>&1")).c_str());
}

// A PBM as any peer writes it (comments and P1 included), through our
// reader.
inline host::Image ReadAnyPbm(const std::string& path) {
    host::Image image;
    std::string error;
    const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    EXPECT_TRUE(host::ReadPbmBytes(bytes, &image, &error)) << path << ": " << error;
    return image;
}

}  // namespace fax
