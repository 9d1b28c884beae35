// options.cpp - faxconv's command line: parsed, checked, and turned into
// what the commands need (output type, coding, output names).
#include "tools/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "tools/formats.h"
#include "tools/image_files.h"
#include "tools/output_file.h"

namespace fax::tools {

namespace {

// Each name is padded with spaces to column 32 so that the descriptions line up. resize also cuts,
// so a name that runs past that column would lose its end.
std::string HalftoneHelp() {
    std::string text;
    for (const HalftoneInfo& h : kHalftones) {
        std::string line = std::string("                      ") + h.name;
        line.resize(32, ' ');
        text += line + h.what + "\n";
    }
    return text;
}

// Builds the whole help text on each call, from the tables the parser uses plus fixed prose. The
// ranges and defaults in the prose are plain text: a limit or default changed in ParseOptions or
// DecideOutputs has to be changed here by hand.
std::string HelpText() {
    std::string codings, outputs;
    for (const CodingInfo& c : kCodings) {
        // Two aliases are printed without a test, so each entry of kCodings has to supply both.
        codings += std::string("  ") + c.name + " (also " + c.aliases[0] + ", " + c.aliases[1] +
                   "), extension";
        // The extension arrays have a fixed size and unused slots are null, hence the test before
        // each is appended. The same holds for the output formats below.
        for (const char* e : c.extensions)
            if (e) codings += std::string(" ") + e;
        codings += "\n";
    }
    for (const OutputFormat& f : kOutputFormats) {
        std::string line = std::string("  ") + f.name;
        // Columns start at 10 and 26. As resize cuts as well as pads, a format name has 8
        // characters of room after its two blanks, and the extensions share the 16 between the
        // columns.
        line.resize(10, ' ');
        for (const char* e : f.extensions)
            if (e) line += std::string(e) + " ";
        line.resize(26, ' ');
        outputs += line + f.what + "\n";
    }
    // The first piece is made a std::string because two adjacent literals can be joined by the
    // compiler but not added with +; from there on the chain adds to a string.
    return std::string(
               "Usage:\n"
               "  faxconv decode [options] IN...   raw fax streams, fax TIFFs and the fax images\n"
               "                                   of PDFs -> images, TIFF, PDF or raw streams\n"
               "  faxconv encode [options] IN...   documents (PDF), images (PNG, JPEG, TIFF,\n"
               "                                   GIF, BMP, WebP, PNM) and fax inputs ->\n"
               "                                   raw streams, TIFF, PDF\n"
               "  faxconv info [options] IN...     what decode would make of each input\n"
               "  faxconv batch [options] --out-dir DIR (--manifest FILE | FOLDER...)\n"
               "                                   decode an archive into DIR, mirroring its\n"
               "                                   tree, with a JSON Lines report; resumable\n"
               "  faxconv --help | --version\n"
               "\n"
               "Codings (--coding, --out-coding):\n") +
           codings +
           "Without --coding (or with auto), decode finds a raw stream's coding, bit order\n"
           "and width in the data (the extension tried first); TIFFs and PDFs carry\n"
           "their own. What an input is comes from its first bytes, not its name:\n"
           "images given to decode, archives, audio and programs are refused by name.\n"
           "\n"
           "Output types, by the output's extension or --type:\n" +
           outputs +
           "TIFF and PDF outputs, and raw streams, hold every page of their input;\n"
           "encode with -o and several inputs makes one document of them.\n"
           "\n"
           "Raw streams: RTC and EOFB end a page; damaged T.4 rows are replaced by the\n"
           "last good row, a damaged T.6 page is cut there; bytes after the last page\n"
           "are ignored with a note.\n"
           "\n"
           "Options:\n"
           "  --coding C        coding of a raw input (decode, info), or of the output\n"
           "                    (encode; default from the output's extension, else g4)\n"
           "  --out-coding C    coding of TIFF output from decode (default g4)\n"
           "  --width N         row width of a raw input (1..32764; default: found in\n"
           "                    the data, 1728 with --height)\n"
           "  --height N        decode exactly N rows as the library's loader does (no\n"
           "                    page ends, no repair)\n"
           "  --offset BYTES    the raw stream starts this many bytes into the file\n"
           "  --lsb-first       bytes hold their bits least significant first (raw input;\n"
           "                    for encode, the output)\n"
           "  --msb-first       bytes hold their bits most significant first\n"
           "  --row-align A     rows of a raw input without EOLs begin on a byte (byte:\n"
           "                    TIFF compression 2), a 16-bit word (word: 32771) or\n"
           "                    right after the row before (none); default: found\n"
           "  --resolution R    of raw and image input: fine (204x196, the default),\n"
           "                    normal (204x98), superfine (204x391) or XxY in dpi\n"
           "  --stretch         double the rows of a page whose vertical resolution is\n"
           "                    about half its horizontal one (for viewers without pHYs)\n"
           "  --page P          encode: fit pages to fax paper P (" + PaperNames() + "):\n"
           "                    rows of its fax width (1728; b4 2048, a3 2432) at\n"
           "                    --resolution normal, fine or superfine, pages of its\n"
           "                    length; content keeps its true size when it fits, else is\n"
           "                    scaled to the width, centred. TIFF output is TIFF Class F\n"
           "                    (g3 by default)\n"
           "  --tall split|whole  content longer than a page: over several pages (default)\n"
           "                    or one long page\n"
           "  --halftone H      encode: how gray becomes black and white:\n" +
           HalftoneHelp() +
           "                    (default auto; a bilevel image is kept exact)\n"
           "  --rows-per-strip N  TIFF output in strips of N rows (default: one a page)\n"
           "  --black-is-zero   coded black pixels are shown white (inverted output)\n"
           "  --max-pixels N    refuse a page of more than N pixels (default 268435456);\n"
           "                    input is read up to N + 1 MiB bytes\n"
           "  --type T          output type where the output name has no extension\n"
           "                    (with --out-dir, or -o -; default png for decode)\n"
           "  -j N              convert N files at a time (default: the number of cores);\n"
           "                    encode of one document renders up to N (at most 4) of\n"
           "                    its pages at a time\n"
           "  -o OUT            the output file (one input, or several into one TIFF,\n"
           "                    PDF or raw stream); - is standard output\n"
           "  --out-dir DIR     write each output into DIR, named after its input\n"
           "  --quiet           no progress line\n"
           "  --copy-unchecked  G4 TIFF pages (one strip, MSB first) go into PDF or G4\n"
           "                    TIFF output as coded, not decoded first (they are\n"
           "                    copied anyway once they decode cleanly)\n"
           "  --page-names P    image pages named by P: %d the page number (%03d: 001),\n"
           "                    %s the output's name without extension (batch: %s.p%d)\n"
           "Batch (faxconv batch):\n"
           "  --manifest FILE   inputs, one a line: TSV (input, output, options) or JSON\n"
           "                    ({\"input\":..., \"output\":..., \"options\":[...]}); paths\n"
           "                    relative to the manifest's folder; outputs relative to\n"
           "                    --out-dir (default: the input's path, mirrored)\n"
           "  --shard K/N       only the inputs at positions p with p mod N = K (0..N-1)\n"
           "  --report FILE     the JSON Lines report (default DIR/report.jsonl, or\n"
           "                    DIR/report.K-of-N.jsonl with --shard)\n"
           "  --force           redo every input (default: skip those the report says\n"
           "                    are done, whose outputs still match it)\n"
           "  The type (--type, or the manifest's output names) must be given.\n"
           "An input - is standard input. Without -o or --out-dir the output goes beside\n"
           "the input. Several pages to an image type give OUT.p1.png, OUT.p2.png, ...\n"
           "\n"
           "Exit status: 0 done; 1 an input failed (nothing of it written); 2 bad\n"
           "command line; 3 written, but something was repaired, cut or skipped.\n";
}

// Reads plain decimal digits only: a sign, blank, hex prefix or empty text is refused. On failure
// *value is left as it was. Zero passes, so callers that need a positive number test for it
// themselves.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // Checked before multiplying, with room for the largest digit: v may be at most
        // 1844674407370955160, and ten times that plus 9 is 18446744073709551609, which still fits
        // in 64 bits. Without this a long number could wrap round to a small one and pass the max
        // test.
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max) return false;
    *value = v;
    return true;
}

