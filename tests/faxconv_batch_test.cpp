// faxconv batch end to end, and the pieces its report rests on: SHA-256
// against sha256sum, the JSON reader and writer, manifests, the mirrored
// output tree, the report's fields against the files, resume (skips what
// is done and still matches, redoes the rest), shards that split a run
// exactly, runs killed with SIGKILL and run again, and runs at once.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <tiffio.h>

#include <algorithm>

#include "tests/test_util.h"
#include "tools/batch.h"
#include "tools/json.h"
#include "tools/sha256.h"

namespace fax {
namespace {

// What one finished program left behind: its exit code and everything it wrote. Wait fills it
// after the process has ended, so both texts are complete.
struct ToolRun {
    // Stays -1 when a signal ended the program, which keeps a killed run apart from one that
    // exited with a code of its own.
    int status = -1;
    std::string err;
    std::string out;
};

// Starts a program with args (no shell), standard output and error into
// the given files.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outFile,
            const std::string& errFile) {
    // The parent returns at once with the child's pid, so a test can have several programs running
    // together or kill one midway. The pid and the two file names then go to Wait, which reaps the
    // child and collects the output.
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Descriptors 1 and 2 survive execvp, so whatever the started program prints lands in the
        // two files.
        dup2(out, 1);
        dup2(err, 2);
        // execvp wants an array of char pointers closed by a null pointer. It does not write to
        // the strings, hence the cast; they belong to argv, which lives until the process image is
        // replaced.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Looks the program up in PATH when its name has no slash, so plain names such as
        // sha256sum or tiffcp work. It returns only if the program could not be started.
        execvp(args[0], args.data());
        // _exit, not exit: the child is a copy of the test process and must not run its exit
        // handlers or flush its copied stdio buffers a second time. 127 is the shell's code for a
        // command that was not found.
        _exit(127);
    }
    return pid;
}

// The string takes its length from the byte vector, so zero bytes are kept and TIFF files can be
// read, changed and written back through it too.
std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Blocks until the process ends, then reads the two files and deletes them, so it can be called
// once for each Spawn.
ToolRun Wait(pid_t pid, const std::string& outFile, const std::string& errFile) {
    ToolRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only if the process exited by itself; one ended by SIGKILL gives
    // -1 here.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(outFile);
    run.err = ReadText(errFile);
    unlink(outFile.c_str());
    unlink(errFile.c_str());
    return run;
}

// The pid keeps test processes that run at the same time apart, and the counter keeps the names
// within one process apart. All kinds share the counter: the first Program call gets names ending
// in out0 and err1.
std::string TempName(const char* what) {
    static int counter = 0;
    return "/tmp/faxconv-batch-" + std::to_string(getpid()) + "-" + what +
           std::to_string(counter++);
}

// Runs a program to its end. A program that cannot be started shows up as status 127, not as a
// failure here, so callers check the status.
ToolRun Program(const std::vector<std::string>& argv) {
    const std::string out = TempName("out"), err = TempName("err");
    return Wait(Spawn(argv, out, err), out, err);
}

// Takes the arguments by value because the program's path is put in front of them, where execvp
// looks for both the file to run and argv[0].
ToolRun Faxconv(std::vector<std::string> args) {
    args.insert(args.begin(), FAXCONV_PATH);
    return Program(args);
}

// Owns a fresh folder under /tmp for the life of one test and removes it with all it holds, also
// when an ASSERT leaves the test early. Programs that write into it must have ended by then.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X in place, so the name has to be a writable array and not a
        // string literal. The result points into that array and is copied into path_ before the
        // array goes away.
        char name[] = "/tmp/faxconv-batchXXXXXX";
        path_ = mkdtemp(name);
    }
    // Program's own output files lie beside this folder, not in it, so Wait can still read them
    // after rm has done its work.
    ~TempDir() { Program({"rm", "-rf", path_}); }
    // Gives a std::string, and / binds tighter than +, so dir / "in/" + name first makes the path
    // of "in/" and then appends the name.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The ASSERT inside needs a function that returns void, and it leaves just this helper: the
// calling test goes on with the failure recorded. An existing file is replaced whole, and zero
// bytes in the text are written like others.
void WriteText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

void Copy(const std::string& from, const std::string& to) {
    ASSERT_EQ(Program({"cp", from, to}).status, 0) << from << " -> " << to;
}

// Every file under a folder (relative path -> SHA-256), leaving out the
// report and its lock.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> files;
    // Folders still to be read, relative to the root, which is the empty string. They are taken
    // from the end; the order does not matter, because the map sorts the files by path.
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        const std::string rel = pending.back();
        pending.pop_back();
        DIR* d = opendir((root + "/" + rel).c_str());
        // A folder that cannot be opened adds nothing, so a root that was never made gives an
        // empty map and shows up as a difference in the comparison.
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            // The root's entries get no leading slash, so keys look like "a/1-tm_g3aoe.tif" and
            // trees under different roots can be compared directly.
            const std::string r = rel.empty() ? name : rel + "/" + name;
            struct stat st;
            stat((root + "/" + r).c_str(), &st);
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(r);
            } else if (name.rfind("report", 0) != 0) {
                // Reached for names that do not begin with "report", in whatever folder; that
                // leaves out report.jsonl, its .lock and shard reports such as
                // report.0-of-3.jsonl. Other leftovers, such as a temporary file, become extra
                // keys and make a comparison fail.
                std::string hex, error;
                uint64_t size = 0;
                tools::HashFile(root + "/" + r, &hex, &size, &error);
                files[r] = hex;
            }
        }
        closedir(d);
    }
    return files;
}

