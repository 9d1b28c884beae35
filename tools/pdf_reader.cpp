// pdf_reader.cpp - fax images out of a PDF through qpdf: the pages'
// content streams walked for the images they draw and the matrices they
// draw them with.
#include "tools/pdf_reader.h"

// Opens a PDF held in memory and hands its pages, one after another, to the caller's callback
// together with the fax images they draw. For each page a fresh PageWalker receives the objects
// qpdf parses, keeps the matrix in force on a stack and enters forms through a nested Walk. An
// image with CCITTFaxDecode among its filters becomes a PdfFaxImage, its size, direction and
// polarity worked out but its data left fax-coded. Trouble with one image ends up in its skip
// text, trouble with a page in that page's other list. The macro must precede the qpdf headers,
// which read it to choose std::shared_ptr over PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <set>
#include <stdexcept>

namespace fax::tools {

namespace {

// Form XObjects drawn inside one another at most this deep.
constexpr int kMaxFormDepth = 12;

// A transformation [a b c d e f]: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
    // The defaults are the identity, which a page's walk starts with and a form without a usable
    // /Matrix keeps.
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// m applied first, then n (what "m cm" does to the transformation n).
Matrix Then(const Matrix& m, const Matrix& n) {
    // The order matters. With m scaling by 2 and n moving by 10 in x, the result has a = 2 and e =
    // 10, so x = 1 goes to 12; the other way round it would go to 22.
    return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
            m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

// Collects what a filter gives, up to a bound.
class BoundedBuffer final : public Pipeline {
public:
    // There is no next pipeline, so the bytes end here. The vector belongs to the caller and has
    // to outlive this object.
    BoundedBuffer(std::vector<uint8_t>* out, uint64_t max)
        : Pipeline("bounded buffer", nullptr), out_(out), max_(max) {}
    void write(unsigned char const* data, size_t len) override {
        // Checked before the insert, so the vector never grows past the bound and a piece that
        // would overrun it is refused whole. With a bound of 10 and 8 bytes held, 2 more are taken
        // and 3 throw.
        if (out_->size() + len > max_) throw std::length_error("image data past the bound");
        out_->insert(out_->end(), data, data + len);
    }
    // Nothing is held back in write, so there is nothing left to push out, but Pipeline requires
    // the override.
    void finish() override {}

private:
    std::vector<uint8_t>* out_;
    uint64_t max_;
};

// /Filter and /DecodeParms may each be absent, a single object or an array. Bringing them all to a
// vector lets the callers pair filter k with parameters k.
std::vector<QPDFObjectHandle> AsArray(QPDFObjectHandle h) {
    if (h.isArray()) return h.getArrayAsVector();
    if (h.isNull()) return {};
    return {h};
}

// The name keeps its leading slash, which is why the comparisons here are with texts such as
// "/Form".
std::string NameOr(QPDFObjectHandle h, const std::string& otherwise) {
    return h.isName() ? h.getName() : otherwise;
}

// A default-made handle is of no type, so a missing dictionary, a missing key and a value of the
// wrong type all end in the fallback.
bool BoolOr(QPDFObjectHandle dict, const char* key, bool otherwise) {
    QPDFObjectHandle v = dict.isDictionary() ? dict.getKey(key) : QPDFObjectHandle();
    return v.isBool() ? v.getBoolValue() : otherwise;
}

// Takes a real as well, rounded to the nearest integer, so 1728.0 counts as 1728.
long long IntOr(QPDFObjectHandle dict, const char* key, long long otherwise) {
    QPDFObjectHandle v = dict.isDictionary() ? dict.getKey(key) : QPDFObjectHandle();
    if (v.isInteger()) return v.getIntValue();
    if (v.isReal()) return static_cast<long long>(std::llround(v.getNumericValue()));
    return otherwise;
}

// How dark a colour of `components` components is, 0 (black) to 1.
double Lightness(const std::string& base, const std::vector<double>& c) {
    // Black ink adds to each of the other inks, and the sum is held at 1 so that heavy ink cannot
    // go below black. (0, 0, 0, 1) gives 0 and (0, 0, 0, 0) gives 1.
    if (base == "/DeviceCMYK" && c.size() >= 4)
        return (1 - std::min(1.0, c[0] + c[3]) + 1 - std::min(1.0, c[1] + c[3]) + 1 -
                std::min(1.0, c[2] + c[3])) /
               3;
    // Green weighs most and blue least: pure green gives 0.59, pure blue 0.11. With fewer
    // components the first one is taken as grey, and none at all counts as white.
    if (c.size() >= 3) return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2];
    return c.empty() ? 1 : c[0];
}

// How many bytes one palette entry takes in this base space. An ICC profile states its count in
// the stream's /N; a space not recognised here counts as one component.
int ComponentsOf(QPDFObjectHandle space) {
    const std::string name = space.isArray() && space.getArrayNItems() > 0
                                 ? NameOr(space.getArrayItem(0), "")
                                 : NameOr(space, "");
    if (name == "/DeviceRGB" || name == "/CalRGB" || name == "/Lab") return 3;
    if (name == "/DeviceCMYK") return 4;
    if (name == "/ICCBased" && space.getArrayNItems() > 1) {
        QPDFObjectHandle stream = space.getArrayItem(1);
        if (stream.isStream()) return static_cast<int>(IntOr(stream.getDict(), "/N", 1));
    }
    return 1;
}

// Reduces an ICC space to the device space with the same number of components, so that Lightness
// can pick its formula by name alone.
std::string BaseName(QPDFObjectHandle space) {
    const std::string name = space.isArray() && space.getArrayNItems() > 0
                                 ? NameOr(space.getArrayItem(0), "")
                                 : NameOr(space, "");
    if (name == "/ICCBased") {
        const int n = ComponentsOf(space);
        return n == 4 ? "/DeviceCMYK" : n == 3 ? "/DeviceRGB" : "/DeviceGray";
    }
    return name;
}

// Which sample value (0 or 1) of a one-bit image shows dark in the colour
// space, before /Decode: 0 in grey (and for a stencil), 1 for a
// separation's ink, the darker entry of a palette.
int DarkSample(QPDFObjectHandle space, QPDFObjectHandle resources) {
    // An image may name a colour space that the resources define, so the name is looked up first;
    // a name not found there is kept as it is.
    if (space.isName() && resources.isDictionary()) {
        QPDFObjectHandle named = resources.getKey("/ColorSpace");
        if (named.isDictionary() && named.hasKey(space.getName()))
            space = named.getKey(space.getName());
    }
    const std::string name = space.isArray() && space.getArrayNItems() > 0
                                 ? NameOr(space.getArrayItem(0), "")
                                 : NameOr(space, "");
    // These samples are amounts of ink, so the larger value is the darker one, the reverse of
    // grey.
    if (name == "/Separation" || name == "/DeviceN") return 1;
    // The array holds the name, the base space, the highest index and the lookup table, in that
    // order; the table is either a string or a stream.
    if (name == "/Indexed" && space.getArrayNItems() >= 4) {
        QPDFObjectHandle base = space.getArrayItem(1);
        const int n = ComponentsOf(base);
        QPDFObjectHandle lookup = space.getArrayItem(3);
        std::string table;
        if (lookup.isString())
            table = lookup.getStringValue();
        else if (lookup.isStream()) {
            const std::shared_ptr<Buffer> data = lookup.getStreamData(qpdf_dl_generalized);
            table.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
        // Both entries have to be there to be compared, 6 bytes for an RGB base. A shorter table
        // falls back to the answer for grey.
        if (table.size() < static_cast<size_t>(2 * n)) return 0;
        std::vector<double> c0, c1;
        for (int k = 0; k < n; ++k) {
            // Entry 0 is bytes 0 to n - 1 and entry 1 the n bytes after it. The cast to uint8_t
            // matters where char is signed: without it bytes from 128 up would become negative.
            c0.push_back(static_cast<uint8_t>(table[static_cast<size_t>(k)]) / 255.0);
            c1.push_back(static_cast<uint8_t>(table[static_cast<size_t>(n + k)]) / 255.0);
        }
        const std::string baseName = BaseName(base);
        // A tie goes to 0. For a palette of white then black the values are 1 and 0, so sample 1
        // is the dark one.
        return Lightness(baseName, c1) < Lightness(baseName, c0) ? 1 : 0;
    }
    return 0;
}

std::string FilterList(std::vector<QPDFObjectHandle> filters) {
    std::string text;
    for (QPDFObjectHandle f : filters) {
        if (!text.empty()) text += ", ";
        // Cuts the leading slash. For "?" rfind finds nothing and returns npos, and npos + 1 wraps
        // to 0, so the text is kept whole.
        text += NameOr(f, "?").substr(NameOr(f, "?").rfind('/') + 1);
    }
    return text.empty() ? "no filter" : text;
}

// The data that CCITTFaxDecode reads: the stream's own bytes, with the
// filters before it (Flate, LZW, ASCII85, ...) undone by qpdf.
std::vector<uint8_t> CodedData(QPDF& pdf, QPDFObjectHandle image,
                               std::vector<QPDFObjectHandle> filters,
                               std::vector<QPDFObjectHandle> parms, size_t ccitt,
                               uint64_t maxBytes) {
    std::vector<uint8_t> out;
    BoundedBuffer buffer(&out, maxBytes);
    // With CCITTFaxDecode first there is nothing to undo, and qpdf_dl_none makes qpdf pass the
    // bytes on without applying the stream's filters.
    if (ccitt == 0) {
        image.pipeStreamData(&buffer, 0, qpdf_dl_none, true);
        return out;
    }
    // A stream of its own that holds the raw bytes under the filters
    // before CCITTFaxDecode only.
    QPDFObjectHandle prefix = QPDFObjectHandle::newStream(&pdf);
    // For filters [/FlateDecode /CCITTFaxDecode] ccitt is 1, so the new stream carries
    // /FlateDecode alone and qpdf's output is the data still fax-coded. The image's own dictionary
    // is left untouched.
    QPDFObjectHandle filterArray = QPDFObjectHandle::newArray();
    QPDFObjectHandle parmArray = QPDFObjectHandle::newArray();
    for (size_t k = 0; k < ccitt; ++k) {
        filterArray.appendItem(filters[k]);
        // Null fills the places where /DecodeParms is shorter than /Filter, which keeps the two
        // arrays in step.
        parmArray.appendItem(k < parms.size() ? parms[k] : QPDFObjectHandle::newNull());
    }
    const std::shared_ptr<Buffer> raw = image.getRawStreamData();
    prefix.replaceStreamData(
        std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), filterArray,
        parmArray);
    // False means qpdf did not apply the filters, so the buffer would not hold fax data. The
    // exception becomes the image's skip text in Image.
    if (!prefix.pipeStreamData(&buffer, 0, qpdf_dl_all, true))
        throw std::runtime_error("the filters before CCITTFaxDecode (" +
                                 FilterList(std::vector<QPDFObjectHandle>(
                                     filters.begin(), filters.begin() + static_cast<long>(ccitt))) +
                                 ") cannot be undone");
    return out;
}

// A direction on the shown page, y downwards: one of the four axes.
struct Direction {
    int x, y;
};

// A tie goes to the horizontal axis, and (0, 0) comes out as right. (3, -5) gives (0, -1), which
// is up.
Direction Nearest(double x, double y) {
    if (std::fabs(x) >= std::fabs(y)) return {x < 0 ? -1 : 1, 0};
    return {0, y < 0 ? -1 : 1};
}

// Turned a quarter clockwise, as /Rotate 90 turns the page: right becomes
// down, down becomes left.
Direction Clockwise(Direction d) {
    return {-d.y, d.x};
}

// Walks one page and is then dropped. qpdf calls handleObject for each operand and operator;
// operands gather in the innermost frame until an operator uses them. Do leads to Draw, which
// either calls Walk again for a form or calls Image. The page result, the sets and the byte count
// are shared by all nested walks, while matrices and operands belong to one frame.
class PageWalker final : public QPDFObjectHandle::ParserCallbacks {
public:
    PageWalker(QPDF& pdf, PdfPageImages* page, uint64_t maxImageBytes, double userUnit, int rotate)
        : pdf_(pdf),
          page_(page),
          maxImageBytes_(maxImageBytes),
          userUnit_(userUnit),
          rotate_(rotate) {}

