// fax_input.cpp - an input read once, told what it is by its first bytes
// (input_formats.h), and handed to the unit of its kind: TIFF
// (tiff_input.cpp), a raw stream (raw_input.cpp), or an image for encode;
// what is none of these is refused by name.
#include "tools/fax_input.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "codec/fax_format.h"
#include "tools/input_formats.h"
#include "tools/pdf_input.h"
#include "tools/raw_input.h"
#include "tools/sha256.h"
#include "tools/send_input.h"
#include "tools/tiff_input.h"

namespace fax::tools {

namespace {

// What the input is: the row its first bytes claim; else the row its name
// claims, when that is a fax document or an image, so that its reader
// refuses it (a .tif that is not a TIFF); else null, a raw stream.
const InputFormat* InputFormatOf(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (const InputFormat* sniffed = SniffInput(bytes)) return sniffed;
    const InputFormat* named = path == "-" ? nullptr : InputFormatByExtension(path);
    if (named && named->kind != InputKind::kNotFax) return named;
    return nullptr;
}

bool IsTiffRow(const InputFormat& f) {
    return f.sniff == IsTiff || f.sniff == IsBigTiff;
}

bool IsPdfRow(const InputFormat& f) {
    return f.sniff == IsPdf;
}

// Why an input that is not a fax is refused, by what it is.
std::string Refusal(const Options& o, const InputFormat& f) {
    if (f.kind == InputKind::kImage) {
        if (o.command == "encode")
            return std::string(f.what) + ": encode reads " + ReadableImageNames() + " images";
        if (f.read) return std::string(f.what) + ": use encode";
        return std::string(f.what) + ", not a fax (encode reads " + ReadableImageNames() +
               " images)";
    }
    return std::string(f.what) + ", not a fax";
}

}  // namespace

uint64_t MaxInputBytes(const Options& o) {
    // One byte per allowed pixel plus 1 MiB, so that a small pixel limit still admits a small file
    // with its headers: a limit of 1,000,000 gives 2,048,576 bytes. The cap is the largest signed
    // 32-bit value.
    return std::min<uint64_t>(o.maxPixels + (1u << 20), 0x7FFFFFFFu);
}

uint64_t MaxImageBytes(const Options& o) {
    // A plain PBM takes two characters a pixel at the least.
    return std::min<uint64_t>(o.maxPixels * 4 + (1u << 20), 0x7FFFFFFFu);
}

bool ReadInput(const Options& o, const std::string& path, const PageFn& onPage, Outcome* outcome) {
    std::vector<uint8_t> bytes;
    std::string error;
    const uint64_t limit = o.command == "encode" ? MaxImageBytes(o) : MaxInputBytes(o);
    if (!host::ReadFileBytes(path, &bytes, &error, limit)) {
        outcome->messages.push_back(path + ": " + error);
        return false;
    }
    const InputFormat* format = InputFormatOf(path, bytes);
    // The container's name in lower case ("tiff", "pdf", "zip"; "raw" for a
    // stream no row claims), as the batch report gives it.
    outcome->container = format ? format->name : "raw";
    for (char& c : outcome->container) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (o.hashInput) {
        Sha256 hash;
        hash.Update(bytes.data(), bytes.size());
        outcome->inputSha256 = HexDigest(hash.Finish());
        outcome->inputSize = bytes.size();
    }
    // encode's images and documents: the send side.
    if (format && o.command == "encode" && IsSendInput(o, *format, bytes))
        return ReadSendInput(o, path, *format, bytes, onPage, outcome);
    if (format && !IsTiffRow(*format) && !IsPdfRow(*format)) {
        outcome->messages.push_back(path + ": " + Refusal(o, *format));
        return false;
    }
    if (bytes.size() > MaxInputBytes(o)) {
        outcome->messages.push_back(path + ": more than " + std::to_string(MaxInputBytes(o)) +
                                    " bytes of input; refused");
        return false;
    }
    const PageFn fitted =
        o.command == "encode" ? FittedToPaper(o, path, onPage, outcome) : onPage;
    const PageFn stretched = [&](Page&& page) {
        // A page of about half the vertical resolution, rows doubled.
        const double ratio = page.resolution.x / page.resolution.y;
        if (o.stretch && ratio > 1.8 && ratio < 2.2) {
            host::Image tall = host::Image::Blank(page.image.width, page.image.height * 2);
            for (uint32_t y = 0; y < page.image.height; ++y) {
                std::memcpy(tall.row(2 * y), page.image.row(y), page.image.stride());
                std::memcpy(tall.row(2 * y + 1), page.image.row(y), page.image.stride());
            }
            page.image = std::move(tall);
            page.resolution.y *= 2;
            page.t6.clear();  // no longer the page's coding
        }
        return fitted(std::move(page));
    };
    if (format && IsPdfRow(*format)) return DecodePdfInput(o, path, bytes, stretched, outcome);
    if (format) return DecodeTiffInput(o, path, bytes, stretched, outcome);
    return DecodeRawInput(o, path, bytes, stretched, outcome);
}

Outcome DescribeInput(const Options& o, const std::string& path) {
    Outcome outcome;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!host::ReadFileBytes(path, &bytes, &error, MaxInputBytes(o))) {
        outcome.failed = true;
        outcome.messages.push_back(path + ": " + error);
        return outcome;
    }
    const InputFormat* format = InputFormatOf(path, bytes);
    if (!format) {
        DescribeRawInput(o, path, bytes, &outcome);
    } else if (IsTiffRow(*format)) {
        DescribeTiffInput(path, bytes, &outcome);
    } else if (IsPdfRow(*format)) {
        DescribePdfInput(o, path, bytes, &outcome);
    } else {
        outcome.report.push_back(path + ": " + format->what + ", " + std::to_string(bytes.size()) +
                                 " bytes");
        outcome.failed = true;
        outcome.messages.push_back(path + ": " + Refusal(o, *format));
    }
    return outcome;
}

}  // namespace fax::tools
