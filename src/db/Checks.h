#pragma once
// QV_CHECK(condition): a precondition of a fast path that trusts its caller (a row or column
// index in range, a column of the type the accessor reads). The debug and sanitizer builds
// (QV_CHECKS) stop at the first broken one with the condition and its place; the release
// build compiles the check out, so the fast paths cost what they did.
#ifdef QV_CHECKS
#include <cstdio>
#include <cstdlib>

namespace qv::db::detail {
[[noreturn]] inline void checkFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}
} // namespace qv::db::detail

#define QV_CHECK(condition)                                                                                  \
    ((condition) ? static_cast<void>(0) : ::qv::db::detail::checkFailed(#condition, __FILE__, __LINE__))
#else
// Not evaluated (sizeof), but the names in it count as used.
#define QV_CHECK(condition) static_cast<void>(sizeof((condition) ? 1 : 0))
#endif