    // Walks one content stream (a page's, or a form's) with its resources
    // and the transformation in force where it starts.
    void Walk(QPDFObjectHandle contents, bool isPage, QPDFObjectHandle resources,
              const Matrix& start) {
        // The stack starts with one matrix and Q never removes the last, so stack.back() is valid
        // throughout the walk.
        Frame frame{resources, {start}, {}};
        frames_.push_back(std::move(frame));
        // A page's content may be split over several streams, which the page helper parses as one;
        // a form is a single stream.
        if (isPage)
            QPDFPageObjectHelper(contents).parseContents(this);
        else
            contents.parseAsContents(this);
        frames_.pop_back();
    }

    void handleObject(QPDFObjectHandle obj) override {
        Frame& f = frames_.back();
        if (!obj.isOperator()) {
            if (f.operands.size() < 64) f.operands.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        if (op == "q") {
            if (f.stack.size() < 256) f.stack.push_back(f.stack.back());
        } else if (op == "Q") {
            // A Q without its q is ignored, which keeps the starting matrix in place.
            if (f.stack.size() > 1) f.stack.pop_back();
        } else if (op == "cm" && f.operands.size() >= 6) {
            double v[6];
            bool numbers = true;
            for (int k = 0; k < 6; ++k) {
                // The last six operands count, so stray ones before them do no harm. A single one
                // that is not a number makes the whole cm ignored.
                QPDFObjectHandle& n = f.operands[f.operands.size() - 6 + static_cast<size_t>(k)];
                numbers = numbers && n.isNumber();
                v[k] = numbers ? n.getNumericValue() : 0;
            }
            // The new matrix goes first because it applies to coordinates drawn from here on,
            // which then pass through the matrix already in force.
            if (numbers)
                f.stack.back() = Then({v[0], v[1], v[2], v[3], v[4], v[5]}, f.stack.back());
        } else if (op == "Do" && !f.operands.empty() && f.operands.back().isName()) {
            const std::string name = f.operands.back().getName();
            Draw(name);
        } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
            // Only the fact that text is shown is kept. Text inside a form counts for the page
            // too, as page_ is shared.
            page_->text = true;
        }
        // Operands serve one operator only, known or not. After Do has run a nested Walk, f still
        // refers to this frame, since adding and removing at the end of a deque leaves references
        // to its other elements valid.
        f.operands.clear();
    }