// A report's lines without their time, by input; each input once.
std::map<std::string, std::string> ReportLines(const std::string& text) {
    std::map<std::string, std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "a report line without its newline";
        // EXPECT does not stop the function. Without this break, end + 1 would wrap from npos to 0
        // and the loop would start over at the first line for ever.
        if (end == std::string::npos) break;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        tools::ReportEntry entry;
        // The line is parsed while it is whole; after the cut below it is no longer valid JSON.
        EXPECT_TRUE(tools::ParseReportEntry(line, &entry)) << line;
        // The cut runs from here to the end of the line, so a field written after the seconds
        // would drop out of the comparisons as well. Times differ between runs; the text before
        // them has to be equal.
        const size_t seconds = line.rfind(",\"seconds\":");
        EXPECT_NE(seconds, std::string::npos) << line;
        line.erase(seconds);
        // emplace refuses a key that is already there, which is how an input reported twice is
        // caught.
        EXPECT_TRUE(lines.emplace(entry.input, line).second) << "twice: " << entry.input;
    }
    return lines;
}

tools::JsonValue ParseLine(const std::string& line) {
    tools::JsonValue v;
    std::string error;
    EXPECT_TRUE(tools::ParseJson(line, &v, &error, true)) << error << ": " << line;
    return v;
}

// An independent program's answer, so that the hashes in a report are not checked with the code
// that made them.
std::string Sha256sum(const std::string& path) {
    const ToolRun run = Program({"sha256sum", path});
    EXPECT_EQ(run.status, 0) << run.err;
    // sha256sum prints the digest before the file name: 32 bytes as 64 hexadecimal digits.
    return run.out.substr(0, 64);
}

// The corpus inputs that decode (a raw stream whose width is found in the
// data, or a TIFF), some clean and some damaged.
const std::vector<std::string> kInputs = {"it_fax2d.g3",
                                          "tm_g3aoe.g3",
                                          "it_fax4.g4",
                                          "pil_hopper_g4.g4",
                                          "pil_g4_orientation_1.g4",
                                          "it_seq-fax3-lsb.g3",
                                          "tiff/pil_g4-multi.tiff",
                                          "tiff/it_g3test.tif"};

// An archive of count corpus files in a few folders: a/0-it_fax2d.g3, ...
std::vector<std::string> MakeArchive(const std::string& root, size_t count) {
    // Input k is kInputs[k % 8] in folder k % 4. As 4 divides 8, a given source always lands in
    // the same folder: tm_g3aoe.g3 becomes a/1-tm_g3aoe.g3, a/9-tm_g3aoe.g3 and so on. Tests spell
    // these names out and count on the damaged file at k = 1, so a new order in kInputs changes
    // what they expect.
    std::vector<std::string> names;
    // Parents come before their children, since mkdir makes one level at a time.
    for (const char* folder : {"", "/a", "/a/b", "/c"}) mkdir((root + folder).c_str(), 0755);
    const char* folders[] = {"", "a/", "a/b/", "c/"};
    for (size_t k = 0; k < count; ++k) {
        const std::string& source = kInputs[k % kInputs.size()];
        // Drops the "tiff/" of a source. Without a slash, find gives npos, and npos + 1 wraps to
        // 0, which keeps the whole name.
        const std::string base = source.substr(source.find('/') + 1);
        // The number in front keeps names apart when the same source is used again, and also keeps
        // outputs apart that would differ in their extension alone.
        const std::string name = std::string(folders[k % 4]) + std::to_string(k) + "-" + base;
        Copy(test::CorpusPath(source), root + "/" + name);
        names.push_back(name);
    }
    return names;
}

TEST(Sha256, AgreesWithSha256sum) {
    TempDir dir;
    std::mt19937 random(42);
    // Lengths around the block and padding edges, and a large one.
    for (size_t size :
         {0u, 1u, 3u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 200000u}) {
        // SHA-256 adds at least 9 bytes to the data before cutting it into blocks of 64: 55 + 9 =
        // 64 still fits one block, 56 needs a second, and 119 and 120 are the same edge one block
        // later.
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        const std::string path = dir / ("f" + std::to_string(size));
        WriteText(path, bytes);
        std::string hex, error;
        uint64_t got = 0;
        ASSERT_TRUE(tools::HashFile(path, &hex, &got, &error)) << error;
        EXPECT_EQ(got, size);
        EXPECT_EQ(hex, Sha256sum(path)) << size << " bytes";
        // The same bytes in pieces of any size.
        tools::Sha256 pieces;
        for (size_t at = 0; at < size;) {
            // A piece is 0 to 149 bytes, so it can be empty, end inside a block or span more than
            // two. For size 0 the loop does not run, and Finish is checked with no Update before
            // it.
            const size_t n = std::min<size_t>(size - at, random() % 150);
            pieces.Update(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n);
            at += n;
        }
        EXPECT_EQ(tools::HexDigest(pieces.Finish()), hex) << size << " bytes in pieces";
    }
}

