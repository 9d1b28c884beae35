// kernel_calls.h - every call from the library into the kernel goes
// through here.
//
// The exports are stdcall and the host callbacks cdecl, but the kernel's
// services come from a library of another make whose calling convention
// is not ours to fix: a stdcall service removes its arguments from the
// stack, a cdecl one leaves that to the caller. On 32-bit x86 each call is
// therefore made through one small thunk (kernel_calls.cpp) that keeps the
// stack pointer in a callee-saved register across the call and restores
// it afterwards, so the stack is the same after the call under either
// convention. Arguments are 32-bit words (pointers and integers alike) and
// the result comes back in EAX under both. On other targets there is one
// calling convention and the services are called directly.
//
// Tests and hosts that must work with either kernel build use these
// wrappers too.
#pragma once

#include <cstdint>
#include <type_traits>

#include "filter/qfaxfltr.h"

namespace fax::krn {

#if defined(__i386__)

using Service = void (*)();

// Calls service with count 32-bit arguments taken from args (the first at
// args[0]) and returns EAX. The stack pointer is saved before the call and
// restored after it, and the stack is 16-byte aligned at the call.
#if defined(_WIN32)
extern "C" uint32_t FaxKernelInvoke(Service service, const uint32_t* args,
                                    uint32_t count) __asm__("fax_kernel_invoke");
#else
extern "C" uint32_t FaxKernelInvoke(Service service, const uint32_t* args,
                                    uint32_t count) __asm__("fax_kernel_invoke")
    __attribute__((visibility("hidden")));
#endif

template <typename T>
inline uint32_t Word(T value) {
    static_assert(sizeof(T) <= 4, "kernel arguments are 32-bit words");
    if constexpr (std::is_pointer_v<T>)
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    else
        return static_cast<uint32_t>(value);
}

template <typename R, typename F, typename... A>
inline R Call(F* service, A... args) {
    const uint32_t words[sizeof...(A) > 0 ? sizeof...(A) : 1] = {Word(args)...};
    const uint32_t result =
        FaxKernelInvoke(reinterpret_cast<Service>(service), words, sizeof...(A));
    if constexpr (std::is_void_v<R>)
        (void)result;
    else if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<R>(static_cast<uintptr_t>(result));
    else
        return static_cast<R>(result);
}

#else

template <typename R, typename F, typename... A>
inline R Call(F* service, A... args) {
    return service(args...);
}

#endif

inline void* Alloc(uint32_t size) {
    return Call<void*>(&KrnAlloc, size);
}
inline void Free(void* block) {
    Call<void>(&KrnFree, block);
}
inline KrnFile Open(const char* name, int32_t flags, int32_t mode) {
    return Call<KrnFile>(&KrnOpen, name, flags, mode);
}
inline int32_t Close(KrnFile file) {
    return Call<int32_t>(&KrnClose, file);
}
inline int32_t Read(KrnFile file, void* buffer, uint32_t count) {
    return Call<int32_t>(&KrnRead, file, buffer, count);
}
inline int32_t Write(KrnFile file, const void* buffer, uint32_t count) {
    return Call<int32_t>(&KrnWrite, file, buffer, count);
}
inline int32_t Seek(KrnFile file, int32_t offset, int32_t origin) {
    return Call<int32_t>(&KrnSeek, file, offset, origin);
}
inline FaxPalette CreatePalette(const uint8_t* entries, int32_t count) {
    return Call<FaxPalette>(&KrnCreatePalette, entries, count);
}
inline int32_t YieldOnce(int32_t reserved) {
    return Call<int32_t>(&KrnYield, reserved);
}
inline void ConvertRuns(const void* source, void* destination, int32_t rowCount) {
    Call<void>(&KrnConvertRuns, source, destination, rowCount);
}
inline void InitBitmap(HostBitmap* bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
    Call<void>(&KrnInitBitmap, bitmap, width, height, bitsPerPixel);
}
inline int32_t AllocBitmap(HostBitmap* bitmap, int32_t mode) {
    return Call<int32_t>(&KrnAllocBitmap, bitmap, mode);
}
inline void LockBitmap(HostBitmap* bitmap) {
    Call<void>(&KrnLockBitmap, bitmap);
}
inline void PutRuns(HostBitmap* bitmap, uint8_t* lineBuffer, const void* runList, int32_t row,
                    int32_t firstColumn, int32_t pixelCount) {
    Call<void>(&KrnPutRuns, bitmap, lineBuffer, runList, row, firstColumn, pixelCount);
}
inline void GetRuns(HostBitmap* bitmap, uint8_t* lineBuffer, void* runBuffer, int32_t firstRow,
                    int32_t rowCount) {
    Call<void>(&KrnGetRuns, bitmap, lineBuffer, runBuffer, firstRow, rowCount);
}
inline void UnlockBitmap(HostBitmap* bitmap) {
    Call<void>(&KrnUnlockBitmap, bitmap);
}
inline void FreeBitmap(HostBitmap* bitmap) {
    Call<void>(&KrnFreeBitmap, bitmap);
}

}  // namespace fax::krn
