// faxconv's outputs under faults, the program run as a user runs it: a
// write that fails (a file size limit, a full file system, a full device)
// gives status 1, a message naming the output and the cause, and no file;
// a signal mid-job leaves nothing behind; a FIFO, a device or a symlink
// planted where a temporary file used to go is never replaced or
// followed; two names of one file are a clash found before anything is
// written; names up to the longest a directory holds work. And every page
// of a TIFF in is a page out or a named skip, its tags weighed before use.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "host/host.h"
#include "tests/images.h"

namespace fax {
namespace {

struct ToolRun {
    int status = -1;  // exit status; -1 when ended by a signal
    int signal = 0;   // the signal that ended it
    std::string err;
    std::string out;
};

// What the child gets besides its arguments.
struct ChildSetup {
    rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE, SIGXFSZ ignored
    std::string tmpdir;                    // TMPDIR
    std::function<void()> beforeExec;      // runs in the child (its own pid known)
};

std::string ReadAll(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

class Child {
public:
    Child(const std::vector<std::string>& args, const ChildSetup& setup = {}) {
        char errName[] = "/tmp/faxconv-test-errXXXXXX";
        char outName[] = "/tmp/faxconv-test-outXXXXXX";
        errFd_ = mkstemp(errName);
        outFd_ = mkstemp(outName);
        unlink(errName);
        unlink(outName);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(errFd_, 2);
            dup2(outFd_, 1);
            if (setup.fileSizeLimit != RLIM_INFINITY) {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (!setup.tmpdir.empty()) setenv("TMPDIR", setup.tmpdir.c_str(), 1);
            if (setup.beforeExec) setup.beforeExec();
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(FAXCONV_PATH));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(FAXCONV_PATH, argv.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(errFd_);
        close(outFd_);
    }
    pid_t pid() const { return pid_; }
    bool Exited() {
        if (waited_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        Record(status);
        return true;
    }
    ToolRun Wait() {
        if (!waited_) {
            int status = 0;
            waitpid(pid_, &status, 0);
            Record(status);
        }
        run_.err = ReadAll(errFd_);
        run_.out = ReadAll(outFd_);
        return run_;
    }

private:
    void Record(int status) {
        waited_ = true;
        run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    pid_t pid_ = -1;
    int errFd_ = -1;
    int outFd_ = -1;
    bool waited_ = false;
    ToolRun run_;
};

ToolRun Faxconv(const std::vector<std::string>& args, const ChildSetup& setup = {}) {
    return Child(args, setup).Wait();
}

std::set<std::string> FilesIn(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A fresh directory, removed with what is in it (one level of folders).
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/faxconv-outputs-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { Remove(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    std::set<std::string> Files() const { return FilesIn(path_); }

private:
    static void Remove(const std::string& dir) {
        for (const std::string& f : FilesIn(dir)) {
            const std::string p = dir + "/" + f;
            struct stat st;
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                Remove(p);
            else
                unlink(p.c_str());
        }
        rmdir(dir.c_str());
    }
    std::string path_;
};

std::string Slurp(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

void WriteText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Text-like pages as PBM files page1.pbm ... in dir.
std::vector<std::string> MakePages(const TempDir& dir, int count, uint32_t height = 1100) {
    std::vector<std::string> pages;
    for (int k = 1; k <= count; ++k) {
        const test::Bitmap b = test::TextLikeImage(1728, height, static_cast<uint64_t>(k));
        host::Image image;
        image.width = b.width;
        image.height = b.height;
        image.bits = b.bits;
        std::string error;
        pages.push_back(dir / ("page" + std::to_string(k) + ".pbm"));
        EXPECT_TRUE(host::WritePbm(pages.back(), image, &error)) << error;
    }
    return pages;
}

// A TIFF of `count` pages (the same few pages again and again).
std::string MakeTiff(const TempDir& dir, const std::string& name, int count) {
    const std::vector<std::string> pages = MakePages(dir, std::min(count, 4));
    std::vector<std::string> args = {"encode"};
    for (int k = 0; k < count; ++k) args.push_back(pages[static_cast<size_t>(k) % pages.size()]);
    args.push_back("-o");
    args.push_back(dir / name);
    const ToolRun run = Faxconv(args);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& p : pages) unlink(p.c_str());
    return dir / name;
}

// A character device node of the given numbers in dir, standing for a
// system device (the system's own are never named by a test: a faxconv
// that replaced them would break the machine). "" where nodes cannot be
// made (not root).
std::string DeviceNode(const TempDir& dir, const char* name, unsigned major, unsigned minor) {
    const std::string path = dir / name;
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) return "";
    return path;
}

// ---- write failures

// A small tmpfs made for the test and removed after it; ok() false where
// it cannot be mounted (not root, no mount namespace).
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::string& dir, const char* size) : dir_(dir) {
        const std::string options = std::string("size=") + size;
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
        error_ = mounted_ ? "" : std::strerror(errno);
    }
    ~SmallTmpfs() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string error_;
};

struct WriteFailureCase {
    const char* name;
    const char* output;  // in the full place
    std::vector<std::string> extra;
};

// 24 pages to each output type: more than the limit or the file system
// holds, so the failure comes after some pages were written.
const WriteFailureCase kWriteFailures[] = {
    {"tiff", "out.tif", {}},
    {"tiff_g3_strips", "out.tif", {"--out-coding", "g3", "--rows-per-strip", "64"}},
    {"pdf", "out.pdf", {}},
    {"raw_g4", "out.g4", {}},
    {"png_pages", "out.png", {}},
    {"pbm_pages", "out.pbm", {}},
};

class WriteFailures : public ::testing::TestWithParam<WriteFailureCase> {
protected:
    static void SetUpTestSuite() {
        input_ = new TempDir;
        tiff_ = MakeTiff(*input_, "in.tif", 24);
    }
    static void TearDownTestSuite() {
        delete input_;
        input_ = nullptr;
    }
    std::vector<std::string> Args(const std::string& output) const {
        std::vector<std::string> args = {"decode", tiff_};
        args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
        args.push_back("-o");
        args.push_back(output);
        return args;
    }
    // Status 1, one message naming the output and the cause, nothing in
    // the directory.
    static void ExpectCleanFailure(const ToolRun& run, const std::string& output,
                                   const std::string& cause, const std::set<std::string>& left) {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(output), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(cause), std::string::npos) << run.err;
        EXPECT_TRUE(left.empty()) << *left.begin();
    }

    static TempDir* input_;
    static std::string tiff_;
};
TempDir* WriteFailures::input_ = nullptr;
std::string WriteFailures::tiff_;

TEST_P(WriteFailures, AFileSizeLimitGivesStatusOneAndNoFile) {
    TempDir out;
    ChildSetup setup;
    setup.fileSizeLimit = 64 * 1024;  // a page of these images is 10 to 40 KB
    const ToolRun run = Faxconv(Args(out / GetParam().output), setup);
    ExpectCleanFailure(run, out / "out", std::strerror(EFBIG), out.Files());
}

TEST_P(WriteFailures, AFullFileSystemGivesStatusOneAndNoFile) {
    TempDir out;
    SmallTmpfs tmpfs(out.path(), "96k");
    if (!tmpfs.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << tmpfs.error()
                     << "); the file size limit cases cover the write failures";
    const ToolRun run = Faxconv(Args(out / GetParam().output));
    ExpectCleanFailure(run, out / "out", std::strerror(ENOSPC), out.Files());
}

INSTANTIATE_TEST_SUITE_P(Outputs, WriteFailures, ::testing::ValuesIn(kWriteFailures),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FaxconvOutputs, AFullDeviceIsAFailureAndStaysADevice) {
    TempDir dir;
    const std::string tiff = MakeTiff(dir, "in.tif", 2);
    const std::string full = DeviceNode(dir, "full", 1, 7);  // as /dev/full
    if (full.empty()) GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
    struct stat before, after;
    ASSERT_EQ(stat(full.c_str(), &before), 0);
    for (const char* type : {"tiff", "pdf", "g4", "pbm"}) {
        const ToolRun run = Faxconv({"decode", tiff, "--type", type, "-o", full});
        EXPECT_EQ(run.status, 1) << type << ": " << run.err;
        EXPECT_NE(run.err.find(full + ": cannot write: " + std::strerror(ENOSPC)), std::string::npos)
            << type << ": " << run.err;
        ASSERT_EQ(stat(full.c_str(), &after), 0);
        EXPECT_TRUE(S_ISCHR(after.st_mode)) << type;
        EXPECT_EQ(after.st_rdev, before.st_rdev) << type;
        EXPECT_EQ(dir.Files(), (std::set<std::string>{"full", "in.tif"})) << type;
    }
}

// ---- signals

// The job is stopped mid-way, then sent the signal: it must end by that
// signal with nothing of its output left, temporary files included.
struct SignalCase {
    const char* name;
    int signal;
};

const SignalCase kSignals[] = {
    {"int", SIGINT},
    {"term", SIGTERM},
    {"hup", SIGHUP},
    {"pipe", SIGPIPE},
};

class Signals : public ::testing::TestWithParam<SignalCase> {
protected:
    static void SetUpTestSuite() {
        input_ = new TempDir;
        tiff_ = MakeTiff(*input_, "many.tif", 400);
    }
    static void TearDownTestSuite() {
        delete input_;
        input_ = nullptr;
    }
    static TempDir* input_;
    static std::string tiff_;
};
TempDir* Signals::input_ = nullptr;
std::string Signals::tiff_;

// A document being written while the next input, a FIFO, has not come.
TEST_P(Signals, RemoveTheDocumentBeingWritten) {
    TempDir in, out;
    const std::vector<std::string> pages = MakePages(in, 1);
    const std::string fifo = in / "late.pbm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* output : {"doc.tif", "doc.pdf", "doc.g4"}) {
        Child child({"encode", pages[0], fifo, "-o", out / output});
        // The first page is in the temporary file once one is there.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (out.Files().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(out.Files().empty()) << output << ": no temporary file came";
        kill(child.pid(), GetParam().signal);
        const ToolRun run = child.Wait();
        EXPECT_EQ(run.signal, GetParam().signal) << output << ": " << run.err;
        EXPECT_TRUE(out.Files().empty()) << output << ": " << *out.Files().begin();
    }
}

// The pages of an image output are written one by one; stopped after the
// first, none of them stays.
TEST_P(Signals, RemoveThePagesOfAnUnfinishedInput) {
    TempDir out;
    Child child({"decode", tiff_, "-o", out / "page.png"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.Files().size() < 2 && !child.Exited() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(child.Exited()) << "the job ended before it could be stopped";
    ASSERT_GE(out.Files().size(), 2u);
    kill(child.pid(), GetParam().signal);
    const ToolRun run = child.Wait();
    EXPECT_EQ(run.signal, GetParam().signal) << run.err;
    EXPECT_TRUE(out.Files().empty()) << *out.Files().begin();
}

INSTANTIATE_TEST_SUITE_P(Outputs, Signals, ::testing::ValuesIn(kSignals),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- what is never replaced or followed

struct NodeCase {
    const char* type;
    const char* extension;
};

class Nodes : public ::testing::TestWithParam<NodeCase> {};

// What comes through a FIFO opened (without blocking) before its writer:
// up to the writer's close, or, once the writer is known to have ended
// (ended), what there is; a writer that never opens it gives "".
std::string ReadFifo(int fd, const std::atomic<bool>& ended) {
    std::string got;
    bool data = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const bool finished = ended;
        if (poll(&p, 1, 20) > 0) {
            char buffer[65536];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, static_cast<size_t>(n));
                data = true;
                continue;
            }
            if (n == 0 && (data || (p.revents & POLLHUP))) return got;
        }
        if (finished) return got;
    }
}

// -o naming a FIFO writes into it (what a reader gets is the file a
// regular output would hold); the FIFO stays.
TEST_P(Nodes, AFifoIsWrittenToNotReplaced) {
    TempDir dir;
    const std::string tiff = MakeTiff(dir, "in.tif", 1);
    const std::string plainName = std::string("plain") + GetParam().extension;
    const std::string fifoName = std::string("pipe") + GetParam().extension;
    const ToolRun plain = Faxconv({"decode", tiff, "-o", dir / plainName});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string expected = Slurp(dir / plainName);
    ASSERT_FALSE(expected.empty());
    const std::string fifo = dir / fifoName;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    std::atomic<bool> ended{false};
    std::string got;
    std::thread reader([&] { got = ReadFifo(readEnd, ended); });
    const ToolRun run = Faxconv({"decode", tiff, "-o", fifo});
    ended = true;
    reader.join();
    close(readEnd);
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The PDF's /ID depends on nothing but the content; every type is the
    // same bytes.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"in.tif", plainName, fifoName}));
}

// A device named by -o (as /dev/null) would be replaced by a rename; it
// stays the device whatever the type, and no file is made beside it.
TEST_P(Nodes, ADeviceIsWrittenToNotReplaced) {
    TempDir dir;
    const std::string tiff = MakeTiff(dir, "in.tif", 1);
    const std::string null = DeviceNode(dir, "null", 1, 3);
    if (null.empty()) GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
    struct stat before, after;
    ASSERT_EQ(stat(null.c_str(), &before), 0);
    const ToolRun run = Faxconv({"decode", tiff, "--type", GetParam().type, "-o", null});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(stat(null.c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"in.tif", "null"}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, Nodes,
                         ::testing::Values(NodeCase{"tiff", ".tif"}, NodeCase{"pdf", ".pdf"},
                                           NodeCase{"g4", ".g4"}, NodeCase{"png", ".png"},
                                           NodeCase{"pbm", ".pbm"}),
                         [](const auto& p) { return std::string(p.param.type); });

// Output for standard output is made in a temporary file; symlinks planted
// under every name a process could predict (its pid) are not followed, and
// nothing stays in $TMPDIR.
TEST(FaxconvOutputs, StandardOutputNeverFollowsAPlantedSymlink) {
    TempDir dir, tmp;
    const std::string tiff = MakeTiff(dir, "in.tif", 2);
    const std::string victim = dir / "victim";
    WriteText(victim, "keep me");
    for (const char* type : {"pbm", "tiff", "pdf", "g4"}) {
        ChildSetup setup;
        setup.tmpdir = tmp.path();
        setup.beforeExec = [&] {
            const std::string pid = std::to_string(getpid());
            for (const std::string& name :
                 {"faxconv-out" + pid, std::string("faxconv-out"), "faxconv" + pid, "faxconv-" + pid})
                if (symlink(victim.c_str(), (tmp / name).c_str()) != 0) _exit(126);
        };
        const ToolRun run = Faxconv({"decode", tiff, "--type", type, "-o", "-"}, setup);
        EXPECT_EQ(run.status, 0) << type << ": " << run.err;
        EXPECT_GT(run.out.size(), 1000u) << type;
        EXPECT_EQ(Slurp(victim), "keep me") << type;
        for (const std::string& f : tmp.Files()) {
            struct stat st;
            ASSERT_EQ(lstat((tmp / f).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << type << ": " << f << " left in $TMPDIR";
            unlink((tmp / f).c_str());
        }
    }
}

// Standard output that is a pipe its reader closed (-o - | head -c 100):
// a failed write like any other, status 1 and a message, and nothing left
// in $TMPDIR; no signal ends the job half way.
TEST(FaxconvOutputs, AClosedPipeOnStandardOutputIsAFailedWrite) {
    TempDir dir, tmp;
    const std::string tiff = MakeTiff(dir, "in.tif", 3);
    for (const char* type : {"pbm", "tiff", "pdf", "g4"}) {
        ChildSetup setup;
        setup.tmpdir = tmp.path();
        setup.beforeExec = [] {
            int ends[2];
            if (pipe(ends) != 0) _exit(126);
            close(ends[0]);
            dup2(ends[1], STDOUT_FILENO);
            close(ends[1]);
            signal(SIGPIPE, SIG_DFL);
        };
        const ToolRun run = Faxconv({"decode", tiff, "--type", type, "-o", "-"}, setup);
        EXPECT_EQ(run.status, 1) << type << ": " << run.err;
        EXPECT_NE(run.err.find("standard output: cannot write: " + std::string(std::strerror(EPIPE))),
                  std::string::npos)
            << type << ": " << run.err;
        EXPECT_TRUE(tmp.Files().empty()) << type;
    }
}

// ---- clashes

struct ClashCase {
    const char* name;
    std::vector<std::string> files;  // inputs made as copies of one TIFF
    std::vector<std::string> links;  // "name>target": symlinks made first
    std::vector<std::string> args;   // after "decode"; DIR/ is the test's directory
    const char* clash;               // what the message names
};

const ClashCase kClashes[] = {
    {"two_names_of_one_directory", {"x/a.tif", "x/a.tiff"}, {}, {"--type", "pdf", "DIR/./x/a.tif", "DIR/x/a.tiff"}, "a.pdf"},
    {"a_symlinked_directory", {"x/a.tif", "x/a.tiff"}, {"z>x"}, {"DIR/x/a.tif", "DIR/z/a.tiff"}, "a.png"},
    {"a_page_name", {"t.tif", "t.p2.tif"}, {}, {"DIR/t.tif", "DIR/t.p2.tif"}, "t.p2.png"},
    {"a_page_name_the_other_way", {"t.p12.tif", "t.tif"}, {}, {"DIR/t.p12.tif", "DIR/t.tif"}, "t.p12.png"},
    {"links_to_one_existing_output", {"x/a.tif", "x/b.tif", "x/a.png"}, {"x/b.png>a.png"}, {"DIR/x/a.tif", "DIR/x/b.tif"}, "b.png"},
};

class Clashes : public ::testing::TestWithParam<ClashCase> {};

// Refused with status 2 before anything is written.
TEST_P(Clashes, AreRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    const std::string tiff = MakeTiff(dir, "source.tif", 2);
    const std::string source = Slurp(tiff);
    std::set<std::string> before;
    for (const std::string& f : GetParam().files) {
        const size_t slash = f.find('/');
        if (slash != std::string::npos) mkdir((dir / f.substr(0, slash)).c_str(), 0755);
        WriteText(dir / f, source);
    }
    for (const std::string& l : GetParam().links) {
        const size_t arrow = l.find('>');
        ASSERT_EQ(symlink(l.substr(arrow + 1).c_str(), (dir / l.substr(0, arrow)).c_str()), 0);
    }
    std::vector<std::string> args = {"decode"};
    for (std::string a : GetParam().args) {
        if (a.rfind("DIR/", 0) == 0) a = dir / a.substr(4);
        args.push_back(a);
    }
    std::function<std::set<std::string>()> everything = [&] {
        std::set<std::string> all;
        for (const std::string& top : dir.Files()) {
            all.insert(top);
            for (const std::string& f : FilesIn(dir / top)) all.insert(top + "/" + f);
        }
        return all;
    };
    before = everything();
    const ToolRun run = Faxconv(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("would both write"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(GetParam().clash), std::string::npos) << run.err;
    EXPECT_EQ(everything(), before);
}

INSTANTIATE_TEST_SUITE_P(Outputs, Clashes, ::testing::ValuesIn(kClashes),
                         [](const auto& p) { return std::string(p.param.name); });

// A failing input removes what it made and nothing else: another input's
// output, and a file that was there before under its own output name.
TEST(FaxconvOutputs, AFailingInputTouchesNoOtherFile) {
    TempDir dir;
    const std::string tiff = MakeTiff(dir, "good.tif", 2);
    WriteText(dir / "bad.tif", "II*\0not a TIFF at all");
    WriteText(dir / "bad.png", "an older file");
    const ToolRun run = Faxconv({"decode", "-j", "1", tiff, dir / "bad.tif"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(Slurp(dir / "bad.png"), "an older file");
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"bad.png", "bad.tif", "good.p1.png",
                                                  "good.p2.png", "good.tif"}));
}

// ---- names

// Every length a directory holds: the temporary file's name is not made
// from the output's.
TEST(FaxconvOutputs, NamesOfEveryLengthADirectoryHolds) {
    TempDir dir;
    const std::string tiff = MakeTiff(dir, "in.tif", 1);
    for (size_t length : {240u, 245u, 250u, 255u}) {
        for (const char* ext : {".tif", ".pdf", ".g4", ".png"}) {
            const std::string name = std::string(length - std::strlen(ext), 'n') + ext;
            const ToolRun run = Faxconv({"decode", tiff, "-o", dir / name});
            EXPECT_EQ(run.status, 0) << length << ext << ": " << run.err;
            EXPECT_EQ(dir.Files().count(name), 1u) << length << ext;
            unlink((dir / name).c_str());
        }
    }
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"in.tif"}));
}

// ---- the TIFF written

// Each page says "k of n", written once: no directory is rewritten, so
// the file is the strips, one directory a page and nothing more.
TEST(FaxconvOutputs, TiffPagesHoldTheirNumberAndTheCountWithoutRewrites) {
    TempDir dir;
    const std::string tiff = MakeTiff(dir, "in.tif", 30);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(tiff.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint64_t strips = 0, directories = 0;
    uint16_t k = 0;
    do {
        uint16_t page = 0, count = 0;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &count), 1) << k;
        EXPECT_EQ(page, k);
        EXPECT_EQ(count, 30);
        uint64_t* sizes = nullptr;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &sizes), 1);
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) strips += sizes[s];
        ++directories;
        ++k;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    EXPECT_EQ(directories, 30u);
    struct stat st;
    ASSERT_EQ(stat(tiff.c_str(), &st), 0);
    // A directory of these tags and their values is under 300 bytes.
    EXPECT_LT(static_cast<uint64_t>(st.st_size), strips + 8 + 300 * directories);
}

// ---- memory

// An allocation that fails while a page decodes is that input's failure:
// "out of memory", status 1, no file; the next input is still converted.
TEST(FaxconvOutputs, OutOfMemoryIsAnInputsFailure) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#else
    TempDir dir;
    TIFFSetWarningHandler(nullptr);
    // 32000 x 40000 white pixels: 160 MB once decoded, a few KB coded.
    TIFF* tif = TIFFOpen((dir / "huge.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 32000u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 40000u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 40000u);
    std::vector<uint8_t> row(4000, 0);
    for (uint32_t y = 0; y < 40000; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
    TIFFClose(tif);
    const std::string small = MakeTiff(dir, "small.tif", 1);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    ChildSetup setup;
    setup.beforeExec = [] {
        const rlimit limit{120u << 20, 120u << 20};  // faxconv itself needs far less
        setrlimit(RLIMIT_AS, &limit);
    };
    // Outputs that need the page's pixels (a G4 page to G4 TIFF or PDF is
    // copied as coded, without them).
    for (const char* type : {"pbm", "png", "tiff"}) {
        const ToolRun run = Faxconv({"decode", "--max-pixels", "2000000000", "-j", "1", "--type",
                                     type, "--out-coding", "g3", "--out-dir", dir / "out",
                                     dir / "huge.tif", small},
                                    setup);
        EXPECT_EQ(run.status, 1) << type << ": " << run.err;
        EXPECT_NE(run.err.find("huge.tif: out of memory"), std::string::npos) << run.err;
        std::set<std::string> written = FilesIn(dir / "out");
        EXPECT_EQ(written.size(), 1u) << type;  // small's output only
        if (!written.empty()) {
            EXPECT_EQ(written.begin()->rfind("small", 0), 0u) << *written.begin();
        }
        for (const std::string& f : written) unlink((dir / "out/" + f).c_str());
    }
#endif
}

// ---- TIFF input: every page in is a page out or a named skip

uint32_t Le32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// A directory the chain names but libtiff cannot read (here: one past the
// file's end) loses the pages from it on: they are named, the status is 3,
// and info says so; the pages before it are written.
TEST(FaxconvOutputs, AnUnreadableTiffDirectoryIsANamedSkip) {
    TempDir dir;
    const std::string tiff = MakeTiff(dir, "three.tif", 3);
    std::string bytes = Slurp(tiff);
    ASSERT_EQ(bytes.substr(0, 2), "II");  // faxconv writes the host's order
    const uint32_t first = Le32(bytes, 4);
    const uint16_t entries = static_cast<uint16_t>(static_cast<uint8_t>(bytes[first]) |
                                                   static_cast<uint8_t>(bytes[first + 1]) << 8);
    const size_t next = first + 2 + 12 * size_t{entries};
    const uint32_t beyond = static_cast<uint32_t>(bytes.size() + 4096);
    for (int k = 0; k < 4; ++k) bytes[next + static_cast<size_t>(k)] = static_cast<char>(beyond >> (8 * k));
    WriteText(tiff, bytes);

    const ToolRun run = Faxconv({"decode", tiff, "-o", dir / "out.tif"});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("page 2: skipped: its directory cannot be read"), std::string::npos)
        << run.err;
    TIFFSetWarningHandler(nullptr);
    TIFF* out = TIFFOpen((dir / "out.tif").c_str(), "r");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(out), 1);
    TIFFClose(out);
    const ToolRun info = Faxconv({"info", tiff});
    EXPECT_NE(info.out.find("1 page readable, and a directory that is not"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("page 2: skipped"), std::string::npos) << info.out;
}

// A small one-page TIFF written by libtiff with its own fax coder.
void WriteTiffPage(TIFF* tif, uint32_t width, uint32_t height, float xRes, float yRes,
                   uint16_t unit, uint16_t orientation) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    if (xRes > 0) TIFFSetField(tif, TIFFTAG_XRESOLUTION, xRes);
    if (yRes > 0) TIFFSetField(tif, TIFFTAG_YRESOLUTION, yRes);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit);
    if (orientation != 1) TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    std::vector<uint8_t> row((width + 7) / 8, 0);
    for (uint32_t y = 0; y < height; ++y) {
        row[y % row.size()] = static_cast<uint8_t>(0x81u << (y % 4));
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFWriteDirectory(tif);
}

// libtiff keeps counting past 65535 directories; so must we.
TEST(FaxconvOutputs, TiffPagesPast65535AreKept) {
    TempDir dir;
    const std::string tiff = dir / "many.tif";
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(tiff.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    constexpr int kPages = 70000;
    for (int k = 0; k < kPages; ++k) WriteTiffPage(tif, 16, 1, 204, 196, RESUNIT_INCH, 1);
    TIFFClose(tif);
    const ToolRun run = Faxconv({"decode", tiff, "-o", dir / "out.tif"});
    EXPECT_EQ(run.status, 0) << run.err;
    TIFF* out = TIFFOpen((dir / "out.tif").c_str(), "r");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(out), static_cast<tdir_t>(kPages));
    // Page numbers a SHORT cannot hold are left out; the count is unknown.
    uint16_t page = 0, count = 1;
    ASSERT_EQ(TIFFGetField(out, TIFFTAG_PAGENUMBER, &page, &count), 1);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(TIFFSetDirectory(out, 65535), 1);
    ASSERT_EQ(TIFFGetField(out, TIFFTAG_PAGENUMBER, &page, &count), 1);
    EXPECT_EQ(page, 65535);
    ASSERT_EQ(TIFFSetDirectory(out, 65536), 1);
    EXPECT_EQ(TIFFGetField(out, TIFFTAG_PAGENUMBER, &page, &count), 0);
    TIFFClose(out);
    const ToolRun info = Faxconv({"info", tiff});
    EXPECT_NE(info.out.find(std::to_string(kPages) + " pages"), std::string::npos)
        << info.out.substr(0, 200);
}

// The MediaBox qpdf wrote for the first page: "W H".
std::string MediaBox(const std::string& pdf) {
    const size_t at = pdf.find("/MediaBox");
    if (at == std::string::npos) return "";
    const size_t open = pdf.find('[', at), close = pdf.find(']', at);
    std::string box = pdf.substr(open + 1, close - open - 1);
    std::vector<std::string> numbers;
    size_t k = 0;
    while (k < box.size()) {
        while (k < box.size() && box[k] == ' ') ++k;
        size_t e = k;
        while (e < box.size() && box[e] != ' ') ++e;
        if (e > k) numbers.push_back(box.substr(k, e - k));
        k = e;
    }
    return numbers.size() == 4 ? numbers[2] + " " + numbers[3] : box;
}

struct ResolutionCase {
    const char* name;
    float x, y;
    uint16_t unit;
    const char* mediaBox;  // of a 1728 x 300 page
    uint32_t xPpm, yPpm;   // the PNG's pHYs, pixels a metre
    const char* note;      // in the messages, or ""
};

const ResolutionCase kResolutions[] = {
    {"inch", 204, 196, RESUNIT_INCH, "609.8823 110.2040", 8031, 7717, ""},
    {"centimetre", 80, 77, RESUNIT_CENTIMETER, "612.2834 110.4407", 8000, 7700, ""},
    // No unit: an aspect ratio; 72 pixels a unit across, as tiff2pdf does
    // (a side of whole points is written a little under).
    {"no_unit_square", 1, 1, RESUNIT_NONE, "1727.9999 299.9999", 2835, 2835, ""},
    {"no_unit_half_height", 2, 1, RESUNIT_NONE, "1727.9999 599.9999", 2835, 1417, ""},
    // Out of range: taken as missing (the fine default), with a note;
    // never wrapped into pHYs.
    {"four_billion_dpi", 4e9f, 4e9f, RESUNIT_INCH, "609.8823 110.2040", 8031, 7717,
     "out of range"},
    {"a_tenth_of_a_dpi", 0.1f, 0.1f, RESUNIT_INCH, "609.8823 110.2040", 8031, 7717,
     "out of range"},
    {"missing", 0, 0, RESUNIT_INCH, "609.8823 110.2040", 8031, 7717, ""},
};

// A PNG's pHYs in pixels a metre; false when it has none.
bool PngPhys(const std::string& path, uint32_t* x, uint32_t* y) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool found = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_uint_32 px = 0, py = 0;
        int unit = 0;
        found = png_get_pHYs(png, info, &px, &py, &unit) != 0 && unit == PNG_RESOLUTION_METER;
        *x = px;
        *y = py;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return found;
}

