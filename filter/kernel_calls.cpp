// kernel_calls.cpp - the thunk through which the library calls the kernel
// on 32-bit x86 (see kernel_calls.h).
//
//   fax_kernel_invoke(service, args, count)      cdecl, result in EAX
//
// ESI holds the stack pointer across the call: both conventions preserve
// it, so restoring ESP from it undoes whatever the service did or did not
// pop. The arguments are copied below a 16-byte aligned boundary, as the
// System V i386 ABI wants at a call and as Windows code tolerates.
#include "filter/kernel_calls.h"

#if defined(__i386__)

#if defined(_WIN32)
#define FAX_THUNK_PROLOGUE ".globl fax_kernel_invoke\n"
#define FAX_THUNK_EPILOGUE ""
#else
#define FAX_THUNK_PROLOGUE \
    ".globl fax_kernel_invoke\n.hidden fax_kernel_invoke\n.type fax_kernel_invoke, @function\n"
#define FAX_THUNK_EPILOGUE ".size fax_kernel_invoke, .-fax_kernel_invoke\n"
#endif

__asm__(
    ".text\n"
    ".p2align 4\n" FAX_THUNK_PROLOGUE
    "fax_kernel_invoke:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl %esp, %esi\n"      // the stack pointer to come back to
    "    movl 16(%ebp), %ecx\n"  // count
    "    movl 12(%ebp), %edx\n"  // args
    "    leal 0(,%ecx,4), %eax\n"
    "    subl %eax, %esp\n"
    "    andl $-16, %esp\n"
    "    xorl %eax, %eax\n"
    "1:  cmpl %ecx, %eax\n"
    "    jae 2f\n"
    "    movl (%edx,%eax,4), %edi\n"
    "    movl %edi, (%esp,%eax,4)\n"
    "    incl %eax\n"
    "    jmp 1b\n"
    "2:  call *8(%ebp)\n"  // service
    "    movl %esi, %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n" FAX_THUNK_EPILOGUE);

#endif
