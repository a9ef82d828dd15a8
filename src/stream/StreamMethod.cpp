#include "stream/StreamMethod.h"

#include "engine/ValueRules.h"

namespace qv::stream {

const char* streamMethodName(StreamMethod method)
{
    switch (method) {
    case StreamMethod::Merge:
        return "merge";
    case StreamMethod::Partition:
        return "partition";
    case StreamMethod::Auto:
        break;
    }
    return "auto";
}

std::optional<StreamMethod> streamMethodFromName(std::string_view name)
{
    for (StreamMethod m : {StreamMethod::Auto, StreamMethod::Merge, StreamMethod::Partition})
        if (name == streamMethodName(m))
            return m;
    return std::nullopt;
}

StreamMethod chooseStreamMethod(const std::vector<db::FieldType>& first,
                                const std::vector<db::FieldType>& second, bool firstTextsInOrder,
                                bool secondTextsInOrder)
{
    for (size_t k = 0; k < first.size() && k < second.size(); ++k) {
        const db::FieldType a = first[k], b = second[k];
        // A text is ordered by its bytes only through a cast or a collation that no index of
        // the column serves, unless the server says it has one: else the server sorts the
        // whole result before its first row.
        if (db::isTextType(a) || db::isTextType(b)) {
            if (!db::isTextType(a) || !db::isTextType(b) || !firstTextsInOrder || !secondTextsInOrder ||
                engine::detail::isFixedText(a) || engine::detail::isFixedText(b))
                return StreamMethod::Partition;
            continue;
        }
        // The merge refuses keys that one server orders by bytes and the other by value.
        if (db::isBinaryType(a) != db::isBinaryType(b))
            return StreamMethod::Partition;
    }
    return StreamMethod::Merge;
}

} // namespace qv::stream
