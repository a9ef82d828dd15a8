/*
 * One process-wide atomic holds the choice, shared by the setter and getter.
 */
#include "db/MessageLanguage.h"

#include <atomic>

namespace qv::db {

namespace {
std::atomic<MessageLanguage> g_language{MessageLanguage::Russian};
}

void setMessageLanguage(MessageLanguage language)
{
    // Relaxed suffices: no other data is published through this value.
    g_language.store(language, std::memory_order_relaxed);
}

MessageLanguage messageLanguage()
{
    return g_language.load(std::memory_order_relaxed);
}

} // namespace qv::db
