#include "db/OutputFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::db {

namespace {

// Temporary files, by slot, for removeTemporaryFiles (a signal handler can only read fixed
// memory). A run writes at most two scripts and a report.
constexpr int kTempSlots = 4;
char g_tempPath[kTempSlots][4096];
volatile std::sig_atomic_t g_tempUsed[kTempSlots] = {};

// The path a chain of symbolic links ends at (the link's own path when it is none).
std::string followLinks(const std::string& path)
{
    namespace fs = std::filesystem;
    fs::path p = path;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path to = fs::read_symlink(p, ec);
        if (ec)
            break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p.string();
}

// The process's umask, read without setting it where the system tells it (setting it, even
// for a moment, would give files that other threads make meanwhile the wrong permissions).
mode_t currentUmask()
{
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found)
            return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

OutputFile::OutputFile(const std::string& path, Options options) : given_(path), options_(std::move(options))
{
    if (options_.shown.empty())
        options_.shown = path;
    if (options_.dashIsStdout && path == "-") {
        fd_ = kStdout;
        stdout_ = true;
        return;
    }
    target_ = followLinks(path);
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw OutputFileError(std::string("the ") + options_.what + " '" + options_.shown + "' is a directory",
                                  EISDIR);
        if (!S_ISREG(st.st_mode)) {
            if (::access(target_.c_str(), W_OK) != 0)
                fail();
            return;
        }
        mode_ = static_cast<int>(st.st_mode & 07777);
    }
    std::string tmpl = target_ + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        fail();
    fd_ = fd;
    tmp_ = tmpl;
    for (int i = 0; i < kTempSlots; ++i) {
        if (!g_tempUsed[i] && tmp_.size() < sizeof g_tempPath[i]) {
            std::memcpy(g_tempPath[i], tmp_.c_str(), tmp_.size() + 1);
            g_tempUsed[i] = 1;
            slot_ = i;
            break;
        }
    }
}

OutputFile::~OutputFile()
{
    if (!tmp_.empty()) {
        ::close(fd_);
        ::unlink(tmp_.c_str());
    } else if (fd_ > kStdout) {
        ::close(fd_);
    }
    release();
}

void OutputFile::fail() const
{
    const int code = errno;
    throw OutputFileError(std::string("cannot write the ") + options_.what + " '" + options_.shown +
                              "': " + std::strerror(code),
                          code);
}

void OutputFile::open()
{
    if (fd_ >= 0)
        return;
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        fail();
}

void OutputFile::write(std::string_view data)
{
    buffer_ += data;
    if (buffer_.size() >= (1u << 16))
        flush();
}

void OutputFile::finish()
{
    flush();
    if (atomic() && ::fsync(fd_) != 0)
        fail();
}

void OutputFile::commit()
{
    if (!atomic())
        return;
    // mkstemp makes the file private; it takes the replaced file's permissions, or those
    // of an ordinary new file.
    const mode_t mode = mode_ >= 0 ? static_cast<mode_t>(mode_) : 0666 & ~currentUmask();
    (void)::fchmod(fd_, mode); // a file system without permissions keeps its own
    if (::rename(tmp_.c_str(), target_.c_str()) != 0)
        fail();
    ::close(fd_);
    fd_ = -1;
    tmp_.clear();
    release();
}

void OutputFile::removeTemporaryFiles()
{
    for (int i = 0; i < kTempSlots; ++i)
        if (g_tempUsed[i])
            ::unlink(g_tempPath[i]);
}

void OutputFile::flush()
{
    std::string_view data = buffer_;
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail();
        data.remove_prefix(static_cast<size_t>(n));
    }
    buffer_.clear();
}

void OutputFile::release()
{
    if (slot_ >= 0)
        g_tempUsed[slot_] = 0;
    slot_ = -1;
}

} // namespace qv::db
