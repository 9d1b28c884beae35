// batch.cpp - faxconv batch (batch.h): the inputs, their outputs and the
// report that lets a run be resumed.
#include "tools/batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "tools/fax_input.h"
#include "tools/image_files.h"
#include "tools/jobs.h"
#include "tools/json.h"
#include "tools/outputs.h"
#include "tools/sha256.h"

namespace fax::tools {

namespace {

// The slash stays with the folder, so FolderOf(p) + BaseOf(p) is p again: "a/b.tif" gives "a/" and
// "b.tif". A name without a slash has the empty folder, which Join leaves out.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& path) {
    return path.substr(FolderOf(path).size());
}

// Takes the folder with or without its slash: "out" and "out/" both give "out/a". An empty folder
// gives the bare name; adding a slash there would turn it into a path from the root.
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

// Only spaces separate, and several in a row make no empty word. There is no quoting, so a
// manifest option whose value holds a space needs the JSON list form, whose strings are taken
// whole.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// The folders of path (a file's path under root), made as needed.
bool MakeFolders(const std::string& folder, std::string* error) {
    std::string path;
    // The loop runs one step past the last character so that the last folder, with no slash after
    // it, is made too: "a/b" makes "a" at i = 1 and "a/b" at i = 3.
    for (size_t i = 0; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != '/') continue;
        path = folder.substr(0, i);
        // An absolute path gives an empty prefix at its leading slash, and mkdir would fail on
        // that.
        if (path.empty()) continue;
        // A folder that is already there is no error: other jobs and other shards may make the
        // same one at the same moment.
        if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = path + ": cannot make the folder: " + std::strerror(errno);
            return false;
        }
    }
    // EEXIST also comes back when a plain file has the name, so the whole path is looked at once
    // more. The empty folder stands for the current one and passes.
    struct stat st;
    if (!folder.empty() && (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        *error = folder + ": not a folder";
        return false;
    }
    return true;
}

// The input's name as a path under the output folder: a leading '/' and
// "./" dropped; empty when it would leave the folder.
std::string MirrorOf(const std::string& input) {
    std::string path = input;
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    // Slashes are dropped again after each "./", so ".//a" becomes "a" and not "/a", which
    // IsInsidePath would refuse.
    while (path.rfind("./", 0) == 0) {
        path.erase(0, 2);
        while (!path.empty() && path[0] == '/') path.erase(0, 1);
    }
    // A ".." in the name is not resolved but refused: "../x.g4" gives the empty string, and
    // MakeJob then asks for an explicit output.
    return IsInsidePath(path) ? path : "";
}

// The options a manifest line may set: how its input is read and how its
// output is written. Where outputs go, and how the run goes, are the run's.
bool IsLineOption(const std::string& word) {
    static const std::set<std::string> kAllowed = {
        "--coding",      "--out-coding", "--width",          "--height",        "--offset",
        "--lsb-first",   "--msb-first",  "--resolution",     "--stretch",       "--rows-per-strip",
        "--black-is-zero", "--max-pixels", "--type", "--page-names", "--copy-unchecked"};
    // The value is cut off before the lookup, so "--width=1728" is looked up as "--width". Without
    // a '=' find gives npos and substr keeps the whole word.
    const std::string name = word.substr(0, word.find('='));
    return kAllowed.count(name) > 0;
}

// The run's options with a line's own on top; false (the parser has said
// why on standard error) when they are not good.
bool LineOptions(const Options& base, const BatchItem& item, Options* out) {
    // Only words that begin with "--" are checked against the list, since another word can be the
    // value of the option before it, as in "--width 1728".
    for (size_t i = 0; i < item.options.size(); ++i) {
        const std::string& w = item.options[i];
        if (w.rfind("--", 0) == 0 && !IsLineOption(w)) {
            Usage("manifest line " + std::to_string(item.line) + ": option '" + w +
                  "' cannot be given per input");
            return false;
        }
    }
    *out = base;
    // The run's output folder and inputs are taken out for the parse, so that the parser sees a
    // plain decode of this one file. The folder is put back below.
    out->outDir.clear();
    out->inputs.clear();
    // The line's options are parsed as a command line of their own, over a copy of the run's
    // options, so whatever the line doesn't mention keeps the run's value. The "--" marks the end
    // of the options, for an input name that begins with a dash.
    std::vector<std::string> words = {"faxconv", "decode"};
    words.insert(words.end(), item.options.begin(), item.options.end());
    words.push_back("--");
    words.push_back(item.input);
    std::vector<char*> argv;
    // argv points into the strings of words, so words may not change from here until the parse is
    // done. The null at the end matches what main receives.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Only a negative result means that the parser wants to go on; 0 or more refuses the line.
    if (ParseOptions(static_cast<int>(words.size()), argv.data(), out) >= 0) {
        std::fprintf(stderr, "faxconv: (in manifest line %zu)\n", item.line);
        return false;
    }
    // The parse left "decode" and the single input behind. The job finds its input through its
    // item, so the list goes back to empty.
    out->command = base.command;
    out->outDir = base.outDir;
    out->inputs.clear();
    return true;
}

