#pragma once
// The end of the program once its main window has closed (main() and the tests of it).
//
// Thread rules: user-interface thread only, after the event loop has returned.

#include <memory>

namespace qv::store {
class TDM;
} // namespace qv::store

namespace qv::app {

class TfrmMain;

// Destroys the window, then the data module, and returns rc. Work that a server kept past
// the window's bound on closing (a statement left behind), or a connect attempt that is
// still inside its client library defaults::kCloseWait after it was given up, would be torn down under
// its feet: the program then ends at once with exit status rc (std::_Exit), tearing nothing
// down, and this does not return.
int endProgram(std::unique_ptr<TfrmMain> window, std::unique_ptr<store::TDM> dm, int rc);

} // namespace qv::app
