#include "container/dump.h"

#include <cerrno>
#include <cstdio>

#include "driver/report.h"

namespace {

// Writes |stream| to |name|; 1 when the open fails. A write that falls
// short or a close that fails is reported after the "Written" line, so
// that a full disk never passes for a complete dump.
int dump_one(const Stream& stream, const char* name)
{
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) {
        report_error("Could not open file for level data dump.");
        return 1;
    }
    const auto data = stream.bytes();
    errno = 0;
    const std::size_t written = std::fwrite(data.data(), 1, data.size(), file);
    int failure = written == data.size() ? 0 : errno;
    if (std::fclose(file) != 0 && failure == 0)
        failure = errno;
    std::printf("Written: %u bytes into %s\n", static_cast<unsigned>(written), name);
    if (failure != 0 || written != data.size()) {
        errno = failure;
        report_system_error("Could not write file for level data dump.");
        return 1;
    }
    return 0;
}

} // namespace

int dump_streams(const FileHeader& header, const char* name_format)
{
    for (int n = 1; n <= 4; ++n) {
        char name[128];
        std::snprintf(name, sizeof name, name_format, n);
        if (dump_one(*header.streams[n - 1], name) != 0)
            return 1;
    }
    return 0;
}