class Resolutions : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(Resolutions, GiveThePageSize) {
    TempDir dir;
    const ResolutionCase& c = GetParam();
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen((dir / "in.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    WriteTiffPage(tif, 1728, 300, c.x, c.y, c.unit, 1);
    TIFFClose(tif);
    const ToolRun run = Faxconv({"decode", dir / "in.tif", "-o", dir / "out.pdf"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(MediaBox(Slurp(dir / "out.pdf")), c.mediaBox);
    if (*c.note)
        EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
    else
        EXPECT_EQ(run.err, "");
    const ToolRun png = Faxconv({"decode", dir / "in.tif", "-o", dir / "out.png"});
    EXPECT_EQ(png.status, 0) << png.err;
    uint32_t x = 0, y = 0;
    ASSERT_TRUE(PngPhys(dir / "out.png", &x, &y));
    EXPECT_EQ(x, c.xPpm);
    EXPECT_EQ(y, c.yPpm);
}

INSTANTIATE_TEST_SUITE_P(Tiff, Resolutions, ::testing::ValuesIn(kResolutions),
                         [](const auto& p) { return std::string(p.param.name); });

// Orientation 2..8 is applied: the page comes out as ImageMagick's
// -auto-orient shows it (mirrored, turned, rows as columns), its
// resolution following the axes; info names it.
class Orientations : public ::testing::TestWithParam<uint16_t> {};

TEST_P(Orientations, ComeOutAsAPeerShowsThem) {
    if (std::system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
    TempDir dir;
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen((dir / "in.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    WriteTiffPage(tif, 64, 40, 204, 98, RESUNIT_INCH, GetParam());  // no two ways alike
    TIFFClose(tif);
    const ToolRun run = Faxconv({"decode", dir / "in.tif", "-o", dir / "ours.pbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(std::system(("convert " + dir / "in.tif" + " -auto-orient " + dir / "theirs.pbm")
                              .c_str()),
              0);
    host::Image ours, theirs;
    std::string error;
    ASSERT_TRUE(host::ReadPbm(dir / "ours.pbm", &ours, &error)) << error;
    ASSERT_TRUE(host::ReadPbm(dir / "theirs.pbm", &theirs, &error)) << error;
    ours.ClearPadBits();
    theirs.ClearPadBits();
    EXPECT_EQ(ours.width, theirs.width);
    EXPECT_EQ(ours.height, theirs.height);
    EXPECT_TRUE(ours.bits == theirs.bits);
    // Rows as columns: 98 dpi across, 204 down; the PDF page is as tall as
    // the stored page is wide.
    ASSERT_EQ(Faxconv({"decode", dir / "in.tif", "-o", dir / "out.pdf"}).status, 0);
    EXPECT_EQ(MediaBox(Slurp(dir / "out.pdf")),
              GetParam() >= 5 ? "29.3877 22.5882" : "22.5882 29.3877");
    const ToolRun info = Faxconv({"info", dir / "in.tif"});
    EXPECT_NE(info.out.find("orientation " + std::to_string(GetParam()) + " (applied)"),
              std::string::npos)
        << info.out;
}

INSTANTIATE_TEST_SUITE_P(Tiff, Orientations, ::testing::Range<uint16_t>(2, 9));

// A one-page G3 TIFF of one-row strips, each strip at the byte range
// given (into blob, written after the header), written byte by byte.
void WriteStripTiff(const std::string& path, const std::string& blob,
                    const std::vector<std::pair<uint32_t, uint32_t>>& strips) {
    std::string file = "II*";
    file += '\0';
    auto u16 = [&](uint32_t v) {
        file += static_cast<char>(v);
        file += static_cast<char>(v >> 8);
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const uint32_t rows = static_cast<uint32_t>(strips.size());
    const uint32_t offsets = 8 + static_cast<uint32_t>(blob.size());
    const uint32_t counts = offsets + 4 * rows, ifd = counts + 4 * rows;
    u32(ifd);
    file += blob;
    for (const auto& s : strips) u32(8 + s.first);
    for (const auto& s : strips) u32(s.second);
    const uint32_t entries[][4] = {
        {256, 4, 1, 1728}, {257, 4, 1, rows},       {258, 3, 1, 1}, {259, 3, 1, 3},
        {262, 3, 1, 0},    {273, 4, rows, offsets}, {277, 3, 1, 1}, {278, 4, 1, 1},
        {279, 4, rows, counts},
    };
    u16(9);
    for (const auto& e : entries) {
        u16(e[0]);
        u16(e[1]);
        u32(e[2]);
        if (e[1] == 3) {
            u16(e[3]);
            u16(0);
        } else {
            u32(e[3]);
        }
    }
    u32(0);
    WriteText(path, file);
}

// Strips that point at one byte range decode as if each had its own copy
// of the bytes (the range is decoded once and its rows copied): the same
// page, the same messages, for good data and for damage without an EOL
// to resume at.
TEST(FaxconvOutputs, StripsSharingOneRangeDecodeAsCopiesWould) {
    TempDir dir;
    // A good one-row G3 strip: libtiff's coding of a row, EOL first.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen((dir / "row.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1728u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    std::vector<uint8_t> row(216, 0);
    for (size_t k = 0; k < row.size(); k += 7) row[k] = 0x3C;
    TIFFWriteScanline(tif, row.data(), 0, 0);
    TIFFClose(tif);
    tif = TIFFOpen((dir / "row.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::string good(static_cast<size_t>(TIFFRawStripSize(tif, 0)), '\0');
    TIFFReadRawStrip(tif, 0, good.data(), static_cast<tmsize_t>(good.size()));
    TIFFClose(tif);
    // Damage with a 1 in every nibble: no EOL anywhere in it.
    std::string damage(4000, '\0');
    uint32_t state = 1;
    for (char& c : damage) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24 | 0x11);
    }
    for (const std::string* range : {&good, &damage}) {
        const uint32_t length = static_cast<uint32_t>(range->size());
        constexpr uint32_t kStrips = 40;
        std::vector<std::pair<uint32_t, uint32_t>> shared(kStrips, {0, length}), copies;
        std::string blob;
        for (uint32_t k = 0; k < kStrips; ++k) {
            copies.push_back({static_cast<uint32_t>(blob.size()), length});
            blob += *range;
        }
        WriteStripTiff(dir / "shared.tif", *range, shared);
        WriteStripTiff(dir / "copies.tif", blob, copies);
        const ToolRun a = Faxconv({"decode", dir / "shared.tif", "-o", dir / "shared.pbm"});
        const ToolRun b = Faxconv({"decode", dir / "copies.tif", "-o", dir / "copies.pbm"});
        EXPECT_EQ(a.status, b.status) << a.err << b.err;
        EXPECT_EQ(a.status, range == &good ? 0 : 3) << a.err;
        std::string aErr = a.err, bErr = b.err;
        for (std::string* e : {&aErr, &bErr})
            for (size_t at; (at = e->find(dir.path())) != std::string::npos;)
                e->erase(at, e->find(':', at) - at);
        EXPECT_EQ(aErr, bErr);
        EXPECT_EQ(Slurp(dir / "shared.pbm"), Slurp(dir / "copies.pbm"));
        EXPECT_FALSE(Slurp(dir / "shared.pbm").empty());
    }
}

}  // namespace
}  // namespace fax
