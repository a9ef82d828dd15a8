#include "app/ProgramEnd.h"

#include "app/Main.h"
#include "db/ConnectAttempt.h"
#include "db/Defaults.h"
#include "store/DataModule.h"

#include <cstdio>
#include <cstdlib>

namespace qv::app {

int endProgram(std::unique_ptr<TfrmMain> window, std::unique_ptr<store::TDM> dm, int rc)
{
    const bool left = (window && window->workLeftBehind()) ||
                      !db::ConnectAttempt::abortAll(defaults::kCloseWait);
    if (left) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    // The window's views listen to the data module's tables: the window goes first.
    window.reset();
    dm.reset();
    return rc;
}

} // namespace qv::app
