// faxconv reading the fax images of PDFs, judged by Ghostscript: every
// DecodeParms framing, BlackIs1, /Decode, ImageMask and a palette, filters
// before CCITTFaxDecode, inline images and images in forms, each page
// decoded as Ghostscript renders it at the image's own resolution; the
// PDFs that img2pdf, tiff2pdf, Ghostscript's pdfwrite and faxconv itself
// write, page for page; pages without a fax image named and skipped.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <optional>

#include "tests/faxconv_util.h"
#include "tests/images.h"
#include "tests/reference_encoder.h"

namespace fax {
namespace {

// A PDF written object by object, with a correct cross-reference table.
class PdfBuilder {
public:
    // Adds an object (its body: a dictionary, ...); returns its number.
    int Add(const std::string& body) {
        // Object numbers start at 1, because number 0 belongs to the head of the free list, so the
        // size after the push is the new object's number: the first Add returns 1.
        objects_.push_back(body);
        return static_cast<int>(objects_.size());
    }
    // A stream object: its dictionary's entries (without /Length) and data.
    int AddStream(const std::string& entries, const std::string& data) {
        // /Length counts the data alone. The line break before endstream is outside it, so binary
        // data that itself ends in a line break keeps its last byte.
        return Add("<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                   data + "\nendstream");
    }
    // Reserves an object number to fill in later.
    int Reserve() { return Add(""); }
    // Replaces the body of an object added earlier. The number has to come from Add, AddStream or
    // Reserve of the same builder, since it is used as an index without a check.
    void Set(int number, const std::string& body) {
        objects_[static_cast<size_t>(number - 1)] = body;
    }

    // Writes the objects in number order, then the cross-reference table and the trailer. Objects
    // are stored as bodies only, so a reserved one can still be filled in until this call, and
    // offsets are known only here.
    std::vector<uint8_t> Build(int root) const {
        // The comment line of four bytes above 127 is the customary sign to other programs that
        // the file holds binary data.
        std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
        std::vector<size_t> offsets;
        for (size_t k = 0; k < objects_.size(); ++k) {
            // Taken before the object's text is appended, so that the offset points at the first
            // digit of "1 0 obj" and not past it.
            offsets.push_back(out.size());
            out += std::to_string(k + 1) + " 0 obj\n" + objects_[k] + "\nendobj\n";
        }
        const size_t xref = out.size();
        // The count is one more than the number of objects, because the table also holds the free
        // entry for object 0. With five objects it reads "0 6".
        out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
        for (size_t o : offsets) {
            char line[32];
            // An entry has to be exactly 20 bytes: ten digits, a space, five digits, a space, the
            // letter n, a space and a line break. Readers find entry k by multiplying, so a
            // shorter line ending would shift all later entries.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
            out += line;
        }
        // /Size is the highest object number plus one, the same value as the count in the table's
        // heading. The number after startxref is where a reader begins.
        out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root " +
               std::to_string(root) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return std::vector<uint8_t>(out.begin(), out.end());
    }

private:
    std::vector<std::string> objects_;
};

// One page of a test PDF: a content stream and its resources.
struct PdfPageSpec {
    // Both become the MediaBox, with its origin at the lower left. At 72 dpi a page of 304 x 120
    // points renders to 304 x 120 pixels.
    double widthPoints, heightPoints;
    std::string content;
    std::string resources;  // the dictionary's entries
    std::string more = "";  // more entries of the page's dictionary
};

// Adds the page objects to a builder that already holds the images and forms, whose numbers the
// callers have written into the resources. Pages come out in the order of the vector. With one
// image as object 1, the catalog is 2, the page tree 3, the first content stream 4 and its page 5.
std::vector<uint8_t> BuildPdf(PdfBuilder& pdf, const std::vector<PdfPageSpec>& pages) {
    // The catalog and the tree are reserved first because each page names the tree as its /Parent,
    // while the tree's /Kids can be written only once the page numbers are known.
    const int catalog = pdf.Reserve();
    const int tree = pdf.Reserve();
    std::string kids;
    for (const PdfPageSpec& p : pages) {
        // The content stream goes in without a filter, so an inline image in it stays as the test
        // spelled it.
        const int contents = pdf.AddStream("", p.content);
        char box[96];
        std::snprintf(box, sizeof box, "[0 0 %g %g]", p.widthPoints, p.heightPoints);
        const int page =
            pdf.Add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox " + box +
                    " /Resources << " + p.resources + " >> /Contents " + std::to_string(contents) +
                    " 0 R " + p.more + " >>");
        // The trailing space separates this reference from the next one; the one left before the
        // closing bracket does no harm.
        kids += std::to_string(page) + " 0 R ";
    }
    pdf.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
    pdf.Set(tree,
            "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    return pdf.Build(catalog);
}

// Codes the whole bitmap with the reference encoder, so the test data do not come from faxconv
// itself. In the cases below the framing's first value is false for rows without EOLs, the second
// is 8 for rows starting on bytes, and the third is false for data without an end code.
std::string Coded(const test::Bitmap& b, int32_t format, reference::Framing framing) {
    reference::Encoder e(format, b.width, framing);
    for (uint32_t y = 0; y < b.height; ++y) e.Row(b.row(y));
    const std::vector<uint8_t> bytes = e.Finish(false);
    // The bytes go into a std::string by range, so zero bytes in the coded data are kept and
    // size() gives the stream's true /Length.
    return std::string(bytes.begin(), bytes.end());
}

// Writes two digits a byte, high half first, and closes with the ">" that ends ASCIIHex data. The
// byte 0x3A followed by nothing gives "3A>".
std::string Hex(const std::string& data) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned because a plain char may be negative above 127, and shifting
    // it would then index before the digits.
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

std::string Deflate(const std::string& data) {
    // compressBound gives the worst case, so the buffer cannot be too small. compress then
    // overwrites size with the length really used, and the resize below cuts the string to it.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(
        compress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size())),
        Z_OK);
    out.resize(size);
    return out;
}

