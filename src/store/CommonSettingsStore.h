#pragma once
// Writing the two common settings. Reading one is TDM::GetCommonSetting; a value counts as
// on only when it is exactly "1".
//
// Thread rules: user-interface thread only, as the data module.

#include <string>

namespace qv::store {

class TDM;

inline constexpr const char* kAutoGetPkColumns = "AUTO_GET_PK_COLUMNS";
inline constexpr const char* kFullscreenOnStartup = "FULLSCREEN_ON_STARTUP";
// The script dialog's "В одной транзакции"; on unless stored as "0".
inline constexpr const char* kScriptSingleTransaction = "SCRIPT_SINGLE_TRANSACTION";

// Each pane's last connection (its stored id) and query text, brought back at the next start.
inline constexpr const char* kPane1Connection = "PANE1_CONNECTION_ID";
inline constexpr const char* kPane2Connection = "PANE2_CONNECTION_ID";
inline constexpr const char* kPane1Query = "PANE1_QUERY_TEXT";
inline constexpr const char* kPane2Query = "PANE2_QUERY_TEXT";

// Writes one setting's text through qSetCommonSetting. Throws db::DbError.
void SaveSettingText(TDM& dm, const std::string& code, const std::string& value);

// Writes one setting through qSetCommonSetting: "1" when ticked, "0" otherwise (the row is
// inserted, or its value replaced). Returns `ticked`. Throws db::DbError.
bool SaveCommonSetting(TDM& dm, const std::string& code, bool ticked);

// Writes both settings in one store transaction: either both rows are written or, when the
// store fails (locked, read-only), neither is. Throws db::DbError.
void SaveCommonSettings(TDM& dm, bool autoGetPkColumns, bool fullscreenOnStartup);

} // namespace qv::store