// Takes one of the fixed names or XxY with a lowercase x and whole numbers from 1 to 100000.
// "200x100" splits at index 3 into 200 and 100; "200x" leaves an empty second part and "1x2x3"
// leaves "2x3", both of which ParseNumber refuses.
std::optional<Resolution> ParseResolution(const std::string& text) {
    if (text == "fine") return Resolution{204, 196};
    if (text == "normal" || text == "standard") return Resolution{204, 98};
    if (text == "superfine") return Resolution{204, 391};
    const size_t x = text.find('x');
    uint64_t h = 0, v = 0;
    // The npos test has to come first: the substr calls are only meaningful once an x has been
    // found.
    if (x == std::string::npos || !ParseNumber(text.substr(0, x), 100000, &h) ||
        !ParseNumber(text.substr(x + 1), 100000, &v) || h == 0 || v == 0)
        return std::nullopt;
    return Resolution{static_cast<double>(h), static_cast<double>(v)};
}

// Only the length of the lowered extension is used, so the stem keeps the case of the input's
// name. The extension is looked for in the last path component, so a dot in a folder's name does
// not count.
std::string Stem(const std::string& path) {
    if (path == "-") return "stdin";
    const size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string ext = LowerExtension(base);
    return base.substr(0, base.size() - ext.size());
}

