#include "store/CommonSettingsStore.h"

#include "store/DataModule.h"
#include "store/StoreSchema.h"

namespace qv::store {

bool SaveCommonSetting(TDM& dm, const std::string& code, bool ticked)
{
    dm.qSetCommonSetting.close();
    dm.qSetCommonSetting.setParamText("param_code", code);
    dm.qSetCommonSetting.setParamText("param_value", ticked ? "1" : "0");
    dm.qSetCommonSetting.execute();
    return ticked;
}

void SaveCommonSettings(TDM& dm, bool autoGetPkColumns, bool fullscreenOnStartup)
{
    StoreTransaction tx(dm.FDConnection3);
    SaveCommonSetting(dm, kAutoGetPkColumns, autoGetPkColumns);
    SaveCommonSetting(dm, kFullscreenOnStartup, fullscreenOnStartup);
    tx.commit();
}

} // namespace qv::store
