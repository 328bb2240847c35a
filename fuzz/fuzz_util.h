// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets: a file whose content is the input,
// reached by path as the code under test expects, and a scratch directory
// that is emptied before every input.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fuzz {

// The code under test reports on standard output; only libFuzzer's own
// lines (standard error) are of use during a run.
inline void quiet_stdout()
{
    if (!freopen("/dev/null", "w", stdout))
        abort();
}

// A memory-backed file, rewritten for every input and opened by the code
// through its /proc/self/fd path.
class MemFile {
public:
    MemFile()
    {
        fd_ = memfd_create("tarvio-fuzz", MFD_CLOEXEC);
        if (fd_ < 0)
            abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;

    const std::string &set(const void *data, size_t size)
    {
        if (ftruncate(fd_, 0) != 0)
            abort();
        const char *p = static_cast<const char *>(data);
        for (size_t done = 0; done < size;) {
            ssize_t n = pwrite(fd_, p + done, size - done, (off_t)done);
            if (n <= 0)
                abort();
            done += (size_t)n;
        }
        return path_;
    }
    const std::string &path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// A directory of the fuzzer's own, on tmpfs when there is one.
class ScratchDir {
public:
    ScratchDir()
    {
        namespace fs = std::filesystem;
        std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        std::string tmpl = base + "/tarvio-fuzz.XXXXXX";
        if (!mkdtemp(&tmpl[0]))
            abort();
        root_ = tmpl;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    // Removes everything below the directory.
    void clear()
    {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(root_, ec))
            std::filesystem::remove_all(e.path(), ec);
    }
    const std::filesystem::path &root() const { return root_; }

private:
    std::filesystem::path root_;
};

// Writes a whole file; false when it cannot be created.
inline bool write_file(const std::filesystem::path &p, const std::string &content)
{
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = content.empty() || write(fd, content.data(), content.size()) == (ssize_t)content.size();
    close(fd);
    return ok;
}

} // namespace fuzz

// A property of the code that must hold for every input; a broken one is
// reported like a crash, with the input that broke it.
#define FUZZ_CHECK(cond)                                                            \
    do {                                                                            \
        if (!(cond)) {                                                              \
            fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                \
        }                                                                           \
    } while (0)
