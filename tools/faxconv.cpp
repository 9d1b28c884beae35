// faxconv - converts fax documents: raw fax streams (T.4 one- and
// two-dimensional, T.6) and fax TIFFs to images, fax TIFF, PDF or raw
// streams (decode), PBM/PNG images to raw streams, fax TIFF or PDF
// (encode), and says what a fax input holds (info).
//
// The files here: options.cpp (the command line and what it means),
// formats.h (the codings and output types, as tables), fax_input.cpp (an
// input read and handed to its unit: raw_input.cpp for raw streams, with
// raw_stream.cpp's probe, tiff_input.cpp for TIFFs), image_files.cpp (the
// image types, as a table), outputs.cpp (where pages go), documents.cpp
// (the TIFF and PDF writers), jobs.h (the pool).
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "codec/fax_format.h"
#include "tools/batch.h"
#include "tools/fax_input.h"
#include "tools/formats.h"
#include "tools/image_files.h"
#include "tools/jobs.h"
#include "tools/options.h"
#include "tools/output_file.h"
#include "tools/outputs.h"

namespace fax::tools {
namespace {

// One input into a sink.
bool ConvertInto(const Options& o, const std::string& path, PageSink* sink, Outcome* outcome) {
    struct stat st;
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
    const PageFn add = [&](Page&& page) {
        if (!sink->Add(std::move(page), &error)) {
            outcome->messages.push_back(error);
            return false;
        }
        return true;
    };
    return ReadInput(o, path, add, outcome);
}

Outcome ConvertOne(const Options& o, const std::vector<std::string>& inputs,
                   const std::string& output) {
    Outcome outcome;
    PageSink sink(*o.output, output, o.outputCoding, o.outputLsbFirst, o.rowsPerStrip);
    if (!o.pageNames.empty()) sink.SetPageNames(o.pageNames);
    auto fail = [&] {
        sink.Abort();
        outcome.failed = true;
        outcome.partial = false;
        return outcome;
    };
    const std::string* current = &output;
    try {
        for (const std::string& input : inputs) {
            current = &input;
            if (!ConvertInto(o, input, &sink, &outcome)) return fail();
        }
        current = &output;
        std::string error;
        if (!sink.Finish(&error)) {
            outcome.messages.push_back(error);
            return fail();
        }
    } catch (const std::bad_alloc&) {
        // Any allocation of this input's pages; the other inputs go on.
        outcome.messages.push_back(DisplayName(*current) + ": out of memory");
        return fail();
    }
    outcome.pages = sink.pages();
    return outcome;
}

int Run(int argc, char** argv) {
    // Before any thread: every thread then has the signals blocked, and
    // one thread takes them and removes the temporary files.
    InstallSignalCleanup();
    Options o;
    const int parsed = ParseOptions(argc, argv, &o);
    if (parsed >= 0) return parsed;
    if (o.command == "batch") return RunBatch(o);

    if (o.command == "info") {
        int status = kExitOk;
        for (const std::string& input : o.inputs) {
            const Outcome outcome = DescribeInput(o, input);
            for (const std::string& line : outcome.report) std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            for (const std::string& m : outcome.messages)
                std::fprintf(stderr, "faxconv: %s\n", m.c_str());
            if (outcome.failed) status = kExitFailed;
        }
        return status;
    }

    const size_t count = o.intoOne ? 1 : o.inputs.size();
    unsigned jobs = o.jobs ? o.jobs : UsableCores();
    jobs = std::min<unsigned>(jobs, static_cast<unsigned>(count));
    const bool progress = !o.quiet && count > 1 && isatty(STDERR_FILENO);
    std::vector<Outcome> outcomes(count);
    bool anyFailed = false, anyPartial = false;
    RunJobs(
        count, jobs, progress,
        [&](size_t k) {
            outcomes[k] = o.intoOne ? ConvertOne(o, o.inputs, o.out)
                                    : ConvertOne(o, {o.inputs[k]}, o.outputs[k]);
        },
        [&](size_t k) {
            const Outcome& outcome = outcomes[k];
            for (const std::string& m : outcome.notes)
                std::fprintf(stderr, "faxconv: note: %s\n", m.c_str());
            for (const std::string& m : outcome.messages)
                std::fprintf(stderr, "faxconv: %s\n", m.c_str());
            anyFailed = anyFailed || outcome.failed;
            anyPartial = anyPartial || outcome.partial;
            return outcome.pages;
        });
    if (anyFailed) return kExitFailed;
    if (anyPartial) return kExitPartial;
    return kExitOk;
}

}  // namespace
}  // namespace fax::tools

#if defined(__SANITIZE_ADDRESS__)
// fontconfig, under poppler's renderer, keeps its configuration to the
// end of the process on purpose; the leak checker is told so.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // A rendered document page takes buffers of a few megabytes, freed at
    // the page's end: kept in the heap for the next page, not handed back
    // to the system and faulted in again (a tenth of the time of a text
    // document went to those faults).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
#endif
    return fax::tools::Run(argc, argv);
}
