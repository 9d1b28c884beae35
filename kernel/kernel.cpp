// kernel.cpp - the stand-in for the toolkit kernel that the filter imports.
//
// Plain semantics: memory from malloc, files on POSIX descriptors (the
// platform's open-flag values translated), palettes as heap objects whose
// address is the handle, temporary 1-bit bitmaps with real storage. Bad
// arguments (null pointers, counts beyond buffers, unknown handles) are
// refused, not followed. Counters that tests read are atomic, so loads on
// several threads may share the stand-in.
//
// KrnConvertRuns writes, for each RunList row, the same layout with every
// run length replaced by the column at which that run ends (the running sum
// of the lengths, modulo 65536): int32 N, then N uint16 end columns. The
// output has the size of the input, so it fits any buffer the input fits.
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "filter/qfaxfltr.h"
#include "kernel/kernel_test.h"
#include "kernel/run_bits.h"
#ifdef _WIN32
#include "kernel/palette_win32.h"
#endif

namespace {

// A count that threads change without sharing a cache line: each thread
// adds to a shard of its own, and reading sums the shards. Loads on eight
// threads allocate, read and free several times a page; one shared
// counter would make every one of those a cache-line transfer.
class SpreadCount {
public:
    void Add(int32_t n) { shards_[Shard()].value.fetch_add(n, std::memory_order_relaxed); }
    int32_t Sum() const {
        int32_t sum = 0;
        for (const Cell& c : shards_) sum += c.value.load(std::memory_order_relaxed);
        return sum;
    }
    SpreadCount& operator++() {
        Add(1);
        return *this;
    }
    SpreadCount& operator--() {
        Add(-1);
        return *this;
    }
    operator int32_t() const { return Sum(); }

private:
    static constexpr unsigned kShards = 16;
    struct alignas(64) Cell {
        std::atomic<int32_t> value{0};
    };
    static unsigned Shard() {
        static std::atomic<unsigned> next{0};
        thread_local const unsigned mine = next.fetch_add(1, std::memory_order_relaxed) % kShards;
        return mine;
    }
    Cell shards_[kShards];
};

SpreadCount g_allocCalls;
std::atomic<int32_t> g_failAt{0};  // absolute call number to fail, 0 = none
SpreadCount g_liveBlocks;
SpreadCount g_livePalettes;
SpreadCount g_liveBitmaps;
SpreadCount g_openFiles;
SpreadCount g_readCalls;
SpreadCount g_writeCalls;
std::atomic<int32_t> g_allocBitmapFailCode{1};
std::atomic<int64_t> g_writeLimit{-1};
std::atomic<int32_t> g_bitmapRecordBytes{0};
std::atomic<bool> g_writeAnswerFixed{false};
std::atomic<int32_t> g_writeAnswer{0};
std::atomic<int32_t> g_dirtyRecordTails{0};

// The yield script: set by the test control while no load runs, read by
// every KrnYield call without a lock.
std::atomic<int32_t> g_yieldScript[64];
std::atomic<int32_t> g_yieldScriptCount{0};
std::atomic<bool> g_yieldCounting{false};
std::atomic<int32_t> g_yieldDefault{0};
std::atomic<int32_t> g_yieldCalls{0};

// The trace of KrnRead and KrnYield calls (KrnTestTraceCalls): off until a
// test starts it, so that other loads pay one load of the flag.
constexpr size_t kMaxTraced = 1u << 16;
std::atomic<bool> g_tracing{false};
std::mutex g_traceMutex;
std::vector<int32_t> g_trace;

[[gnu::noinline]] void TraceCall(int32_t entry) {
    const std::lock_guard<std::mutex> lock(g_traceMutex);
    if (g_trace.size() < kMaxTraced) g_trace.push_back(entry);
}
// One load and a branch when no test traces (the loaders poll KrnYield
// once a block, and faxbench times them through this stand-in).
inline void Trace(int32_t entry) {
    if (g_tracing.load(std::memory_order_relaxed)) [[unlikely]]
        TraceCall(entry);
}

constexpr uint32_t kPaletteMagic = 0x50414C31;  // "PAL1"
constexpr int32_t kMaxPaletteEntries = 256;

struct Palette {
    uint32_t magic;
    int32_t count;
    uint8_t entries[4 * kMaxPaletteEntries];
};

// Every block carries a small header so that KrnFree can refuse pointers
// that did not come from KrnAlloc.
constexpr uint64_t kBlockMagic = 0x4B524E424C4B2131ull;
struct alignas(16) BlockHeader {
    uint64_t magic;
    uint64_t size;
};

struct RunListView {
    const uint8_t* bytes;
    int32_t count;
    uint16_t Run(int32_t k) const {
        uint16_t v;
        std::memcpy(&v, bytes + 4 + 2 * k, 2);
        return v;
    }
};

RunListView ViewRunList(const void* p) {
    RunListView view{static_cast<const uint8_t*>(p), 0};
    std::memcpy(&view.count, view.bytes, 4);
    return view;
}

#ifdef _WIN32
// The kernel's open flags and modes are the platform's own values here.
int TranslateFlags(int32_t flags) {
    int native = 0;
    switch (flags & 3) {
        case KRN_O_WRONLY: native = _O_WRONLY; break;
        case KRN_O_RDWR: native = _O_RDWR; break;
        default: native = _O_RDONLY; break;
    }
    if (flags & KRN_O_CREAT) native |= _O_CREAT;
    if (flags & KRN_O_TRUNC) native |= _O_TRUNC;
    if (flags & KRN_O_BINARY) native |= _O_BINARY;
    return native | _O_NOINHERIT;
}
int TranslateMode(int32_t mode) {
    return _S_IREAD | ((mode & KRN_S_IWRITE) ? _S_IWRITE : 0);
}
int SysOpen(const char* name, int flags, int mode) {
    return _open(name, flags, mode);
}
int SysClose(int fd) {
    return _close(fd);
}
long SysRead(int fd, void* buffer, uint32_t count) {
    return _read(fd, buffer, count);
}
long SysWrite(int fd, const void* buffer, uint32_t count) {
    return _write(fd, buffer, count);
}
long SysSeek(int fd, int32_t offset, int whence) {
    return _lseek(fd, offset, whence);
}
#else
int TranslateFlags(int32_t flags) {
    int posix = 0;
    switch (flags & 3) {
        case KRN_O_WRONLY: posix = O_WRONLY; break;
        case KRN_O_RDWR: posix = O_RDWR; break;
        default: posix = O_RDONLY; break;
    }
    if (flags & KRN_O_CREAT) posix |= O_CREAT;
    if (flags & KRN_O_TRUNC) posix |= O_TRUNC;
    return posix | O_CLOEXEC;
}

mode_t TranslateMode(int32_t mode) {
    // The platform's files are always readable; its write permission means
    // read and write. The process umask applies as usual.
    return (mode & KRN_S_IWRITE) ? 0666 : 0444;
}
int SysOpen(const char* name, int flags, mode_t mode) {
    return ::open(name, flags, mode);
}
int SysClose(int fd) {
    return ::close(fd);
}
long SysRead(int fd, void* buffer, uint32_t count) {
    return ::read(fd, buffer, count);
}
long SysWrite(int fd, const void* buffer, uint32_t count) {
    return ::write(fd, buffer, count);
}
long SysSeek(int fd, int32_t offset, int whence) {
    return static_cast<long>(::lseek(fd, offset, whence));
}
#endif

// Memory files (a test control): handles from kMemoryHandleBase on, each
// a slot of this table, read from the caller's bytes or written into a
// buffer of its own. Each slot has a mutex of its own: loads on several
// threads may each have one, and never wait for each other.
constexpr KrnFile kMemoryHandleBase = 0x40000000;
constexpr int kMemorySlots = 256;
struct MemoryFile {
    std::mutex mutex;  // guards the fields below
    bool used = false;
    std::vector<uint8_t> written;  // the file's bytes (a copy of what it was opened over)
    bool writable = false;
    uint64_t pos = 0;
};
MemoryFile g_memory[kMemorySlots];

// The slot of a memory file handle, locked, or null (the lock then holds
// nothing) when the handle names no open memory file.
class LockedSlot {
public:
    explicit LockedSlot(KrnFile file) {
        if (file < kMemoryHandleBase || file >= kMemoryHandleBase + kMemorySlots) return;
        MemoryFile* m = &g_memory[file - kMemoryHandleBase];
        lock_ = std::unique_lock<std::mutex>(m->mutex);
        if (m->used) slot_ = m;
    }
    MemoryFile* get() const { return slot_; }

private:
    std::unique_lock<std::mutex> lock_;
    MemoryFile* slot_ = nullptr;
};

KrnFile OpenMemorySlot(const uint8_t* data, uint32_t size, bool writable) {
    for (int k = 0; k < kMemorySlots; ++k) {
        MemoryFile& m = g_memory[k];
        std::lock_guard<std::mutex> lock(m.mutex);
        if (m.used) continue;
        m.used = true;
        m.writable = writable;
        m.pos = 0;
        m.written.clear();
        if (!writable && size) m.written.assign(data, data + size);
        ++g_openFiles;
        return kMemoryHandleBase + k;
    }
    return -1;
}

bool BitmapHasStorage(const HostBitmap* bitmap) {
    return bitmap && (bitmap->Flags & 1u) && bitmap->KernelBits;
}

}  // namespace