host::Image Inverted(host::Image image) {
    // Flipping whole bytes also sets the unused bits at the end of each row, so they are cleared
    // again below. Otherwise an image whose width is no multiple of 8 would carry ones past its
    // right edge.
    for (uint8_t& b : image.bits) b = static_cast<uint8_t>(~b);
    image.ClearPadBits();
    return image;
}

// Ghostscript's rendering of every page at the given resolution, and
// faxconv's decoding of the PDF into one PBM a page.
struct Judged {
    // Both vectors run in page order from index 0, so gs[k] and ours[k] belong to page k + 1 and
    // can be compared directly.
    std::vector<host::Image> gs;
    std::vector<host::Image> ours;
    ToolRun run;
};

// Renders the PDF with Ghostscript, decodes it with faxconv and reads both results back. pages has
// to be the number of pages faxconv will write, since it also decides the file names looked for.
// Failures in Ghostscript are recorded without stopping, while faxconv's status is left for the
// caller to judge, as some cases expect one other than 0.
Judged Judge(const TempDir& dir, const std::string& pdf, const std::string& dpi, size_t pages) {
    Judged j;
    // Ghostscript replaces %d with the page number, counting from 1. dpi follows -r unchanged, so
    // it may be one number or a pair such as 204x196.
    EXPECT_EQ(Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r" + dpi + " -sOutputFile='" +
                    dir / "gs-%d.pbm" + "' '" + pdf + "'"),
              0);
    j.run = Faxconv({"decode", "-o", dir / "ours.pbm", pdf});
    for (size_t k = 1; k <= pages; ++k) {
        j.gs.push_back(ReadAnyPbm(dir / ("gs-" + std::to_string(k) + ".pbm")));
        // A single page is written under the name given, but several get a page number before the
        // extension: ours.p1.pbm, ours.p2.pbm and so on.
        j.ours.push_back(ReadAnyPbm(pages == 1 ? dir / "ours.pbm"
                                               : dir / ("ours.p" + std::to_string(k) + ".pbm")));
        // The outputs are removed because callers judge many PDFs in the same directory. A file
        // left from one case could otherwise be read as the result of the next. Where a name was
        // not written, unlink fails and nothing depends on that.
        unlink((dir / ("gs-" + std::to_string(k) + ".pbm")).c_str());
        unlink((dir / ("ours.p" + std::to_string(k) + ".pbm")).c_str());
    }
    unlink((dir / "ours.pbm").c_str());
    return j;
}

// An image XObject's dictionary entries for a w x h fax image.
std::string ImageEntries(uint32_t w, uint32_t h, const std::string& filter,
                         const std::string& parms,
                         const std::string& more = "/ColorSpace /DeviceGray /BitsPerComponent 1") {
    // more holds whatever sets the meaning of the samples and can be replaced as a whole, since an
    // image mask takes no colour space. parms may be an array that runs parallel to an array of
    // filters.
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
           std::to_string(h) + " " + more + " /Filter " + filter + " /DecodeParms " + parms;
}