// One input's job, as the command line and its manifest line make it.
struct Job {
    // Points into RunBatch's list of items, which must not grow or move once the jobs are made.
    const BatchItem* item = nullptr;
    Options options;
    const OutputFormat* format = nullptr;
    int32_t coding = FAX_FORMAT_T6;
    std::string output;     // relative to the output folder
    std::string pageNames;  // image outputs: the pattern, with its extension
};

// Settles the options first, then the output path, its format, the coding and the page names,
// since each step uses the ones before it. RunBatch calls it for every item, also those of other
// shards, and stops at the first false.
bool MakeJob(const Options& o, const BatchItem& item, Job* job) {
    job->item = &item;
    if (item.options.empty()) {
        job->options = o;
    } else if (!LineOptions(o, item, &job->options)) {
        return false;
    }
    // A reference, not a copy: the format and coding stored in job->options further down are seen
    // through lo as well, and CopyUncheckedProblem relies on that.
    const Options& lo = job->options;
    // Manifest lines are numbered from 1, so a line of 0 means the input came from a walk and is
    // named itself.
    const std::string where =
        item.line ? "manifest line " + std::to_string(item.line) : "'" + item.input + "'";
    std::string output = item.output;
    if (output.empty()) {
        const std::string mirror = MirrorOf(item.mirror);
        if (mirror.empty()) {
            Usage(where + ": the input '" + item.input +
                  "' is not inside a folder that can be mirrored (give its output)");
            return false;
        }
        // Only the length of the lowered extension is used, so the part that is kept has its upper
        // and lower case unchanged.
        output = mirror.substr(0, mirror.size() - LowerExtension(mirror).size());
    } else if (!IsInsidePath(output)) {
        Usage(where + ": the output '" + output + "' must be a path inside --out-dir");
        return false;
    }
    // An extension still on the path decides first, and --type is asked only when that gives no
    // format. For a mirrored input this is what is left after its own extension was cut off.
    const OutputFormat* format = OutputFormatByExtension(output);
    if (!format && !lo.type.empty()) {
        format = OutputFormatByName(lo.type);
        output += ExtensionOf(*format);
    }
    if (!format) {
        Usage(where + ": no output type (give --type, or outputs with an extension: " +
              OutputFormatNames() + ")");
        return false;
    }
    // A raw output's format already fixes its coding, so an --out-coding is accepted only if it
    // names the same one. The other kinds take the option, or T.6 without it.
    if (format->kind == OutputKind::kRaw && lo.outCoding && *lo.outCoding != format->coding) {
        Usage(where + ": --out-coding " + CodingOf(*lo.outCoding).name + " contradicts the output '" +
              output + "' (" + format->name + ")");
        return false;
    }
    job->format = format;
    job->coding = format->kind == OutputKind::kRaw ? format->coding
                                                   : lo.outCoding.value_or(FAX_FORMAT_T6);
    job->output = output;
    // RunJob passes these options on to ReadInput, so the settled format and coding are stored
    // here as well as in the job.
    job->options.output = format;
    job->options.outputCoding = job->coding;
    job->options.outputLsbFirst = false;
    if (const std::string problem = CopyUncheckedProblem(lo, *format, job->coding);
        !problem.empty()) {
        Usage(where + ": " + problem);
        return false;
    }
    // The pattern is built now, so a bad one stops the run before any page is decoded. Without
    // --page-names it is "%s.p%d".
    if (format->kind == OutputKind::kImage) {
        std::string error;
        if (!PageNamesFor(lo.pageNames.empty() ? "%s.p%d" : lo.pageNames, *format,
                            &job->pageNames, &error)) {
            Usage(where + ": " + error);
            return false;
        }
    }
    return true;
}

// Whether a file name is a temporary one (output_file.h's NAME.partXXXXXX)
// of one of the job's outputs.
bool IsTemporaryOf(const Job& job, const std::string& name) {
    // The ending is 11 characters long, ".part" and six more. In "a.tif.partAb12Cd" (16
    // characters) part is 5 and the target is "a.tif"; a shorter name can't be a temporary one.
    const size_t part = name.size() >= 11 ? name.size() - 11 : std::string::npos;
    if (part == std::string::npos || name.compare(part, 5, ".part") != 0) return false;
    const std::string target = name.substr(0, part);
    const std::string base = BaseOf(job.output);
    // An output that is not an image is one file, so its name must match exactly. An image output
    // has names by page, and how many a killed run reached is unknown, so the pattern decides.
    if (job.format->kind != OutputKind::kImage) return target == base;
    const std::string stem = base.substr(0, base.size() - LowerExtension(base).size());
    return IsPageName(job.pageNames, stem, target);
}

