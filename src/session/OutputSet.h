#pragma once
// The files a comparison run writes (its scripts and its report), through one writer with one
// set of guards, written whole or not at all (db/OutputFile.h) and together:
//   - no output may name a file the run must keep (a compared database, the store) or another
//     output, also through "./", another spelling of the path or a symbolic link: refused
//     before anything is written;
//   - every output is complete (on the disk, for a file to be renamed) before the first one
//     replaces its file, and the outputs written straight (a device, a pipe, standard
//     output) are written after the others are complete and before any rename: a run that
//     fails anywhere before the renames, its last output included, leaves every file as it was.
//
// Thread rules: one owner thread.
#include "db/OutputFile.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::session {

// An output path the run refuses; the message names the option and what the path names.
class OutputRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Two paths name the same file: the same path once links, "." and ".." are resolved, or the
// same file on the disk.
bool sameFile(const std::string& a, const std::string& b);

class OutputSet {
public:
    // A file no output may replace; `label` says what it is ("the first side's database file
    // 'a.db'"). A path that does not exist is nothing to keep.
    void protect(const std::string& path, std::string label);

    // An output: `option` names it in messages ("--script1"), `what` and `shown` as
    // db::OutputFile's options ("-" is standard output). Throws OutputRefused, or
    // db::OutputFileError for a path that cannot be written.
    db::OutputFile& add(const std::string& path, std::string option, const char* what, std::string shown);

    size_t size() const { return outputs_.size(); }
    db::OutputFile& file(size_t i) { return *outputs_[i].file; }

    // Writes every output with `write(i, file)` (which opens, writes and nothing else), in
    // the order described above; `beforeRename` runs once every output is complete (a last
    // chance to give up: it may throw), then every file is put in place.
    void writeAll(const std::function<void(size_t, db::OutputFile&)>& write,
                  const std::function<void()>& beforeRename = {});

private:
    struct Output {
        std::string option;
        std::unique_ptr<db::OutputFile> file;
    };
    struct Kept {
        std::string path, label;
    };
    void check(const Output& out, const Kept& kept) const;

    std::vector<Output> outputs_;
    std::vector<Kept> kept_;
};

} // namespace qv::session
