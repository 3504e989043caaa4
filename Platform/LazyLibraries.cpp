#include "Platform/LazyLibraries.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace Platform {

const char* LazyLibrarySoname(LazyLibrary library) {
    switch (library) {
    case LazyLibrary::glib:
        return "libglib-2.0.so.0";
    case LazyLibrary::gobject:
        return "libgobject-2.0.so.0";
    case LazyLibrary::gio:
        return "libgio-2.0.so.0";
    case LazyLibrary::secret:
        return "libsecret-1.so.0";
    case LazyLibrary::systemd:
        return "libsystemd.so.0";
    case LazyLibrary::ssl:
        return "libssl.so.3";
    case LazyLibrary::crypto:
        return "libcrypto.so.3";
    case LazyLibrary::nettle:
        return "libnettle.so.8";
    }
    return "";
}

bool LazyLibraryIsLoaded(LazyLibrary library) {
    void* handle = dlopen(LazyLibrarySoname(library), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

} // namespace Platform

#if defined(QUARN_LAZY_LIBRARIES)

namespace Platform {

bool LazyLibrariesAreLazy() {
    return true;
}

namespace LazyCalls {

// One function's slot: where its jump goes once known (first, read by the jump), its name and its
// library.
struct Slot {
    void* target;
    const char* name;
    LazyLibrary library;
};

} // namespace LazyCalls

namespace {

[[noreturn]] void Fail(const char* what, const char* name, const char* reason) {
    std::fprintf(stderr, "quarn: %s %s: %s\n", what, name, reason ? reason : "unknown error");
    _exit(127);
}

// Opened once, with its symbols in the global scope as a linked library's are, and never closed.
void* OpenedLibrary(LazyLibrary library) {
    static std::mutex mutex;
    static void* handles[8] = {};
    const std::lock_guard<std::mutex> lock(mutex);
    void*& handle = handles[int(library)];
    if (!handle) {
        const char* soname = LazyLibrarySoname(library);
        handle = dlopen(soname, RTLD_LAZY | RTLD_GLOBAL);
        if (!handle)
            Fail("cannot load", soname, dlerror());
    }
    return handle;
}

} // namespace

} // namespace Platform

// Called by a jump whose slot is still empty (with the caller's arguments saved around it): the
// function's address, also stored in the slot for the calls after it.
extern "C" __attribute__((visibility("hidden"))) void*
quarn_lazy_resolve_slot(Platform::LazyCalls::Slot* slot) {
    void* handle = Platform::OpenedLibrary(slot->library);
    dlerror();
    void* target = dlsym(handle, slot->name);
    if (!target)
        Platform::Fail("no function", slot->name, dlerror());
    __atomic_store_n(&slot->target, target, __ATOMIC_RELEASE);
    return target;
}

// The slots, one per function.
#define QUARN_LAZY_SYMBOL(library, name)                                                                     \
    __attribute__((visibility("hidden"), used))                                                              \
    Platform::LazyCalls::Slot quarn_lazy_##name = {nullptr, #name, Platform::LazyLibrary::library};
extern "C" {
#include "Platform/LazyLibrarySymbols.def"
}
#undef QUARN_LAZY_SYMBOL

// Saves the argument registers (and %al, the count of vector registers of a variadic call), asks
// the resolver for the slot in %r11, restores them and jumps into the function, so that it runs
// as if called directly.
asm(R"(
    .text
    .p2align 4
    .globl quarn_lazy_resolve
    .hidden quarn_lazy_resolve
    .type quarn_lazy_resolve, @function
quarn_lazy_resolve:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    subq $192, %rsp
    andq $-16, %rsp
    movq %rdi, 0(%rsp)
    movq %rsi, 8(%rsp)
    movq %rdx, 16(%rsp)
    movq %rcx, 24(%rsp)
    movq %r8, 32(%rsp)
    movq %r9, 40(%rsp)
    movq %rax, 48(%rsp)
    movq %r10, 56(%rsp)
    movaps %xmm0, 64(%rsp)
    movaps %xmm1, 80(%rsp)
    movaps %xmm2, 96(%rsp)
    movaps %xmm3, 112(%rsp)
    movaps %xmm4, 128(%rsp)
    movaps %xmm5, 144(%rsp)
    movaps %xmm6, 160(%rsp)
    movaps %xmm7, 176(%rsp)
    movq %r11, %rdi
    call quarn_lazy_resolve_slot
    movq %rax, %r11
    movq 0(%rsp), %rdi
    movq 8(%rsp), %rsi
    movq 16(%rsp), %rdx
    movq 24(%rsp), %rcx
    movq 32(%rsp), %r8
    movq 40(%rsp), %r9
    movq 48(%rsp), %rax
    movq 56(%rsp), %r10
    movaps 64(%rsp), %xmm0
    movaps 80(%rsp), %xmm1
    movaps 96(%rsp), %xmm2
    movaps 112(%rsp), %xmm3
    movaps 128(%rsp), %xmm4
    movaps 144(%rsp), %xmm5
    movaps 160(%rsp), %xmm6
    movaps 176(%rsp), %xmm7
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    jmpq *%r11
    .cfi_endproc
    .size quarn_lazy_resolve, .-quarn_lazy_resolve
)");

// One jump per function, under the function's own name: through its slot, or to the resolver
// with the slot while it is empty.
#define QUARN_LAZY_SYMBOL(library, name)                                                                     \
    asm(".text\n"                                                                                            \
        ".p2align 4\n"                                                                                       \
        ".globl " #name "\n"                                                                                 \
        ".hidden " #name "\n"                                                                                \
        ".type " #name ", @function\n" #name ":\n"                                                           \
        "movq quarn_lazy_" #name "(%rip), %r11\n"                                                            \
        "testq %r11, %r11\n"                                                                                 \
        "jz 1f\n"                                                                                            \
        "jmpq *%r11\n"                                                                                       \
        "1: leaq quarn_lazy_" #name "(%rip), %r11\n"                                                         \
        "jmp quarn_lazy_resolve\n"                                                                           \
        ".size " #name ", .-" #name "\n");
#include "Platform/LazyLibrarySymbols.def"
#undef QUARN_LAZY_SYMBOL

#else

namespace Platform {

bool LazyLibrariesAreLazy() {
    return false;
}

} // namespace Platform

#endif
