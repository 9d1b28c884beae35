// The save driver: round trips, row order, polarity, the row filter, stop
// values, host values, bit order, refused widths, allocation and write
// failures, and the order of the callbacks.
#include <gtest/gtest.h>

#include "filter/kernel_calls.h"
#include "tests/encode_util.h"
#include "tests/images.h"
#include "tests/kernel_convention.h"
#include "tests/load_util.h"
#include "tests/save_util.h"

namespace fax {
namespace {

using test::Bitmap;
using test::SaveCall;
using test::SaveOutcome;
using test::SaveRecord;

// 0x44 is 68. Tests that leave SaveCall's format alone also compare against this code, so they
// depend on the default coding being T.6.
constexpr int32_t kT6 = 0x44;

// Decodes a saved stream with the loader, so the saver is checked against a second piece of code
// as well as against the encoder's bytes. A failed load is reported with EXPECT because ASSERT
// cannot be used in a function that returns a value. The caller therefore still gets an image and
// carries on comparing.
host::Image Load(const std::vector<uint8_t>& stream, int32_t format, uint32_t width,
                 uint32_t height, bool reverse = false) {
    test::RawLoad load;
    load.format = format;
    load.width = static_cast<int32_t>(width);
    load.height = static_cast<int32_t>(height);
    // The loader has its own flag for bit order. It must agree with the SAVE_REVERSE_BITS used for
    // the save, or the codes are read with their bits mirrored.
    load.flags = reverse ? FAXF_REVERSE_BITS : 0;
    const test::LoadOutcome out = test::LoadRawStream(stream, load);
    EXPECT_EQ(out.result, FAX_SUCCESS);
    return out.image;
}

// Every coding and bit order: the file is the encoder's stream byte for
// byte, bytesWritten its length, and it loads back to the image.
TEST(SaveRaw, RoundTripsEveryCodingWidthAndBitOrder) {
    for (int32_t format : {66, 67, kT6, 0}) {
        for (bool reverse : {false, true}) {
            // The widths differ in unused bits in the last byte: 1 leaves 7, 10 leaves 6, 1728
            // fills 216 bytes exactly, 2479 leaves 1 and 32764 leaves 4.
            for (uint32_t width : {1u, 10u, 1728u, 2479u, 32764u}) {
                SCOPED_TRACE(testing::Message() << "format " << format << " reverse " << reverse
                                                << " width " << width);
                const uint32_t height = width > 5000 ? 5 : 50;
                // Pad bits are set on purpose. An encoder that read past the row width would take
                // them for black pixels, and the decoded image would no longer match.
                const Bitmap bitmap =
                    test::WithPadBitsSet(test::TextLikeImage(width, height, width));
                const host::Image image = test::ToImage(bitmap);
                SaveCall call;
                call.format = format;
                call.flags = reverse ? SAVE_REVERSE_BITS : 0;
                const SaveOutcome out = test::SaveImage(image, call);
                ASSERT_EQ(out.result, FAX_SUCCESS);
                EXPECT_EQ(out.bytes, test::EncodeBitmap(bitmap, format, reverse).bytes);
                EXPECT_EQ(out.bytesWritten, static_cast<int32_t>(out.bytes.size()));
                // Pad bits are not part of the coded picture, so the expected image has them
                // cleared before the comparison.
                Bitmap clean = bitmap;
                clean.ClearPadBits();
                EXPECT_TRUE(
                    test::SameImage(Load(out.bytes, format, width, height, reverse), clean));
            }
        }
    }
}

// Orientation 2 fetches rows from the last to the first, and the other values listed here fetch
// them from row 0 upwards. Both the order of the row callbacks and the order in the decoded stream
// are checked, since either could be wrong alone.
TEST(SaveRaw, RowOrderFollowsOrientation) {
    struct Case {
        int32_t orientation;
        uint32_t height;
        std::vector<int32_t> rows;
    };
    // The one-row case guards the start of the downward count: with height 1 it must begin at row
    // 0 and stop there.
    const Case cases[] = {{2, 3, {2, 1, 0}}, {0, 3, {0, 1, 2}}, {4, 3, {0, 1, 2}},
                          {8, 3, {0, 1, 2}}, {2, 1, {0}},       {7, 2, {0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const Bitmap bitmap = test::RandomImage(40, c.height, 3);
        SaveCall call;
        call.orientation = c.orientation;
        SaveRecord record;
        const SaveOutcome out = test::SaveImage(test::ToImage(bitmap), call, &record);
        EXPECT_EQ(out.result, FAX_SUCCESS);
        EXPECT_EQ(record.rows, c.rows);
        // The stream holds the rows in the order fetched.
        Bitmap fetched = Bitmap::Blank(40, c.height);
        // Row k of the stream is source row c.rows[k]. For orientation 2 and height 3, stream row
        // 0 is source row 2. The 5 bytes copied are one row of 40 pixels.
        for (uint32_t k = 0; k < c.height; ++k)
            std::memcpy(fetched.row(k), bitmap.row(static_cast<uint32_t>(c.rows[k])), 5);
        EXPECT_TRUE(test::SameImage(Load(out.bytes, kT6, 40, c.height), fetched));
    }
}

// Height 0 (and, rather than an endless count, a negative height): start
// and end once, no row, the stream only the opening and closing codes.
TEST(SaveRaw, NoRowsGivesTheBareStream) {
    for (int32_t format : {66, 67, kT6}) {
        for (int32_t height : {0, -1, -1000}) {
            for (int32_t orientation : {0, 2}) {
                host::Image image = host::Image::Blank(100, 0);
                SaveRecord record;
                SaveCall call;
                call.format = format;
                call.orientation = orientation;
                test::InitRecord(&record, image, call);
                // The height is overwritten after InitRecord, which sets the record up from the
                // image. The save then goes through SaveWith, which takes the prepared record as
                // it stands.
                record.source.bitmap.Height = height;
                const SaveOutcome out = test::SaveWith(&record, call);
                EXPECT_EQ(out.result, FAX_SUCCESS);
                EXPECT_TRUE(record.rows.empty());
                EXPECT_EQ(record.source.startCalls, 1);
                EXPECT_EQ(record.source.endCalls, 1);
                // Negative heights are held to the same bytes as height 0, so -1000 must neither
                // add rows nor drop the closing codes.
                EXPECT_EQ(out.bytes, test::EncodeBitmap(Bitmap::Blank(100, 0), format).bytes);
                EXPECT_EQ(out.bytesWritten, static_cast<int32_t>(out.bytes.size()));
            }
        }
    }
}

// What LoggingFilter saw and how it should answer. The test passes its address as the filter's
// user value, so the log must outlive the save call.
struct FilterLog {
    std::vector<std::vector<uint8_t>> rows;
    int32_t bytes = 0;
    // The default -1 matches no call, because the index compared with it is at least 0 once a row
    // has been logged.
    int32_t stopOnCall = -1;  // 0-based call that answers stopValue
    int32_t stopValue = 0;
};

// Declared with C linkage and the kernel's calling convention because the driver calls it through
// a function pointer. It records the row without changing it, so the saved stream is the same as
// it would be without the filter.
extern "C" int32_t FAX_CDECL LoggingFilter(SaveRowInfo* rowInfo, uint8_t* rowBuffer,
                                           FaxUserValue filterData) {
    auto* log = reinterpret_cast<FilterLog*>(filterData);
    // Rounds up to whole bytes so that pad bits are logged too: width 10 gives (10 + 7) / 8 = 2.
    const int32_t bytes = (rowInfo->Width + 7) / 8;
    // The bytes are copied, not pointed to, because the tests read the log after the save has
    // returned.
    log->rows.emplace_back(rowBuffer, rowBuffer + bytes);
    // The row is logged before this check, so the size less one is the index of the current call.
    // With stopOnCall 2 the third row is in the log even though its answer ends the save.
    if (static_cast<int32_t>(log->rows.size()) - 1 == log->stopOnCall) return log->stopValue;
    // 1 is the answer that lets the save go on. The stop tests show that 0, negative values and
    // even 2 end it.
    return 1;
}

// Polarity 0: every byte of the row is complemented, pad bits included,
// before the filter sees it; the stored-inverted host's image comes out
// right.
TEST(SaveRaw, PolarityZeroInvertsWholeBytes) {
    host::Image image = host::Image::Blank(10, 3);
    // At width 10 these two bytes set pixels 0 to 3 and pixel 9. The low six bits of the second
    // byte are padding and stay 0.
    image.row(1)[0] = 0xF0;
    image.row(1)[1] = 0x40;
    FilterLog log;
    SaveCall call;
    call.storedInverted = true;  // rows handed as ~row, Polarity 0
    call.rowFilter = LoggingFilter;
    call.filterData = reinterpret_cast<FaxUserValue>(&log);
    const SaveOutcome out = test::SaveImage(image, call);
    ASSERT_EQ(out.result, FAX_SUCCESS);
    // Must be an ASSERT, because the lines below index the log.
    ASSERT_EQ(log.rows.size(), 3u);
    // Stored pad bits 0 -> handed as 1 -> inverted back to 0.
    EXPECT_EQ(log.rows[0], (std::vector<uint8_t>{0x00, 0x00}));
    // The host hands over the complement, 0x0F 0xBF, and inverting whole bytes restores 0xF0 0x40.
    // Inverting just the ten pixels would leave the six pad bits set and give 0x7F in the second
    // byte.
    EXPECT_EQ(log.rows[1], (std::vector<uint8_t>{0xF0, 0x40}));
    EXPECT_TRUE(Load(out.bytes, kT6, 10, 3).bits == image.bits);

    // Any other polarity leaves the row as fetched.
    FilterLog plain;
    // The same call is used again with its filter still in place. It gets a fresh log, so rows[1]
    // below belongs to this second save.
    call.storedInverted = false;
    call.filterData = reinterpret_cast<FaxUserValue>(&plain);
    test::SaveImage(image, call);
    EXPECT_EQ(plain.rows[1], (std::vector<uint8_t>{0xF0, 0x40}));
}

// A filter may change the row; one that stops on the third row leaves a
// terminated stream of two rows and their byte count.
TEST(SaveRaw, FilterStopOnThirdRowLeavesTwoRowsTerminated) {
    const Bitmap bitmap = test::TextLikeImage(300, 6, 2);
    for (int32_t format : {66, 67, kT6}) {
        // None of these is 1, so each must stop the save. They cover zero, a positive value and a
        // negative one, and each must come back unchanged as the result.
        for (int32_t value : {0, 2, -7}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " value " << value);
            FilterLog log;
            log.stopOnCall = 2;
            log.stopValue = value;
            SaveCall call;
            call.format = format;
            call.rowFilter = LoggingFilter;
            call.filterData = reinterpret_cast<FaxUserValue>(&log);
            SaveRecord record;
            const SaveOutcome out = test::SaveImage(test::ToImage(bitmap), call, &record);
            EXPECT_EQ(out.result, value);
            // The third row was fetched before the filter refused it, so it counts here although
            // it is absent from the stream.
            EXPECT_EQ(record.rows.size(), 3u);
            EXPECT_EQ(record.source.endCalls, 1);
            // The expected stream is that of a real two-row image. Height and bits are cut
            // together so that the bitmap stays consistent.
            Bitmap two = bitmap;
            two.height = 2;
            two.bits.resize(2 * two.stride());
            EXPECT_EQ(out.bytes, test::EncodeBitmap(two, format).bytes);
            EXPECT_EQ(out.bytesWritten, static_cast<int32_t>(out.bytes.size()));
        }
    }
}

// Stopping from the row callback works as it does from the filter: the refused row is not coded,
// the stream is still closed, and the callback's value is returned as it is, even when it is
// positive.
TEST(SaveRaw, RowCallbackStopValueIsTheResult) {
    const Bitmap bitmap = test::TextLikeImage(300, 6, 2);
    for (int32_t value : {0, 2, -5}) {
        SaveRecord record;
        record.stopAtRow = 1;
        record.stopValue = value;
        const SaveOutcome out = test::SaveImage(test::ToImage(bitmap), SaveCall{}, &record);
        EXPECT_EQ(out.result, value);
        // stopAtRow 1 refuses the second row, so two calls are recorded but one row is coded.
        EXPECT_EQ(record.rows.size(), 2u);
        Bitmap one = bitmap;
        one.height = 1;
        one.bits.resize(one.stride());
        EXPECT_EQ(out.bytes, test::EncodeBitmap(one, kT6).bytes);
        // The end callback's position equals the total number of callbacks counted, so nothing was
        // called after it.
        EXPECT_EQ(record.endOrder, record.sequence);
    }
}

// The start callback is judged differently from the row callback: here 2 and 77 mean go on, while
// values below 1 end the save and become its result. The end callback runs in both cases.
TEST(SaveRaw, StartCallbackResult) {
    const host::Image image = test::ToImage(test::TextLikeImage(64, 4, 1));
    for (int32_t value : {0, -1, -100, 2, 77}) {
        SCOPED_TRACE(value);
        SaveRecord record;
        record.startResult = value;
        const SaveOutcome out = test::SaveImage(image, SaveCall{}, &record);
        EXPECT_EQ(record.source.startCalls, 1);
        EXPECT_EQ(record.source.endCalls, 1);
        if (value < 1) {
            EXPECT_EQ(out.result, value);
            // A refused start must leave the file empty, so not even the opening codes may be
            // written before the start callback has agreed.
            EXPECT_TRUE(out.bytes.empty());
            EXPECT_EQ(out.bytesWritten, 0) << "nothing written";
            EXPECT_TRUE(record.rows.empty());
        } else {
            EXPECT_EQ(out.result, FAX_SUCCESS);
            EXPECT_EQ(record.rows.size(), 4u);
        }
    }
}

// The start callback changes value 1 from 5 to 9, and the row and end callbacks must then see 9.
// Values 2 and 3 arrive as the caller gave them.
TEST(SaveRaw, HostValuesPassThroughAndValue1IsTheDriversCopy) {
    const host::Image image = test::ToImage(test::TextLikeImage(64, 3, 1));
    SaveRecord record;
    record.setValue1 = 9;
    SaveCall call;
    call.hostValue1 = 5;
    call.hostValue2 = 6;
    call.hostValue3 = 7;
    EXPECT_EQ(test::SaveImage(image, call, &record).result, FAX_SUCCESS);
    EXPECT_EQ(record.rowValue1s, (std::vector<int32_t>{9, 9, 9}));
    // 6007 carries both values in one number, 6 * 1000 + 7, once for each of the three rows.
    EXPECT_EQ(record.rowValue23, (std::vector<int32_t>{6007, 6007, 6007}));
    EXPECT_EQ(record.endValue1, 9);
}

TEST(SaveRaw, OnlyBitZeroOfTheFlagsCounts) {
    const Bitmap bitmap = test::TextLikeImage(200, 10, 5);
    const host::Image image = test::ToImage(bitmap);
    SaveCall call;
    // Sets every flag bit except the one for reversal, so the stream must match the unreversed
    // encoding. The second save adds that one bit, and the output must switch to reversed.
    call.flags = ~SAVE_REVERSE_BITS;
    EXPECT_EQ(test::SaveImage(image, call).bytes, test::EncodeBitmap(bitmap, kT6, false).bytes);
    call.flags = 0xFFFFFFFFu;
    EXPECT_EQ(test::SaveImage(image, call).bytes, test::EncodeBitmap(bitmap, kT6, true).bytes);
}

// Calls the driver's entry point directly, without the SaveImage helper, so that a null pointer
// can be passed for the byte count.
TEST(SaveRaw, NullBytesWrittenIsAllowed) {
    const host::Image image = test::ToImage(test::TextLikeImage(200, 10, 5));
    SaveRecord record;
    test::InitRecord(&record, image, SaveCall{});
    test::TempFile file;
    FltSaveParams params{};
    host::SetSaveCallbacks(&params);
    EXPECT_EQ(Q_SaveRawFax(&params, file.OpenWrite(), &record.source.bitmap, 1, kT6, 0, 0, 0,
                           nullptr, 0, nullptr, 0),
              FAX_SUCCESS);
    // The file is closed before its contents are read back and compared with an ordinary save of
    // the same image.
    file.Close();
    EXPECT_EQ(file.Contents(), test::SaveImage(image, SaveCall{}).bytes);
}

// The depth is checked before anything else happens: a sequence of 0 means that not even the start
// and end callbacks ran, unlike a bad row width, which is found later.
TEST(SaveRaw, WrongBitsPerPixelCallsNothing) {
    const host::Image image = test::ToImage(test::TextLikeImage(64, 3, 1));
    for (int32_t bpp : {0, 2, 8, -1}) {
        SaveRecord record;
        SaveCall call;
        call.bitsPerPixel = bpp;
        const SaveOutcome out = test::SaveImage(image, call, &record);
        EXPECT_EQ(out.result, FAX_ERR_PARAM);
        EXPECT_EQ(record.sequence, 0);
        EXPECT_TRUE(out.bytes.empty());
        EXPECT_EQ(out.bytesWritten, 0);
    }
}

// Row widths the encoder cannot code are refused after the start callback,
// with the end callback run and nothing written; so is a start callback
// that succeeds without storing its three variables.
TEST(SaveRaw, RefusesRowWidthsItCannotCode) {
    const host::Image image = test::ToImage(test::TextLikeImage(64, 3, 1));
    // The values lie on both sides of the accepted range, 1 to FAX_MAX_SAVE_WIDTH. For 0x7FFFFFFF,
    // adding 7 to round up to bytes would overflow int32_t, so the width has to be tested before a
    // row size is worked out.
    for (int32_t width : {0, -1, -8, FAX_MAX_SAVE_WIDTH + 1, 65535, 65536, 0x7FFFFFFF}) {
        SCOPED_TRACE(width);
        SaveRecord record;
        SaveCall call;
        // The width under test comes from the start callback, not from the 64-pixel image, which
        // is why it can be refused only after that callback has run.
        call.setRowWidth = true;
        call.rowWidth = width;
        const int32_t allocBefore = KrnTestAllocationCalls();
        const SaveOutcome out = test::SaveImage(image, call, &record);
        EXPECT_EQ(out.result, FAX_ERR_PARAM);
        // An unchanged count shows that the width is refused before any buffer is requested.
        EXPECT_EQ(KrnTestAllocationCalls(), allocBefore);
        EXPECT_EQ(record.source.startCalls, 1);
        EXPECT_EQ(record.source.endCalls, 1);
        EXPECT_TRUE(record.rows.empty());
        EXPECT_TRUE(out.bytes.empty());
        EXPECT_EQ(out.bytesWritten, 0);
    }
    SaveRecord record;
    record.leaveUnset = true;
    const SaveOutcome out = test::SaveImage(image, SaveCall{}, &record);
    EXPECT_EQ(out.result, FAX_ERR_PARAM);
    // Start is callback 1 and end is callback 2, so no row was asked for in between.
    EXPECT_EQ(record.endOrder, 2);
}

TEST(SaveRaw, EachFailedAllocationGivesFailureAfterTheEndCallback) {
    const host::Image image = test::ToImage(test::TextLikeImage(500, 20, 1));
    for (int32_t format : {66, 67, kT6}) {
        // A save without failures counts the allocations first. The loop then repeats the save
        // once for each of them, failing the first, then the second and so on, so it follows the
        // driver if the number changes.
        const int32_t before = KrnTestAllocationCalls();
        SaveCall call;
        call.format = format;
        ASSERT_EQ(test::SaveImage(image, call).result, FAX_SUCCESS);
        const int32_t total = KrnTestAllocationCalls() - before;
        // Keeps the loop from passing without testing anything, which would happen if the count
        // came out as 0.
        ASSERT_GE(total, 3);
        for (int32_t n = 1; n <= total; ++n) {
            SCOPED_TRACE(testing::Message() << "format " << format << " allocation " << n);
            SaveRecord record;
            KrnTestFailAllocation(n);
            const SaveOutcome out = test::SaveImage(image, call, &record);
            // The failure setting is shared by the whole process, so it is cleared straight after
            // the save, before the next one starts.
            KrnTestFailAllocation(0);
            EXPECT_EQ(out.result, FAX_FAILURE);
            EXPECT_EQ(record.source.endCalls, 1);
            // No row is fetched even when the last allocation fails, so all buffers must be
            // obtained before the first row callback and before the first write.
            EXPECT_TRUE(record.rows.empty());
            EXPECT_TRUE(out.bytes.empty());
            EXPECT_EQ(out.bytesWritten, 0);
        }
    }
}

// A write the kernel answers negative is not success: the result is
// FAX_FAILURE once the stream is closed and the end callback ran. Every
// block is still handed over, and bytesWritten counts what was handed
// over.
TEST(SaveRaw, FailedWritesGiveFailure) {
    const Bitmap bitmap = test::RandomImage(1728, 400, 4, 20);  // several write-outs
    const host::Image image = test::ToImage(bitmap);
    const std::vector<uint8_t> full = test::EncodeBitmap(bitmap, 66).bytes;
    // Makes sure the limits below fall inside the stream: 40000 and 50001 must come before its end
    // for the save to fail.
    ASSERT_GT(full.size(), 80000u);
    // The limits run from a device that takes nothing to one that is a single byte short, where
    // just the end of the stream is lost.
    for (int32_t limit : {0, 1, 100, 40000, 50001, static_cast<int32_t>(full.size()) - 1}) {
        SCOPED_TRACE(limit);
        SaveRecord record;
        SaveCall call;
        call.format = 66;
        KrnTestLimitWrites(limit);
        const SaveOutcome out = test::SaveImage(image, call, &record);
        KrnTestLimitWrites(-1);
        EXPECT_EQ(out.result, FAX_FAILURE);
        EXPECT_EQ(record.source.endCalls, 1);
        // The count covers the whole stream even though the file holds only limit bytes, so a
        // caller must look at the result, not at bytesWritten, to learn whether the data arrived.
        EXPECT_EQ(out.bytesWritten, static_cast<int32_t>(full.size()));
        EXPECT_EQ(out.bytes, std::vector<uint8_t>(full.begin(), full.begin() + limit));
    }
    // A limit equal to the stream's length is enough room, so the save succeeds. This shows that
    // the failures above come from the missing bytes.
    KrnTestLimitWrites(static_cast<int32_t>(full.size()));
    EXPECT_EQ(test::SaveImage(image, SaveCall{66}).result, FAX_SUCCESS);
    KrnTestLimitWrites(-1);
}

TEST(SaveRaw, FullDeviceGivesFailure) {
    // On Linux this device can be opened but refuses writes for lack of space, so the failure
    // comes from the system and not from the test kernel's settings. Where it cannot be opened the
    // test is skipped.
    const KrnFile full = fax::krn::Open("/dev/full", KRN_O_BINARY | KRN_O_RDWR, KRN_S_IWRITE);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    SaveRecord record;
    const host::Image image = test::ToImage(test::TextLikeImage(1728, 30, 4));
    test::InitRecord(&record, image, SaveCall{});
    const SaveOutcome out = test::SaveWith(&record, SaveCall{}, full);
    fax::krn::Close(full);
    EXPECT_EQ(out.result, FAX_FAILURE);
    // The expected count comes from saving the same image to an ordinary file.
    EXPECT_EQ(out.bytesWritten,
              static_cast<int32_t>(test::SaveImage(image, SaveCall{}).bytes.size()));
    EXPECT_EQ(record.source.endCalls, 1);
}

// Kernels differ in what a good write answers: anything but a negative
// answer is success, and every block reaches the file. A kernel that says
// -1 after writing everything still gets every block.
TEST(SaveRaw, OnlyANegativeWriteAnswerIsAFailure) {
    const Bitmap bitmap = test::RandomImage(1728, 400, 4, 20);  // several write-outs
    const host::Image image = test::ToImage(bitmap);
    for (int32_t format : {66, 67, kT6}) {
        const std::vector<uint8_t> full = test::EncodeBitmap(bitmap, format).bytes;
        ASSERT_GT(full.size(), 80000u);
        // Small positive answers such as 1 and 7 are far below the size of the data but still
        // count as success, so the driver must not compare the answer with the length it asked
        // for.
        for (int32_t answer : {0, 1, 7, 40001, -1, -5}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " answer " << answer);
            SaveCall call;
            call.format = format;
            // Replaces the answer alone. The data is still written, which is why the file is
            // complete even for -1 and -5. The call with zeros after the save turns this off
            // again.
            KrnTestFixWriteAnswer(1, answer);
            const SaveOutcome out = test::SaveImage(image, call);
            KrnTestFixWriteAnswer(0, 0);
            EXPECT_EQ(out.result, answer < 0 ? FAX_FAILURE : FAX_SUCCESS);
            EXPECT_EQ(out.bytes, full);
            EXPECT_EQ(out.bytesWritten, static_cast<int32_t>(full.size()));
        }
    }
}

// Every format code other than 66 and 67 is T.6, all 32 bits compared, in
// saving and loading alike.
TEST(SaveRaw, FormatCodesBeyondSixteenBitsAreT6) {
    const Bitmap bitmap = test::TextLikeImage(1728, 40, 3);
    const std::vector<uint8_t> t6 = test::EncodeBitmap(bitmap, kT6).bytes;
    // The low 16 bits of 0x10042 and 0x7FFF0042 are 66, and those of 0x10043 are 67. Code that
    // narrowed the format to 16 bits would pick one of the other codings for them.
    for (int32_t format : {0x10042, 0x10043, -1, 0, 0x7FFF0042}) {
        SCOPED_TRACE(format);
        SaveCall call;
        call.format = format;
        const SaveOutcome out = test::SaveImage(test::ToImage(bitmap), call);
        ASSERT_EQ(out.result, FAX_SUCCESS);
        EXPECT_EQ(out.bytes, t6);
        EXPECT_TRUE(test::SameImage(Load(out.bytes, format, 1728, 40), bitmap));
    }
}

// The widest row the encoder takes, with a change at every pixel (the
// longest changing-element list), in every coding.
TEST(SaveRaw, SavesTheWidestRowsWithAChangeAtEveryPixel) {
    Bitmap bitmap = test::Bitmap::Blank(FAX_MAX_SAVE_WIDTH, 3);
    // Builds a checkerboard: even rows are black at pixels 0, 2, 4 and odd rows at 1, 3, 5. Every
    // pixel also differs from the one above it, so two-dimensional coding finds no matching row to
    // lean on.
    for (uint32_t y = 0; y < bitmap.height; ++y)
        for (uint32_t x = y % 2; x < bitmap.width; x += 2) bitmap.set(x, y, true);
    for (int32_t format : {66, 67, kT6}) {
        SCOPED_TRACE(format);
        SaveCall call;
        call.format = format;
        const SaveOutcome out = test::SaveImage(test::ToImage(bitmap), call);
        ASSERT_EQ(out.result, FAX_SUCCESS);
        EXPECT_EQ(out.bytes, test::EncodeBitmap(bitmap, format).bytes);
        // The stream is larger than the three uncompressed rows, so output space must not be sized
        // on the assumption that coding shrinks the data.
        EXPECT_GT(out.bytes.size(), 3u * FAX_MAX_SAVE_WIDTH / 8);
    }
}

// The end callback comes last, after the encoder has written everything.
TEST(SaveRaw, EndCallbackRunsAfterTheStreamIsComplete) {
    const host::Image image = test::ToImage(test::TextLikeImage(1728, 30, 4));
    SaveRecord record;
    const SaveOutcome out = test::SaveImage(image, SaveCall{}, &record);
    EXPECT_EQ(out.result, FAX_SUCCESS);
    // The file size noted inside the end callback equals the final size, so no bytes were still
    // waiting to be written when it ran.
    EXPECT_EQ(record.sizeAtEnd, static_cast<int64_t>(out.bytes.size()));
    EXPECT_EQ(record.endOrder, 32);  // start, 30 rows, end
}

}  // namespace
}  // namespace fax