TEST(FaxconvPdf, EveryFramingShowsAsGhostscriptRendersIt) {
    if (!HaveTool("gs")) return;
    TempDir dir;
    // 304 pixels are exactly 38 bytes a row, so no pad bits take part in the comparisons, inverted
    // or not.
    const test::Bitmap source = test::TextLikeImage(304, 120, 11);
    const host::Image shown = ToImage(source);
    const uint32_t w = source.width, h = source.height;
    // Starts with a space so that it can be appended straight after any other entry. /Rows is
    // needed where /EndOfBlock is false, as there is no end code in that data.
    const std::string columns = " /Columns " + std::to_string(w) + " /Rows " + std::to_string(h);
    // One coded stream serves the cases that vary only the dictionary or the filters, so a
    // difference in their pixels can come only from how those entries are read.
    const std::string t6 = Coded(source, FAX_FORMAT_T6, {});
    struct Case {
        const char* name;
        std::string data;    // the stream's data
        std::string filter;  // /Filter
        std::string parms;   // /DecodeParms
        std::string more;    // the rest of the image's dictionary
        // CCITTFaxDecode gives 0 for black by default, and 0 is black in DeviceGray. BlackIs1
        // turns the samples round and so does Decode [1 0], so one alone inverts the page and both
        // together cancel out. A mask paints where the sample is 0, in black here, so it looks
        // like the plain image. The palette maps 0 to FFFFFF, so black pixels turn white.
        bool inverted;       // the page shows the source inverted
    };
    const std::string gray = "/ColorSpace /DeviceGray /BitsPerComponent 1";
    // Each case pairs data with the DecodeParms that describe them. K below 0 means T.6, 0 means
    // 1-D rows and any positive value mixed rows, which is why 4 and 2 read the same T.4 2-D data.
    // The rows with EOLs are also the same data with and without EncodedByteAlign. Where a second
    // filter comes first, null holds its place in the DecodeParms array.
    const Case cases[] = {
        {"T.6", t6, "/CCITTFaxDecode", "<< /K -1" + columns + " >>", gray, false},
        {"T.6 rows on bytes", Coded(source, FAX_FORMAT_T6, {true, 8, true}), "/CCITTFaxDecode",
         "<< /K -1 /EncodedByteAlign true" + columns + " >>", gray, false},
        {"T.6 without EOFB", Coded(source, FAX_FORMAT_T6, {true, 0, false}), "/CCITTFaxDecode",
         "<< /K -1 /EndOfBlock false" + columns + " >>", gray, false},
        {"T.6 rows on bytes without EOFB", Coded(source, FAX_FORMAT_T6, {true, 8, false}),
         "/CCITTFaxDecode", "<< /K -1 /EncodedByteAlign true /EndOfBlock false" + columns + " >>",
         gray, false},
        {"T.4 1-D with EOLs", Coded(source, FAX_FORMAT_T4_1D, {}), "/CCITTFaxDecode",
         "<< /K 0 /EndOfLine true" + columns + " >>", gray, false},
        {"T.4 1-D with EOLs on bytes", Coded(source, FAX_FORMAT_T4_1D, {}), "/CCITTFaxDecode",
         "<< /K 0 /EndOfLine true /EncodedByteAlign true" + columns + " >>", gray, false},
        {"T.4 1-D without EOLs", Coded(source, FAX_FORMAT_T4_1D, {false, 0, false}),
         "/CCITTFaxDecode", "<< /K 0 /EndOfBlock false" + columns + " >>", gray, false},
        {"T.4 1-D rows on bytes", Coded(source, FAX_FORMAT_T4_1D, {false, 8, false}),
         "/CCITTFaxDecode", "<< /K 0 /EncodedByteAlign true /EndOfBlock false" + columns + " >>",
         gray, false},
        {"T.4 2-D", Coded(source, FAX_FORMAT_T4_2D, {}), "/CCITTFaxDecode",
         "<< /K 4 /EndOfLine true" + columns + " >>", gray, false},
        {"T.4 2-D on bytes", Coded(source, FAX_FORMAT_T4_2D, {}), "/CCITTFaxDecode",
         "<< /K 2 /EndOfLine true /EncodedByteAlign true" + columns + " >>", gray, false},
        {"BlackIs1", t6, "/CCITTFaxDecode", "<< /K -1 /BlackIs1 true" + columns + " >>", gray,
         true},
        {"BlackIs1 and Decode [1 0]", t6, "/CCITTFaxDecode",
         "<< /K -1 /BlackIs1 true" + columns + " >>", gray + " /Decode [1 0]", false},
        {"Decode [1 0]", t6, "/CCITTFaxDecode", "<< /K -1" + columns + " >>",
         gray + " /Decode [1 0]", true},
        {"ImageMask", t6, "/CCITTFaxDecode", "<< /K -1" + columns + " >>", "/ImageMask true",
         false},
        {"ImageMask with Decode [1 0]", t6, "/CCITTFaxDecode", "<< /K -1" + columns + " >>",
         "/ImageMask true /Decode [1 0]", true},
        {"a palette of white and black", t6, "/CCITTFaxDecode", "<< /K -1" + columns + " >>",
         "/ColorSpace [/Indexed /DeviceRGB 1 <FFFFFF000000>] /BitsPerComponent 1", true},
        {"Flate first", Deflate(t6), "[/FlateDecode /CCITTFaxDecode]",
         "[null << /K -1" + columns + " >>]", gray, false},
        {"ASCIIHex first", Hex(t6), "[/ASCIIHexDecode /CCITTFaxDecode]",
         "[null << /K -1" + columns + " >>]", gray, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new builder for each case, so the image is object 1 again and nothing of the previous
        // case is left in the file.
        PdfBuilder pdf;
        const int image = pdf.AddStream(ImageEntries(w, h, c.filter, c.parms, c.more), c.data);
        // 72 dpi: a point a pixel.
        const std::string cm = std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm";
        // The page has the image's size, so the image covers it edge to edge. The sizes are
        // converted explicitly because a braced list does not allow an integer variable to narrow
        // to double.
        WriteBytes(dir / "case.pdf",
                   BuildPdf(pdf, {{double(w), double(h), "q " + cm + " /Im0 Do Q\n",
                                   "/XObject << /Im0 " + std::to_string(image) + " 0 R >>"}}));
        const Judged j = Judge(dir, dir / "case.pdf", "72", 1);
        EXPECT_EQ(j.run.status, 0) << j.run.err;
        // Ghostscript is checked against the source first. If the test's own PDF or its
        // expectation is wrong, this line fails, and not only the comparison with faxconv below.
        EXPECT_TRUE(Same(j.gs[0], c.inverted ? Inverted(shown) : shown)) << "Ghostscript";
        EXPECT_TRUE(Same(j.ours[0], j.gs[0]));
    }
}

TEST(FaxconvPdf, InlineImagesImagesInFormsAndPagesInOrder) {
    if (!HaveTool("gs")) return;
    TempDir dir;
    // The three images have the same size but are made with different arguments, so pages in the
    // wrong order are caught by their pixels and not by a mismatch in size.
    const test::Bitmap a = test::TextLikeImage(200, 90, 3), b = test::TextLikeImage(200, 90, 4),
                       c = test::TextLikeImage(200, 90, 5);
    const std::string parms = "<< /K -1 /Columns 200 /Rows 90 >>";
    PdfBuilder pdf;
    // Page 1: an inline image (ASCIIHex, then CCITT).
    const std::string inlineImage =
        "q 200 0 0 90 0 0 cm BI /W 200 /H 90 /BPC 1 /CS /G /F [/AHx "
        "/CCF] /DP [null " +
        parms + "] ID " + Hex(Coded(a, FAX_FORMAT_T6, {})) + "\nEI Q\n";
    // Page 2: an image drawn by a form, which a second form draws, the
    // scaling in the forms' matrices.
    const int image =
        pdf.AddStream(ImageEntries(200, 90, "/CCITTFaxDecode", parms), Coded(b, FAX_FORMAT_T6, {}));
    // The form's matrix scales the unit square to 200 x 90, so the content can draw the image
    // without a cm of its own. /Im0 is named only in this form's resources, so a reader has to
    // look it up there and not in the page's.
    const int inner = pdf.AddStream(
        "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Matrix [200 0 0 "
        "90 0 0] /Resources << /XObject << /Im0 " +
            std::to_string(image) + " 0 R >> >>",
        "/Im0 Do\n");
    // This form has no matrix and only draws the inner one. The page's resources name just this
    // form, so the image is reached through two levels of resources.
    const int outer = pdf.AddStream(
        "/Type /XObject /Subtype /Form /BBox [0 0 200 90] /Resources << /XObject << /Fm1 " +
            std::to_string(inner) + " 0 R >> >>",
        "q /Fm1 Do Q\n");
    // Page 3: T.4 rows without EOLs, drawn twice (one page out of it).
    const int third =
        pdf.AddStream(ImageEntries(200, 90, "/CCITTFaxDecode", "<< /K 0 /Columns 200 /Rows 90 >>"),
                      Coded(c, FAX_FORMAT_T4_1D, {false, 0, false}));
    // The third image gives no /Rows, and its data have neither EOLs nor an end code, so its 90
    // rows are known only from /Height and from where the data stop.
    WriteBytes(
        dir / "pages.pdf",
        BuildPdf(pdf,
                 {{200, 90, inlineImage, ""},
                  {200, 90, "/Fm0 Do\n", "/XObject << /Fm0 " + std::to_string(outer) + " 0 R >>"},
                  {200, 90, "q 200 0 0 90 0 0 cm /Im2 Do Q q 200 0 0 90 0 0 cm /Im2 Do Q\n",
                   "/XObject << /Im2 " + std::to_string(third) + " 0 R >>"}}));
    const Judged j = Judge(dir, dir / "pages.pdf", "72", 3);
    EXPECT_EQ(j.run.status, 0) << j.run.err;
    // In page order, to match the indexes of both result vectors.
    const test::Bitmap* want[] = {&a, &b, &c};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_TRUE(Same(j.gs[k], ToImage(*want[k])));
        EXPECT_TRUE(Same(j.ours[k], j.gs[k]));
    }
    // The third page draws its image twice. Judge removes the outputs for pages 1 to 3, so a
    // fourth file would still be here if the second drawing had become a page.
    EXPECT_FALSE(TempDir::ListOf(dir.path()).count("ours.p4.pbm"));
}

