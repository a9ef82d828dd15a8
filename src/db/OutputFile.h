#pragma once
// OutputFile: a file written whole or not at all. The command-line run's scripts and report
// and the connection file's export are written through it.
//
// A regular file (or a path not there yet) is written beside its target under a temporary
// name, put on the disk by finish() and renamed over the target by commit(); until then the
// target stays as it was, and destroying an uncommitted file removes the temporary one. A
// symbolic link is followed to the file it names, which is replaced, not the link. The file
// keeps the permissions of the file it replaces; a new one gets the usual ones (0666 less
// the umask). Anything else that exists (a device, a pipe) is written straight, and with
// Options::dashIsStdout "-" writes to standard output.
//
// removeTemporaryFiles() is safe in a signal handler: a second Ctrl+C ends the process
// without leaving a temporary file behind.
//
// Thread rules: one file is used by one thread at a time; files are made and committed on
// the thread that handles the process's signals.

#include "db/Value.h" // DbError

#include <streambuf>
#include <string>
#include <string_view>

namespace qv::db {

// A failure to write: the message names what and the path; code() is the errno.
class OutputFileError : public DbError {
public:
    OutputFileError(const std::string& message, int code) : DbError(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

class OutputFile {
public:
    struct Options {
        const char* what = "file"; // named in messages: "cannot write the <what> '<shown>': ..."
        std::string shown;         // the path as messages show it ("" : the path itself)
        bool dashIsStdout = false; // "-" is standard output, not a file of that name
    };

    // Checks the target and, for a regular file, makes the temporary file. Throws
    // OutputFileError (a directory, a target that cannot be written).
    OutputFile(const std::string& path, Options options);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& given() const { return given_; }
    bool toStdout() const { return stdout_; }
    bool atomic() const { return !tmp_.empty(); }
    // The file the data ends up in (links followed); "" for standard output.
    const std::string& target() const { return target_; }

    // Starts writing: a straight target is opened only now.
    void open();
    void write(std::string_view data);
    // All of it written (and on the disk, for a file to be renamed).
    void finish();
    // Puts the finished temporary file in place of the target.
    void commit();

    // Removes every temporary file not yet committed; only async-signal-safe calls.
    static void removeTemporaryFiles();

private:
    static constexpr int kStdout = 1;

    [[noreturn]] void fail() const;
    void flush();
    void release();

    std::string given_, target_, tmp_;
    Options options_;
    std::string buffer_;
    int fd_ = -1;
    int slot_ = -1;
    int mode_ = -1; // the replaced file's permissions, or -1 for a new file
    bool stdout_ = false;
};

// A stream buffer onto an output file, for writers that take a std::ostream (the report).
class OutputFileBuf : public std::streambuf {
public:
    explicit OutputFileBuf(OutputFile& file) : file_(file) {}

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char ch = traits_type::to_char_type(c);
            file_.write(std::string_view(&ch, 1));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* data, std::streamsize n) override
    {
        file_.write(std::string_view(data, static_cast<size_t>(n)));
        return n;
    }

private:
    OutputFile& file_;
};

} // namespace qv::db
