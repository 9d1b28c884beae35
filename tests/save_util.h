// Saves images through Q_SaveRawFax with the reference host's callbacks,
// recording what each callback saw.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "host/host.h"
#include "tests/test_util.h"

namespace fax::test {

// Standard layout with the SaveSource (and so its HostBitmap) first: the
// save callbacks find it from their bitmap argument.
struct SaveRecord {
    host::SaveSource source;
    std::vector<int32_t> rows;        // row numbers asked for
    std::vector<int32_t> rowValue1s;  // HostValue1 seen by each row call
    std::vector<int32_t> rowValue23;  // HostValue2 * 1000 + HostValue3 per row call
    int32_t startResult = 1;          // what the start callback answers
    int32_t setValue1 = -1;           // >= 0: the start callback stores it in HostValue1
    int32_t stopAtRow = -1;           // row call index answering stopValue
    int32_t stopValue = 0;
    int32_t endValue1 = 0;    // *hostValue1 seen by the end callback
    bool leaveUnset = false;  // the start callback stores nothing
    std::string path;         // the file; its size is taken at the end callback
    int64_t sizeAtEnd = -1;
    int32_t sequence = 0;  // 1 start, 2.. rows, then end: checks the order
    int32_t endOrder = 0;
};

inline SaveRecord* RecordOf(HostBitmap* bitmap) {
    return reinterpret_cast<SaveRecord*>(bitmap);
}

extern "C" inline int32_t FAX_CDECL RecordingSaveStart(HostBitmap* bitmap, SaveRowInfo** rowInfo,
                                                       int32_t one, int32_t* hostValue1,
                                                       uint8_t** rowBuffer, int32_t one2,
                                                       int32_t hostValue2, int32_t hostValue3,
                                                       SavePixelInfo** pixelInfo) {
    SaveRecord* r = RecordOf(bitmap);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(one2, 1);
    ++r->sequence;
    if (r->leaveUnset) {
        ++r->source.startCalls;
        return r->startResult;
    }
    host::HostSaveStart(bitmap, rowInfo, one, hostValue1, rowBuffer, one2, hostValue2, hostValue3,
                        pixelInfo);
    if (r->setValue1 >= 0) *hostValue1 = r->setValue1;
    return r->startResult;
}

extern "C" inline int32_t FAX_CDECL RecordingSaveRow(HostBitmap* bitmap, SaveRowInfo* rowInfo,
                                                     uint8_t* rowBuffer, int32_t row, int32_t one,
                                                     int32_t hostValue1, int32_t hostValue2,
                                                     int32_t hostValue3, SavePixelInfo* pixelInfo) {
    SaveRecord* r = RecordOf(bitmap);
    ++r->sequence;
    EXPECT_EQ(one, 1);
    r->rows.push_back(row);
    r->rowValue1s.push_back(hostValue1);
    r->rowValue23.push_back(hostValue2 * 1000 + hostValue3);
    const int32_t got = host::HostSaveRow(bitmap, rowInfo, rowBuffer, row, one, hostValue1,
                                          hostValue2, hostValue3, pixelInfo);
    if (static_cast<int32_t>(r->rows.size()) - 1 == r->stopAtRow) return r->stopValue;
    return got;
}

extern "C" inline int32_t FAX_CDECL RecordingSaveEnd(HostBitmap* bitmap, SaveRowInfo** rowInfo,
                                                     int32_t* hostValue1, uint8_t** rowBuffer,
                                                     SavePixelInfo** pixelInfo) {
    SaveRecord* r = RecordOf(bitmap);
    r->endOrder = ++r->sequence;
    r->endValue1 = *hostValue1;
    if (!r->path.empty()) {
        struct stat st;
        r->sizeAtEnd = stat(r->path.c_str(), &st) == 0 ? st.st_size : -1;
    }
    return host::HostSaveEnd(bitmap, rowInfo, hostValue1, rowBuffer, pixelInfo);
}

struct SaveCall {
    int32_t format = 0x44;
    int32_t orientation = 0;
    uint32_t flags = 0;
    int32_t bitsPerPixel = 1;
    int32_t hostValue1 = 5, hostValue2 = 6, hostValue3 = 7;
    RowFilter rowFilter = nullptr;
    FaxUserValue filterData = 0;
    bool storedInverted = false;
    bool setRowWidth = false;  // SaveRowInfo.Width from rowWidth rather than the image
    int32_t rowWidth = 0;
};

struct SaveOutcome {
    int32_t result = 0;
    int32_t bytesWritten = -12345;  // untouched unless the driver stores it
    std::vector<uint8_t> bytes;     // the file
};

inline void InitRecord(SaveRecord* record, const host::Image& image, const SaveCall& call) {
    host::InitSaveSource(&record->source, &image, call.orientation);
    record->source.storedInverted = call.storedInverted ? 1 : 0;
    if (call.setRowWidth) record->source.rowInfo.Width = call.rowWidth;
}

// Saves with the record (set up by InitRecord and the caller) into a
// temporary file, checking that nothing leaks.
inline SaveOutcome SaveWith(SaveRecord* record, const SaveCall& call, KrnFile handle = -1) {
    SaveOutcome out;
    TempFile file;
    record->path = file.path();
    if (handle < 0) handle = file.OpenWrite();
    EXPECT_GE(handle, 0);
    FltSaveParams params{};
    params.SaveStart = RecordingSaveStart;
    params.SaveRow = RecordingSaveRow;
    params.SaveEnd = RecordingSaveEnd;
    const int32_t blocksBefore = KrnTestLiveBlocks();
    out.result = Q_SaveRawFax(&params, handle, &record->source.bitmap, call.bitsPerPixel,
                              call.format, call.hostValue1, call.hostValue2, call.hostValue3,
                              &out.bytesWritten, call.flags, call.rowFilter, call.filterData);
    EXPECT_EQ(KrnTestLiveBlocks(), blocksBefore) << "the save leaked kernel memory";
    file.Close();
    out.bytes = file.Contents();
    return out;
}

inline SaveOutcome SaveImage(const host::Image& image, const SaveCall& call,
                             SaveRecord* recordOut = nullptr) {
    SaveRecord local;
    SaveRecord* record = recordOut ? recordOut : &local;
    InitRecord(record, image, call);
    return SaveWith(record, call);
}

}  // namespace fax::test