// Removes the temporary files a killed run left beside the outputs of the
// jobs about to run (only theirs: another shard may be writing beside them).
void RemoveLeftovers(const std::string& outDir, const std::vector<const Job*>& jobs) {
    // Grouped by folder, so that a folder is listed once however many jobs write into it.
    std::map<std::string, std::vector<const Job*>> byFolder;
    for (const Job* job : jobs) byFolder[Join(outDir, FolderOf(job->output))].push_back(job);
    for (const auto& [folder, inFolder] : byFolder) {
        DIR* d = opendir(folder.c_str());
        // On a first run the folder may not be there yet, and then nothing was left in it.
        if (!d) continue;
        // The names are collected first and removed after closedir, so the folder doesn't change
        // while it is being listed.
        std::vector<std::string> stale;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.find(".part") == std::string::npos) continue;
            for (const Job* job : inFolder)
                if (IsTemporaryOf(*job, name)) {
                    stale.push_back(name);
                    break;
                }
        }
        closedir(d);
        for (const std::string& name : stale) unlink(Join(folder, name).c_str());
    }
}

// What the pages of one input were, for its report line.
struct Facts {
    // One entry per page in this and the next two lists, so the size of codings is also the page
    // count.
    std::vector<int32_t> codings;
    std::vector<bool> lsbFirst;
    std::vector<uint32_t> widths;
    uint64_t rows = 0;
    uint64_t damagedRows = 0;
    std::string damaged;  // [page, first, last] triples
    std::string cut;      // [page, row] pairs
    uint64_t cuts = 0;
};

std::string Number(uint64_t v) {
    return std::to_string(v);
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", seconds);
    return text;
}

std::string BitOrderName(bool lsb) {
    return lsb ? "lsb-first" : "msb-first";
}