// The trailing slash is kept so that a file name can be appended directly: "a/b.g4" gives "a/" and
// "/b.g4" gives "/". A bare name gives "", which leaves the output in the current directory.
std::string Directory(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The output of an input: -o as given, else its stem with the format's
// extension, in --out-dir or beside it.
std::string OutputPath(const Options& o, const std::string& input, const OutputFormat& format) {
    // An explicit -o is returned whatever the input is, so calling this for several inputs with -o
    // would give them all one path. DecideOutputs avoids that by not calling it when the inputs go
    // into one document.
    if (!o.out.empty()) return o.out;
    const std::string name = Stem(input) + ExtensionOf(format);
    // A slash is added only when --out-dir does not already end in one. back() is valid here
    // because the directory has just been found not empty.
    if (!o.outDir.empty()) return o.outDir + (o.outDir.back() == '/' ? "" : "/") + name;
    return Directory(input) + name;
}

// The pattern's parts around its %d: text before, zero-padded width, text
// after, with %s and %% already replaced.
struct PagePattern {
    std::string before;
    // 0 means no padding; otherwise the least number of digits, 1 to 9.
    int digits = 0;
    std::string after;
};

// Goes through the pattern once, appending to "before" until the number is met and to "after" from
// then on. "%s-%03d.png" with the stem "doc" gives before "doc-", digits 3 and after ".png". The
// pattern must have passed CheckPageNames, since the number's form is not checked again here.
PagePattern SplitPattern(const std::string& pattern, const std::string& stem) {
    PagePattern p;
    std::string* into = &p.before;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            *into += pattern[i];
            continue;
        }
        // Steps onto the character after '%', so the loop's own ++i then moves past the pair.
        const char c = pattern[++i];
        if (c == '%') {
            *into += '%';
        } else if (c == 's') {
            *into += stem;
        } else {
            // %d, or %0Nd (CheckPageNames has made sure of the form).
            if (c == '0') {
                // In "%03d", i is on the '0': the width is the next character, and adding 2 lands
                // on the 'd', which the loop then steps over.
                p.digits = pattern[i + 1] - '0';
                i += 2;
            }
            into = &p.after;
        }
    }
    return p;
}

// What the parsed options mean for the output; -1, or a usage error.
// Two inputs that would write one file, found before anything is
// written: the same directory and name (the directory by its identity, so
// "./x" and a link to x are one), two names of one existing file, and for
// image output a page name of another input's output (t.p2.png is page 2
// of t.png; with a --page-names pattern without %s, every image output
// of a directory writes the same pages). "" when there is none.
std::string FindClash(const std::vector<std::string>& inputs,
                      const std::vector<std::string>& outputs, const OutputFormat& format,
                      const std::string& pageNames) {
    // The maps lead from an identity to the index of the first input that claimed it, so that a
    // later claim can name both inputs in the message.
    std::map<std::pair<std::string, std::string>, size_t> byName;
    std::map<std::pair<dev_t, ino_t>, size_t> byFile;
    std::map<std::string, size_t> byDirectory;
    // Gets an entry for every output, standard output included, so that its indexes match those of
    // outputs and the second loop can use them.
    std::vector<OutputIdentity> ids;
    auto clash = [&](size_t a, size_t b, const std::string& name, const std::string& why) {
        return "inputs '" + inputs[a] + "' and '" + inputs[b] + "' would both write '" + name +
               "'" + why;
    };
    // Holds when the page names depend on nothing but the page number, in which case two outputs
    // in one directory collide even though their own names differ.
    const bool samePages = format.kind == OutputKind::kImage && !pageNames.empty() &&
                           pageNames.find("%s") == std::string::npos;
    for (size_t k = 0; k < outputs.size(); ++k) {
        ids.push_back(IdentifyOutput(outputs[k]));
        // This reference points into the vector and is good only until the next push_back, so it
        // must not be kept beyond this round.
        const OutputIdentity& id = ids.back();
        if (id.directory.empty()) continue;  // standard output
        // emplace does not replace an entry that is already there. When it inserts nothing, "it"
        // points to the earlier input's entry, which is the other half of the clash.
        const auto [it, fresh] = byName.emplace(std::make_pair(id.directory, id.base), k);
        if (!fresh) return clash(it->second, k, outputs[k], "");
        // Device and inode identify a file only once it exists. This finds two different names,
        // such as a link and its target, that the name test above lets through.
        if (id.exists) {
            const auto [jt, freshFile] = byFile.emplace(std::make_pair(id.device, id.inode), k);
            if (!freshFile) return clash(jt->second, k, outputs[k], " (one file)");
        }
        if (samePages) {
            // One output per directory is all such a pattern allows. Page 1 stands for the whole
            // set in the message, and the stem can be empty because the pattern does not use it.
            const auto [dt, freshDirectory] = byDirectory.emplace(id.directory, k);
            if (!freshDirectory)
                return clash(dt->second, k, PageName(pageNames, "", 1), " (--page-names)");
        }
    }
    // The rest concerns only the default page names. It is a second pass because the output that
    // owns a page name may come later in the list than the output that bears it, so byName has to
    // be complete first.
    if (format.kind != OutputKind::kImage || !pageNames.empty()) return "";
    // Page k of STEM.EXT is STEM.pK.EXT: the name an output would be a
    // page of, looked up.
    for (size_t k = 0; k < outputs.size(); ++k) {
        // An output to standard output finds nothing below, since no entry of byName has an empty
        // directory.
        const std::string& base = ids[k].base;
        const size_t ext = base.size() - LowerExtension(base).size();
        // Moves back from the extension over the digits before it. In "t.p2.png" the extension
        // starts at 4 and the digits at 3; ".p" is then found at 1 and the owner is "t" plus
        // ".png".
        size_t digits = ext;
        while (digits > 0 && base[digits - 1] >= '0' && base[digits - 1] <= '9') --digits;
        // Passes over names that are not default page names: no digits, a leading zero (page
        // numbers are written without padding), or no ".p" before them. digits < 3 demands at
        // least one character of stem and has to be tested before the compare, whose start would
        // otherwise wrap below zero.
        if (digits == ext || base[digits] == '0' || digits < 3 ||
            base.compare(digits - 2, 2, ".p") != 0)
            continue;
        const std::string owner = base.substr(0, digits - 2) + base.substr(ext);
        const auto it = byName.find(std::make_pair(ids[k].directory, owner));
        if (it != byName.end() && it->second != k)
            return clash(it->second, k, outputs[k], " (a page of '" + outputs[it->second] + "')");
    }
    return "";
}

