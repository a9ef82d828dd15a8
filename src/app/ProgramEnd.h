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

// Destroys the window, then the data module, and returns rc, every thread of the program's
// work joined. A stopped statement ends within the stop policy's grace (its link cut when
// the server does not answer) and a given-up connect attempt at once, so this is the normal
// end even with a frozen server. Work that still did not end within the window's bound on
// closing (a driver with no link to cut), or a connect attempt still inside its client
// library defaults::kCloseWait after it was given up, would be torn down under its feet: the
// program then ends at once with exit status rc (std::_Exit), tearing nothing down, and this
// does not return.
int endProgram(std::unique_ptr<TfrmMain> window, std::unique_ptr<store::TDM> dm, int rc);

} // namespace qv::app
