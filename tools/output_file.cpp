// output_file.cpp - temporary files, their commit, and their removal on
// a signal.
#include "tools/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace fax::tools {

namespace {

// The named temporary files that exist now. Files are made, renamed and
// removed under the lock; the signal thread takes it and keeps it, so no
// rename can follow its clean-up. Both live to the process's very end (a
// signal may come while exit runs the destructors of statics).
std::mutex& RegistryLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::set<std::string>& Registry() {
    static std::set<std::string>* names = new std::set<std::string>;
    return *names;
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t CleanupSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    return set;
}

[[noreturn]] void WaitForSignals() {
    const sigset_t set = CleanupSet();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    RegistryLock().lock();  // held until the process ends
    for (const std::string& name : Registry()) unlink(name.c_str());
    // The signal's own effect: default action, delivered to this thread.
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
}

mode_t FileMode() {
    static const mode_t mode = [] {
        const mode_t m = umask(022);
        umask(m);
        return 0666 & ~m;
    }();
    return mode;
}

// A named temporary file beside path, made and registered under the
// lock: NAME.partXXXXXX, its name cut where the whole would not fit a
// directory entry (NAME_MAX, 255 bytes here), so any output name a
// directory can hold has one.
int MakeNamedTemp(const std::string& path, std::string* name) {
    constexpr size_t kNameMax = 255;
    constexpr char kSuffix[] = ".partXXXXXX";
    const size_t slash = path.find_last_of('/');
    const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t room = kNameMax - (sizeof kSuffix - 1);
    std::string pattern = path.substr(0, baseStart + std::min(path.size() - baseStart, room));
    pattern += kSuffix;
    std::lock_guard<std::mutex> lock(RegistryLock());
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return -1;
    Registry().insert(pattern);
    *name = pattern;
    return fd;
}

// An unnamed temporary file for output that is copied at the end.
int MakeUnnamedTemp() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/faxconv-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) unlink(pattern.c_str());
    return fd;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string DisplayName(const std::string& path) {
    return path == "-" ? "standard output" : path;
}

std::string FileError(const std::string& name, const std::string& what, int errnoValue) {
    return DisplayName(name) + ": " + what + ": " + std::strerror(errnoValue);
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() {
    if (!committed_) Discard();
    if (fd_ >= 0) close(fd_);
}

void OutputFile::Discard() {
    if (temp_.empty()) return;
    std::lock_guard<std::mutex> lock(RegistryLock());
    unlink(temp_.c_str());
    Registry().erase(temp_);
    temp_.clear();
}

bool OutputFile::Open(std::string* error) {
    struct stat st;
    copy_ = path_ == "-" || (stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
    if (copy_ && path_ != "-" && S_ISDIR(st.st_mode)) {
        *error = DisplayName(path_) + ": is a directory";
        return false;
    }
    fd_ = copy_ ? MakeUnnamedTemp() : MakeNamedTemp(path_, &temp_);
    if (fd_ < 0) {
        *error = FileError(path_, "cannot create a temporary file for it", errno);
        return false;
    }
    // mkstemp makes the file private; the output gets the usual mode.
    if (!copy_) fchmod(fd_, FileMode());
    return true;
}

bool OutputFile::Close(std::string* error) {
    if (copy_ || fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        *error = FileError(path_, "cannot write", errno);
        return false;
    }
    return true;
}

bool OutputFile::Rename(std::string* error) {
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
        *error = FileError(path_, "cannot rename the temporary file to it", errno);
        return false;
    }
    Registry().erase(temp_);
    temp_.clear();
    committed_ = true;
    return true;
}

bool OutputFile::Copy(std::string* error) {
    int to = STDOUT_FILENO;
    if (path_ != "-") {
        to = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (to < 0) {
            *error = FileError(path_, "cannot open", errno);
            return false;
        }
    }
    bool ok = lseek(fd_, 0, SEEK_SET) == 0;
    int cause = errno;
    const char* what = "cannot read back the temporary file";
    char buffer[65536];
    while (ok) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            cause = errno;
            break;
        }
        if (!WriteAll(to, buffer, static_cast<size_t>(n))) {
            ok = false;
            cause = errno;
            what = "cannot write";
        }
    }
    if (to != STDOUT_FILENO && close(to) != 0 && ok) {
        ok = false;
        cause = errno;
        what = "cannot write";
    }
    if (!ok) {
        *error = FileError(path_, what, cause);
        return false;
    }
    committed_ = true;
    return true;
}

bool OutputFile::Commit(std::string* error) {
    if (!Close(error)) return false;
    if (copy_) return Copy(error);
    std::lock_guard<std::mutex> lock(RegistryLock());
    return Rename(error);
}

bool OutputFile::CommitAll(const std::vector<std::unique_ptr<OutputFile>>& files,
                           std::string* error) {
    for (const auto& f : files)
        if (!f->Close(error)) return false;
    for (const auto& f : files)
        if (f->copy_ && !f->Copy(error)) return false;
    // A rename that fails takes back the ones before it: whole or absent.
    std::lock_guard<std::mutex> lock(RegistryLock());
    for (size_t k = 0; k < files.size(); ++k) {
        if (files[k]->copy_ || files[k]->Rename(error)) continue;
        for (size_t j = 0; j < k; ++j)
            if (!files[j]->copy_) unlink(files[j]->path_.c_str());
        return false;
    }
    return true;
}

void InstallSignalCleanup() {
    const sigset_t set = CleanupSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(WaitForSignals).detach();
}

OutputIdentity IdentifyOutput(const std::string& path) {
    OutputIdentity id;
    if (path == "-") {
        id.base.push_back('-');  // not = "-": GCC 12 at -O3 takes that for an overlapping copy
        return id;
    }
    const size_t slash = path.find_last_of('/');
    id.base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat st;
    // Appended piece by piece: GCC 12 at -O3 misreads "literal" + string
    // as an overlapping copy (-Wrestrict).
    if (stat(dir.c_str(), &st) == 0) {
        id.directory = std::to_string(st.st_dev);
        id.directory += ':';
        id.directory += std::to_string(st.st_ino);
    } else {
        id.directory = "name:";
        id.directory += dir;
    }
    if (stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

}  // namespace fax::tools
