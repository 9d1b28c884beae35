// QFAXFLTR.dll as a Windows host meets it: loaded with LoadLibrary, each
// export found by name and by ordinal (the same address), no decorated
// names, and whole images of every coding saved with fltSave and loaded
// with fltLoad through the found pointers.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/images.h"
#include "tests/kernel_convention.h"
#include "tests/load_util.h"
#include "tests/save_util.h"

namespace fax {
namespace {

using FltLoadFn = int32_t(__stdcall*)(FltLoadParams*);
using FltSaveFn = int32_t(__stdcall*)(FltSaveParams*);
using DllMainFn = int32_t(__stdcall*)(void*, uint32_t, void*);
using FltInfoFn = int32_t(__stdcall*)(void*);

// An export under the two keys by which a host can ask for it. The name is undecorated, without
// the leading underscore or the @ suffix that __stdcall gives on 32-bit x86.
struct Export {
    const char* name;
    WORD ordinal;
};
// The ordinals are part of the binary interface: a host that links by number breaks if one moves,
// even if the names stay.
const Export kExports[] = {{"DllMain", 1},         {"fltInfo", 100},      {"fltLoad", 101},
                           {"fltSave", 102},       {"Q_LoadRawFax", 200}, {"Q_SaveRawFax", 201},
                           {"Q_LoadTiledFax", 202}};

class WindowsDll : public testing::Test {
protected:
    // The DLL is loaded once for the suite and shared by its tests. A failed load leaves module_
    // null, which SetUp then reports for each test.
    static void SetUpTestSuite() { module_ = LoadLibraryA("QFAXFLTR.dll"); }
    static void TearDownTestSuite() {
        if (module_) FreeLibrary(module_);
        module_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use module_
    // without checking it.
    void SetUp() override {
        ASSERT_NE(module_, nullptr) << "LoadLibrary failed: " << GetLastError();
    }
    // The caller names the function type, and nothing checks it against the export: a wrong
    // signature or calling convention would corrupt the call. A missing name gives null.
    template <typename Fn>
    static Fn Find(const char* name) {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }
    static HMODULE module_;
};
HMODULE WindowsDll::module_ = nullptr;

TEST_F(WindowsDll, ExportsByNameAndOrdinal) {
    for (const Export& e : kExports) {
        SCOPED_TRACE(e.name);
        FARPROC byName = GetProcAddress(module_, e.name);
        // MAKEINTRESOURCEA puts the number in the low word of a pointer, which GetProcAddress
        // takes as an ordinal and not as a string. The null check on byName above matters, as two
        // missing exports would also compare equal.
        FARPROC byOrdinal = GetProcAddress(module_, MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(byName, nullptr);
        EXPECT_EQ(byName, byOrdinal);
    }
    for (const char* decorated :
         {"fltLoad@4", "_fltLoad@4", "Q_LoadRawFax@32", "DllMain@12", "FaxDecoderOpen", "KrnAlloc"})
        EXPECT_EQ(GetProcAddress(module_, decorated), nullptr) << decorated;
    // 2 lies in the gap between DllMain (1) and fltInfo (100), and 203 is one past the last
    // ordinal, so an extra export next to the known ones is noticed.
    EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(2)), nullptr);
    EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(203)), nullptr);
}

TEST_F(WindowsDll, DllMainAndFltInfo) {
    const auto dllMain = Find<DllMainFn>("DllMain");
    // The reasons are process detach (0), process attach (1), thread attach (2) and thread detach
    // (3). These calls come on top of those the loader makes itself.
    for (uint32_t reason : {0u, 1u, 2u, 3u}) EXPECT_EQ(dllMain(module_, reason, nullptr), 1);
    EXPECT_EQ(Find<FltInfoFn>("fltInfo")(nullptr), 0);
}

// FillInfo is given no pointer to the test's data, so the expected format and size reach it
// through these globals. They must be set before fltLoad is called.
int32_t g_format = 0;
uint32_t g_width = 0, g_height = 0;
// A raw fax file has no header, so fltLoad asks this callback for the format and size. The struct
// is zeroed first, so fields not set here read as 0.
extern "C" int32_t __cdecl FillInfo(int32_t, FaxInfo* info) {
    std::memset(info, 0, sizeof *info);
    info->Format = g_format;
    info->Width = static_cast<int32_t>(g_width);
    info->Height = static_cast<int32_t>(g_height);
    return 1;
}

TEST_F(WindowsDll, SavesAndLoadsEveryCodingThroughTheFoundExports) {
    const auto fltSave = Find<FltSaveFn>("fltSave");
    const auto fltLoad = Find<FltLoadFn>("fltLoad");
    ASSERT_TRUE(fltSave && fltLoad);
    // The second page is 37 pixels wide, which is no multiple of 8: a row takes 5 bytes and leaves
    // 3 pad bits, a case the 1728-pixel page does not have.
    const test::Bitmap pages[] = {test::TextLikeImage(1728, 200, 1), test::RandomImage(37, 20, 2)};
    for (const test::Bitmap& page : pages) {
        const host::Image image = test::ToImage(page);
        for (int32_t format : {66, 67, 0x44}) {
            SCOPED_TRACE(testing::Message() << page.width << " format " << format);
            test::TempFile file;
            host::SaveSource source;
            host::InitSaveSource(&source, &image, 0);
            FltSaveParams save{};
            save.FileName = file.path().c_str();
            save.Bitmap = &source.bitmap;
            save.BitsPerPixel = 1;
            save.Format = format;
            host::SetSaveCallbacks(&save);
            // A fatal assertion, because the load below reads the file that this call writes.
            ASSERT_EQ(fltSave(&save), FAX_SUCCESS);

            host::Image out = host::Image::Blank(page.width, page.height);
            host::LoadTarget target;
            host::InitLoadTarget(&target, &out);
            g_format = format;
            g_width = page.width;
            g_height = page.height;
            FltLoadParams load{};
            load.FileName = file.path().c_str();
            load.Bitmap = &target.bitmap;
            load.RowCallback = host::HostRowCallback;
            load.UserData = reinterpret_cast<FaxUserValue>(&target);
            load.ReadInfo = FillInfo;
            load.FileInfo = &target.fileInfo;
            // The count is taken before the load, so the checks below measure the change and do
            // not depend on palettes that already exist.
            const int32_t palettes = KrnTestLivePalettes();
            ASSERT_EQ(fltLoad(&load), FAX_SUCCESS);
            EXPECT_TRUE(test::SameImage(out, page));
            // The palette is a GDI object that GDI's DeleteObject releases.
            ASSERT_NE(target.bitmap.Palette, 0u);
            EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(target.bitmap.Palette)),
                      static_cast<DWORD>(OBJ_PAL));
            EXPECT_EQ(KrnTestLivePalettes(), palettes + 1);
            // The test owns the palette after the load. Deleting it here also brings the count
            // back, so that the next round starts level.
            EXPECT_NE(DeleteObject(reinterpret_cast<HGDIOBJ>(target.bitmap.Palette)), 0);
            EXPECT_EQ(KrnTestLivePalettes(), palettes);
        }
    }
}

}  // namespace
}  // namespace fax
