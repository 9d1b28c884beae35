// faxconv - converts fax documents: raw fax streams (T.4 one- and
// two-dimensional, T.6) and fax TIFFs to images, fax TIFF, PDF or raw
// streams (decode), PBM/PNG images to raw streams, fax TIFF or PDF
// (encode), and says what a fax input holds (info).
//
// The files here: options.cpp (the command line), formats.h (the codings
// and output types, as tables), fax_input.cpp (raw streams through the
// codec's stream reader, TIFFs), outputs.cpp (where pages go),
// documents.cpp (the TIFF and PDF writers), jobs.h (the pool).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "codec/fax_format.h"
#include "tools/fax_input.h"
#include "tools/formats.h"
#include "tools/image_files.h"
#include "tools/jobs.h"
#include "tools/options.h"
#include "tools/outputs.h"

namespace fax::tools {
namespace {

// LowerExtension runs on the base name, so a dot in a directory name can't be taken for an
// extension. Only the length of ext is used, which leaves the stem's own case alone: "in/Page.G4"
// has a three-character extension and gives "Page".
std::string Stem(const std::string& path) {
    if (path == "-") return "stdin";
    const size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string ext = LowerExtension(base);
    return base.substr(0, base.size() - ext.size());
}

// Keeps the trailing slash so that a name can be appended directly. A bare file name gives "",
// which leaves the output in the current directory.
std::string Directory(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The output of an input: -o as given, else its stem with the format's
// extension, in --out-dir or beside it.
std::string OutputPath(const Options& o, const std::string& input, const OutputFormat& format) {
    // Run calls this only when each input has its own output, so a given -o belongs to a single
    // input here.
    if (!o.out.empty()) return o.out;
    const std::string name = Stem(input) + ExtensionOf(format);
    if (!o.outDir.empty()) return o.outDir + (o.outDir.back() == '/' ? "" : "/") + name;
    return Directory(input) + name;
}

// Anything not named .pbm or .png counts as fax, and so does standard input, so encode can't take
// an image from a pipe.
bool IsFaxInput(const std::string& path) {
    if (path == "-") return true;
    const std::string ext = LowerExtension(path);
    return ext != ".pbm" && ext != ".png";
}

// One input into a sink: fax inputs decoded, images read.
bool ConvertInto(const Options& o, const std::string& path, PageSink* sink, Outcome* outcome) {
    struct stat st;
    // Checking first gives the system's own reason for a missing file and turns directories away
    // before a reader opens them. Standard input has no path to check.
    if (path != "-") {
        if (stat(path.c_str(), &st) != 0) {
            outcome->messages.push_back(path + ": " + std::strerror(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            outcome->messages.push_back(path + ": is a directory");
            return false;
        }
    }
    std::string error;
    // Both kinds of input hand their pages to the sink through this function. Its false stops the
    // reader, and the sink's reason is already in the messages by then.
    const PageFn add = [&](Page&& page) {
        if (!sink->Add(std::move(page), &error)) {
            outcome->messages.push_back(error);
            return false;
        }
        return true;
    };
    // Only encode reads images; decode hands even a .png name to ReadFaxInput, which judges by
    // content.
    const bool image = o.command == "encode" && !IsFaxInput(path);
    if (!image) return ReadFaxInput(o, path, add, outcome);
    host::Image picture;
    if (!ReadImage(path, o.maxPixels, &picture, &error)) {
        outcome->messages.push_back(path + ": " + error);
        return false;
    }
    // The message spells the limit out as a number, so it has to change together with
    // FAX_MAX_WIDTH.
    if (picture.width > FAX_MAX_WIDTH) {
        outcome->messages.push_back(path + ": width " + std::to_string(picture.width) +
                                    " out of range (1..32764)");
        return false;
    }
    Page page;
    page.image = std::move(picture);
    page.resolution = o.resolution.value_or(Resolution{});
    return add(std::move(page));
}

// Feeds the inputs in order into one sink, so several inputs become one document. The first input
// that fails ends it all: the sink is aborted and later inputs aren't read, but messages gathered
// so far are kept.
Outcome ConvertOne(const Options& o, const std::vector<std::string>& inputs,
                   const OutputFormat& format, int32_t coding, const std::string& output) {
    Outcome outcome;
    const bool lsb = o.command == "encode" && o.lsbFirst.value_or(false);
    PageSink sink(format, output, coding, lsb, o.rowsPerStrip);
    for (const std::string& input : inputs) {
        if (!ConvertInto(o, input, &sink, &outcome)) {
            sink.Abort();
            outcome.failed = true;
            // An earlier input may have set partial, which means "written, but repaired"; after an
            // abort that no longer holds, so failed stands alone.
            outcome.partial = false;
            return outcome;
        }
    }
    std::string error;
    // Adding every page is not yet success: Finish can still fail, and that is treated like a
    // failed input.
    if (!sink.Finish(&error)) {
        sink.Abort();
        outcome.messages.push_back(error);
        outcome.failed = true;
        outcome.partial = false;
        return outcome;
    }
    outcome.pages = sink.pages();
    return outcome;
}

// Settles the output type, then the coding, then the output names, and only then starts
// converting. A usage error in decode or encode therefore comes before any output is begun.
int Run(int argc, char** argv) {
    Options o;
    // Zero or more is an exit status to return at once; a negative value means carry on.
    const int parsed = ParseOptions(argc, argv, &o);
    if (parsed >= 0) return parsed;

    // The output type: the -o extension, --type, else the verb's default.
    const OutputFormat* format = nullptr;
    if (!o.out.empty() && o.out != "-") {
        format = OutputFormatByExtension(o.out);
        // encode --coding C -o page.raw: a raw stream under any name.
        const bool rawUnderAnyName = o.command == "encode" && o.format.has_value();
        if (!format && o.type.empty() && !rawUnderAnyName)
            return Usage("output '" + o.out + "': unknown type (its extension is none of " +
                         OutputFormatNames() + "; or give --type)");
    }
    // A known -o extension has already set format, so --type counts only without one, as with "-o
    // -" or an unknown extension.
    if (!format && !o.type.empty()) format = OutputFormatByName(o.type);
    if (o.command == "encode") {
        if (!format && o.format) {
            // With no type chosen, --coding alone means a raw stream: g4 picks the raw row whose
            // coding is FAX_FORMAT_T6. With "-o a.tif" this is skipped and --coding sets the
            // coding inside the TIFF.
            for (const OutputFormat& f : kOutputFormats)
                if (f.kind == OutputKind::kRaw && f.coding == *o.format) format = &f;
        }
        if (!format) return Usage("encode needs --coding g3, g3-2d or g4, or a TIFF or PDF output");
        if (format->kind == OutputKind::kImage)
            return Usage("encode writes fax output (raw, TIFF or PDF), not " +
                         std::string(format->name));
        // The raw row's coding wins below, so without this check "--coding g3 -o a.g4" would
        // quietly write T.6.
        if (format->kind == OutputKind::kRaw && o.format && *o.format != format->coding)
            return Usage(std::string("--coding ") + CodingOf(*o.format).name +
                         " contradicts the output '" + o.out + "' (" + format->name + ")");
    }
    if (!format) format = OutputFormatByName("png");
    if (o.command == "decode" && format->kind == OutputKind::kRaw && o.outCoding &&
        *o.outCoding != format->coding)
        return Usage(std::string("--out-coding ") + CodingOf(*o.outCoding).name +
                     " contradicts the output '" + o.out + "' (" + format->name + ")");
    // The coding of TIFF and raw output.
    int32_t coding = FAX_FORMAT_T6;
    // A raw type dictates its coding; otherwise encode's --coding comes first, then --out-coding,
    // then T.6.
    if (format->kind == OutputKind::kRaw)
        coding = format->coding;
    else if (o.command == "encode" && o.format)
        coding = *o.format;
    else if (o.outCoding)
        coding = *o.outCoding;

    const bool stdinUsed = std::count(o.inputs.begin(), o.inputs.end(), "-") > 0;
    // Standard input can be read only once, so even "-" given twice is refused.
    if (stdinUsed && o.inputs.size() > 1) return Usage("- (standard input) must be the only input");
    if (stdinUsed && o.out.empty() && o.command != "info")
        return Usage("input from - needs -o (a file, or - for standard output)");

    if (o.command == "info") {
        int status = kExitOk;
        for (const std::string& input : o.inputs) {
            const Outcome outcome = DescribeInput(o, input);
            for (const std::string& line : outcome.report) std::printf("%s\n", line.c_str());
            // Standard output may be buffered while stderr is not; flushing keeps each report
            // ahead of its messages when both go to one place.
            std::fflush(stdout);
            for (const std::string& m : outcome.messages)
                std::fprintf(stderr, "faxconv: %s\n", m.c_str());
            if (outcome.failed) status = kExitFailed;
        }
        return status;
    }

    // One document from several inputs (-o with a multi-page type), or one
    // output per input.
    const bool intoOne = !o.out.empty() && o.inputs.size() > 1;
    if (intoOne && format->kind == OutputKind::kImage)
        return Usage(
            "-o takes one input for image output; use --out-dir, or a TIFF, PDF or "
            "raw output for one document of them all");
    std::vector<std::string> outputs;
    if (!intoOne) {
        // Maps each output to the input that claimed it first. "page.g4" and "page.tif" both give
        // "page.png", and two jobs would then write the same file. emplace keeps the first entry,
        // so the message can name both inputs.
        std::map<std::string, std::string> seen;
        for (const std::string& input : o.inputs) {
            outputs.push_back(OutputPath(o, input, *format));
            const auto [it, fresh] = seen.emplace(outputs.back(), input);
            if (!fresh)
                return Usage("inputs '" + it->second + "' and '" + input + "' would both write '" +
                             outputs.back() + "'");
        }
    }

    const size_t count = intoOne ? 1 : o.inputs.size();
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1. The
    // next line caps it at the work: 8 threads for 3 inputs become 3.
    unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = std::min<unsigned>(jobs, static_cast<unsigned>(count));
    const bool progress = !o.quiet && count > 1 && isatty(STDERR_FILENO);
    // Sized before the jobs start, so each job fills its own element and the vector never
    // reallocates under them.
    std::vector<Outcome> outcomes(count);
    bool anyFailed = false, anyPartial = false;
    RunJobs(
        count, jobs, progress,
        [&](size_t k) {
            // With intoOne the only k is 0 and outputs is empty, so it must not be indexed.
            outcomes[k] = intoOne ? ConvertOne(o, o.inputs, *format, coding, o.out)
                                  : ConvertOne(o, {o.inputs[k]}, *format, coding, outputs[k]);
        },
        [&](size_t k) {
            // This function updates anyFailed and anyPartial without a lock, so it relies on
            // RunJobs not running two of these calls at once.
            const Outcome& outcome = outcomes[k];
            for (const std::string& m : outcome.notes)
                std::fprintf(stderr, "faxconv: note: %s\n", m.c_str());
            for (const std::string& m : outcome.messages)
                std::fprintf(stderr, "faxconv: %s\n", m.c_str());
            anyFailed = anyFailed || outcome.failed;
            anyPartial = anyPartial || outcome.partial;
            return outcome.pages;
        });
    // Failure outranks partial: one failed and one repaired input give kExitFailed.
    if (anyFailed) return kExitFailed;
    if (anyPartial) return kExitPartial;
    return kExitOk;
}

}  // namespace
}  // namespace fax::tools

int main(int argc, char** argv) {
    return fax::tools::Run(argc, argv);
}