// Rows ends the data where EndOfBlock is false; with an EOFB expected,
// the EOFB ends it. The rows of the image's Height beyond the data's are
// white.
TEST(FaxconvPdf, RowsEndsTheDataOnlyWithoutEndOfBlock) {
    if (!HaveTool("gs")) return;
    TempDir dir;
    const test::Bitmap source = test::TextLikeImage(304, 120, 13);
    struct Case {
        const char* name;
        std::string data;
        std::string parms;
        // Also the first row expected to be white, counting from 0: with 60 shown, rows 60 to 119
        // are white.
        uint32_t shownRows;  // rows of the source shown; the rest white
        // 3 where rows of the source are lost, 0 where all 120 arrive.
        int status;
    };
    // The source has 120 rows. Rows 60 without an EOFB cuts it at 60, but the same Rows with an
    // EOFB expected changes nothing and all 120 show. Rows 200 is more than the data hold, so the
    // data end first and nothing is lost.
    const Case cases[] = {
        {"no EOFB, Rows 60", Coded(source, FAX_FORMAT_T6, {true, 0, false}),
         "<< /K -1 /Columns 304 /Rows 60 /EndOfBlock false >>", 60, 3},
        {"EOFB, Rows 60", Coded(source, FAX_FORMAT_T6, {}), "<< /K -1 /Columns 304 /Rows 60 >>",
         120, 0},
        {"no EOFB, Rows 200", Coded(source, FAX_FORMAT_T6, {true, 0, false}),
         "<< /K -1 /Columns 304 /Rows 200 /EndOfBlock false >>", 120, 0},
        {"T.4 without EOLs, Rows 90", Coded(source, FAX_FORMAT_T4_1D, {false, 0, false}),
         "<< /K 0 /Columns 304 /Rows 90 /EndOfBlock false >>", 90, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        // /Height stays 120 in every case and only the Rows of DecodeParms changes, so the two can
        // disagree.
        const int image = pdf.AddStream(ImageEntries(304, 120, "/CCITTFaxDecode", c.parms), c.data);
        WriteBytes(dir / "rows.pdf",
                   BuildPdf(pdf, {{304, 120, "q 304 0 0 120 0 0 cm /Im0 Do Q\n",
                                   "/XObject << /Im0 " + std::to_string(image) + " 0 R >>"}}));
        const Judged j = Judge(dir, dir / "rows.pdf", "72", 1);
        EXPECT_EQ(j.run.status, c.status) << j.run.err;
        // The message counts rows from 0 and includes both ends: "rows 60-119 lost" for Rows 60.
        // The case with an EOFB shows 120 rows and is not asked for a message.
        if (c.shownRows < 120) {
            EXPECT_NE(j.run.err.find("page 1: rows " + std::to_string(c.shownRows) +
                                     "-119 lost (its DecodeParms Rows is " +
                                     std::to_string(c.shownRows) + "): white"),
                      std::string::npos)
                << j.run.err;
        }
        host::Image want = ToImage(source);
        // Zero bits are white in these images. The loop has nothing to do when all 120 rows are
        // shown.
        for (uint32_t y = c.shownRows; y < want.height; ++y)
            std::fill(want.row(y), want.row(y) + want.stride(), 0);
        EXPECT_TRUE(Same(j.gs[0], want)) << "Ghostscript";
        EXPECT_TRUE(Same(j.ours[0], j.gs[0]));
    }
}

// Images drawn turned or mirrored, and pages with /Rotate: the pixels as
// Ghostscript shows them, the resolution along the page's axes.
TEST(FaxconvPdf, TurnedAndMirroredImagesShowAsThePageShowsThem) {
    if (!HaveTool("gs")) return;
    TempDir dir;
    const test::Bitmap source = test::TextLikeImage(200, 90, 6);
    struct Case {
        const char* name;
        double width, height;  // the page, in points
        // The six numbers map the image's unit square onto the page, with the image's top at y =
        // 1. For "upside down", 200 0 0 -90 0 90, the top lands at -90 + 90 = 0, the foot of the
        // page. A negative scale always comes with an offset that moves the image back onto the
        // page.
        std::string cm;
        std::string more;  // of the page's dictionary
        // In the case of two resolutions the image's 200 pixels run up a page 100 points high,
        // which is 200 / 100 * 72 = 144 dpi, while its 90 pixels cross 90 points at 72 dpi. Hence
        // 72x144, across first.
        std::string dpi;   // the page's pixels are the image's at this resolution
    };
    // The turned cases swap the page's sides to 90 x 200, as the image's width then runs upwards.
    // /Rotate -90 stands for the same turn as 270.
    const Case cases[] = {
        {"as coded", 200, 90, "200 0 0 90 0 0", "", "72"},
        {"upside down", 200, 90, "200 0 0 -90 0 90", "", "72"},
        {"mirrored", 200, 90, "-200 0 0 90 200 0", "", "72"},
        {"turned left", 90, 200, "0 200 -90 0 90 0", "", "72"},
        {"turned right", 90, 200, "0 -200 90 0 0 200", "", "72"},
        {"turned, two resolutions", 90, 100, "0 100 -90 0 90 0", "", "72x144"},
        {"page /Rotate 90", 200, 90, "200 0 0 90 0 0", "/Rotate 90", "72"},
        {"page /Rotate 270, upside down", 200, 90, "200 0 0 -90 0 90", "/Rotate -90", "72"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        // No /Rows here: the default framing has an end code, and /Height gives the number of
        // rows.
        const int image =
            pdf.AddStream(ImageEntries(200, 90, "/CCITTFaxDecode", "<< /K -1 /Columns 200 >>"),
                          Coded(source, FAX_FORMAT_T6, {}));
        WriteBytes(
            dir / "turned.pdf",
            BuildPdf(pdf, {{c.width, c.height, "q " + c.cm + " cm /Im0 Do Q\n",
                            "/XObject << /Im0 " + std::to_string(image) + " 0 R >>", c.more}}));
        const Judged j = Judge(dir, dir / "turned.pdf", c.dpi, 1);
        EXPECT_EQ(j.run.status, 0) << j.run.err;
        // The source is not compared, since turned pixels no longer match it row for row.
        // Ghostscript's page is the only measure.
        EXPECT_TRUE(Same(j.ours[0], j.gs[0]));
        const ToolRun info = FaxconvOut({"info", dir / "turned.pdf"});
        // One case alone has unequal resolutions, so every other has to report 72 on both axes.
        const std::string dpi = c.dpi == "72" ? "72x72 dpi" : "72x144 dpi";
        EXPECT_NE(info.out.find(dpi), std::string::npos) << info.out;
    }
}

// The PDFs that other programs write from fax pages: each page as
// Ghostscript renders it at the page's resolution, and as it went in.
TEST(FaxconvPdf, PdfsOfOtherWritersGiveTheirPagesExactly) {
    if (!HaveTool("gs") || !HaveTool("img2pdf") || !HaveTool("tiff2pdf")) return;
    TempDir dir;
    // The heights differ, 400 and 300 rows, so swapped pages would be noticed by size as well as
    // by pixels.
    const test::Bitmap p1 = test::TextLikeImage(1728, 400, 21),
                       p2 = test::TextLikeImage(1728, 300, 22);
    std::string error;
    ASSERT_TRUE(host::WritePbm(dir / "p1.pbm", ToImage(p1), &error));
    ASSERT_TRUE(host::WritePbm(dir / "p2.pbm", ToImage(p2), &error));
    // The TIFF feeds img2pdf and tiff2pdf, and the PDF written next is both tested itself and read
    // by pdfwrite. These steps are asserted, because without their files the loop below would have
    // nothing to judge.
    ASSERT_EQ(Faxconv({"encode", "--resolution", "204x196", "-o", dir / "pages.tif", dir / "p1.pbm",
                       dir / "p2.pbm"})
                  .status,
              0);
    ASSERT_EQ(Faxconv({"encode", "--resolution", "204x196", "-o", dir / "ours.pdf", dir / "p1.pbm",
                       dir / "p2.pbm"})
                  .status,
              0);
    const std::string tif = "'" + dir / "pages.tif" + "'";
    ASSERT_EQ(Shell("img2pdf " + tif + " -o '" + dir / "img2pdf.pdf" + "'"), 0);
    ASSERT_EQ(Shell("tiff2pdf -o '" + dir / "tiff2pdf.pdf" + "' " + tif), 0);
    ASSERT_EQ(Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile='" +
                    dir / "pdfwrite.pdf" + "' '" + dir / "ours.pdf" + "'"),
              0);
    for (const char* name : {"ours.pdf", "img2pdf.pdf", "tiff2pdf.pdf", "pdfwrite.pdf"}) {
        SCOPED_TRACE(name);
        // Rendering at the resolution given to encode makes one pixel of the page one pixel of the
        // image, so no scaling blurs the comparison.
        const Judged j = Judge(dir, dir / name, "204x196", 2);
        EXPECT_EQ(j.run.status, 0) << j.run.err;
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_TRUE(Same(j.ours[k], j.gs[k])) << "page " << k + 1;
            // Agreement with Ghostscript shows that the PDF was read as written; agreement with
            // the source shows that no pixel changed on the way through the other program either.
            EXPECT_TRUE(Same(j.ours[k], ToImage(k == 0 ? p1 : p2))) << "page " << k + 1;
        }
        const ToolRun info = FaxconvOut({"info", dir / name});
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.out.find(": PDF, "), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("1728x400, g4 (K -1)"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("204x196 dpi"), std::string::npos) << info.out;
        // The resolution goes on into a TIFF.
        ASSERT_EQ(Faxconv({"decode", "-o", dir / "again.tif", dir / name}).status, 0);
        // The shell returns the status of the last command in the pipe, so this is 0 only when
        // grep finds the line in tiffinfo's output.
        EXPECT_EQ(Shell("tiffinfo '" + dir / "again.tif" + "' | grep -q 'Resolution: 204, 196'"),
                  0);
        // Removed so that the next PDF cannot pass on the TIFF made from this one.
        unlink((dir / "again.tif").c_str());
    }
}

