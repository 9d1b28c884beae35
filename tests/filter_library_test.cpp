// The built filter library as a host meets it: loaded with dlopen, its
// seven exports found by name (and nothing else exported), called through
// function pointers with the exports' calling convention, and whole images
// of every coding saved with fltSave and loaded with fltLoad.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>

#include "tests/images.h"
#include "tests/kernel_convention.h"
#include "tests/load_util.h"
#include "tests/save_util.h"

namespace fax {
namespace {

using DllMainFn = int32_t(FAX_STDCALL*)(void*, uint32_t, void*);
using FltInfoFn = int32_t(FAX_STDCALL*)(void*);
using FltLoadFn = int32_t(FAX_STDCALL*)(FltLoadParams*);
using FltSaveFn = int32_t(FAX_STDCALL*)(FltSaveParams*);
using LoadRawFn = decltype(&Q_LoadRawFax);
using SaveRawFn = decltype(&Q_SaveRawFax);
using LoadTiledFn = decltype(&Q_LoadTiledFax);

// Used in both directions: each name must be found by dlsym, and the full set of exported names
// must equal this list. A new or dropped export therefore needs a change here.
const char* const kExports[] = {"DllMain",      "fltInfo",      "fltLoad",       "fltSave",
                                "Q_LoadRawFax", "Q_SaveRawFax", "Q_LoadTiledFax"};

// One dlopen serves the whole suite, while the open-file and memory-block counts are taken afresh
// around each test, so a leak is reported by the test that made it.
class FilterLibrary : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // RTLD_NOW resolves undefined functions at load, so an unmet dependency fails here and not
        // at some later call. RTLD_LOCAL keeps the library's names out of the global scope, so the
        // tests reach them through handle_.
        handle_ = dlopen(FAX_FILTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    static void TearDownTestSuite() {
        if (handle_) dlclose(handle_);
        handle_ = nullptr;
    }
    template <typename Fn>
    static Fn Find(const char* name) {
        // ASSERT macros work only in functions returning void, so a missing name is recorded as a
        // failure and the null pointer goes back to the caller.
        void* p = dlsym(handle_, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<Fn>(p);
    }
    void SetUp() override {
        // A fatal failure in SetUp skips the test body. Without it, a null handle on Linux means
        // RTLD_DEFAULT, and dlsym would search the process's own symbols.
        ASSERT_NE(handle_, nullptr);
        // Baselines rather than an assumed zero: what was already open or allocated before the
        // test is not held against it.
        openFiles_ = KrnTestOpenFiles();
        blocks_ = KrnTestLiveBlocks();
    }
    void TearDown() override {
        // Locals of the test body, temporary files among them, are already destroyed when this
        // runs, so the counts must be back at their baselines.
        EXPECT_EQ(KrnTestOpenFiles(), openFiles_) << "a file was left open";
        EXPECT_EQ(KrnTestLiveBlocks(), blocks_) << "kernel memory leaked";
    }
    // Static because gtest builds a new fixture object for each test, while the handle has to
    // outlive them all.
    static void* handle_;
    int32_t openFiles_ = 0;
    int32_t blocks_ = 0;
};
void* FilterLibrary::handle_ = nullptr;

TEST_F(FilterLibrary, ExportsExactlyTheSevenEntryPoints) {
    for (const char* name : kExports) EXPECT_NE(dlsym(handle_, name), nullptr) << name;
    // Nothing of the codec or the drivers is visible.
    for (const char* name : {"FaxDecoderOpen", "_ZN3fax14FaxDecoderOpenEPNS_10FaxDecoderEiiii",
                             "EncodeRowOneD", "DecodeRowsTwoD"})
        EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
    // dlsym can only answer for names one thinks to ask about; nm lists the whole dynamic table,
    // and --defined-only leaves out the library's imports.
    std::FILE* nm = popen("nm -D --defined-only '" FAX_FILTER_LIBRARY "' 2>&1", "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> defined;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        char type = 0;
        char name[400] = {};
        unsigned long long address = 0;
        // A line such as "0000000000001139 T fltLoad" yields all three fields and adds "fltLoad";
        // lines with fewer fields are dropped. The width 399 leaves room in name for the
        // terminating zero.
        if (std::sscanf(line, "%llx %c %399s", &address, &type, name) == 3) defined.insert(name);
    }
    // pclose gives the shell's exit status, so a missing nm or an unreadable library fails here
    // instead of showing up as a puzzling set difference.
    ASSERT_EQ(pclose(nm), 0) << "nm failed";
    EXPECT_EQ(defined, std::set<std::string>(std::begin(kExports), std::end(kExports)));
}

TEST_F(FilterLibrary, DllMainAndFltInfoAnswerAlike) {
    const auto dllMain = Find<DllMainFn>("DllMain");
    // The platform defines reasons 0 to 3; 99 shows that an unknown reason gets the same answer.
    for (uint32_t reason : {0u, 1u, 2u, 3u, 99u}) EXPECT_EQ(dllMain(nullptr, reason, nullptr), 1);
    const auto info = Find<FltInfoFn>("fltInfo");
    EXPECT_EQ(info(nullptr), 0);
    // A marker value: still being 42 after the call shows that fltInfo left its argument
    // unwritten.
    int32_t value = 42;
    EXPECT_EQ(info(&value), 0);
    EXPECT_EQ(value, 42);
}

// ---- fltLoad / fltSave ---------------------------------------------------

struct ReadInfoScript {
    // Adds up over all loads that share the script, so a test that loads again must set it back to
    // 0 before counting anew.
    int32_t calls = 0;
    // 0 makes fltLoad stop with result 0; 1 lets it go on.
    int32_t answer = 1;
    FaxInfo info{};
};
// ReadInfo receives no user value, so the script can reach the callback only through a global.
// LoadFile sets it just for the duration of the fltLoad call.
ReadInfoScript* g_readInfo = nullptr;  // the running test's script

extern "C" int32_t FAX_CDECL ScriptedReadInfo(int32_t fileHandle, FaxInfo* info) {
    EXPECT_GE(fileHandle, 0);
    ++g_readInfo->calls;
    *info = g_readInfo->info;
    // The info has been filled in even when the answer is 0, so a loader that used it after a stop
    // would be noticed.
    return g_readInfo->answer;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct LoadRun {
    int32_t result;
    host::Image image;
    host::LoadTarget target;
};

LoadRun LoadFile(FltLoadFn fltLoad, const std::string& path, ReadInfoScript* script, uint32_t width,
                 uint32_t height, int32_t bitsPerPixel = 1) {
    LoadRun run;
    run.image = host::Image::Blank(width, height);
    host::InitLoadTarget(&run.target, &run.image);
    // Set after InitLoadTarget so that the depth under test is the one that stands.
    run.target.bitmap.BitsPerPixel = bitsPerPixel;
    FltLoadParams params{};
    params.FileName = path.c_str();
    params.Bitmap = &run.target.bitmap;
    params.RowCallback = host::HostRowCallback;
    // The row callback gets its target back from this value, so run.target has to stay in place
    // until fltLoad returns.
    params.UserData = reinterpret_cast<FaxUserValue>(&run.target);
    params.ReadInfo = ScriptedReadInfo;
    params.FileInfo = &run.target.fileInfo;
    g_readInfo = script;
    run.result = fltLoad(&params);
    g_readInfo = nullptr;
    // The palette handle belongs to the caller once the load returns. The field keeps its old
    // value after deletion, so tests may compare it with 0 but must not use it.
    if (run.target.bitmap.Palette) DeleteObject(run.target.bitmap.Palette);
    return run;
}

int32_t SaveFile(FltSaveFn fltSave, const std::string& path, test::SaveRecord* record,
                 int32_t format, uint32_t flags = 0, int32_t bitsPerPixel = 1) {
    FltSaveParams params{};
    params.FileName = path.c_str();
    // This is the only pointer into the record that the parameters carry; the record must have
    // been through InitRecord first.
    params.Bitmap = &record->source.bitmap;
    params.BitsPerPixel = bitsPerPixel;
    params.Format = format;
    params.HostValue1 = 1;
    params.Flags = flags;
    params.SaveStart = test::RecordingSaveStart;
    params.SaveRow = test::RecordingSaveRow;
    params.SaveEnd = test::RecordingSaveEnd;
    return fltSave(&params);
}

TEST_F(FilterLibrary, SavesAndLoadsWholeImagesOfEveryCoding) {
    const auto fltSave = Find<FltSaveFn>("fltSave");
    const auto fltLoad = Find<FltLoadFn>("fltLoad");
    // The widths cover different row ends: 1728 is exactly 216 bytes, 2481 is 310 bytes and one
    // bit, and 13 is one byte and five bits.
    const test::Bitmap pages[] = {test::TextLikeImage(1728, 300, 1),
                                  test::DitheredImage(2481, 90, 2), test::RandomImage(13, 40, 3)};
    for (const test::Bitmap& page : pages) {
        const host::Image image = test::ToImage(page);
        for (int32_t format : {66, 67, 0x44}) {
            for (bool reverse : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << page.width << " format " << format << " reverse " << reverse);
                test::TempFile file;
                test::SaveRecord record;
                test::InitRecord(&record, image, test::SaveCall{});
                ASSERT_EQ(SaveFile(fltSave, file.path(), &record, format, reverse ? 1u : 0u),
                          FAX_SUCCESS);
                ReadInfoScript script;
                // The loader learns format, size and bit order from this answer, so it must
                // describe exactly what was saved above. Save takes the bit order as flag 1, load
                // as FAXF_REVERSE_BITS.
                script.info.Format = format;
                script.info.Width = static_cast<int32_t>(page.width);
                script.info.Height = static_cast<int32_t>(page.height);
                script.info.Flags = reverse ? FAXF_REVERSE_BITS : 0;
                const LoadRun run =
                    LoadFile(fltLoad, file.path(), &script, page.width, page.height);
                EXPECT_EQ(run.result, FAX_SUCCESS);
                EXPECT_EQ(script.calls, 1);
                EXPECT_TRUE(test::SameImage(run.image, page));
            }
        }
    }
}

TEST_F(FilterLibrary, FltSaveRefusesOtherBitDepthsBeforeCreatingTheFile) {
    const auto fltSave = Find<FltSaveFn>("fltSave");
    const host::Image image = test::ToImage(test::TextLikeImage(64, 4, 1));
    // The process id keeps test runs in parallel from seeing each other's file.
    const std::string path = "/tmp/faxtest-never-created-" + std::to_string(getpid());
    for (int32_t bpp : {8, 0, 24, -1}) {
        test::SaveRecord record;
        test::InitRecord(&record, image, test::SaveCall{});
        EXPECT_EQ(SaveFile(fltSave, path, &record, 0x44, 0, bpp), FAX_ERR_BPP);
        // The depth is refused before any save callback has been recorded.
        EXPECT_EQ(record.sequence, 0);
        EXPECT_FALSE(Exists(path));
    }
}

TEST_F(FilterLibrary, FltSaveOpenFailureAndStoppedStart) {
    const auto fltSave = Find<FltSaveFn>("fltSave");
    const host::Image image = test::ToImage(test::TextLikeImage(64, 4, 1));
    test::SaveRecord record;
    test::InitRecord(&record, image, test::SaveCall{});
    // The directory does not exist, so creating the file fails, and that happens before the start
    // callback.
    EXPECT_EQ(SaveFile(fltSave, "/nonexistent-dir/x.g4", &record, 0x44), FAX_ERR_OPEN_WRITE);
    EXPECT_EQ(record.sequence, 0);

    // Start callback 0: result 0, the existing file cut to length 0.
    test::TempFile file(std::vector<uint8_t>(1000, 0x55));
    test::SaveRecord stopped;
    test::InitRecord(&stopped, image, test::SaveCall{});
    stopped.startResult = 0;
    EXPECT_EQ(SaveFile(fltSave, file.path(), &stopped, 0x44), 0);
    // The end callback runs once even though the start callback said stop.
    EXPECT_EQ(stopped.source.endCalls, 1);
    EXPECT_TRUE(Exists(file.path()));
    EXPECT_TRUE(file.Contents().empty());
}

TEST_F(FilterLibrary, FltSaveFlagsThreeWritesBitReversed) {
    const auto fltSave = Find<FltSaveFn>("fltSave");
    const host::Image image = test::ToImage(test::TextLikeImage(500, 20, 1));
    test::TempFile plain, reversed;
    test::SaveRecord a, b;
    test::InitRecord(&a, image, test::SaveCall{});
    test::InitRecord(&b, image, test::SaveCall{});
    ASSERT_EQ(SaveFile(fltSave, plain.path(), &a, 67, 0), FAX_SUCCESS);
    // Flags 3 sets a second bit beside the reversing bit 1; the output must still differ from the
    // plain file by the bit order alone.
    ASSERT_EQ(SaveFile(fltSave, reversed.path(), &b, 67, 3), FAX_SUCCESS);
    std::vector<uint8_t> p = plain.Contents(), r = reversed.Contents();
    ASSERT_EQ(p.size(), r.size());
    // Two empty files would pass the loop below without comparing anything.
    ASSERT_FALSE(p.empty());
    for (size_t i = 0; i < p.size(); ++i) {
        uint8_t flipped = 0;
        // Mirrors the byte: bit 0 goes to 0x80, bit 7 to 0x01. For example 0x13 (bits 0, 1 and 4)
        // becomes 0x80 + 0x40 + 0x08 = 0xC8.
        for (int bit = 0; bit < 8; ++bit)
            if (p[i] & (1 << bit)) flipped |= static_cast<uint8_t>(0x80 >> bit);
        ASSERT_EQ(r[i], flipped) << "byte " << i;
    }
}

TEST_F(FilterLibrary, FltLoadFailuresLeaveTheBitmapAlone) {
    const auto fltLoad = Find<FltLoadFn>("fltLoad");
    ReadInfoScript script;
    script.info.Format = 0x44;
    script.info.Width = 64;
    script.info.Height = 4;
    // Nonzero on purpose: a bitmap resolution still 0 after a failed load proves that nothing was
    // copied from the info.
    script.info.XResolution = 300;

    // A missing file: -10, no callback.
    LoadRun missing = LoadFile(fltLoad, "/nonexistent-dir/none.g4", &script, 64, 4);
    EXPECT_EQ(missing.result, FAX_ERR_OPEN_READ);
    EXPECT_EQ(script.calls, 0);

    // The file only has to exist and open; both loads below end before any row block is delivered,
    // so its content does not matter.
    test::TempFile file(std::vector<uint8_t>(64, 0));
    // ReadInfo answers 0: result 0, file closed, no bitmap field set.
    script.answer = 0;
    LoadRun stopped = LoadFile(fltLoad, file.path(), &script, 64, 4);
    EXPECT_EQ(stopped.result, 0);
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(stopped.target.bitmap.Palette, 0u);
    EXPECT_EQ(stopped.target.bitmap.XResolution, 0);
    EXPECT_EQ(stopped.target.blocks, 0);

    // An 8-bit bitmap: ReadInfo runs, then -13; the file is closed.
    script.answer = 1;
    script.calls = 0;
    LoadRun deep = LoadFile(fltLoad, file.path(), &script, 64, 4, 8);
    EXPECT_EQ(deep.result, FAX_ERR_PARAM);
    EXPECT_EQ(script.calls, 1);
    // The info was accepted this time, yet the depth is refused before the resolution reaches the
    // bitmap.
    EXPECT_EQ(deep.target.bitmap.XResolution, 0);
    EXPECT_EQ(deep.target.blocks, 0);
}

TEST_F(FilterLibrary, WorkersAreCallableThroughTheirPointers) {
    const auto loadRaw = Find<LoadRawFn>("Q_LoadRawFax");
    const auto saveRaw = Find<SaveRawFn>("Q_SaveRawFax");
    const auto loadTiled = Find<LoadTiledFn>("Q_LoadTiledFax");
    // Find merely reports a missing name, so this stops the test before a null pointer is called.
    ASSERT_TRUE(loadRaw && saveRaw && loadTiled);
    const test::Bitmap page = test::TextLikeImage(1000, 50, 8);
    const host::Image image = test::ToImage(page);
    test::TempFile file;
    test::SaveRecord record;
    test::InitRecord(&record, image, test::SaveCall{});
    FltSaveParams params{};
    host::SetSaveCallbacks(&params);
    int32_t written = 0;
    // Unlike fltSave, the worker is given an already open file and the coding as separate
    // arguments, and it reports the byte count through written.
    EXPECT_EQ(saveRaw(&params, file.OpenWrite(), &record.source.bitmap, 1, 67, 0, 0, 0, &written, 0,
                      nullptr, 0),
              FAX_SUCCESS);
    // The test opened the file and closes it, here before reading its size and again after each
    // load; TearDown would count a forgotten one.
    file.Close();
    EXPECT_EQ(written, static_cast<int32_t>(file.Contents().size()));

    host::Image out = host::Image::Blank(1000, 50);
    host::LoadTarget target;
    host::InitLoadTarget(&target, &out);
    // No ReadInfo callback takes part here: the caller fills the info itself and passes it in.
    FaxInfo info{};
    info.Format = 67;
    info.Width = 1000;
    info.Height = 50;
    EXPECT_EQ(loadRaw(nullptr, file.OpenRead(), &info, &target.fileInfo, &target.bitmap,
                      host::HostRowCallback, 1, reinterpret_cast<FaxUserValue>(&target)),
              FAX_SUCCESS);
    file.Close();
    DeleteObject(target.bitmap.Palette);
    EXPECT_TRUE(test::SameImage(out, page));

    // The tiled loader: the same stream as a single tile.
    host::Image tiled = host::Image::Blank(1000, 50);
    // A fresh image and target, so that pixels from the load before cannot make this one pass.
    host::LoadTarget tiledTarget;
    host::InitLoadTarget(&tiledTarget, &tiled);
    // One tile as large as the page, starting at byte 0, makes the tiled layout equal to the plain
    // stream saved above.
    const int32_t offsets[1] = {0};
    FaxTileInfo tiles{1000, 50, offsets};
    EXPECT_EQ(loadTiled(nullptr, file.OpenRead(), &info, &tiles, &tiledTarget.fileInfo,
                        &tiledTarget.bitmap, host::HostRowCallback, 1,
                        reinterpret_cast<FaxUserValue>(&tiledTarget)),
              FAX_SUCCESS);
    file.Close();
    DeleteObject(tiledTarget.bitmap.Palette);
    EXPECT_TRUE(test::SameImage(tiled, page));
}

}  // namespace
}  // namespace fax
