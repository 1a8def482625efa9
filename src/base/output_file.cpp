#include "base/output_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/platform.h"

struct OutputFile {
    std::FILE* stream;
    // Both null when the file is written in place.
    char* temporary;
    char* target;
    // The temporary name's hold (create_new_file), -1 for none: an
    // interruption removes the file until it is released.
    int held;
};

int close_output_file(FILE* file)
{
    // A stream already in error failed at a write whose errno still says
    // why; nothing since then has touched errno but libpng's own calls,
    // which set none.
    int failure = 0;
    if (std::ferror(file) != 0)
        failure = errno != 0 ? errno : EIO;
    errno = 0;
    if (std::fflush(file) != 0 && failure == 0)
        failure = errno != 0 ? errno : EIO;
    errno = 0;
    if (std::fclose(file) != 0 && failure == 0)
        failure = errno != 0 ? errno : EIO;
    errno = failure;
    return failure;
}

namespace {

constexpr char kNameCharacters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kRandomCharacters = 6;
// Names are tried until one is free; so many taken means something else
// is wrong.
constexpr int kAttempts = 100;

// A new number on every call, and most likely another sequence in every
// process: the clock and the address of a local (different from run to
// run where addresses are randomised) seed it. A name already taken is
// only skipped, so nothing depends on the numbers but how soon a free
// name is found. Atomic, since pictures may be written on several threads
// at once: two of them never draw the same number.
std::uint64_t next_number()
{
    static std::atomic<std::uint64_t> state{0};
    constexpr std::uint64_t kStep = 0x9E3779B97F4A7C15u;
    std::uint64_t seen = state.load();
    if (seen == 0) {
        const int local = 0;
        const std::uint64_t seed =
            static_cast<std::uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count()) ^
            static_cast<std::uint64_t>(
                std::chrono::system_clock::now().time_since_epoch().count()) ^
            reinterpret_cast<std::uintptr_t>(&local);
        // The first thread's seed stands; a later one finds it set.
        state.compare_exchange_strong(seen, seed);
    }
    // splitmix64
    std::uint64_t z = state.fetch_add(kStep) + kStep;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// Creates ".<name>.XXXXXX" beside |target| and opens it for writing; its
// path in *temporary (a new string), with the permissions |mode| less the
// umask, its name's hold in *held. Null with errno set, *temporary null,
// and nothing created, on failure.
std::FILE* create_temporary(const char* target, int mode, char** temporary, int* held)
{
    const std::size_t length = std::strlen(target);
    const std::size_t directory = directory_part_length(target);
    // "." before the name, "." and the random characters after it.
    const std::size_t size = length + 2 + kRandomCharacters;
    char* name = static_cast<char*>(std::malloc(size + 1));
    if (name == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    // In *temporary from the start: a signal that ends the program as soon
    // as the file is made finds the name where a memory checker looks.
    *temporary = name;
    std::memcpy(name, target, directory);
    name[directory] = '.';
    std::memcpy(name + directory + 1, target + directory, length - directory);
    name[length + 1] = '.';
    name[size] = '\0';
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::uint64_t number = next_number();
        for (std::size_t i = length + 2; i < size; ++i, number /= sizeof kNameCharacters - 1)
            name[i] = kNameCharacters[number % (sizeof kNameCharacters - 1)];
        std::FILE* stream = create_new_file(name, mode, held);
        if (stream != nullptr)
            return stream;
        if (errno != EEXIST)
            break;
    }
    const int saved = errno;
    std::free(name);
    *temporary = nullptr;
    errno = saved;
    return nullptr;
}

// Failures to make a new file in a directory in which the file itself
// may still be written: not allowed to add a name there, or a name too long
// for the temporary one.
bool written_in_place_after(int error)
{
    return error == EACCES || error == EPERM || error == ENAMETOOLONG;
}

void release(OutputFile* file)
{
    std::free(file->temporary);
    std::free(file->target);
    std::free(file);
}

} // namespace

OutputFile* begin_output_file(const char* path)
{
    return begin_output_file_mode(path, 0666);
}

OutputFile* begin_output_file_mode(const char* path, int mode)
{
    auto* file = static_cast<OutputFile*>(std::calloc(1, sizeof(OutputFile)));
    if (file == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    file->held = -1;
    const OutputTarget how = output_target(path, &file->target);
    if (how == OutputTarget::failed) {
        release(file);
        errno = ENOMEM;
        return nullptr;
    }
    if (how == OutputTarget::replace) {
        file->stream = create_temporary(file->target, mode, &file->temporary, &file->held);
        if (file->stream != nullptr)
            return file;
        const int error = errno;
        std::free(file->target);
        file->target = nullptr;
        if (!written_in_place_after(error)) {
            release(file);
            errno = error;
            return nullptr;
        }
    }
    file->stream = std::fopen(path, "wb");
    if (file->stream == nullptr) {
        const int error = errno;
        release(file);
        errno = error;
        return nullptr;
    }
    return file;
}

OutputFile* begin_output_file_at_name(const char* path)
{
    if (const int refused = name_replaceable(path); refused != 0) {
        errno = refused;
        return nullptr;
    }
    auto* file = static_cast<OutputFile*>(std::calloc(1, sizeof(OutputFile)));
    const std::size_t size = std::strlen(path) + 1;
    char* target = static_cast<char*>(std::malloc(size));
    if (file == nullptr || target == nullptr) {
        std::free(file);
        std::free(target);
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(target, path, size);
    file->target = target;
    file->held = -1;
    file->stream = create_temporary(file->target, 0666, &file->temporary, &file->held);
    if (file->stream == nullptr) {
        const int error = errno;
        release(file);
        errno = error;
        return nullptr;
    }
    return file;
}

FILE* output_file_stream(const OutputFile* file)
{
    return file->stream;
}

int commit_output_file(OutputFile* file)
{
    int failure = close_output_file(file->stream);
    if (file->temporary != nullptr) {
        if (failure == 0)
            failure = replace_file(file->temporary, file->target);
        if (failure != 0)
            std::remove(file->temporary);
        // Only now: the name is gone, moved or removed.
        release_temporary_file(file->held);
    }
    release(file);
    errno = failure;
    return failure;
}

int discard_output_file(OutputFile* file)
{
    const int failure = close_output_file(file->stream);
    if (file->temporary != nullptr) {
        std::remove(file->temporary);
        release_temporary_file(file->held);
    }
    release(file);
    errno = failure;
    return failure;
}