// Works in steps that build on each other: first the output format, then the coding and bit order
// that follow from it, then the checks that need both, and last the output paths. ParseOptions
// calls it at its end for decode, encode and info. It returns -1 to go on, or the exit status from
// Usage.
int DecideOutputs(Options& o) {
    // The output type: the -o extension, --type, else the verb's default.
    const OutputFormat* format = nullptr;
    // "-" has no extension to go by, so the type is left to --type or the verb's default.
    if (!o.out.empty() && o.out != "-") {
        format = OutputFormatByExtension(o.out);
        // encode --coding C -o page.raw: a raw stream under any name.
        const bool rawUnderAnyName = o.command == "encode" && o.format.has_value();
        // An unknown extension is an error only when nothing else names the type; with --type or
        // encode's --coding the output keeps the name it was given.
        if (!format && o.type.empty() && !rawUnderAnyName)
            return Usage("output '" + o.out + "': unknown type (its extension is none of " +
                         OutputFormatNames() + "; or give --type)");
    }
    // A known extension wins over --type, which is looked at only when the extension settled
    // nothing: -o x.pdf --type png writes a PDF.
    if (!format && !o.type.empty()) format = OutputFormatByName(o.type);
    if (o.command == "encode") {
        // With neither an extension nor --type to go by, --coding alone selects the raw format of
        // that coding.
        if (!format && o.format) {
            for (const OutputFormat& f : kOutputFormats)
                if (f.kind == OutputKind::kRaw && f.coding == *o.format) format = &f;
        }
        // Unlike decode, encode has no default type, so a command line that names none ends here.
        if (!format) return Usage("encode needs --coding g3, g3-2d or g4, or a TIFF or PDF output");
        if (format->kind == OutputKind::kImage)
            return Usage("encode writes fax output (raw, TIFF or PDF), not " +
                         std::string(format->name));
        // A raw type fixes its coding, so --coding may only repeat it. For TIFF the option is free
        // to choose the coding inside the file.
        if (format->kind == OutputKind::kRaw && o.format && *o.format != format->coding)
            return Usage(std::string("--coding ") + CodingOf(*o.format).name +
                         " contradicts the output '" + o.out + "' (" + format->name + ")");
    }
    // Only decode and info can get here without a format, as encode has returned above.
    if (!format) format = OutputFormatByName("png");
    // The same rule for decode: the raw type already says which coding is written, and
    // --out-coding may not say otherwise.
    if (o.command == "decode" && format->kind == OutputKind::kRaw && o.outCoding &&
        *o.outCoding != format->coding)
        return Usage(std::string("--out-coding ") + CodingOf(*o.outCoding).name +
                     " contradicts the output '" + o.out + "' (" + format->name + ")");
    o.output = format;
    if (!o.pageNames.empty()) {
        if (format->kind != OutputKind::kImage)
            return Usage("--page-names names image pages, not " + std::string(format->name) +
                         " output");
        std::string error;
        // The pattern is both input and result: on success o.pageNames holds the pattern with its
        // extension, the form that FindClash is given below. On failure it is unchanged.
        if (!PageNamesFor(o.pageNames, *format, &o.pageNames, &error)) return Usage(error);
    }
    // The coding of TIFF and raw output.
    o.outputCoding = FAX_FORMAT_T6;
    // The first match wins: a raw type's own coding, then encode's --coding, then g3 for --page,
    // then --out-coding, else the T.6 set above. So encode --page a4 -o x.tiff writes g3, and
    // adding --coding g4 makes it T.6.
    if (format->kind == OutputKind::kRaw)
        o.outputCoding = format->coding;
    else if (o.command == "encode" && o.format)
        o.outputCoding = *o.format;
    else if (o.command == "encode" && o.paper)
        o.outputCoding = FAX_FORMAT_T4_1D;  // TIFF Class F at its most widely read
    else if (o.outCoding)
        o.outputCoding = *o.outCoding;
    // For decode and info the bit order options describe the input, so they must not reach the
    // output; only encode applies them to what it writes.
    o.outputLsbFirst = o.command == "encode" && o.lsbFirst.value_or(false);
    // Has to follow the lines that set outputCoding and outputLsbFirst, since the check depends on
    // both.
    if (const std::string problem = CopyUncheckedProblem(o, *format, o.outputCoding);
        !problem.empty())
        return Usage(problem);

    // Standard input can be read only once, so it is neither mixed with other inputs nor given
    // twice.
    const bool stdinUsed = std::count(o.inputs.begin(), o.inputs.end(), "-") > 0;
    if (stdinUsed && o.inputs.size() > 1) return Usage("- (standard input) must be the only input");
    // There is no input name to derive an output name from, so -o is required; info is let off
    // because it needs no output.
    if (stdinUsed && o.out.empty() && o.command != "info")
        return Usage("input from - needs -o (a file, or - for standard output)");
    // info stops after the checks on type and input: its outputs list stays empty and no clash is
    // looked for.
    if (o.command == "info") return -1;

    // One document from several inputs (-o with a multi-page type), or one
    // output per input.
    o.intoOne = !o.out.empty() && o.inputs.size() > 1;
    // An image type has no single file to hold several inputs, while TIFF, PDF and raw streams can
    // take page after page.
    if (o.intoOne && format->kind == OutputKind::kImage)
        return Usage(
            "-o takes one input for image output; use --out-dir, or a TIFF, PDF or "
            "raw output for one document of them all");
    // outputs gets one path per input, in the same order, which FindClash relies on. With intoOne
    // it stays empty and o.out is the one destination.
    if (!o.intoOne) {
        for (const std::string& input : o.inputs)
            o.outputs.push_back(OutputPath(o, input, *format));
        // Done while parsing, so a clash ends the run before any input has been converted.
        const std::string clash = FindClash(o.inputs, o.outputs, *format, o.pageNames);
        if (!clash.empty()) return Usage(clash);
    }
    return -1;
}

}  // namespace

