// replay: runs a fuzz target's entry point on kept inputs, without libFuzzer.
//
//   <target>_replay <file or directory>...
//
// Linked with one target's source in place of libFuzzer, and with the
// tool's ordinary library, so that any compiler's build replays the seeds
// and the regression inputs as ordinary tests (the ASan build under its
// sanitizers). A directory stands for its regular files, in name order.
// Each input is named on standard error before it runs, so that an input
// that makes the target trap or a sanitizer report is the last one named.
// Exits 0 when every input ran, 1 when an input could not be read or none
// was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

// The custom mutator of a target calls into libFuzzer; a replay never
// mutates, so this stand-in is never called.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* /*data*/, std::size_t size,
                                        std::size_t /*max_size*/)
{
    return size;
}

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const fs::path& path)
{
    std::vector<fs::path> found;
    if (!fs::is_directory(path)) {
        found.push_back(path);
        return found;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(path))
        if (entry.is_regular_file() && entry.path().extension() != ".md")
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file or directory>...\n", argv[0]);
        return 1;
    }
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (!fs::exists(argv[i], error)) {
            std::fprintf(stderr, "%s: no such input: %s\n", argv[0], argv[i]);
            return 1;
        }
        for (const fs::path& input : inputs_of(argv[i])) {
            std::ifstream in(input, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "%s: cannot read %s\n", argv[0], input.c_str());
                return 1;
            }
            const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
            std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.c_str(), bytes.size());
            // An empty input still gets a valid pointer, as libFuzzer gives.
            static const std::uint8_t empty = 0;
            LLVMFuzzerTestOneInput(bytes.empty() ? &empty : bytes.data(), bytes.size());
            ++count;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "%s: no inputs\n", argv[0]);
        return 1;
    }
    std::fprintf(stderr, "%zu inputs replayed\n", count);
    return 0;
}