TEST(Json, NamesOfAnyBytesReadBack) {
    const std::string names[] = {"plain.g4",
                                 "with \"quotes\" and \\",
                                 "tab\tnew\nline\r",
                                 "caf\xc3\xa9 \xe2\x82\xac",
                                 "not utf-8 \xff\xfe \xc3",
                                 "\x01\x1f\x7f",
                                 "emoji \xf0\x9f\x93\xa0",
                                 "overlong \xc0\xaf",
                                 "surrogate \xed\xa0\x80"};
    for (const std::string& name : names) {
        const std::string literal = tools::JsonString(name);
        // A report is one JSON value to a line, so a newline in a file name must be written as an
        // escape; a raw one would split the line in two.
        for (char c : literal) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << literal;
        tools::JsonValue v;
        std::string error;
        ASSERT_TRUE(tools::ParseJson(literal, &v, &error, true)) << error << ": " << literal;
        // The bytes must come back exactly, also where they are not valid UTF-8, because a report
        // finds its inputs again by name.
        EXPECT_EQ(v.text, name);
    }
    // Standard escapes, read as JSON has them.
    tools::JsonValue v;
    std::string error;
    // The raw string hands the backslashes to the parser. The pair d83d dce0 is one character:
    // 0x10000 + (0x3d << 10) + 0xe0 = 0x1F4E0, which is f0 9f 93 a0 in UTF-8.
    ASSERT_TRUE(tools::ParseJson(R"("\u00e9\ud83d\udce0\/")", &v, &error));
    EXPECT_EQ(v.text, "\xc3\xa9\xf0\x9f\x93\xa0/");
}

TEST(Json, RefusesWhatIsNotOneValue) {
    const char* bad[] = {"",        "{",           "{\"a\":}",  "[1,]", "01",
                         "1.",      "\"open",      "{\"a\" 1}", "nul",  "[1] 2",
                         "\"\\x\"", "\"\\ud800\"", "\"a\nb\"",  "-",    "1e"};
    for (const char* text : bad) {
        tools::JsonValue v;
        std::string error;
        EXPECT_FALSE(tools::ParseJson(text, &v, &error)) << text;
        // A refusal must also say why, since callers put this text in their messages.
        EXPECT_FALSE(error.empty()) << text;
    }
    // The brackets match, so the nesting depth is the one thing that can get this text refused.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    tools::JsonValue v;
    std::string error;
    EXPECT_FALSE(tools::ParseJson(deep, &v, &error));
    // Reuses v and error from the refused parse, which must not spoil the next one. The checks
    // below follow pointers from Find, so this one and those on n are ASSERTs that stop the test.
    ASSERT_TRUE(tools::ParseJson(R"( {"n": [1, -2.5e3, true, null, {"k": "v"}]} )", &v, &error));
    const tools::JsonValue* n = v.Find("n");
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->items.size(), 5u);
    EXPECT_EQ(n->items[1].number, -2500);
    EXPECT_EQ(n->items[4].Find("k")->text, "v");
}

// A folder walk: outputs mirror the tree, and every report field is
// checked against the files and the decoding.
TEST(Batch, ReportDescribesEveryInputAndOutput) {
    TempDir dir;
    const std::vector<std::string> names = MakeArchive(dir / "in", 8);
    const ToolRun run =
        Faxconv({"batch", "--type", "pdf", "-j", "3", "--out-dir", dir / "out", dir / "in"});
    EXPECT_EQ(run.status, 3) << run.err;  // tm_g3aoe has a damaged row
    const std::string report = ReadText(dir / "out/report.jsonl");
    std::map<std::string, tools::JsonValue> byInput;
    size_t start = 0;
    // Gathers the lines by input, so the test does not depend on the order in which three workers
    // finish.
    while (start < report.size()) {
        const size_t end = report.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        tools::JsonValue v = ParseLine(report.substr(start, end - start));
        start = end + 1;
        EXPECT_EQ(v.Find("version")->number, 1);
        byInput[v.Find("input")->text] = v;
    }
    // The same number of lines as inputs, and below every input found among them: together this
    // rules out a line for something that is not an input.
    ASSERT_EQ(byInput.size(), names.size());
    for (const std::string& name : names) {
        // The report names an input by the folder as given on the command line plus the path below
        // it, while output paths are relative to --out-dir.
        const std::string input = dir / "in/" + name;
        ASSERT_TRUE(byInput.count(input)) << input;
        const tools::JsonValue& v = byInput[input];
        EXPECT_EQ(v.Find("sha256")->text, Sha256sum(input));
        EXPECT_EQ(static_cast<size_t>(v.Find("size")->number), test::ReadFileBytes(input).size());
        const tools::JsonValue* outputs = v.Find("outputs");
        ASSERT_EQ(outputs->items.size(), 1u) << name;
        const std::string out = outputs->items[0].Find("path")->text;
        // Only the last extension changes and the folders stay: a/b/6-pil_g4-multi.tiff becomes
        // a/b/6-pil_g4-multi.pdf.
        EXPECT_EQ(out, name.substr(0, name.rfind('.')) + ".pdf");
        EXPECT_EQ(outputs->items[0].Find("sha256")->text, Sha256sum(dir / "out/" + out));
        EXPECT_EQ(static_cast<size_t>(outputs->items[0].Find("size")->number),
                  test::ReadFileBytes(dir / "out/" + out).size());
        EXPECT_GE(v.Find("seconds")->number, 0);
        // The status is the one the usual job gives the input alone.
        const ToolRun alone = Faxconv({"decode", input, "-o", dir / "alone.pdf"});
        // Exit code 0 stands for ok and 3 for output written with damaged rows; other codes count
        // as failed.
        EXPECT_EQ(v.Find("status")->text, alone.status == 0   ? "ok"
                                          : alone.status == 3 ? "damaged"
                                                              : "failed")
            << name << ": " << alone.err;
        // Equal byte for byte, so a PDF may not hold anything that changes with the time, the
        // output path or the way it was started.
        EXPECT_EQ(test::ReadFileBytes(dir / "alone.pdf"), test::ReadFileBytes(dir / "out/" + out))
            << name;
    }
    EXPECT_NE(run.err.find("8 inputs: "), std::string::npos) << run.err;
    for (const char* name :
         {"in/a/1-tm_g3aoe.g3", "in/a/b/6-pil_g4-multi.tiff", "in/a/5-it_seq-fax3-lsb.g3"})
        ASSERT_TRUE(byInput.count(dir / name)) << name;
    // What the decoding found, as info says it.
    const tools::JsonValue& damaged = byInput[dir / "in/a/1-tm_g3aoe.g3"];
    // These values belong to this corpus file; if the file is replaced, they have to be found
    // anew.
    EXPECT_EQ(damaged.Find("status")->text, "damaged");
    EXPECT_EQ(damaged.Find("container")->text, "raw");
    EXPECT_EQ(damaged.Find("coding")->text, "g3");
    EXPECT_EQ(damaged.Find("width")->number, 1728);
    EXPECT_EQ(damaged.Find("bit_order")->text, "msb-first");
    EXPECT_EQ(damaged.Find("pages")->number, 1);
    EXPECT_EQ(damaged.Find("rows")->number, 2328);
    EXPECT_EQ(damaged.Find("damaged_rows")->number, 1);
    ASSERT_EQ(damaged.Find("damaged")->items.size(), 1u);
    // The last two of the three numbers are both 36, the row that the message names too: a range
    // of one row, in line with damaged_rows being 1.
    const auto& range = damaged.Find("damaged")->items[0].items;
    ASSERT_EQ(range.size(), 3u);
    EXPECT_EQ(range[0].number, 1);
    EXPECT_EQ(range[1].number, 36);
    EXPECT_EQ(range[2].number, 36);
    EXPECT_NE(damaged.Find("message")->text.find("1 damaged row repaired (36)"), std::string::npos);
    const tools::JsonValue& tiff = byInput[dir / "in/a/b/6-pil_g4-multi.tiff"];
    EXPECT_EQ(tiff.Find("status")->text, "ok");
    EXPECT_EQ(tiff.Find("container")->text, "tiff");
    EXPECT_EQ(tiff.Find("coding")->text, "g4");
    EXPECT_EQ(tiff.Find("pages")->number, 3);
    EXPECT_EQ(tiff.Find("width")->number, 3307);
    const tools::JsonValue& lsb = byInput[dir / "in/a/5-it_seq-fax3-lsb.g3"];
    EXPECT_EQ(lsb.Find("bit_order")->text, "lsb-first");
    EXPECT_EQ(lsb.Find("width")->number, 16);
}

