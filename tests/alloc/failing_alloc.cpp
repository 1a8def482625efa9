// An allocator that fails one chosen allocation, linked into a test copy of
// tolvan2png (tolvan2png_failing_alloc: the tool's own main and library).
//
// Every call of malloc, calloc and realloc in the process is counted, the
// C library's and libpng's and zlib's included, and the C++ operators new
// and delete are replaced by malloc and free, so that they are counted too
// (the sanitizer runtime's own operator new would not call malloc). With
// TOLVAN_FAIL_ALLOCATION=N in the environment the Nth call returns null
// with errno ENOMEM, and only that one; with TOLVAN_FAIL_ALLOCATION_REPORT
// naming a file, that file is created when the failure has been injected,
// so that a test knows whether the run made N allocations at all.
//
// The definitions here take the place of the C library's (a program's own
// malloc wins over a shared library's); the memory itself comes from the
// allocator beneath: the sanitizer runtime's in the ASan build (whose
// malloc is a weak alias of __interceptor_malloc; the build defines
// TOLVAN_FAILING_ALLOC_ASAN and compiles this file uninstrumented, since
// the runtime calls malloc before its shadow memory exists), glibc's
// otherwise. Calls made before the C library has set up the environment
// (the sanitizer runtime starting) are neither counted nor failed.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#ifdef TOLVAN_FAILING_ALLOC_ASAN
void* __interceptor_malloc(std::size_t size);
void* __interceptor_calloc(std::size_t count, std::size_t size);
void* __interceptor_realloc(void* pointer, std::size_t size);
#define TOLVAN_NEXT(name) __interceptor_##name
#else
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
#define TOLVAN_NEXT(name) __libc_##name
#endif
}

namespace {

// Nothing here may allocate: getenv and open do not.
long calls = 0;
long fail_at = -1; // -1: the environment not read yet; 0: fail nothing

bool fail_this_one()
{
    if (fail_at < 0) {
        if (environ == nullptr)
            return false;
        const char* text = std::getenv("TOLVAN_FAIL_ALLOCATION");
        fail_at = 0;
        for (const char* p = text; p != nullptr && *p >= '0' && *p <= '9'; ++p)
            fail_at = 10 * fail_at + (*p - '0');
    }
    if (++calls != fail_at)
        return false;
    if (const char* report = std::getenv("TOLVAN_FAIL_ALLOCATION_REPORT"); report != nullptr) {
        const int fd = open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    errno = ENOMEM;
    return true;
}

} // namespace

extern "C" void* malloc(std::size_t size)
{
    return fail_this_one() ? nullptr : TOLVAN_NEXT(malloc)(size);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's are reserved names
extern "C" void* calloc(std::size_t count, std::size_t size)
{
    return fail_this_one() ? nullptr : TOLVAN_NEXT(calloc)(count, size);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's are reserved names
extern "C" void* realloc(void* pointer, std::size_t size)
{
    return fail_this_one() ? nullptr : TOLVAN_NEXT(realloc)(pointer, size);
}

void* operator new(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* pointer) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, std::size_t /*size*/) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer, std::size_t /*size*/) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, const std::nothrow_t& /*tag*/) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t& /*tag*/) noexcept
{
    std::free(pointer);
}
