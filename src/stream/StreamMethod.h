#pragma once
// How a stream comparison matches the rows of its two streams (StreamCompare.h tells both
// methods): a merge of two streams the servers order by the key, or partitions of unordered
// streams in temporary files; Auto picks one by the key columns' types and by whether each
// server orders its text keys by their bytes without a sort.
#include "db/Value.h"

#include <optional>
#include <string_view>
#include <vector>

namespace qv::stream {

enum class StreamMethod { Auto, Merge, Partition };

// "auto", "merge", "partition".
const char* streamMethodName(StreamMethod method);
// The method of that name; nothing for any other text.
std::optional<StreamMethod> streamMethodFromName(std::string_view name);

// The method Auto takes for key columns of these types (`first[k]` against `second[k]`): the
// merge when every pair is ordered by both servers as the comparison orders it without a
// sort (numbers, dates and times, Booleans; byte strings on both sides; texts on both sides
// when both servers give their texts in byte order without sorting them,
// `firstTextsInOrder` and `secondTextsInOrder`, and neither is of fixed length, whose
// trailing blanks the key rule drops), else the partition (a text or uuid key on either side
// that a server would sort, a byte string or a text against anything else).
StreamMethod chooseStreamMethod(const std::vector<db::FieldType>& first,
                                const std::vector<db::FieldType>& second, bool firstTextsInOrder = false,
                                bool secondTextsInOrder = false);

} // namespace qv::stream