// Returns "" for a good pattern, else a phrase that the caller puts after the option and the
// pattern. SplitPattern reads the number's width without bounds checks on the strength of this
// test.
std::string CheckPageNames(const std::string& pattern) {
    int numbers = 0, stems = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '/') return "a page name cannot hold '/'";
        if (pattern[i] != '%') continue;
        // A '%' at the very end gives '\0' here, which matches no case below and so ends in the
        // error.
        const char c = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (c == '%') {
            ++i;
        } else if (c == 's') {
            ++stems;
            ++i;
        } else if (c == 'd') {
            ++numbers;
            ++i;
        } else if (c == '0' && i + 3 < pattern.size() && pattern[i + 2] >= '1' &&
                   pattern[i + 2] <= '9' && pattern[i + 3] == 'd') {
            // The width is a single digit from 1 to 9. For "%03d", adding 3 moves from the '%' to
            // the 'd', and the loop steps past it.
            ++numbers;
            i += 3;
        } else {
            return "'%' is followed by none of d, 0Nd, s, %";
        }
    }
    // With no number all pages would get one name; with two, SplitPattern's single before and
    // after could not describe the pattern.
    if (numbers != 1) return "it needs one %d for the page number";
    if (stems > 1) return "it takes %s at most once";
    return "";
}

// Puts the number between the two halves of the split pattern. With "%s-%03d.png" and the stem
// "doc", page 7 is "doc-007.png" and page 1234 is "doc-1234.png": the width is a minimum and never
// cuts.
std::string PageName(const std::string& pattern, const std::string& stem, int number) {
    const PagePattern p = SplitPattern(pattern, stem);
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < p.digits)
        digits.insert(0, static_cast<size_t>(p.digits) - digits.size(), '0');
    return p.before + digits + p.after;
}