    void handleEOF() override {}

private:
    struct Frame {
        QPDFObjectHandle resources;
        std::vector<Matrix> stack;  // q pushes, Q pops; the back is in force
        std::vector<QPDFObjectHandle> operands;
    };

    void Draw(const std::string& name) {
        Frame& f = frames_.back();
        QPDFObjectHandle xobjects =
            f.resources.isDictionary() ? f.resources.getKey("/XObject") : QPDFObjectHandle();
        if (!xobjects.isDictionary()) return;
        QPDFObjectHandle x = xobjects.getKey(name);
        if (!x.isStream()) return;
        QPDFObjectHandle dict = x.getDict();
        const std::string subtype = NameOr(dict.getKey("/Subtype"), "");
        const Matrix ctm = f.stack.back();
        if (subtype == "/Form") {
            const QPDFObjGen id = x.getObjGen();
            // The page's own frame counts as one, so a twelfth nested form is still entered and a
            // thirteenth is not. open_ holds just the forms on the current path: the same form
            // drawn twice in a row is walked twice, while its images are taken once through seen_.
            if (frames_.size() > kMaxFormDepth || open_.count(id)) return;
            Matrix m;
            QPDFObjectHandle matrix = dict.getKey("/Matrix");
            if (matrix.isArray() && matrix.getArrayNItems() == 6) {
                const QPDFObjectHandle::Matrix q = matrix.getArrayAsMatrix();
                m = {q.a, q.b, q.c, q.d, q.e, q.f};
            }
            QPDFObjectHandle resources = dict.getKey("/Resources");
            // A form without resources of its own uses those of the content that draws it.
            if (!resources.isDictionary()) resources = f.resources;
            open_.insert(id);
            Walk(x, false, resources, Then(m, ctm));
            open_.erase(id);
            return;
        }
        if (subtype != "/Image") return;
        // The first drawing decides the size and direction reported; a later one at another scale
        // adds nothing. Images without a fax filter are entered here as well, so each is listed
        // once.
        if (!seen_.insert(x.getObjGen()).second) return;  // drawn again: one page out of it
        Image(name, x, ctm, f.resources);
    }