// One input decoded into its outputs; returns its report line.
std::string RunJob(const Job& job, const std::string& outDir, ReportEntry* entry) {
    // A failure doesn't leave this function as an error: it becomes the status "failed" and a
    // message in the line, and the other jobs go on. Calls can run side by side because each
    // writes only to its own entry and its own outputs, which RunBatch has checked to be distinct.
    const auto started = std::chrono::steady_clock::now();
    const Options& o = job.options;
    const BatchItem& item = *job.item;
    Outcome outcome;
    Facts facts;
    std::vector<ReportEntry::Output> outputs;
    const std::string target = Join(outDir, job.output);
    std::string error;
    bool ok = MakeFolders(FolderOf(target), &error);
    if (!ok) outcome.messages.push_back(error);
    if (ok) {
        PageSink sink(*job.format, target, job.coding, false, o.rowsPerStrip);
        if (!job.pageNames.empty()) sink.SetPageNames(job.pageNames);
        // Called with one page at a time. Everything the report needs is noted before sink.Add,
        // because the page is moved into the sink and can't be read afterwards.
        const PageFn add = [&](Page&& page) {
            // Pages count from 1: the first one sees an empty list and gets 0 + 1.
            const uint32_t number = static_cast<uint32_t>(facts.codings.size() + 1);
            facts.codings.push_back(page.coding);
            facts.lsbFirst.push_back(page.lsbFirst);
            facts.widths.push_back(page.image.width);
            facts.rows += page.image.height;
            facts.damagedRows += page.quality.badRows;
            // The text is built as the inside of a JSON array. Rows 10 to 12 damaged on page 2 add
            // "[2,10,12]", with a comma in front unless it is the first.
            for (const BadRowRange& r : page.damaged)
                facts.damaged += std::string(facts.damaged.empty() ? "" : ",") + "[" +
                                 Number(number) + "," + Number(r.first) + "," + Number(r.last) +
                                 "]";
            // Tests whether there is a cut, not its row number, so a page cut at row 0 counts too.
            if (page.cutAt) ++facts.cuts;
            if (page.cutAt)
                facts.cut += std::string(facts.cut.empty() ? "" : ",") + "[" + Number(number) +
                             "," + Number(*page.cutAt) + "]";
            if (!sink.Add(std::move(page), &error)) {
                outcome.messages.push_back(error);
                return false;
            }
            return true;
        };
        // The file is opened by item.path, while the report names it by item.input; the two differ
        // for relative names in a manifest.
        ok = ReadInput(o, item.path, add, &outcome);
        if (ok && !sink.Finish(&error)) {
            outcome.messages.push_back(error);
            ok = false;
        }
        if (ok) {
            for (const std::string& file : sink.Outputs()) {
                ReportEntry::Output out;
                // Takes off the output folder. With "out" and "a/b.tif" the target is 11
                // characters, less 7 leaves 4, so "out/a/b.p1.pbm" is reported as "a/b.p1.pbm".
                // The report then still holds when the output folder is named another way.
                out.path = file.substr(target.size() - job.output.size());
                // The hash is taken from the finished file on disk, which is what StillDone reads
                // again in a later run.
                if (!HashFile(file, &out.sha256, &out.size, &error)) {
                    outcome.messages.push_back(error);
                    ok = false;
                    break;
                }
                outputs.push_back(out);
            }
        }
        // Every failure above ends here, also one that came after Finish while the outputs were
        // being hashed.
        if (!ok) sink.Abort();
    }
    // A failure outranks damage: "damaged" means that the outputs were written but some of the
    // input was not whole.
    const std::string status = !ok ? "failed" : outcome.partial ? "damaged" : "ok";
    entry->cuts = facts.cuts;
    // Drops the outputs that were hashed before a later one failed, so a failed line names none.
    if (!ok) outputs.clear();

    // Messages name the input as the report does, wherever it was read
    // from (a manifest's folder may be named another way by another run).
    const auto named = [&](const std::string& m) {
        // Only a message that begins with the path and ": " is changed. With path "/in/a.g4" and
        // input "a.g4", "/in/a.g4: short" becomes "a.g4: short".
        return m.rfind(item.path + ": ", 0) == 0 ? item.input + m.substr(item.path.size()) : m;
    };
    std::string message;
    for (const std::string& m : outcome.messages)
        message += (message.empty() ? "" : "; ") + named(m);
    std::string notes;
    for (const std::string& m : outcome.notes)
        notes += std::string(notes.empty() ? "" : ",") + JsonString(named(m));
    // Safe to read front() only inside the test: on an empty list all_of doesn't call it.
    const auto same = [](const auto& values) {
        return std::all_of(values.begin(), values.end(),
                           [&](const auto& v) { return v == values.front(); });
    };
    const bool anyPage = !facts.codings.empty();
    // The bare word null, without quotes, is the JSON value for an input that gave no page.
    std::string coding = "null", width = "null", bitOrder = "null";
    if (anyPage) {
        coding = JsonString(same(facts.codings) ? CodingOf(facts.codings[0]).name : "mixed");
        // The width is a number in the report, so pages of different widths give null, where the
        // coding and bit order say "mixed".
        width = same(facts.widths) ? Number(facts.widths[0]) : "null";
        bitOrder = JsonString(same(facts.lsbFirst) ? BitOrderName(facts.lsbFirst[0]) : "mixed");
    }
    std::string outputList;
    for (const ReportEntry::Output& out : outputs)
        outputList += std::string(outputList.empty() ? "" : ",") + "{\"path\":" +
                      JsonString(out.path) + ",\"size\":" + Number(out.size) +
                      ",\"sha256\":\"" + out.sha256 + "\"}";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // ParseReportEntry reads this line back, so a change to a key or to its kind of value must be
    // made in both and calls for a new kReportVersion. The size and hash are null together when
    // the input's size is unknown. The newline is added by the caller.
    std::string line = "{\"version\":" + std::to_string(kReportVersion) +
                       ",\"input\":" + JsonString(item.input) + ",\"size\":" +
                       (outcome.inputSize ? Number(*outcome.inputSize) : "null") +
                       ",\"sha256\":" +
                       (outcome.inputSize ? "\"" + outcome.inputSha256 + "\"" : "null") +
                       ",\"container\":" +
                       (outcome.container.empty() ? "null" : JsonString(outcome.container)) +
                       ",\"coding\":" + coding + ",\"width\":" + width +
                       ",\"bit_order\":" + bitOrder + ",\"pages\":" +
                       Number(facts.codings.size()) + ",\"rows\":" + Number(facts.rows) +
                       ",\"damaged_rows\":" + Number(facts.damagedRows) + ",\"damaged\":[" +
                       facts.damaged + "],\"cut\":[" + facts.cut + "],\"status\":\"" + status +
                       "\",\"message\":" + JsonString(message) + ",\"notes\":[" + notes +
                       "],\"outputs\":[" + outputList + "],\"seconds\":" + Seconds(seconds) +
                       "}";
    // Fills in what Summary and the exit code need. The size and outputs are not set, so this
    // entry is not fit for StillDone, which gets only entries read back from a report.
    entry->text = line;
    entry->input = item.input;
    entry->status = status;
    entry->pages = facts.codings.size();
    entry->damagedRows = facts.damagedRows;
    entry->message = message;
    return line;
}

