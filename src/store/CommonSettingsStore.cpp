/*
 * Saves settings as text rows in the store. The tick-box savers go through SaveSettingText, which
 * reruns one shared statement of the data module with new parameters.
 */
#include "store/CommonSettingsStore.h"

#include "store/DataModule.h"
#include "store/StoreSchema.h"

namespace qv::store {

void SaveSettingText(TDM& dm, const std::string& code, const std::string& value)
{
    dm.qSetCommonSetting.close();
    dm.qSetCommonSetting.setParamText("param_code", code);
    dm.qSetCommonSetting.setParamText("param_value", value);
    dm.qSetCommonSetting.execute();
}

bool SaveCommonSetting(TDM& dm, const std::string& code, bool ticked)
{
    SaveSettingText(dm, code, ticked ? "1" : "0");
    return ticked;
}

void SaveCommonSettings(TDM& dm, bool autoGetPkColumns, bool fullscreenOnStartup)
{
    StoreTransaction tx(dm.FDConnection3);
    SaveCommonSetting(dm, kAutoGetPkColumns, autoGetPkColumns);
    SaveCommonSetting(dm, kFullscreenOnStartup, fullscreenOnStartup);
    // Reached only when both saves returned; an exception from either skips the commit.
    tx.commit();
}

} // namespace qv::store
