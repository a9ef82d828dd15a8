/*
 * Gathers a run's output files, refuses those that collide, then writes and commits them together.
 * protect() and add() each compare the newcomer with what is already held, so they may be called
 * in either order. writeAll() comes after both and walks the outputs in the order they were added.
 */
#include "session/OutputSet.h"

#include <filesystem>
#include <sys/stat.h>

namespace qv::session {

bool sameFile(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
    if (!ea && !eb && ca == cb)
        return true;
    // Hard links have different resolved paths, so device and inode decide; this needs both files
    // to exist, while the path comparison above also covers outputs not yet created.
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void OutputSet::check(const Output& out, const Kept& kept) const
{
    if (!out.file->toStdout() && sameFile(out.file->target(), kept.path))
        throw OutputRefused(out.option + " names " + kept.label);
}

void OutputSet::protect(const std::string& path, std::string label)
{
    if (path.empty() || !std::filesystem::exists(path))
        return;
    kept_.push_back({path, std::move(label)});
    for (const Output& out : outputs_)
        check(out, kept_.back());
}

db::OutputFile& OutputSet::add(const std::string& path, std::string option, const char* what, std::string shown)
{
    Output out{std::move(option),
               std::make_unique<db::OutputFile>(path, db::OutputFile::Options{what, std::move(shown), true})};
    for (const Kept& kept : kept_)
        check(out, kept);
    for (const Output& other : outputs_) {
        // Standard output has no path to compare: two "-" outputs collide, "-" and "a.sql" do not.
        const bool same = out.file->toStdout() || other.file->toStdout()
                              ? out.file->toStdout() && other.file->toStdout()
                              : sameFile(out.file->target(), other.file->target());
        if (same)
            throw OutputRefused(other.option + " and " + out.option + " name the same file");
    }
    outputs_.push_back(std::move(out));
    // The file is held by pointer, so this reference survives later growth of the vector.
    return *outputs_.back().file;
}

void OutputSet::writeAll(const std::function<void(size_t, db::OutputFile&)>& write,
                         const std::function<void()>& beforeRename)
{
    // The false pass skips outputs whose atomic() is false, the true pass skips the others, so
    // each output is written once.
    for (bool straight : {false, true})
        for (size_t i = 0; i < outputs_.size(); ++i) {
            db::OutputFile& f = *outputs_[i].file;
            if (f.atomic() == straight)
                continue;
            write(i, f);
            f.finish();
        }
    if (beforeRename)
        beforeRename();
    for (Output& out : outputs_)
        out.file->commit();
}

} // namespace qv::session