extern "C" {

void* KRN_CALL KrnAlloc(uint32_t size) {
    ++g_allocCalls;
    const int32_t failAt = g_failAt.load();
    if (failAt != 0 && g_allocCalls.Sum() == failAt) {
        g_failAt = 0;
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!header) return nullptr;
    header->magic = kBlockMagic;
    header->size = size;
    ++g_liveBlocks;
    return header + 1;
}

void KRN_CALL KrnFree(void* block) {
    if (!block) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->magic != kBlockMagic) return;  // not ours, or freed twice
    header->magic = 0;
    --g_liveBlocks;
    std::free(header);
}

KrnFile KRN_CALL KrnOpen(const char* name, int32_t flags, int32_t mode) {
    // (Memory files come from KrnTestOpenMemory, never from a name.)
    if (!name) return -1;
    const int fd = SysOpen(name, TranslateFlags(flags), TranslateMode(mode));
    if (fd < 0) return -1;
    ++g_openFiles;
    return fd;
}

int32_t KRN_CALL KrnClose(KrnFile file) {
    if (file < 0) return -1;
    {
        const LockedSlot slot(file);
        if (MemoryFile* m = slot.get()) {
            m->used = false;
            m->written.clear();
            m->written.shrink_to_fit();
            --g_openFiles;
            return 0;
        }
    }
    if (SysClose(file) != 0) return -1;
    --g_openFiles;
    return 0;
}