TEST(FaxconvPdf, PagesWithoutAFaxImageAreNamedAndSkipped) {
    if (!HaveTool("gs") || !HaveTool("img2pdf") || !HaveTool("convert")) return;
    TempDir dir;
    const test::Bitmap page = test::TextLikeImage(1728, 200, 8);
    std::string error;
    ASSERT_TRUE(host::WritePbm(dir / "p.pbm", ToImage(page), &error));
    ASSERT_EQ(Faxconv({"encode", "-o", dir / "p.tif", dir / "p.pbm"}).status, 0);
    ASSERT_EQ(Shell("convert -size 64x48 gradient: '" + dir / "photo.jpg" + "'"), 0);
    // A fax page, a photo, the fax page again.
    ASSERT_EQ(Shell("img2pdf '" + dir / "p.tif" + "' '" + dir / "photo.jpg" + "' '" +
                    dir / "p.tif" + "' -o '" + dir / "mixed.pdf" + "'"),
              0);
    const ToolRun mixed = Faxconv({"decode", "-o", dir / "out.pbm", dir / "mixed.pdf"});
    // Status 3 stands for a result with something left out: the two fax pages are written although
    // the photo is skipped.
    EXPECT_EQ(mixed.status, 3);
    EXPECT_NE(mixed.err.find("mixed.pdf: page 2: skipped: no fax image (an image (DCTDecode, "
                             "64x48))"),
              std::string::npos)
        << mixed.err;
    // The output numbers count the images written and not the PDF's pages, so page 3 of the PDF
    // becomes out.p2.pbm and there is no out.p3.pbm.
    EXPECT_TRUE(Same(ReadAnyPbm(dir / "out.p1.pbm"), ToImage(page)));
    EXPECT_TRUE(Same(ReadAnyPbm(dir / "out.p2.pbm"), ToImage(page)));
    EXPECT_FALSE(TempDir::ListOf(dir.path()).count("out.p3.pbm"));
    const ToolRun info = FaxconvOut({"info", dir / "mixed.pdf"});
    EXPECT_NE(info.out.find("3 pages, 2 fax images"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  page 2: no fax image (an image (DCTDecode"), std::string::npos)
        << info.out;
    for (const char* f : {"out.p1.pbm", "out.p2.pbm"}) unlink((dir / f).c_str());

    // Nothing left: status 1 and nothing written.
    ASSERT_EQ(Shell("img2pdf '" + dir / "photo.jpg" + "' -o '" + dir / "photo.pdf" + "'"), 0);
    ASSERT_EQ(Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile='" +
                    dir / "text.pdf" +
                    "' -c '/Helvetica findfont 20 scalefont setfont 72 72 moveto (a letter) show "
                    "showpage'"),
              0);
    // An empty directory of its own, so that any file found in it must have been written by the
    // decode below.
    mkdir((dir / "out").c_str(), 0700);
    for (const char* name : {"photo.pdf", "text.pdf"}) {
        SCOPED_TRACE(name);
        // Here no page at all can be decoded, so the expected status is 1 and not the 3 of a file
        // that is decoded in part.
        const ToolRun run = Faxconv({"decode", "--out-dir", dir / "out", dir / name});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("a PDF without a fax image"), std::string::npos) << run.err;
        EXPECT_TRUE(TempDir::ListOf(dir / "out").empty());
        EXPECT_EQ(FaxconvOut({"info", dir / name}).status, 1);
    }
    // Run once more outside the loop because the reason differs by file: this page holds only
    // text, and the message has to say so.
    const ToolRun text = Faxconv({"decode", "--out-dir", dir / "out", dir / "text.pdf"});
    EXPECT_NE(text.err.find("page 1: skipped: no fax image (text)"), std::string::npos) << text.err;
    rmdir((dir / "out").c_str());
}

// DamagedRowsBeforeError: rows framed by EOLs are repaired up to that
// many; the next damaged row ends the image, the rows after it white.
TEST(FaxconvPdf, DamagedRowsBeforeErrorBoundsTheRepairs) {
    TempDir dir;
    const test::Bitmap source = test::TextLikeImage(304, 100, 12);
    std::string coded = Coded(source, FAX_FORMAT_T4_1D, {});
    // Two damaged rows: bytes of ones inside rows 30 and 60.
    for (double at : {0.3, 0.6}) {
        // Coded rows differ in length, so 30 and 60 percent of the bytes fall only near rows 30
        // and 60. The checks below therefore avoid naming an exact row.
        const size_t k = static_cast<size_t>(static_cast<double>(coded.size()) * at);
        coded[k] = coded[k + 1] = static_cast<char>(0xFF);
    }
    struct Case {
        // With two damaged rows, 5 lets both be repaired. With 1 the second ends the image near
        // row 60, and with 0 the first already ends it near row 30.
        int tolerated;
        const char* message;
        bool blackIs1;  // shown inverted: the lost rows are white all the same
    };
    const Case cases[] = {
        {5, "2 damaged rows repaired", false},
        {1, "lost (damaged row", false},
        {0, "lost (damaged row", false},
        {0, "lost (damaged row", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tolerated);
        PdfBuilder pdf;
        const int image = pdf.AddStream(
            ImageEntries(304, 100, "/CCITTFaxDecode",
                         "<< /K 0 /EndOfLine true /Columns 304 /Rows 100 /DamagedRowsBeforeError " +
                             std::to_string(c.tolerated) + (c.blackIs1 ? " /BlackIs1 true" : "") +
                             " >>"),
            coded);
        WriteBytes(dir / "damaged.pdf",
                   BuildPdf(pdf, {{304, 100, "q 304 0 0 100 0 0 cm /Im0 Do Q\n",
                                   "/XObject << /Im0 " + std::to_string(image) + " 0 R >>"}}));
        const ToolRun run = Faxconv({"decode", "-o", dir / "out.pbm", dir / "damaged.pdf"});
        // The status is 3 even when both rows are repaired, since the page is then not known to be
        // exact.
        EXPECT_EQ(run.status, 3);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        const host::Image out = ReadAnyPbm(dir / "out.pbm");
        ASSERT_EQ(out.height, 100u);
        // Repaired: at most the two damaged rows differ from the source.
        // Ended: every row from the damage at 60% on is white.
        const host::Image want = ToImage(source);
        uint32_t differ = 0;
        bool whiteTail = true;
        for (uint32_t y = 0; y < 100; ++y) {
            // Whole rows are compared, so a damaged row counts once however many of its pixels
            // differ.
            const bool same = std::equal(out.row(y), out.row(y) + out.stride(), want.row(y));
            differ += same ? 0 : 1;
            // Starting at 70 leaves about ten rows of room after the damage near row 60, and it
            // suits the cases that end earlier too.
            if (y >= 70)
                whiteTail = whiteTail && std::all_of(out.row(y), out.row(y) + out.stride(),
                                                     [](uint8_t v) { return v == 0; });
        }
        // Only the repaired case is held against the source. The BlackIs1 case would differ from
        // it in the rows before the damage, so the cases that end early are judged by their white
        // tail alone.
        if (c.tolerated >= 2)
            EXPECT_LE(differ, 2u);
        else
            EXPECT_TRUE(whiteTail);
        unlink((dir / "out.pbm").c_str());
    }
}

}  // namespace
}  // namespace fax