    void Image(const std::string& name, QPDFObjectHandle x, const Matrix& ctm,
               QPDFObjectHandle resources) {
        QPDFObjectHandle dict = x.getDict();
        const std::vector<QPDFObjectHandle> filters = AsArray(dict.getKey("/Filter"));
        const std::vector<QPDFObjectHandle> parms = AsArray(dict.getKey("/DecodeParms"));
        const long long width = IntOr(dict, "/Width", 0);
        const long long height = IntOr(dict, "/Height", 0);
        // The filter count itself stands for "not found". If the filter appears more than once,
        // the last place wins.
        size_t ccitt = filters.size();
        for (size_t k = 0; k < filters.size(); ++k)
            if (NameOr(filters[k], "") == "/CCITTFaxDecode") ccitt = k;
        if (ccitt == filters.size()) {
            page_->other.push_back("an image (" + FilterList(filters) + ", " +
                                   std::to_string(width) + "x" + std::to_string(height) + ")");
            return;
        }
        PdfFaxImage image;
        image.name = name;
        // Clamped before the cast, so a negative width becomes 0 instead of wrapping to a huge
        // unsigned value.
        image.width = static_cast<uint32_t>(std::clamp<long long>(width, 0, 0x7FFFFFFF));
        image.height = static_cast<uint32_t>(std::clamp<long long>(height, 0, 0x7FFFFFFF));
        // Without parameters p stays a handle of no type, and the reads below fall back to the
        // defaults of the filter.
        QPDFObjectHandle p = ccitt < parms.size() ? parms[ccitt] : QPDFObjectHandle();
        // Only the sign of /K selects the coding, so 4 is stored as 1.
        image.k = static_cast<int32_t>(std::clamp<long long>(IntOr(p, "/K", 0), -1, 1));
        image.columns =
            static_cast<uint32_t>(std::clamp<long long>(IntOr(p, "/Columns", 1728), 0, 0x7FFFFFFF));
        image.rows =
            static_cast<uint32_t>(std::clamp<long long>(IntOr(p, "/Rows", 0), 0, 0x7FFFFFFF));
        image.encodedByteAlign = BoolOr(p, "/EncodedByteAlign", false);
        image.endOfLine = BoolOr(p, "/EndOfLine", false);
        image.endOfBlock = BoolOr(p, "/EndOfBlock", true);
        image.blackIs1 = BoolOr(p, "/BlackIs1", false);
        image.damagedRowsBeforeError = static_cast<uint32_t>(
            std::clamp<long long>(IntOr(p, "/DamagedRowsBeforeError", 0), 0, 0x7FFFFFFF));
        image.imageMask = BoolOr(dict, "/ImageMask", false);
        QPDFObjectHandle decode = dict.getKey("/Decode");
        if (decode.isArray() && decode.getArrayNItems() >= 2 && decode.getArrayItem(0).isNumber() &&
            decode.getArrayItem(1).isNumber())
            image.decodeInverted =
                decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
        // A stencil paints where its sample is 0 and has no colour space to look up.
        const int dark = image.imageMask ? 0 : DarkSample(dict.getKey("/ColorSpace"), resources);
        const int shownBlack = dark ^ (image.decodeInverted ? 1 : 0);
        // Coded black comes out of the filter as sample 1 with BlackIs1 and 0 without, and is
        // compared with the sample that shows dark. In grey with no /Decode, BlackIs1 gives 1
        // against 0, so inverted; adding /Decode [1 0] makes it 1 against 1, so not inverted.
        image.shownInverted = (image.blackIs1 ? 1 : 0) != shownBlack;
        // An image fills the unit square, so its sides are the lengths of the transformed unit
        // vectors, which hold under rotation too. With a = 0, b = 612 and a user unit of 2 the
        // width is 1224 points.
        image.widthPoints = std::hypot(ctm.a, ctm.b) * userUnit_;
        image.heightPoints = std::hypot(ctm.c, ctm.d) * userUnit_;
        // The image's columns run along (a, b) in user space and its rows
        // down along (-c, -d); shown, y runs down, and /Rotate turns the
        // page clockwise. Each direction is taken to its nearest axis.
        Direction column = Nearest(ctm.a, -ctm.b), row = Nearest(-ctm.c, ctm.d);
        // Example: a = 1, b = 0, c = -1, d = 0.5 sends both columns and rows to the right. Such a
        // pair describes no layout, so upright is assumed, before /Rotate is applied.
        if (column.x == row.x && column.y == row.y) column = {1, 0}, row = {0, 1};  // skewed flat
        // One quarter turn for each 90 degrees: at 90 an upright image gets columns (0, 1) and
        // rows (-1, 0).
        for (int turn = 0; turn < rotate_; turn += 90)
            column = Clockwise(column), row = Clockwise(row);
        image.columnX = column.x, image.columnY = column.y;
        image.rowX = row.x, image.rowY = row.y;
        const long long bits = IntOr(dict, "/BitsPerComponent", 1);
        // The fax filter has to be the last one. In [/CCITTFaxDecode /FlateDecode] it is at 0, and
        // 0 + 1 differs from 2, so the image is skipped.
        if (ccitt + 1 != filters.size())
            image.skip = "filters after CCITTFaxDecode (" + FilterList(filters) + ")";
        else if (!image.imageMask && bits != 1)
            image.skip = "BitsPerComponent " + std::to_string(bits) + " with CCITTFaxDecode";
        if (image.skip.empty()) {
            try {
                // Each image gets what the earlier ones left of the page's bound: with 100 allowed
                // and 70 held, 30. The subtraction cannot wrap, since heldBytes_ grows only by
                // data that fitted.
                image.data = CodedData(pdf_, x, filters, parms, ccitt, maxImageBytes_ - heldBytes_);
                heldBytes_ += image.data.size();
            } catch (const std::length_error&) {
                image.skip = "its data is larger than --max-pixels allows";
            } catch (const std::exception& e) {
                image.skip = e.what();
            }
        }
        // A skipped image is added as well, with its reason, so the caller can report it.
        page_->fax.push_back(std::move(image));
    }