int32_t KRN_CALL KrnRead(KrnFile file, void* buffer, uint32_t count) {
    ++g_readCalls;
    Trace(count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(count));
    if (file < 0 || !buffer || count > KRN_MAX_READ) return -1;
    {
        const LockedSlot slot(file);
        if (MemoryFile* m = slot.get()) {
            const uint64_t size = m->written.size();
            const uint64_t n = m->pos < size ? std::min<uint64_t>(count, size - m->pos) : 0;
            if (n) std::memcpy(buffer, m->written.data() + m->pos, static_cast<size_t>(n));
            m->pos += n;
            return static_cast<int32_t>(n);
        }
    }
    uint32_t done = 0;
    while (done < count) {
        const long n = SysRead(file, static_cast<uint8_t*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

int32_t KRN_CALL KrnWrite(KrnFile file, const void* buffer, uint32_t count) {
    ++g_writeCalls;
    if (file < 0 || (!buffer && count) || count > 0x7FFFFFFFu) return -1;
    {
        const LockedSlot slot(file);
        if (MemoryFile* m = slot.get()) {
            if (!m->writable) return -1;
            uint32_t allowed = count;
            const int64_t limit = g_writeLimit.load();
            if (limit >= 0) {
                if (static_cast<int64_t>(count) > limit) allowed = static_cast<uint32_t>(limit);
                g_writeLimit = limit - allowed;
            }
            if (m->pos + allowed > m->written.size())
                m->written.resize(static_cast<size_t>(m->pos + allowed));
            if (allowed) std::memcpy(m->written.data() + m->pos, buffer, allowed);
            m->pos += allowed;
            if (allowed < count) return -1;
            if (g_writeAnswerFixed.load()) return g_writeAnswer.load();
            return static_cast<int32_t>(count);
        }
    }
    uint32_t allowed = count;
    bool limited = false;
    const int64_t limit = g_writeLimit.load();
    if (limit >= 0) {
        if (static_cast<int64_t>(count) > limit) {
            allowed = static_cast<uint32_t>(limit);
            limited = true;
        }
        g_writeLimit = limit - allowed;
    }
    // Whatever could not be written (a full disk, the test limit) makes
    // the answer -1: a caller cannot mistake a short write for success.
    uint32_t done = 0;
    while (done < allowed) {
        const long n = SysWrite(file, static_cast<const uint8_t*>(buffer) + done, allowed - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<uint32_t>(n);
    }
    if (limited) return -1;
    if (g_writeAnswerFixed.load()) return g_writeAnswer.load();
    return static_cast<int32_t>(done);
}

int32_t KRN_CALL KrnSeek(KrnFile file, int32_t offset, int32_t origin) {
    if (file < 0) return -1;
    {
        const LockedSlot slot(file);
        if (MemoryFile* m = slot.get()) {
            const int64_t base = origin == 0   ? 0
                                 : origin == 1 ? static_cast<int64_t>(m->pos)
                                 : origin == 2 ? static_cast<int64_t>(m->written.size())
                                               : -1;
            if (base < 0 || base + offset < 0) return -1;
            m->pos = static_cast<uint64_t>(base + offset);
            return m->pos > 0x7FFFFFFF ? -1 : static_cast<int32_t>(m->pos);
        }
    }
    int whence = SEEK_SET;
    if (origin == 1)
        whence = SEEK_CUR;
    else if (origin == 2)
        whence = SEEK_END;
    else if (origin != 0)
        return -1;
    const long r = SysSeek(file, offset, whence);
    return r < 0 ? -1 : static_cast<int32_t>(r);
}

FaxPalette KRN_CALL KrnCreatePalette(const uint8_t* entries, int32_t count) {
    if (!entries || count < 1 || count > kMaxPaletteEntries) return 0;
#ifdef _WIN32
    return fax::kernel::CreateGdiPalette(entries, count);
#else
    auto* palette = static_cast<Palette*>(std::calloc(1, sizeof(Palette)));
    if (!palette) return 0;
    palette->magic = kPaletteMagic;
    palette->count = count;
    std::memcpy(palette->entries, entries, 4u * static_cast<uint32_t>(count));
    ++g_livePalettes;
    return reinterpret_cast<FaxPalette>(palette);
#endif
}

#ifndef _WIN32
int32_t FAX_STDCALL DeleteObject(FaxPalette object) {
    if (!object) return 0;
    auto* palette = reinterpret_cast<Palette*>(object);
    if (palette->magic != kPaletteMagic) return 0;
    palette->magic = 0;
    std::free(palette);
    --g_livePalettes;
    return 1;
}
#endif

int32_t KRN_CALL KrnYield(int32_t) {
    Trace(-1);
    // Until a test scripts the poll, nothing is counted: loads on several
    // threads then share no written cache line here.
    if (!g_yieldCounting.load(std::memory_order_acquire))
        return g_yieldDefault.load(std::memory_order_relaxed);
    const int32_t call = g_yieldCalls.fetch_add(1, std::memory_order_relaxed);
    if (call < g_yieldScriptCount.load(std::memory_order_acquire))
        return g_yieldScript[call].load(std::memory_order_relaxed);
    return g_yieldDefault.load(std::memory_order_relaxed);
}

void KRN_CALL KrnConvertRuns(const void* source, void* destination, int32_t rowCount) {
    if (!source || !destination || rowCount < 0) return;
    const auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(destination);
    size_t offset = 0;
    for (int32_t r = 0; r < rowCount; ++r) {
        const RunListView row = ViewRunList(in + offset);
        if (row.count < 0 || row.count > FAX_RUN_BUFFER_BYTES / 2) return;
        if (offset + 4 + 2 * static_cast<size_t>(row.count) > FAX_RUN_BUFFER_BYTES) return;
        std::memcpy(out + offset, &row.count, 4);
        uint16_t end = 0;
        for (int32_t k = 0; k < row.count; ++k) {
            end = static_cast<uint16_t>(end + row.Run(k));
            std::memcpy(out + offset + 4 + 2 * k, &end, 2);
        }
        offset += 4 + 2 * static_cast<size_t>(row.count);
    }
}

void KRN_CALL KrnInitBitmap(HostBitmap* bitmap, int32_t width, int32_t height,
                            int32_t bitsPerPixel) {
    if (!bitmap) return;
    // A kernel whose record is larger than ours uses the bytes after it.
    const int32_t recordBytes = g_bitmapRecordBytes.load();
    if (recordBytes > static_cast<int32_t>(sizeof(HostBitmap))) {
        auto* tail = reinterpret_cast<uint8_t*>(bitmap) + sizeof(HostBitmap);
        const size_t tailBytes = static_cast<size_t>(recordBytes) - sizeof(HostBitmap);
        for (size_t k = 0; k < tailBytes; ++k) {
            if (tail[k] != 0) {
                ++g_dirtyRecordTails;
                break;
            }
        }
        std::memset(tail, 0xA5, tailBytes);
    }
    std::memset(bitmap, 0, sizeof(*bitmap));
    bitmap->Width = width;
    bitmap->Height = height;
    bitmap->BitsPerPixel = bitsPerPixel;
    int64_t bits = static_cast<int64_t>(width) * bitsPerPixel;
    if (width < 0 || bitsPerPixel < 0 || bits > 0x7FFFFFE0) bits = 0;
    bitmap->BytesPerLine = static_cast<int32_t>(((bits + 31) / 32) * 4);
}

int32_t KRN_CALL KrnAllocBitmap(HostBitmap* bitmap, int32_t mode) {
    const int32_t forced = g_allocBitmapFailCode.exchange(1);
    if (forced != 1) return forced;
    if (!bitmap || mode != KRN_BITMAP_MODE_TEMP) return -2;
    if (bitmap->Flags & 1u) return -3;  // already has storage
    if (bitmap->Width < 0 || bitmap->Height < 0 || bitmap->BytesPerLine < 0) return -2;
    const uint64_t size =
        static_cast<uint64_t>(bitmap->BytesPerLine) * static_cast<uint64_t>(bitmap->Height);
    if (size > (1ull << 31)) return -4;
    void* bits = std::calloc(1, size ? size : 1);
    if (!bits) return -4;
    bitmap->KernelBits = bits;
    bitmap->KernelLocks = 0;
    bitmap->Flags |= 1u;
    ++g_liveBitmaps;
    return 1;
}

void KRN_CALL KrnLockBitmap(HostBitmap* bitmap) {
    if (BitmapHasStorage(bitmap)) ++bitmap->KernelLocks;
}

void KRN_CALL KrnUnlockBitmap(HostBitmap* bitmap) {
    if (BitmapHasStorage(bitmap) && bitmap->KernelLocks > 0) --bitmap->KernelLocks;
}

void KRN_CALL KrnFreeBitmap(HostBitmap* bitmap) {
    if (!BitmapHasStorage(bitmap)) return;
    std::free(bitmap->KernelBits);
    bitmap->KernelBits = nullptr;
    bitmap->KernelLocks = 0;
    bitmap->Flags &= ~1u;
    --g_liveBitmaps;
}

// Row `row`, from `firstColumn`, takes the first pixelCount pixels of the
// run list. Pixels beyond the bitmap's width are not painted; a run list
// that covers fewer pixels leaves the rest white.
void KRN_CALL KrnPutRuns(HostBitmap* bitmap, uint8_t* lineBuffer, const void* runList, int32_t row,
                         int32_t firstColumn, int32_t pixelCount) {
    (void)lineBuffer;
    if (!BitmapHasStorage(bitmap) || !runList || bitmap->BitsPerPixel != 1) return;
    if (row < 0 || row >= bitmap->Height || firstColumn < 0 || pixelCount <= 0) return;
    if (firstColumn >= bitmap->Width) return;
    const uint32_t start = static_cast<uint32_t>(firstColumn);
    const uint32_t end = start + static_cast<uint32_t>(pixelCount < bitmap->Width - firstColumn
                                                           ? pixelCount
                                                           : bitmap->Width - firstColumn);
    uint8_t* bits = static_cast<uint8_t*>(bitmap->KernelBits) +
                    static_cast<size_t>(row) * static_cast<size_t>(bitmap->BytesPerLine);
    fax::ClearSpan(bits, start, end);
    const RunListView runs = ViewRunList(runList);
    uint32_t x = start;
    for (int32_t k = 0; k < runs.count && x < end; ++k) {
        const uint32_t next = x + runs.Run(k);
        const uint32_t stop = next < end ? next : end;
        if (k & 1) fax::SetBlackSpan(bits, x, stop);
        x = stop;
    }
}

// Writes one full-width RunList row per bitmap row from firstRow on.
void KRN_CALL KrnGetRuns(HostBitmap* bitmap, uint8_t* lineBuffer, void* runBuffer, int32_t firstRow,
                         int32_t rowCount) {
    (void)lineBuffer;
    if (!BitmapHasStorage(bitmap) || !runBuffer || bitmap->BitsPerPixel != 1) return;
    if (firstRow < 0 || rowCount <= 0 || firstRow > bitmap->Height - rowCount) return;
    const uint32_t width = static_cast<uint32_t>(bitmap->Width);
    const uint32_t rowBytes = static_cast<uint32_t>(bitmap->BytesPerLine);
    // The run buffer is the loaders' FAX_RUN_BUFFER_BYTES; nothing is written
    // past it, whatever the row count asked for.
    uint8_t* out = static_cast<uint8_t*>(runBuffer);
    size_t offset = 0;
    for (int32_t r = 0; r < rowCount; ++r) {
        const uint8_t* bits = static_cast<const uint8_t*>(bitmap->KernelBits) +
                              static_cast<size_t>(firstRow + r) * rowBytes;
        // A row takes at most width + 1 runs; stop before a row that might
        // not fit.
        if (offset + 4 + 2 * (static_cast<size_t>(width) + 1) > FAX_RUN_BUFFER_BYTES) return;
        const size_t countAt = offset;
        offset += 4;
        int32_t count = 0;
        uint32_t x = 0, colour = 0;
        do {
            const uint32_t next = fax::NextChange(bits, rowBytes, width, x, colour);
            const uint16_t run = static_cast<uint16_t>(next - x);
            std::memcpy(out + offset, &run, 2);
            offset += 2;
            ++count;
            x = next;
            colour ^= 1;
        } while (x < width);
        std::memcpy(out + countAt, &count, 4);
    }
}

// ---- Test controls --------------------------------------------------------

void KrnTestFailAllocation(int32_t n) {
    g_failAt = n > 0 ? g_allocCalls.Sum() + n : 0;
}
int32_t KrnTestAllocationCalls(void) {
    return g_allocCalls;
}
int32_t KrnTestLiveBlocks(void) {
    return g_liveBlocks;
}
int32_t KrnTestLivePalettes(void) {
#ifdef _WIN32
    return fax::kernel::LiveGdiPalettes();
#else
    return g_livePalettes;
#endif
}
int32_t KrnTestLiveBitmaps(void) {
    return g_liveBitmaps;
}
int32_t KrnTestOpenFiles(void) {
    return g_openFiles;
}

int32_t KrnTestPaletteEntries(FaxPalette handle, uint8_t* entries, int32_t maxEntries) {
    if (!handle) return -1;
#ifdef _WIN32
    return fax::kernel::GdiPaletteEntries(handle, entries, maxEntries);
#else
    const auto* palette = reinterpret_cast<const Palette*>(handle);
    if (palette->magic != kPaletteMagic) return -1;
    if (entries && maxEntries > 0) {
        const int32_t n = maxEntries < palette->count ? maxEntries : palette->count;
        std::memcpy(entries, palette->entries, 4u * static_cast<uint32_t>(n));
    }
    return palette->count;
#endif
}

void KrnTestScriptYield(const int32_t* answers, int32_t count, int32_t defaultAnswer) {
    if (count < 0 || !answers) count = 0;
    if (count > 64) count = 64;
    g_yieldScriptCount.store(0, std::memory_order_release);
    for (int32_t k = 0; k < count; ++k)
        g_yieldScript[k].store(answers[k], std::memory_order_relaxed);
    g_yieldDefault = defaultAnswer;
    g_yieldCalls = 0;
    g_yieldScriptCount.store(count, std::memory_order_release);
    g_yieldCounting.store(true, std::memory_order_release);
}

int32_t KrnTestYieldCalls(void) {
    return g_yieldCalls;
}

void KrnTestTraceCalls(int32_t on) {
    const std::lock_guard<std::mutex> lock(g_traceMutex);
    if (on) g_trace.clear();
    g_tracing.store(on != 0, std::memory_order_release);
}

int32_t KrnTestTrace(int32_t* out, int32_t max) {
    const std::lock_guard<std::mutex> lock(g_traceMutex);
    const size_t n = g_trace.size();
    if (out && max > 0) std::copy_n(g_trace.begin(), std::min(n, static_cast<size_t>(max)), out);
    return static_cast<int32_t>(n);
}

void KrnTestFailNextAllocBitmap(int32_t code) {
    g_allocBitmapFailCode = code;
}
void KrnTestLimitWrites(int32_t limitBytes) {
    g_writeLimit = limitBytes;
}
int32_t KrnTestReadCalls(void) {
    return g_readCalls;
}
int32_t KrnTestWriteCalls(void) {
    return g_writeCalls;
}

void KrnTestFixWriteAnswer(int32_t on, int32_t answer) {
    g_writeAnswer = answer;
    g_writeAnswerFixed = on != 0;
}

KrnFile KrnTestOpenMemory(const uint8_t* data, uint32_t size) {
    if (!data && size) return -1;
    return OpenMemorySlot(data, size, false);
}

KrnFile KrnTestCreateMemory(void) {
    return OpenMemorySlot(nullptr, 0, true);
}

uint32_t KrnTestMemoryContents(KrnFile file, const uint8_t** data) {
    const LockedSlot slot(file);
    MemoryFile* m = slot.get();
    if (!m) {
        if (data) *data = nullptr;
        return 0;
    }
    if (data) *data = m->written.data();
    return static_cast<uint32_t>(m->written.size());
}

int32_t KrnTestServicesAreCdecl(void) {
#if defined(QFAX_KERNEL_CDECL)
    return 1;
#else
    return 0;
#endif
}

void KrnTestSetBitmapRecordBytes(int32_t bytes) {
    g_bitmapRecordBytes = bytes;
    g_dirtyRecordTails = 0;
}
int32_t KrnTestDirtyRecordTails(void) {
    return g_dirtyRecordTails;
}

uint8_t* KrnTestBitmapBits(HostBitmap* bitmap) {
    return BitmapHasStorage(bitmap) ? static_cast<uint8_t*>(bitmap->KernelBits) : nullptr;
}

}  // extern "C"