namespace fax {
namespace {

// Data that a filter before CCITTFaxDecode expands past the input bound
// is not held: the image is skipped by name.
TEST(FaxconvPdf, AnImageThatInflatesPastTheBoundIsSkipped) {
    TempDir dir;
    const test::Bitmap page = test::TextLikeImage(304, 50, 9);
    PdfBuilder pdf;
    const int small =
        pdf.AddStream(ImageEntries(304, 50, "/CCITTFaxDecode", "<< /K -1 /Columns 304 >>"),
                      Coded(page, FAX_FORMAT_T6, {}));
    // 40 MiB of zero bytes deflate to a small stream, so the size shows only while it is being
    // inflated. The dictionary claims 304 x 50 = 15,200 pixels, well below the limit of 1,000,000,
    // so the image's stated size cannot be what gets it skipped.
    const int bomb = pdf.AddStream(
        ImageEntries(304, 50, "[/FlateDecode /CCITTFaxDecode]", "[null << /K -1 /Columns 304 >>]"),
        Deflate(std::string(40u << 20, '\0')));
    WriteBytes(dir / "bomb.pdf",
               BuildPdf(pdf, {{304, 50, "q 304 0 0 50 0 0 cm /Im0 Do Q\n",
                               "/XObject << /Im0 " + std::to_string(small) + " 0 R >>"},
                              {304, 50, "q 304 0 0 50 0 0 cm /Im1 Do Q\n",
                               "/XObject << /Im1 " + std::to_string(bomb) + " 0 R >>"}}));
    const ToolRun run =
        Faxconv({"decode", "--max-pixels", "1000000", "-o", dir / "out.pbm", dir / "bomb.pdf"});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(
        run.err.find("page 2: skipped: image /Im1: its data is larger than --max-pixels allows"),
        std::string::npos)
        << run.err;
    // Only one page is left to write, so the output has the plain name without a page number.
    EXPECT_TRUE(Same(ReadAnyPbm(dir / "out.pbm"), ToImage(page)));
}

// Options that only raw streams take are named in the note, each as given.
TEST(FaxconvPdf, TheNoteOnRawOptionsNamesEachGiven) {
    TempDir dir;
    const test::Bitmap page = test::TextLikeImage(304, 50, 10);
    std::string error;
    ASSERT_TRUE(host::WritePbm(dir / "p.pbm", ToImage(page), &error));
    ASSERT_EQ(Faxconv({"encode", "-o", dir / "p.tif", dir / "p.pbm"}).status, 0);
    ASSERT_EQ(Faxconv({"encode", "-o", dir / "p.pdf", dir / "p.pbm"}).status, 0);
    // The TIFF and the PDF hold the same page and both state their own coding, so the same note
    // and the same pixels are expected from each.
    for (const char* input : {"p.tif", "p.pdf"}) {
        SCOPED_TRACE(input);
        const ToolRun run =
            Faxconv({"decode", "--lsb-first", "--width", "2048", "--coding", "g3", "--offset", "4",
                     "--resolution", "normal", "-o", dir / "out.pbm", dir / input});
        EXPECT_EQ(run.status, 0) << run.err;
        // The note is built in an order of its own and not in that of the command line:
        // --lsb-first was given first but is named fourth. The resolution appears as its numbers,
        // 204x98 for "normal".
        EXPECT_NE(run.err.find("note: " + dir / input + ": raw-stream options do not apply"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("--coding g3, --width 2048, --offset 4, --lsb-first, --resolution "
                               "204x98 ignored"),
                  std::string::npos)
            << run.err;
        // The page is still 304 pixels wide although --width 2048 was given, which shows that the
        // options were ignored in fact and not only in the note.
        EXPECT_TRUE(Same(ReadAnyPbm(dir / "out.pbm"), ToImage(page)));
        // Given alone, --msb-first has to be the only option named, hence the colon directly
        // before it.
        const ToolRun msb = Faxconv({"decode", "--msb-first", "-o", dir / "out.pbm", dir / input});
        EXPECT_NE(msb.err.find(": --msb-first ignored"), std::string::npos) << msb.err;
    }
}

}  // namespace
}  // namespace fax

namespace fax {
namespace {

// An image drawn to nothing, or to a size no page has, gives no
// resolution: the page keeps the default (204 x 196).
TEST(FaxconvPdf, APlacementWithoutASizeKeepsTheDefaultResolution) {
    TempDir dir;
    const test::Bitmap page = test::TextLikeImage(304, 50, 14);
    // Dividing by the drawn size would fail for 0. A width of 10^12 points gives 304 * 72 / 10^12,
    // about 0.00000002 dpi, and one of 0.0001 points gives over 200 million dpi, so neither is of
    // use as a resolution.
    for (const char* cm :
         {"0 0 0 0 0 0", "1000000000000 0 0 1000000000000 0 0", "0.0001 0 0 0.0001 0 0"}) {
        SCOPED_TRACE(cm);
        PdfBuilder pdf;
        const int image =
            pdf.AddStream(ImageEntries(304, 50, "/CCITTFaxDecode", "<< /K -1 /Columns 304 >>"),
                          Coded(page, FAX_FORMAT_T6, {}));
        WriteBytes(dir / "placed.pdf",
                   BuildPdf(pdf, {{304, 50, std::string("q ") + cm + " cm /Im0 Do Q\n",
                                   "/XObject << /Im0 " + std::to_string(image) + " 0 R >>"}}));
        const ToolRun info = FaxconvOut({"info", dir / "placed.pdf"});
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.out.find("304x50, g4 (K -1), 204x196 dpi"), std::string::npos) << info.out;
        ASSERT_EQ(Faxconv({"decode", "-o", dir / "out.pbm", dir / "placed.pdf"}).status, 0);
        // The placement affects only the resolution: the pixels come from the coded data, so the
        // page decodes exactly even where it is drawn to nothing.
        EXPECT_TRUE(Same(ReadAnyPbm(dir / "out.pbm"), ToImage(page)));
    }
}

}  // namespace
}  // namespace fax