// Whether a done entry still stands: the input has its recorded size and
// every output its recorded size and SHA-256.
bool StillDone(const ReportEntry& e, const BatchItem& item, const std::string& outDir) {
    // An input that failed is always tried again.
    if (e.status != "ok" && e.status != "damaged") return false;
    struct stat st;
    if (!e.sized || stat(item.path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != e.size)
        return false;
    for (const ReportEntry::Output& out : e.outputs) {
        std::string hex, error;
        uint64_t size = 0;
        const std::string file = Join(outDir, out.path);
        // The size is compared first because it costs one call, while the hash has to read the
        // whole file.
        if (stat(file.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != out.size)
            return false;
        // The size counted while hashing is compared as well, in case the file changed after the
        // stat.
        if (!HashFile(file, &hex, &size, &error) || hex != out.sha256 || size != out.size)
            return false;
    }
    return true;
}

// One write may take only part of the text, so it goes on from where the last one stopped. A
// signal is no failure, but a result of 0 is, or the loop might not end. Empty text succeeds
// without a write, as for a report with no lines kept.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The lines of a report (a line cut short by a kill is not whole: it has
// no newline, and is dropped).
std::vector<ReportEntry> ReadReport(const std::string& path) {
    std::vector<ReportEntry> entries;
    std::vector<uint8_t> bytes;
    std::string error;
    // A report that can't be read, as on the first run, counts as empty, and then every input is
    // converted.
    if (!host::ReadFileBytes(path, &bytes, &error, 0x7FFFFFFF)) return entries;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        ReportEntry e;
        // A line that doesn't parse is passed over, so its input is converted again.
        if (ParseReportEntry(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(i)),
                             &e))
            entries.push_back(std::move(e));
        start = i + 1;
    }
    return entries;
}

// The entries hold the kept ones too, so skipped is a part of the total and not added to it: 10
// entries with 7 skipped print as 10 inputs, 7 done before.
void Summary(const std::vector<ReportEntry>& entries, size_t skipped, const std::string& report) {
    std::map<std::string, size_t> byStatus;
    std::vector<const ReportEntry*> damaged;
    for (const ReportEntry& e : entries) {
        ++byStatus[e.status];
        if (e.status == "damaged") damaged.push_back(&e);
    }
    std::fprintf(stderr, "faxconv: batch: %zu inputs: %zu ok, %zu damaged, %zu failed (%zu done before)\n",
                 entries.size(), byStatus["ok"], byStatus["damaged"], byStatus["failed"], skipped);
    // With 25 damaged inputs, 20 are named and the last line says 5 more.
    constexpr size_t kListed = 20;
    for (size_t k = 0; k < damaged.size() && k < kListed; ++k)
        std::fprintf(stderr, "faxconv: damaged: %s (%llu of %llu pages cut short, %llu rows repaired)\n",
                     damaged[k]->input.c_str(), static_cast<unsigned long long>(damaged[k]->cuts),
                     static_cast<unsigned long long>(damaged[k]->pages),
                     static_cast<unsigned long long>(damaged[k]->damagedRows));
    if (damaged.size() > kListed)
        std::fprintf(stderr, "faxconv: damaged: %zu more (see %s)\n", damaged.size() - kListed,
                     report.c_str());
}

}  // namespace

// Goes by the text alone, part by part, and doesn't look at the disk. "a/b" and "a..b" pass; "/a",
// "a/../b", "a//b" and "a/" don't, the last two because a part is empty.
bool IsInsidePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// Stops at the first bad line with its number in the error. The items read before it stay in the
// list, so the list counts only when the result is true.
bool ReadManifest(const std::string& manifest, std::vector<BatchItem>* items, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!host::ReadFileBytes(manifest, &bytes, error, 0x7FFFFFFF)) {
        *error = manifest + ": " + *error;
        return false;
    }
    // Relative input names start from the manifest's folder and not from the current one.
    const std::string folder = FolderOf(manifest);
    const std::string text(bytes.begin(), bytes.end());
    size_t start = 0, lineNumber = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank lines and comments are skipped, so the number is the one an editor
        // shows.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        // The '#' may follow blanks. An input whose name begins with '#' can be given in the JSON
        // form.
        if (first == std::string::npos || line[first] == '#') continue;
        BatchItem item;
        item.line = lineNumber;
        const std::string where = manifest + ": line " + std::to_string(lineNumber) + ": ";
        // The first character that isn't blank chooses the form, line by line, so one manifest can
        // mix JSON objects and columns.
        if (line[first] == '{') {
            JsonValue v;
            std::string why;
            if (!ParseJson(line, &v, &why)) {
                *error = where + "not a JSON object (" + why + ")";
                return false;
            }
            const JsonValue* input = v.Find("input");
            const JsonValue* output = v.Find("output");
            const JsonValue* options = v.Find("options");
            if (!input || !input->IsString() || input->text.empty()) {
                *error = where + "\"input\" (a file name) is missing";
                return false;
            }
            item.input = input->text;
            // null means the same as no "output" at all: item.output stays empty and MakeJob
            // mirrors the input's name.
            if (output && output->kind != JsonValue::Kind::kNull) {
                if (!output->IsString()) {
                    *error = where + "\"output\" is not a string";
                    return false;
                }
                item.output = output->text;
            }
            if (options && options->IsString()) {
                item.options = SplitWords(options->text);
            } else if (options && options->kind == JsonValue::Kind::kArray) {
                for (const JsonValue& w : options->items) {
                    if (!w.IsString()) {
                        *error = where + "\"options\" holds something other than strings";
                        return false;
                    }
                    item.options.push_back(w.text);
                }
            } else if (options && options->kind != JsonValue::Kind::kNull) {
                *error = where + "\"options\" is neither a list of strings nor a string";
                return false;
            }
        } else {
            std::vector<std::string> columns;
            size_t from = 0;
            // The loop adds a column before it looks for the end, so there is at least one and
            // columns[0] can be read. Two tabs together make an empty column: "a.g4", tab, tab,
            // "--width 1728" has an empty output.
            for (;;) {
                const size_t tab = line.find('\t', from);
                columns.push_back(line.substr(from, tab == std::string::npos ? std::string::npos
                                                                            : tab - from));
                if (tab == std::string::npos) break;
                from = tab + 1;
            }
            if (columns.size() > 3 || columns[0].empty()) {
                *error = where + (columns[0].empty() ? "the input is empty"
                                                     : "more than 3 columns (input, output, options)");
                return false;
            }
            item.input = columns[0];
            // "-" holds the place of an output that isn't given, so that options can follow; an
            // empty column does the same.
            if (columns.size() > 1 && columns[1] != "-") item.output = columns[1];
            if (columns.size() > 2) item.options = SplitWords(columns[2]);
        }
        // The system calls take names that end at the first NUL, so such a name would open a
        // different file from the one reported.
        if (item.input.find('\0') != std::string::npos) {
            *error = where + "the input name holds a NUL byte";
            return false;
        }
        item.path = item.input[0] == '/' ? item.input : Join(folder, item.input);
        item.mirror = item.input;
        // Counts the items and not the lines. The position decides the shard, so all shards must
        // read the same manifest.
        item.position = items->size();
        items->push_back(std::move(item));
    }
    return true;
}

