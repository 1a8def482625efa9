// A per-process scratch directory for the fuzz harnesses, which must hand
// the tool real files. It lives in /dev/shm when that is writable (no disk
// traffic at tens of thousands of runs a second), else in $TMPDIR or /tmp,
// and is removed with its files when the process exits normally. A process
// that dies on a finding leaves it behind, which is harmless.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

namespace tolvan_fuzz {

class Scratch {
public:
    // Creates the directory; ends the process if it cannot, since no run
    // could then be meaningful.
    Scratch()
    {
        const char* tmpdir = std::getenv("TMPDIR");
        const char* bases[] = {"/dev/shm", tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp",
                               "/tmp"};
        for (const char* base : bases) {
            std::string pattern = std::string(base) + "/tolvan-fuzz-XXXXXX";
            if (mkdtemp(pattern.data()) != nullptr) {
                dir_ = pattern;
                return;
            }
        }
        std::perror("tolvan fuzz: could not create a scratch directory");
        std::abort();
    }

    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    ~Scratch()
    {
        clear();
        rmdir(dir_.c_str());
    }

    const std::string& dir() const { return dir_; }
    std::string path(const char* name) const { return dir_ + "/" + name; }

    // Creates or replaces |name| with exactly |bytes|; false on failure.
    bool write(const char* name, std::span<const std::uint8_t> bytes) const
    {
        const int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                close(fd);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return close(fd) == 0;
    }

    // Removes every file in the directory, whatever a run left there.
    void clear() const
    {
        DIR* d = opendir(dir_.c_str());
        if (d == nullptr)
            return;
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink(path(e->d_name).c_str());
        }
        closedir(d);
    }

private:
    std::string dir_;
};

} // namespace tolvan_fuzz