// Manifests (TSV and JSON Lines, mixed), with outputs, per-line options,
// and the refusals that come before anything is written.
TEST(Batch, ManifestLinesAndTheirRefusals) {
    TempDir dir;
    MakeArchive(dir / "in", 4);
    // Paths are relative to the manifest's folder, as the test does not change its working
    // directory. The lines cover an input alone, an output whose extension picks the type, a JSON
    // object, and "-" for the default output name followed by options.
    const std::string good =
        "# comment, then a blank line\n\n"
        "in/0-it_fax2d.g3\n"
        "in/a/1-tm_g3aoe.g3\tpages/aoe.png\n"
        "{\"input\": \"in/a/b/2-it_fax4.g4\", \"output\": \"t/fax4.tif\", \"options\": "
        "[\"--out-coding\", \"g3\"]}\n"
        "in/c/3-pil_hopper_g4.g4\t-\t--type pbm\n";
    WriteText(dir / "list.tsv", good);
    // Without a type for its first line the manifest is refused as a whole.
    ToolRun run = Faxconv({"batch", "--manifest", dir / "list.tsv", "--out-dir", dir / "out"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("manifest line 3: no output type"), std::string::npos) << run.err;
    struct stat st;
    EXPECT_NE(stat((dir / "out").c_str(), &st), 0) << "nothing is made before the check";

    run = Faxconv(
        {"batch", "--type", "pdf", "--manifest", dir / "list.tsv", "--out-dir", dir / "out"});
    // The damaged tm_g3aoe page makes the whole run end with 3, though the other lines are fine.
    // The --type of the run serves the first input; the last line's own --type pbm goes before it.
    EXPECT_EQ(run.status, 3) << run.err;
    const std::map<std::string, std::string> tree = Tree(dir / "out");
    std::set<std::string> files;
    for (const auto& [name, hash] : tree) files.insert(name);
    // Image outputs have fixed page names, one page or many.
    EXPECT_EQ(files, (std::set<std::string>{"in/0-it_fax2d.pdf", "pages/aoe.p1.png", "t/fax4.tif",
                                            "in/c/3-pil_hopper_g4.p1.pbm"}));
    // The input is G4, so Group 3 in the output shows that the line's option reached the encoder.
    const ToolRun info = Program({"tiffinfo", dir / "out/t/fax4.tif"});
    EXPECT_NE(info.out.find("CCITT Group 3"), std::string::npos) << info.out;

    // A whole manifest and a part of the message that must refuse it.
    struct Case {
        const char* manifest;
        const char* message;
    };
    // Some of these lines would be fine alone: two that write x.pdf, or one input named twice, can
    // be refused only by looking at the whole manifest before the first job starts.
    const Case refusals[] = {
        {"in/0-it_fax2d.g3\t../escape.pdf\n", "must be a path inside --out-dir"},
        {"in/0-it_fax2d.g3\t/abs.pdf\n", "must be a path inside --out-dir"},
        {"../in/0-it_fax2d.g3\n", "is not inside a folder that can be mirrored"},
        {"in/0-it_fax2d.g3\t-\t--out-dir /tmp\n", "option '--out-dir' cannot be given per input"},
        {"in/0-it_fax2d.g3\t-\t--shard 0/2\n", "option '--shard' cannot be given per input"},
        {"in/0-it_fax2d.g3\tx.pdf\nin/a/1-tm_g3aoe.g3\tx.pdf\n", "would both write 'x.pdf'"},
        {"in/0-it_fax2d.g3\nin/0-it_fax2d.g3\tother.pdf\n", "is named twice"},
        {"{\"input\": 3}\n", "\"input\" (a file name) is missing"},
        {"{\"input\": \"x\", \"options\": [1]}\n", "holds something other than strings"},
        {"{\"input\": \"x\"\n", "not a JSON object"},
        {"a\tb\tc\td\n", "more than 3 columns"},
        {"in/0-it_fax2d.g3\tx.g4\t--out-coding g3\n", "--out-coding g3 contradicts"},
        {"in/0-it_fax2d.g3\t-\t--width 0\n", "width '0' out of range"},
    };
    for (const Case& c : refusals) {
        WriteText(dir / "bad.tsv", c.manifest);
        run = Faxconv({"batch", "--type", "pdf", "--manifest", dir / "bad.tsv", "--out-dir",
                       dir / "bad-out"});
        EXPECT_NE(run.status, 0) << c.manifest;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.manifest << run.err;
        // All cases share bad-out, so a case that makes the folder would also fail those after it.
        EXPECT_NE(stat((dir / "bad-out").c_str(), &st), 0) << c.manifest;
    }
    // An input that is missing is a failed line, not a refusal of the run.
    WriteText(dir / "missing.tsv", "in/nothing.g4\nin/0-it_fax2d.g3\n");
    run = Faxconv(
        {"batch", "--type", "pdf", "--manifest", dir / "missing.tsv", "--out-dir", dir / "m-out"});
    // A failed input gives the run exit code 1, but the input after it is still done and reported.
    EXPECT_EQ(run.status, 1);
    const std::map<std::string, std::string> lines =
        ReportLines(ReadText(dir / "m-out/report.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines.at("in/nothing.g4").find("\"status\":\"failed\""), std::string::npos);
    EXPECT_NE(lines.at("in/nothing.g4").find("\"outputs\":[]"), std::string::npos);
    EXPECT_NE(lines.at("in/0-it_fax2d.g3").find("\"status\":\"ok\""), std::string::npos);
}

// A re-run does only what is not done; --force redoes all.
TEST(Batch, ResumeSkipsWhatStillMatchesAndRedoesTheRest) {
    TempDir dir;
    MakeArchive(dir / "in", 12);
    const std::vector<std::string> batch = {"batch",     "--type",    "tiff",
                                            "--out-dir", dir / "out", dir / "in"};
    // Inputs 1 and 9 of the twelve are the damaged page, hence 3.
    ASSERT_EQ(Faxconv(batch).status, 3);
    const std::string first = ReadText(dir / "out/report.jsonl");
    const std::map<std::string, std::string> tree = Tree(dir / "out");

    ToolRun again = Faxconv(batch);
    // Nothing is decoded this time, yet the run still ends with 3: inputs skipped as done count
    // with the status they were reported with.
    EXPECT_EQ(again.status, 3);
    EXPECT_NE(again.err.find("(12 done before)"), std::string::npos) << again.err;
    EXPECT_EQ(ReportLines(ReadText(dir / "out/report.jsonl")), ReportLines(first));
    EXPECT_EQ(Tree(dir / "out"), tree);

    // An output changed (same size), one removed, an input grown: those
    // three are done again, and end as they were.
    const std::string changed = dir / "out/0-it_fax2d.tif";
    std::string bytes = ReadText(changed);
    // Flipping one bit keeps the size, so the change can be noticed only by comparing the content
    // with the reported hash.
    bytes[bytes.size() / 2] ^= 1;
    WriteText(changed, bytes);
    unlink((dir / "out/a/1-tm_g3aoe.tif").c_str());
    // (zero bytes after the last page: fill, the same pages)
    WriteText(dir / "in/a/5-it_seq-fax3-lsb.g3",
              ReadText(dir / "in/a/5-it_seq-fax3-lsb.g3") + std::string(4, '\0'));
    again = Faxconv(batch);
    // 12 inputs less the three disturbed above.
    EXPECT_NE(again.err.find("(9 done before)"), std::string::npos) << again.err;
    EXPECT_EQ(Tree(dir / "out"), tree);
    const std::map<std::string, std::string> lines =
        ReportLines(ReadText(dir / "out/report.jsonl"));
    // Still one line for each input: the lines of the redone inputs take the place of their old
    // ones, and ReportLines would fail on a second line.
    EXPECT_EQ(lines.size(), 12u);
    // 184 bytes and the 4 zeros added above, so the line describes the input as it is now.
    EXPECT_NE(lines.at(dir / "in/a/5-it_seq-fax3-lsb.g3").find("\"size\":188,"), std::string::npos);

    std::vector<std::string> force = batch;
    force.push_back("--force");
    again = Faxconv(force);
    EXPECT_NE(again.err.find("(0 done before)"), std::string::npos) << again.err;
    EXPECT_EQ(Tree(dir / "out"), tree);
}

// Shards split a run exactly: their reports together are the single run's,
// no input twice, and shards run at once write disjoint files.
TEST(Batch, ShardsTogetherAreOneRun) {
    TempDir dir;
    MakeArchive(dir / "in", 40);
    ASSERT_EQ(Faxconv({"batch", "--type", "pdf", "--out-dir", dir / "one", dir / "in"}).status, 3);
    const std::map<std::string, std::string> single =
        ReportLines(ReadText(dir / "one/report.jsonl"));
    ASSERT_EQ(single.size(), 40u);
    // One shard must equal an unsharded run, and 40 divides evenly by neither 3 nor 7, which tests
    // how the remainder is spread.
    for (int n : {1, 3, 7}) {
        const std::string out = dir / ("shards" + std::to_string(n));
        std::vector<pid_t> pids;
        std::vector<std::pair<std::string, std::string>> logs;
        // All shards are started before the first is waited for, so they really write into the
        // same output folder at the same time.
        for (int k = 0; k < n; ++k) {
            logs.emplace_back(TempName("out"), TempName("err"));
            pids.push_back(
                Spawn({FAXCONV_PATH, "batch", "--type", "pdf", "-j", "2", "--shard",
                       std::to_string(k) + "/" + std::to_string(n), "--out-dir", out, dir / "in"},
                      logs.back().first, logs.back().second));
        }
        std::map<std::string, std::string> merged;
        for (int k = 0; k < n; ++k) {
            const ToolRun run = Wait(pids[k], logs[k].first, logs[k].second);
            // A shard ends with 0 or 3, depending on whether a damaged input fell to it; 1 would
            // be a failure.
            EXPECT_NE(run.status, 1) << run.err;
            const std::map<std::string, std::string> part = ReportLines(ReadText(
                out + "/report." + std::to_string(k) + "-of-" + std::to_string(n) + ".jsonl"));
            // Sizes may differ by the remainder only: 40 / 3 = 13.3 allows 13 or 14, and 40 / 7 =
            // 5.7 allows 5 or 6.
            EXPECT_NEAR(static_cast<double>(part.size()), 40.0 / n, 1.0);
            for (const auto& [input, line] : part)
                EXPECT_TRUE(merged.emplace(input, line).second) << input << " in two shards";
        }
        // The lines can be equal although the output folders differ, because output paths are
        // relative to --out-dir.
        EXPECT_EQ(merged, single) << n << " shards";
        EXPECT_EQ(Tree(out), Tree(dir / "one"));
    }
    // One report is one run's at a time.
    const std::string lock = dir / "one/report.jsonl.lock";
    // Stands in for another run: flock holds the lock on the report's lock file while sleep runs.
    // The pause gives it time to start and take the lock, and 5 seconds outlast the attempt below.
    const pid_t holder = Spawn({"flock", lock, "sleep", "5"}, TempName("o"), TempName("e"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ToolRun second =
        Faxconv({"batch", "--type", "pdf", "--out-dir", dir / "one", dir / "in"});
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    // The second run must give up with a message instead of waiting for the lock.
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another run is writing this report"), std::string::npos)
        << second.err;
}

// Killed with SIGKILL at random points, then run again until it finishes:
// the same report and outputs as one run never stopped, and no temporary
// file left.
TEST(Batch, KilledAndRunAgainEndsAsOneCleanRun) {
    TempDir dir;
    MakeArchive(dir / "in", 160);
    ASSERT_EQ(Faxconv({"batch", "--type", "tiff", "--out-dir", dir / "clean", dir / "in"}).status,
              3);
    const std::map<std::string, std::string> clean =
        ReportLines(ReadText(dir / "clean/report.jsonl"));
    const std::map<std::string, std::string> cleanTree = Tree(dir / "clean");
    std::mt19937 random(7);
    int kills = 0;
    // Each attempt goes on in the same folder with what the killed ones left, so later kills also
    // hit the reading of an existing report and the skipping of finished inputs.
    for (int attempt = 0; attempt < 40; ++attempt) {
        const std::string out = TempName("o"), err = TempName("e");
        const pid_t pid = Spawn({FAXCONV_PATH, "batch", "--type", "tiff", "-j", "4", "--out-dir",
                                 dir / "killed", dir / "in"},
                                out, err);
        // 0 to 79 ms. The seed fixes the delays, but where in its work a run is hit still depends
        // on the machine.
        const int ms = static_cast<int>(random() % 80);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // Also succeeds for a process that has ended but has not been waited for, so it does not
        // tell whether the run was stopped; the exit status below does.
        const bool killed = kill(pid, SIGKILL) == 0;
        const ToolRun run = Wait(pid, out, err);
        if (run.status == 3) break;  // it finished before the kill
        EXPECT_TRUE(killed);
        ++kills;
    }
    // Without a single kill the comparison below would prove nothing about recovery.
    EXPECT_GT(kills, 0) << "no run was killed";
    RecordProperty("kills", kills);
    // Left to finish. If the loop ended with a completed run, this one finds everything done and
    // must still give the same report.
    const ToolRun last =
        Faxconv({"batch", "--type", "tiff", "--out-dir", dir / "killed", dir / "in"});
    EXPECT_EQ(last.status, 3) << last.err;
    EXPECT_EQ(ReportLines(ReadText(dir / "killed/report.jsonl")), clean);
    // Tree leaves out only names that begin with "report", so a temporary file beside the outputs
    // would be one entry too many.
    EXPECT_EQ(Tree(dir / "killed"), cleanTree) << "outputs differ, or temporary files are left";
}

// Follows --page-names through decode: patterns that name the files, patterns refused with a
// reason, and a pattern refused because the output is a PDF, which takes no image page names.
TEST(Batch, PageNamesForTheUsualJobs) {
    TempDir dir;
    ToolRun run = Faxconv({"decode", test::CorpusPath("tiff/pil_g4-multi.tiff"), "--page-names",
                           "page-%03d", "--out-dir", dir.path(), "--type", "pbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> files;
    for (const auto& [name, hash] : Tree(dir.path())) files.insert(name);
    EXPECT_EQ(files, (std::set<std::string>{"page-001.pbm", "page-002.pbm", "page-003.pbm"}));
    // %s stands for the output's name without its extension, not for the input's: "one" from
    // one.png, which makes one-p1.png.
    run = Faxconv({"decode", test::CorpusPath("it_fax4.g4"), "--page-names", "%s-p%d.png", "-o",
                   dir / "one.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::ReadFileBytes(dir / "one-p1.png").empty(), false) << "one page, named too";
    // Pairs of a pattern and a part of its refusal: no %d or two of them, a slash, a % followed by
    // another letter, an extension of a type that is not an image, and a repeated %s.
    const char* bad[][2] = {{"page.png", "one %d"},        {"a/%d.png", "cannot hold '/'"},
                            {"%d-%d.png", "one %d"},       {"%x%d", "followed by none"},
                            {"%d.pdf", "names pdf files"}, {"%s%s%d", "%s at most once"}};
    for (const auto& [pattern, message] : bad) {
        run = Faxconv({"decode", test::CorpusPath("it_fax4.g4"), "--page-names", pattern, "-o",
                       dir / "x.png"});
        // 2 is the code for a command line that is refused, as against 1 for work that failed.
        EXPECT_EQ(run.status, 2) << pattern;
        EXPECT_NE(run.err.find(message), std::string::npos) << pattern << ": " << run.err;
    }
    run = Faxconv(
        {"decode", test::CorpusPath("it_fax4.g4"), "--page-names", "p%d", "-o", dir / "x.pdf"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("names image pages"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace fax

namespace fax {
namespace {

// The coded strip of a one-strip TIFF page, and where it lies in the file.
struct Strip {
    // As stored in the file, still coded.
    std::vector<uint8_t> bytes;
    uint64_t offset = 0;
};

Strip FirstStrip(const std::string& path) {
    Strip strip;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr) << path;
    // EXPECT lets the function go on, so a file that does not open is answered with an empty strip
    // here, before libtiff is called with a null pointer.
    if (!tif) return strip;
    // libtiff lends these arrays and keeps them until TIFFClose: they are not freed here, and what
    // is needed is copied out before the close.
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    strip.offset = offsets[0];
    strip.bytes.resize(counts[0]);
    // Reads the strip without decoding it, so the bytes can be looked for in another file.
    TIFFReadRawStrip(tif, 0, strip.bytes.data(), static_cast<tmsize_t>(counts[0]));
    TIFFClose(tif);
    return strip;
}

bool Holds(const std::vector<uint8_t>& file, const std::vector<uint8_t>& part) {
    // std::search finds an empty sequence at once, so without this check a strip that could not be
    // read would count as found.
    return !part.empty() &&
           std::search(file.begin(), file.end(), part.begin(), part.end()) != file.end();
}

// A G4 TIFF page goes into PDF and G4 TIFF output as it is coded once it
// has decoded cleanly; a damaged one, or one of another bit order, is
// coded again; --copy-unchecked copies without decoding.
TEST(CodedCopy, CleanG4PagesAreCopiedDamagedOnesCodedAgain) {
    TempDir dir;
    // A page coded by libtiff's encoder, so that a page coded again by ours
    // is told from one copied by its bytes.
    ASSERT_EQ(Faxconv({"decode", "--quiet", test::CorpusPath("it_fax2d.g3"), "--out-coding", "g4",
                       "-o", dir / "ours.tif"})
                  .status,
              0);
    const std::string clean = dir / "clean.tif";
    ASSERT_EQ(Program({"tiffcp", "-c", "g4", dir / "ours.tif", clean}).status, 0);
    const Strip strip = FirstStrip(clean);
    // Makes sure that the 16 bytes spoiled below lie inside the strip, and that finding the strip
    // in an output is no accident.
    ASSERT_GT(strip.bytes.size(), 1000u);
    // The same page with a run of its coded bytes spoiled halfway down.
    std::string bytes = ReadText(clean);
    // Overwrites bytes in place, for a strip of 2000 bytes its bytes 1000 to 1015, so the offsets
    // and sizes in the TIFF still hold and only the coded data is wrong.
    for (size_t k = 0; k < 16; ++k) bytes[strip.offset + strip.bytes.size() / 2 + k] = '\x00';
    const std::string damaged = dir / "damaged.tif";
    WriteText(damaged, bytes);
    const Strip spoiled = FirstStrip(damaged);
    const std::string lsb = dir / "lsb.tif";
    // The same image with the bits of each coded byte in the opposite order, so its strip cannot
    // go into the output as it is.
    ASSERT_EQ(Program({"tiffcp", "-f", "lsb2msb", clean, lsb}).status, 0);

    struct Case {
        std::string input;
        std::vector<std::string> options;
        const char* output;
        int status;
        const Strip* stored;  // the strip found verbatim in the output, or null
    };
    // The damaged page gives 3 when it is decoded but 0 with --copy-unchecked, where nothing looks
    // for damage. The last two rows ask for another coding or for more strips, which a copy of the
    // one strip could not give.
    const Case cases[] = {
        {clean, {}, "clean.pdf", 0, &strip},
        {clean, {}, "clean-g4.tif", 0, &strip},
        {clean, {"--copy-unchecked"}, "unchecked.pdf", 0, &strip},
        {damaged, {}, "damaged.pdf", 3, nullptr},
        {damaged, {"--copy-unchecked"}, "damaged-unchecked.pdf", 0, &spoiled},
        {lsb, {}, "lsb.pdf", 0, nullptr},
        {clean, {"--out-coding", "g3"}, "g3.tif", 0, nullptr},
        {clean, {"--rows-per-strip", "100"}, "strips.tif", 0, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"decode", "--quiet", c.input, "-o", dir / c.output};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = Faxconv(args);
        EXPECT_EQ(run.status, c.status) << c.output << ": " << run.err;
        const std::vector<uint8_t> out = test::ReadFileBytes(dir / c.output);
        // Where no copy is expected, neither strip may appear in the output, whichever of the
        // pages was the input.
        if (c.stored)
            EXPECT_TRUE(Holds(out, c.stored->bytes)) << c.output << ": the strip is not stored as it is";
        else
            EXPECT_FALSE(Holds(out, strip.bytes) || Holds(out, spoiled.bytes))
                << c.output << ": the page was copied, not coded again";
    }
    // Copied or coded again, every page shows what decode makes of it.
    for (const char* name : {"clean", "damaged", "lsb"}) {
        // 3 is allowed besides 0, since the damaged page still gives an image.
        ASSERT_NE(Faxconv({"decode", "--quiet", dir / (std::string(name) + ".tif"), "-o",
                           dir / (std::string(name) + ".pbm")})
                      .status,
                  1);
        // At 204 by 196 dots per inch the page is drawn pixel for pixel, which the comparison of
        // bytes needs. -singlefile leaves the page number out of the name, so the result is
        // clean-r.pbm. The PDFs are those written by the cases above.
        ASSERT_EQ(Program({"pdftoppm", "-mono", "-rx", "204", "-ry", "196", "-singlefile",
                           dir / (std::string(name) + ".pdf"), dir / (std::string(name) + "-r")})
                      .status,
                  0);
        EXPECT_EQ(test::ReadFileBytes(dir / (std::string(name) + "-r.pbm")),
                  test::ReadFileBytes(dir / (std::string(name) + ".pbm")))
            << name;
    }
    // Decoding a page before copying it leaves no trace in the output.
    EXPECT_EQ(test::ReadFileBytes(dir / "clean.pdf"), test::ReadFileBytes(dir / "unchecked.pdf"));

    // Output, option and a part of the message; an empty option means that none is passed. The
    // input is the clean page each time, so the refusal comes from what is asked of the output.
    const char* refusals[][3] = {{"x.png", "", "not png"},
                                 {"x.tif", "--out-coding=g3", "not tiff with --out-coding g3"},
                                 {"x.pdf", "--stretch", "no --stretch"},
                                 {"x.tif", "--rows-per-strip=8", "no --rows-per-strip"}};
    for (const auto& [output, option, message] : refusals) {
        std::vector<std::string> args = {"decode", "--copy-unchecked", clean, "-o", dir / output};
        if (*option) args.push_back(option);
        const ToolRun run = Faxconv(args);
        EXPECT_EQ(run.status, 2) << output << " " << option;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace fax

namespace fax {
namespace {

// The progress line is for a terminal: one line of standard error kept
// up to date (files done of all, pages a second, the time left), and
// nothing of it when standard error is a file. `script` gives the run a
// terminal.
TEST(BatchProgress, OnATerminalOnlyAndThenTheSummary) {
    TempDir dir;
    MakeArchive(dir / "in", 24);
    // Standard error goes to a file here, as in all runs started by Spawn.
    const ToolRun file = Faxconv({"batch", "--type", "pdf", "-j", "2", "--out-dir", dir / "a", dir / "in"});
    EXPECT_EQ(file.err.find('\r'), std::string::npos) << file.err;
    EXPECT_EQ(file.err.find(" left"), std::string::npos) << file.err;
    EXPECT_NE(file.err.find("faxconv: batch: 24 inputs: "), std::string::npos) << file.err;
    // script hands its command to a shell as one string, so the arguments are joined by spaces and
    // the paths must not contain any. The run writes to a new folder, because in "a" it would find
    // all inputs done.
    const std::string command = std::string(FAXCONV_PATH) + " batch --type pdf -j 2 --out-dir " +
                                dir / "b" + " " + dir / "in";
    // -e passes on the exit status of the command and -q keeps script's own messages out. What the
    // run writes to the terminal, standard error included, arrives in tty.out.
    const ToolRun tty = Program({"script", "-qec", command, "/dev/null"});
    // Three of the 24 inputs (1, 9 and 17) are the damaged page.
    EXPECT_EQ(tty.status, 3) << tty.out;
    // Each update starts the line again; the last one counts all 24.
    EXPECT_NE(tty.out.find("\r\033[Kfaxconv: 1/24 files, "), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("faxconv: 24/24 files, "), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find(" pages/s, 0:00 left"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("faxconv: batch: 24 inputs: "), std::string::npos) << tty.out;
}

}  // namespace
}  // namespace fax
