#include "stream/StreamCompare.h"

#include <stdexcept>

namespace qv::stream {

struct StreamCompare::Run {
    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false};
    std::array<std::atomic<int64_t>, 2> read{};
    std::array<std::atomic<int64_t>, 2> kept{};
};

std::string streamOrderBy(const std::string& paneSql, std::optional<db::DbKind> kind,
                          const std::vector<std::string>& keyColumns, const std::vector<db::FieldType>& keyTypes)
{
    (void)keyColumns;
    (void)keyTypes;
    return kind ? paneSql : std::string();
}

StreamCompare::StreamCompare() = default;
StreamCompare::~StreamCompare()
{
    abandon();
}

void StreamCompare::start(db::Query&, db::Query&, std::vector<std::string>, const engine::CompareOptions&,
                          std::function<void()>)
{
    throw std::logic_error("Stream comparison is not built yet");
}

bool StreamCompare::active() const
{
    return worker_.joinable();
}
bool StreamCompare::done() const
{
    return run_ && run_->done.load();
}
int64_t StreamCompare::rowsRead(int side) const
{
    return run_ ? run_->read[static_cast<size_t>(side)].load() : 0;
}
int64_t StreamCompare::rowsKept(int side) const
{
    return run_ ? run_->kept[static_cast<size_t>(side)].load() : 0;
}
void StreamCompare::cancel() {}
bool StreamCompare::cancelRequested() const
{
    return run_ && run_->cancel.load();
}
void StreamCompare::abandon()
{
    if (worker_.joinable())
        worker_.join();
}
StreamCompare::Outcome StreamCompare::finish()
{
    abandon();
    return Outcome::Failed;
}
const std::string& StreamCompare::error() const
{
    return error_;
}
db::MemTable& StreamCompare::table(int side)
{
    return tables_[static_cast<size_t>(side)];
}
StreamCompare::Outcome StreamCompare::runHere(db::Query&, db::Query&, std::vector<std::string>,
                                              const engine::CompareOptions&)
{
    error_ = "Stream comparison is not built yet";
    return Outcome::Failed;
}

} // namespace qv::stream