// Lists the files in an order that depends only on their names, since the positions given here
// decide which shard takes which file. The folder to skip is the output folder, so outputs that
// lie under a root are not taken as inputs by the next run.
bool WalkInputs(const std::vector<std::string>& roots, const std::string& skipFolder,
                std::vector<BatchItem>* items, std::string* error) {
    // The folder is known by device and inode, because its name may be spelt differently from the
    // path the walk reaches it by. If it doesn't exist yet, there is nothing to skip.
    struct stat skip;
    const bool haveSkip = stat(skipFolder.c_str(), &skip) == 0;
    // Depth-first, each folder's names sorted; a stack of folders to list.
    for (const std::string& root : roots) {
        struct stat st;
        if (stat(root.c_str(), &st) != 0) {
            *error = root + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            BatchItem item;
            item.input = item.path = root;
            // A file named directly has no root to be relative to, so only its last part is
            // mirrored: "scans/a.g4" becomes "a.g4".
            item.mirror = BaseOf(root);
            item.position = items->size();
            items->push_back(std::move(item));
            continue;
        }
        std::vector<std::string> pending = {""};  // relative folders, from the root
        while (!pending.empty()) {
            const std::string relative = pending.back();
            pending.pop_back();
            // For the root itself relative is empty and Join gives "in/"; the files in it become
            // "in/a.g4", with no second slash.
            const std::string folder = Join(root, relative);
            DIR* d = opendir(folder.c_str());
            if (!d) {
                *error = folder + ": " + std::strerror(errno);
                return false;
            }
            std::vector<std::string> names;
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(d);
            // readdir promises no order, and two shards must not see different ones.
            std::sort(names.begin(), names.end());
            // The files of a folder get their positions before anything in its subfolders: with
            // "a/x.g4" and "b.g4", "b.g4" comes first.
            std::vector<std::string> folders;
            for (const std::string& name : names) {
                const std::string path = Join(folder, name);
                struct stat link, target;
                // lstat looks at the link itself, so a link to a folder is not entered and the
                // walk can't go round in a circle.
                if (lstat(path.c_str(), &link) != 0) continue;
                if (S_ISDIR(link.st_mode)) {
                    if (haveSkip && link.st_dev == skip.st_dev && link.st_ino == skip.st_ino)
                        continue;
                    // Folders are not followed any deeper once the relative path has 4096
                    // characters.
                    if (relative.size() < 4096) folders.push_back(Join(relative, name));
                    continue;
                }
                // stat follows links, so a link to a regular file is an input. Broken links, links
                // to folders, pipes and devices are left out.
                if (stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
                BatchItem item;
                item.input = item.path = path;
                item.mirror = Join(relative, name);
                item.position = items->size();
                items->push_back(std::move(item));
            }
            // Listed in name order: the stack takes the last first.
            for (auto it = folders.rbegin(); it != folders.rend(); ++it) pending.push_back(*it);
        }
    }
    return true;
}

// Strict about what StillDone relies on, the status and the outputs, and lenient about the counts,
// which are only printed. The entry may be half filled when the result is false.
bool ParseReportEntry(const std::string& text, ReportEntry* entry) {
    JsonValue v;
    std::string error;
    if (!ParseJson(text, &v, &error, true) || v.kind != JsonValue::Kind::kObject) return false;
    const JsonValue* version = v.Find("version");
    const JsonValue* input = v.Find("input");
    const JsonValue* status = v.Find("status");
    uint64_t number = 0;
    // A line with another version number is refused, and its input is then converted again.
    if (!version || !version->AsCount(&number) || number != kReportVersion || !input ||
        !input->IsString() || !status || !status->IsString())
        return false;
    *entry = ReportEntry{};
    // The text is kept as it was read, so RunBatch can write the line back unchanged.
    entry->text = text;
    entry->input = input->text;
    entry->status = status->text;
    if (const JsonValue* size = v.Find("size")) entry->sized = size->AsCount(&entry->size);
    if (const JsonValue* pages = v.Find("pages")) pages->AsCount(&entry->pages);
    if (const JsonValue* rows = v.Find("damaged_rows")) rows->AsCount(&entry->damagedRows);
    if (const JsonValue* cut = v.Find("cut"); cut && cut->kind == JsonValue::Kind::kArray)
        entry->cuts = cut->items.size();
    const JsonValue* outputs = v.Find("outputs");
    if (!outputs || outputs->kind != JsonValue::Kind::kArray) return false;
    for (const JsonValue& o : outputs->items) {
        const JsonValue* path = o.Find("path");
        const JsonValue* size = o.Find("size");
        const JsonValue* sha = o.Find("sha256");
        ReportEntry::Output out;
        if (!path || !path->IsString() || !size || !size->AsCount(&out.size) || !sha ||
            !sha->IsString())
            return false;
        out.path = path->text;
        out.sha256 = sha->text;
        // StillDone joins these paths to the output folder and reads the files there, so a path
        // that leads out of it spoils the line.
        if (!IsInsidePath(out.path)) return false;
        entry->outputs.push_back(std::move(out));
    }
    return true;
}

// Lists the inputs, checks all the jobs, takes the lock, sorts out what is already done, rewrites
// the report and only then starts the jobs. The order matters: the report and leftover files may
// be touched only while the lock is held.
int RunBatch(const Options& given) {
    Options o = given;
    // The report line records the input's SHA-256, so hashing is on whatever the caller chose.
    o.hashInput = true;
    std::vector<BatchItem> items;
    std::string error;
    const bool read = o.manifest.empty() ? WalkInputs(o.inputs, o.outDir, &items, &error)
                                         : ReadManifest(o.manifest, &items, &error);
    if (!read) {
        std::fprintf(stderr, "faxconv: %s\n", error.c_str());
        return kExitFailed;
    }
    // Every input's job, checked before anything is written; two inputs
    // may not write one output, whichever shards they fall to.
    std::vector<Job> jobs(items.size());
    std::map<std::string, size_t> outputs;
    std::set<std::string> inputs;
    for (size_t k = 0; k < items.size(); ++k) {
        if (!MakeJob(o, items[k], &jobs[k])) return kExitUsage;
        // emplace leaves an output that is already there as it is, so the item found is the first
        // one to claim it and both can be named.
        const auto [it, fresh] = outputs.emplace(jobs[k].output, k);
        if (!fresh)
            return Usage("inputs '" + items[it->second].input + "' and '" + items[k].input +
                         "' would both write '" + jobs[k].output + "'");
        // Report lines are looked up by input name, so two items with one name could not be told
        // apart in a later run.
        if (!inputs.insert(items[k].input).second)
            return Usage("the input '" + items[k].input + "' is named twice");
    }
    // With 7 inputs and 3 shards, shard 1 takes positions 1 and 4, and shard 0 takes 0, 3 and 6. A
    // count of 0 means no sharding.
    std::vector<const Job*> shard;
    for (const Job& job : jobs)
        if (o.shardCount == 0 || job.item->position % o.shardCount == o.shardIndex)
            shard.push_back(&job);

    if (!MakeFolders(o.outDir, &error)) {
        std::fprintf(stderr, "faxconv: %s\n", error.c_str());
        return kExitFailed;
    }
    // Each shard has a report of its own by default, such as "report.1-of-3.jsonl", so shards
    // don't wait on each other's lock.
    std::string report = o.reportPath;
    if (report.empty())
        report = Join(o.outDir, o.shardCount == 0 ? "report.jsonl"
                                                  : "report." + std::to_string(o.shardIndex) +
                                                        "-of-" + std::to_string(o.shardCount) +
                                                        ".jsonl");
    // One run at a time on a report: a lock file beside it, held to the end.
    const std::string lockPath = report + ".lock";
    // The lock can't be on the report itself, because the rename below puts a new file in its
    // place. LOCK_NB makes a second run fail at once. The system drops the lock when the process
    // ends, so a lock file that stays behind blocks nobody.
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "faxconv: %s: %s\n", lockPath.c_str(),
                     lock < 0 ? std::strerror(errno) : "another run is writing this report");
        if (lock >= 0) close(lock);
        return kExitFailed;
    }

    // What the report says is done, and still is; the last line of an
    // input counts.
    std::map<std::string, ReportEntry> before;
    // With --force the old report isn't read, so nothing counts as done and its lines are not
    // carried over.
    if (!o.force)
        for (ReportEntry& e : ReadReport(report)) before[e.input] = std::move(e);
    std::vector<ReportEntry> entries;  // kept, then made, for the summary
    std::vector<const Job*> todo;
    for (const Job* job : shard) {
        const auto it = before.find(job->item->input);
        // This reads and hashes each recorded output that still has its size, so resuming a large
        // run takes time before the first job starts.
        if (it != before.end() && StillDone(it->second, *job->item, o.outDir))
            entries.push_back(std::move(it->second));
        else
            todo.push_back(job);
    }
    // Taken now, because the entries of this run are added to the same list later.
    const size_t skipped = entries.size();
    // The report starts again from the lines kept, whole or not at all.
    const std::string fresh = report + ".new";
    {
        const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        std::string text;
        for (const ReportEntry& e : entries) text += e.text + "\n";
        // The data is forced to disk before the rename; otherwise a crash could leave the report's
        // name on a file without its contents.
        const bool ok = fd >= 0 && WriteAll(fd, text) && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        if (!ok || std::rename(fresh.c_str(), report.c_str()) != 0) {
            std::fprintf(stderr, "faxconv: %s: cannot write: %s\n", report.c_str(),
                         std::strerror(errno));
            unlink(fresh.c_str());
            close(lock);
            return kExitFailed;
        }
    }
    // Opened only after the rename, so that it is the new file. O_APPEND puts each line after the
    // ones kept.
    const int out = open(report.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (out < 0) {
        std::fprintf(stderr, "faxconv: %s: %s\n", report.c_str(), std::strerror(errno));
        close(lock);
        return kExitFailed;
    }
    RemoveLeftovers(o.outDir, todo);

    // Never more threads than jobs and never fewer than one, even with nothing to do: 2 jobs on 8
    // cores give 2 threads.
    const unsigned threads =
        std::min<unsigned>(o.jobs ? o.jobs : UsableCores(), static_cast<unsigned>(std::max<size_t>(todo.size(), 1)));
    const bool progress = !o.quiet && todo.size() > 1 && isatty(STDERR_FILENO);
    // Both lists have their full size before the work starts, so each job can write to its own
    // place k without a lock.
    std::vector<ReportEntry> made(todo.size());
    std::vector<std::string> lines(todo.size());
    bool reportFailed = false;
    // The first function does the job and the second records it. The second reads lines[k] and
    // made[k] and changes reportFailed without a lock, so it may run only after the first is done
    // for that k, and its calls may not overlap.
    RunJobs(
        todo.size(), threads, progress,
        [&](size_t k) { lines[k] = RunJob(*todo[k], o.outDir, &made[k]); },
        [&](size_t k) {
            // The write comes first in the test, so each line is still tried after a failure,
            // while the error is printed once.
            if (!WriteAll(out, lines[k] + "\n") && !reportFailed) {
                reportFailed = true;
                std::fprintf(stderr, "faxconv: %s: cannot write: %s\n", report.c_str(),
                             std::strerror(errno));
            }
            if (made[k].status == "failed" && !o.quiet)
                std::fprintf(stderr, "faxconv: %s\n",
                             made[k].message.empty() ? (made[k].input + ": failed").c_str()
                                                     : made[k].message.c_str());
            return static_cast<int>(made[k].pages);
        });
    close(out);
    // The lock is let go only after the last line is written and the report is closed.
    close(lock);
    for (ReportEntry& e : made) entries.push_back(std::move(e));
    if (!o.quiet) Summary(entries, skipped, report);
    // An incomplete report counts as a failed run even if every input was converted, since a later
    // run couldn't rely on it.
    if (reportFailed) return kExitFailed;
    bool failed = false, repaired = false;
    for (const ReportEntry& e : entries) {
        failed = failed || e.status == "failed";
        repaired = repaired || e.status == "damaged";
    }
    // A failure outranks damage. The entries kept from earlier runs count too, so a run with
    // nothing left to do still returns kExitPartial if one of them was damaged.
    return failed ? kExitFailed : repaired ? kExitPartial : kExitOk;
}

}  // namespace fax::tools
