// Loads, saves and tiled loads on eight threads at once, each on files of
// its own: every thread gets what one thread alone gets. Run under
// ThreadSanitizer (the tsan preset) this shows that the library, the
// kernel stand-in and the reference host share nothing they race on.
#include <gtest/gtest.h>

#include <thread>

#include "tests/encode_util.h"
#include "tests/images.h"
#include "tests/load_util.h"
#include "tests/save_util.h"

namespace fax {
namespace {

// Eight threads each run four rounds of load, save and tiled load, and compare each result with a
// bitmap and coded streams made beforehand on the main thread. Those inputs are shared but just
// read; images, targets and memory files are local to a round. A thread reports a mismatch by
// counting in its own slot of failures. The main thread reads the slots after joining the threads,
// so the counters need no lock.
constexpr int kThreads = 8;

TEST(Threads, LoadsAndSavesOnEightThreadsGiveWhatOneGives) {
    // 1728 pixels make 216 whole bytes, and the page splits into two tiles of 864 pixels (108
    // bytes) with no pad bits in either.
    const test::Bitmap page = test::TextLikeImage(1728, 120, 31);
    std::vector<std::vector<uint8_t>> streams;
    // The order here fixes what k means in the threads: streams[0] is 66, streams[1] is 67 and
    // streams[2] is T.6. The format chosen from k below must keep to it.
    for (int32_t format : {66, 67, FAX_FORMAT_T6})
        streams.push_back(test::EncodeBitmap(page, format).bytes);
    // One int per thread. Different elements are different memory locations, so the increments do
    // not race; the vector must not be resized while the threads run.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives the threads, as they are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                // Neighbouring threads start on different codings, and four rounds take a thread
                // through the three of them: thread 1 uses k = 1, 2, 0, 1.
                const size_t k = static_cast<size_t>(t + round) % 3;
                const int32_t format = k == 0 ? 66 : k == 1 ? 67 : FAX_FORMAT_T6;
                // Load from a memory file of the kernel stand-in.
                const KrnFile file = KrnTestOpenMemory(streams[k].data(),
                                                       static_cast<uint32_t>(streams[k].size()));
                host::Image image = host::Image::Blank(page.width, page.height);
                host::LoadTarget target;
                host::InitLoadTarget(&target, &image);
                target.fileInfo.Height = static_cast<int32_t>(page.height);
                FaxInfo info{};
                info.Format = format;
                info.Width = static_cast<int32_t>(page.width);
                info.Height = static_cast<int32_t>(page.height);
                // The target is passed as the user value, so HostRowCallback writes into this
                // thread's image.
                const int32_t loaded =
                    Q_LoadRawFax(nullptr, file, &info, &target.fileInfo, &target.bitmap,
                                 host::HostRowCallback, 1, reinterpret_cast<FaxUserValue>(&target));
                KrnClose(file);
                // The load can leave a palette in the bitmap, and the caller has to release it,
                // also when the load failed.
                if (target.bitmap.Palette) DeleteObject(target.bitmap.Palette);
                if (loaded != FAX_SUCCESS || image.bits != page.bits) ++failures[static_cast<size_t>(t)];
                // Save into another memory file.
                host::SaveSource source;
                // The save reads the image just loaded, so a wrong load can show up as a wrong
                // save too and count twice.
                host::InitSaveSource(&source, &image, 0);
                FltSaveParams params{};
                host::SetSaveCallbacks(&params);
                const KrnFile out = KrnTestCreateMemory();
                int32_t written = 0;
                const int32_t saved = Q_SaveRawFax(&params, out, &source.bitmap, 1, format, 0, 0, 0,
                                                   &written, 0, nullptr, 0);
                const uint8_t* bytes = nullptr;
                const uint32_t size = KrnTestMemoryContents(out, &bytes);
                // The sizes are compared first, since std::equal with three iterators would read
                // past streams[k] if the saved data were longer. The comparison runs before
                // KrnClose(out), while the file that bytes points into is open.
                const bool same = saved == FAX_SUCCESS && size == streams[k].size() &&
                                  std::equal(bytes, bytes + size, streams[k].begin());
                KrnClose(out);
                if (!same) ++failures[static_cast<size_t>(t)];
                // A tiled load: the page as two tiles across.
                std::vector<uint8_t> tiled;
                std::vector<int32_t> offsets;
                // Each half is coded as a stream of its own and appended to tiled. offsets gets 0
                // for the left tile and the length of the first stream for the right one.
                for (uint32_t x0 : {0u, 864u}) {
                    test::Bitmap half = test::Bitmap::Blank(864, page.height);
                    for (uint32_t y = 0; y < page.height; ++y)
                        for (uint32_t x = 0; x < 864; ++x) half.set(x, y, page.pixel(x0 + x, y));
                    offsets.push_back(static_cast<int32_t>(tiled.size()));
                    const std::vector<uint8_t> s = test::EncodeBitmap(half, format).bytes;
                    tiled.insert(tiled.end(), s.begin(), s.end());
                }
                const KrnFile tiles =
                    KrnTestOpenMemory(tiled.data(), static_cast<uint32_t>(tiled.size()));
                host::Image back = host::Image::Blank(page.width, page.height);
                host::LoadTarget tileTarget;
                host::InitLoadTarget(&tileTarget, &back);
                tileTarget.fileInfo.Height = static_cast<int32_t>(page.height);
                // The tile table points into offsets, so that vector must stay alive and unchanged
                // until Q_LoadTiledFax returns.
                FaxTileInfo tileInfo{864, page.height, offsets.data()};
                const int32_t tiledResult = Q_LoadTiledFax(
                    nullptr, tiles, &info, &tileInfo, &tileTarget.fileInfo, &tileTarget.bitmap,
                    host::HostRowCallback, 1, reinterpret_cast<FaxUserValue>(&tileTarget));
                KrnClose(tiles);
                if (tileTarget.bitmap.Palette) DeleteObject(tileTarget.bitmap.Palette);
                if (tiledResult != FAX_SUCCESS || back.bits != page.bits)
                    ++failures[static_cast<size_t>(t)];
            }
        });
    }
    // Joining comes before failures is read: it makes the threads' counts visible here and ends
    // their use of the captured locals.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace fax
