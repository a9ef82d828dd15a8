#pragma once
// The table a query reads, as the script and key dialogs propose it: the first word after
// the first lower-case "from" (line breaks CR LF count as blanks; only a blank ends the
// word, and blanks and control characters around it are dropped). A text without "from"
// names no table: "". The text is UTF-8; every character looked at is ASCII.
#include <string>
#include <string_view>

namespace qv::script {

std::string extractTableName(std::string_view queryText);

} // namespace qv::script