    QPDF& pdf_;
    PdfPageImages* page_;
    uint64_t maxImageBytes_;
    uint64_t heldBytes_ = 0;  // the data of the page's fax images so far (all within the bound)
    double userUnit_;
    int rotate_;                 // the page's /Rotate: 0, 90, 180 or 270, clockwise
    std::deque<Frame> frames_;   // a deque: a nested walk keeps the outer frames in place
    std::set<QPDFObjGen> open_;  // forms being walked (a form that draws itself stops)
    std::set<QPDFObjGen> seen_;  // images already taken on this page
};

}  // namespace

// False is returned only when the PDF or its page list cannot be read. A page that fails and a
// stop asked for by onPage both still give true, and pageCount is set before the first onPage
// call.
bool ReadPdfFaxImages(const std::vector<uint8_t>& bytes, uint64_t maxImageBytes,
                      const std::function<bool(PdfPageImages&&)>& onPage, uint32_t* pageCount,
                      std::string* error) {
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
    try {
        pdf.setSuppressWarnings(true);
        // qpdf does not copy this buffer and reads objects from it as they are needed, so bytes
        // has to stay unchanged until pdf is gone.
        pdf.processMemoryFile("input", reinterpret_cast<const char*>(bytes.data()), bytes.size());
        pages = QPDFPageDocumentHelper(pdf).getAllPages();
    } catch (const std::exception& e) {
        *error = std::string("not a readable PDF (") + e.what() + ")";
        return false;
    }
    *pageCount = static_cast<uint32_t>(pages.size());
    uint32_t number = 0;
    for (QPDFPageObjectHelper& page : pages) {
        // Declared outside the try, so what was found before an exception is still handed on, with
        // the reason added to other.
        PdfPageImages images;
        images.number = ++number;
        try {
            // Inline images become image XObjects, so that one walk finds
            // them all (in forms too).
            page.externalizeInlineImages(0);
            QPDFObjectHandle object = page.getObjectHandle();
            QPDFObjectHandle unit = object.getKey("/UserUnit");
            // A unit is 1/72 inch times /UserUnit; a missing, zero or negative value counts as 1.
            const double userUnit =
                unit.isNumber() && unit.getNumericValue() > 0 ? unit.getNumericValue() : 1.0;
            QPDFObjectHandle turn = page.getAttribute("/Rotate", false);
            // Adding 360 brings negative angles into range: -90 becomes 270, and 450 becomes 90.
            // getAttribute also finds a value inherited from the page tree, as it does for
            // /Resources.
            const int rotate =
                turn.isInteger() ? static_cast<int>(((turn.getIntValue() % 360) + 360) % 360) : 0;
            // Rounded down to a quarter turn, so 100 counts as 90.
            PageWalker walker(pdf, &images, maxImageBytes, userUnit, rotate - rotate % 90);
            walker.Walk(object, true, page.getAttribute("/Resources", false), Matrix{});
        } catch (const std::exception& e) {
            images.other.push_back(std::string("content qpdf cannot read (") + e.what() + ")");
        }
        // The page is moved out before the next one is read, so this loop holds the image data of
        // one page at a time.
        if (!onPage(std::move(images))) break;
    }
    return true;
}

}  // namespace fax::tools