// The reverse of PageName: tells whether a name could be a page of this stem, without saying
// which. The padding is not checked, so "doc-7.png" matches "%s-%03d.png" as well.
bool IsPageName(const std::string& pattern, const std::string& stem, const std::string& name) {
    const PagePattern p = SplitPattern(pattern, stem);
    // The length test comes first and is strict: it leaves at least one character for the number,
    // and keeps the subtraction in the last compare from wrapping below zero.
    if (name.size() <= p.before.size() + p.after.size() ||
        name.compare(0, p.before.size(), p.before) != 0 ||
        name.compare(name.size() - p.after.size(), p.after.size(), p.after) != 0)
        return false;
    for (size_t i = p.before.size(); i < name.size() - p.after.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// Completes a pattern with the format's extension unless it already ends in that format's own. One
// that belongs to another format is refused, while an unknown one is taken as part of the name and
// followed by the format's extension.
bool PageNamesFor(const std::string& pattern, const OutputFormat& format, std::string* full,
                  std::string* error) {
    // Formats are compared by address, so the caller must pass the very entry that the lookup
    // functions return, not a copy.
    const OutputFormat* named = OutputFormatByExtension(pattern);
    if (named && named != &format) {
        *error =
            "--page-names '" + pattern + "' names " + named->name + " files, not " + format.name;
        return false;
    }
    *full = named ? pattern : pattern + ExtensionOf(format);
    return true;
}

// Lists the raw input options that were set, written as on the command line and joined by commas,
// such as "--coding g4, --width 1728"; "" when none was. It relies on these fields being optional,
// so that a value given can be told from a default.
std::string RawOptionsGiven(const Options& o) {
    std::vector<std::string> given;
    if (o.format) given.push_back(std::string("--coding ") + CodingOf(*o.format).name);
    if (o.width) given.push_back("--width " + std::to_string(*o.width));
    if (o.height) given.push_back("--height " + std::to_string(*o.height));
    if (o.offset) given.push_back("--offset " + std::to_string(*o.offset));
    // Three states: unset prints nothing, while true and false each name the option that set them.
    if (o.lsbFirst) given.push_back(*o.lsbFirst ? "--lsb-first" : "--msb-first");
    if (o.rowAlign)
        given.push_back(std::string("--row-align ") + (*o.rowAlign == RowAlign::kByte   ? "byte"
                                                       : *o.rowAlign == RowAlign::kWord ? "word"
                                                                                        : "none"));
    if (o.resolution) {
        char text[64];
        // %g writes whole numbers without a fraction, and up to the parser's limit of 100000
        // without an exponent. A named resolution shows as its numbers: normal gives "--resolution
        // 204x98".
        std::snprintf(text, sizeof text, "--resolution %gx%g", o.resolution->x, o.resolution->y);
        given.push_back(text);
    }
    std::string text;
    for (const std::string& g : given) text += (text.empty() ? "" : ", ") + g;
    return text;
}

// True when the chosen output holds T.6 pages in a form that coded data fits as it is: no option
// changes the picture, and a TIFF is T.6, MSB first and unsplit into strips. PDF needs no coding
// test. It is false until DecideOutputs has set o.output.
bool OutputStoresT6(const Options& o) {
    if (!o.output || o.stretch || o.blackIsZero || o.paper) return false;
    const std::string name = o.output->name;
    return name == "pdf" || (name == "tiff" && o.outputCoding == FAX_FORMAT_T6 &&
                             !o.outputLsbFirst && o.rowsPerStrip == 0);
}

// Returns "" when the option is absent or can be honoured, else the message for Usage. Format and
// coding are passed in rather than read from the options; the bit order does come from o, so
// outputLsbFirst must be set before the call.
std::string CopyUncheckedProblem(const Options& o, const OutputFormat& format, int32_t coding) {
    if (!o.copyUnchecked) return "";
    const std::string name = format.name;
    // A TIFF is refused for its coding, not its type, so only then does the message name the
    // coding. Raw output is refused even when it is G4.
    if (name != "pdf" && !(name == "tiff" && coding == FAX_FORMAT_T6))
        return "--copy-unchecked copies G4 pages into PDF or G4 TIFF output, not " + name +
               (name == "tiff" ? " with --out-coding " + std::string(CodingOf(coding).name) : "");
    if (o.rowsPerStrip) return "--copy-unchecked keeps a page's one strip (no --rows-per-strip)";
    if (o.stretch || o.blackIsZero || o.paper || o.outputLsbFirst)
        return "--copy-unchecked copies pages as they are: no --stretch, --black-is-zero, "
               "--page or --lsb-first";
    return "";
}

// Prints to standard error, which keeps the message out of converted data on standard output, and
// returns the exit status so that callers can end with "return Usage(...)".
int Usage(const std::string& message) {
    std::fprintf(stderr, "faxconv: %s\nTry 'faxconv --help'.\n", message.c_str());
    return kExitUsage;
}

// Reads the arguments once from left to right, then checks how they go together. It returns -1
// when the command should run, or an exit status when the program is done: help, version or an
// error. Inputs are appended, so *optionsOut should be freshly made, and after an error it is only
// partly filled.
int ParseOptions(int argc, char** argv, Options* optionsOut) {
    Options& o = *optionsOut;
    if (argc < 2) return Usage("missing command (decode, encode, info or batch)");
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(HelpText().c_str(), stdout);
        return kExitOk;
    }
    if (args[0] == "--version") {
        std::printf("%s\n", kVersion);
        return kExitOk;
    }
    // The command is fixed before the options are read, because the batch options below are
    // recognised only under it.
    o.command = args[i++];
    if (o.command != "decode" && o.command != "encode" && o.command != "info" &&
        o.command != "batch")
        return Usage("unknown command '" + o.command + "' (decode, encode, info or batch)");
    bool endOfOptions = false;
    while (i < args.size()) {
        std::string arg = args[i++];
        // Inputs and options may be mixed in any order. The empty test has to come before arg[0],
        // and a lone "-" is an input, not an option.
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            // From here on every argument is an input, which is how a file whose name begins with
            // '-' can be given.
            endOfOptions = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        const size_t eq = arg.find('=');
        // Only long options take "=value", and the split is at the first '=', so
        // "--page-names=a=%d" has the value "a=%d".
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        // Fetches an option's value: the part after '=' if there was one, even an empty one, else
        // the next argument, which is thereby used up. That argument is taken whatever it looks
        // like, so "-o -" works. False means the arguments ran out.
        auto need = [&](std::string* into) -> bool {
            if (inlineValue) {
                *into = value;
                return true;
            }
            if (i >= args.size()) return false;
            *into = args[i++];
            return true;
        };
        uint64_t number = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(HelpText().c_str(), stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("%s\n", kVersion);
            return kExitOk;
        } else if (arg == "--coding" || arg == "--out-coding") {
            if (!need(&value)) return Usage(arg + " needs a value");
            if (arg == "--coding" && value == "auto") {
                // auto is the same as no --coding, so it also undoes one given earlier.
                o.format.reset();
                continue;
            }
            const CodingInfo* c = CodingByName(value);
            if (!c)
                return Usage("unknown coding '" + value + "' (g3, g3-2d, g4" +
                             (arg == "--coding" ? ", auto)" : ")"));
            (arg == "--coding" ? o.format : o.outCoding) = c->format;
        } else if (arg == "--width") {
            if (!need(&value)) return Usage("--width needs a value");
            // ParseNumber checks only the upper end, hence the separate test for 0. The range is
            // settled before the cast to 32 bits, which could otherwise cut a large number to a
            // wrong one.
            if (!ParseNumber(value, FAX_MAX_WIDTH, &number) || number == 0)
                return Usage("width '" + value + "' out of range (1..32764)");
            o.width = static_cast<uint32_t>(number);
        } else if (arg == "--height") {
            if (!need(&value)) return Usage("--height needs a value");
            if (!ParseNumber(value, 0x7FFFFFFE, &number) || number == 0)
                return Usage("height '" + value + "' out of range (1..2147483646)");
            o.height = static_cast<uint32_t>(number);
        } else if (arg == "--offset") {
            if (!need(&value)) return Usage("--offset needs a value");
            // 0 is allowed here, unlike for width and height: the stream then starts at the first
            // byte.
            if (!ParseNumber(value, 0x7FFFFFFF, &number))
                return Usage("offset '" + value + "' out of range (0..2147483647)");
            o.offset = static_cast<uint32_t>(number);
        } else if (arg == "--row-align") {
            if (!need(&value)) return Usage("--row-align needs a value");
            if (value == "none")
                o.rowAlign = RowAlign::kNone;
            else if (value == "byte")
                o.rowAlign = RowAlign::kByte;
            else if (value == "word")
                o.rowAlign = RowAlign::kWord;
            else
                return Usage("--row-align is none, byte or word");
        } else if (arg == "--max-pixels") {
            if (!need(&value)) return Usage("--max-pixels needs a value");
            // With this maximum the only upper limit is ParseNumber's own guard against overflow.
            if (!ParseNumber(value, UINT64_MAX, &number) || number == 0)
                return Usage("--max-pixels '" + value + "' is not a positive number");
            o.maxPixels = number;
        } else if (arg == "--type") {
            if (!need(&value)) return Usage("--type needs a value");
            // The name is checked now but kept as text; DecideOutputs looks it up again, once it
            // knows whether the output's extension decides instead.
            if (!OutputFormatByName(value)) return Usage("--type is one of " + OutputFormatNames());
            o.type = value;
        } else if (arg == "--resolution") {
            if (!need(&value)) return Usage("--resolution needs a value");
            o.resolution = ParseResolution(value);
            if (!o.resolution)
                return Usage("resolution '" + value +
                             "' is not fine, normal, superfine or XxY (dots per inch)");
        } else if (arg == "--page") {
            if (!need(&value)) return Usage("--page needs a value");
            o.paper = PaperByName(value);
            if (!o.paper) return Usage("--page is one of " + PaperNames());
        } else if (arg == "--halftone") {
            if (!need(&value)) return Usage("--halftone needs a value");
            o.halftone = HalftoneByName(value);
            if (!o.halftone) return Usage("--halftone is one of auto, text, adaptive, photo");
        } else if (arg == "--tall") {
            if (!need(&value)) return Usage("--tall needs a value");
            if (value != "split" && value != "whole") return Usage("--tall is split or whole");
            o.tall = value == "split" ? TallPages::kSplit : TallPages::kWhole;
        } else if (arg == "--rows-per-strip") {
            if (!need(&value)) return Usage("--rows-per-strip needs a value");
            if (!ParseNumber(value, 0xFFFFFFFFu, &number) || number == 0)
                return Usage("--rows-per-strip '" + value + "' is not a positive number");
            o.rowsPerStrip = static_cast<uint32_t>(number);
        } else if (arg == "-j" || arg.rfind("-j", 0) == 0) {
            // Both "-j8" and "-j 8" are taken. Whatever follows the letter is passed on as the
            // value, so "-jx" fails as a number, not as an unknown option.
            if (arg.size() > 2) {
                value = arg.substr(2);
            } else if (!need(&value)) {
                return Usage("-j needs a value");
            }
            if (!ParseNumber(value, 1024, &number) || number == 0)
                return Usage("-j '" + value + "' out of range (1..1024)");
            o.jobs = static_cast<unsigned>(number);
        } else if (arg == "-o" || arg == "--output") {
            // An empty name is refused because an empty o.out means that -o was not given; the
            // same goes for the other paths that follow.
            if (!need(&o.out) || o.out.empty()) return Usage("-o needs a file name");
        } else if (arg == "--out-dir") {
            if (!need(&o.outDir) || o.outDir.empty()) return Usage("--out-dir needs a directory");
        } else if (arg == "--lsb-first") {
            o.lsbFirst = true;
        } else if (arg == "--msb-first") {
            o.lsbFirst = false;
        } else if (arg == "--black-is-zero") {
            o.blackIsZero = true;
        } else if (arg == "--stretch") {
            o.stretch = true;
        } else if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
        } else if (arg == "--copy-unchecked") {
            o.copyUnchecked = true;
        } else if (arg == "--page-names") {
            if (!need(&o.pageNames)) return Usage("--page-names needs a pattern");
            // Only the form is checked here, which also refuses an empty pattern since it has no
            // %d. Whether its extension suits the output waits until the type is known, in
            // DecideOutputs.
            const std::string bad = CheckPageNames(o.pageNames);
            if (!bad.empty()) return Usage("--page-names '" + o.pageNames + "': " + bad);
        } else if (o.command == "batch" && arg == "--manifest") {
            // The batch options test the command as well, so under another command they fall
            // through to the unknown option error.
            if (!need(&o.manifest) || o.manifest.empty()) return Usage("--manifest needs a file");
        } else if (o.command == "batch" && arg == "--report") {
            if (!need(&o.reportPath) || o.reportPath.empty())
                return Usage("--report needs a file name");
        } else if (o.command == "batch" && arg == "--force") {
            o.force = true;
        } else if (o.command == "batch" && arg == "--shard") {
            if (!need(&value)) return Usage("--shard needs K/N");
            const size_t slash = value.find('/');
            uint64_t k = 0, n = 0;
            // Tested left to right: a missing slash stops before the substr calls, and k is
            // compared with n only once both have been read. "0/4" to "3/4" are the shards of
            // four; "4/4" is refused.
            if (slash == std::string::npos || !ParseNumber(value.substr(0, slash), 1u << 30, &k) ||
                !ParseNumber(value.substr(slash + 1), 1u << 30, &n) || n == 0 || k >= n)
                return Usage("--shard '" + value + "' is not K/N with 0 <= K < N");
            o.shardIndex = static_cast<uint32_t>(k);
            o.shardCount = static_cast<uint32_t>(n);
        } else {
            return Usage("unknown option '" + arg + "'");
        }
    }
    if (o.command == "batch") {
        // The batch decides each input's output itself (batch.cpp).
        if (o.outDir.empty()) return Usage("batch needs --out-dir");
        if (!o.out.empty()) return Usage("batch writes into --out-dir, not -o");
        // Exactly one source of inputs is wanted: this line refuses none, the next refuses both.
        if (o.manifest.empty() && o.inputs.empty())
            return Usage("batch needs --manifest FILE or input folders");
        if (!o.manifest.empty() && !o.inputs.empty())
            return Usage("batch takes --manifest or input folders, not both");
        // A batch leaves here, so the checks below and DecideOutputs apply only to the other
        // commands.
        return -1;
    }
    if (o.inputs.empty()) return Usage("no input files");
    if ((o.paper || o.halftone) && o.command != "encode")
        return Usage(std::string(o.paper ? "--page" : "--halftone") + " is for encode");
    // Without --page any XxY is accepted; fitting to fax paper needs one of the fax resolutions.
    if (o.paper && o.resolution && !IsFaxResolution(*o.resolution))
        return Usage("with --page, --resolution is normal, fine or superfine");
    if (!o.out.empty() && !o.outDir.empty()) return Usage("give -o or --out-dir, not both");
    if (!o.outDir.empty()) {
        struct stat st;
        // The directory must already exist, as it is not made here. stat follows links, so a link
        // to a directory will do.
        if (stat(o.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Usage("--out-dir '" + o.outDir + "' is not a directory");
    }
    return DecideOutputs(o);
}

}  // namespace fax::tools
