// The end of this PC's session: the copiers of the user's own list forget this PC's profiles, and the data
// file is saved once the deletions are done.
#pragma once

#include <chrono>

#include "XBSDKLib.h"

namespace casperon {

// Whether the desktop configuration program or the setup wizard runs (its presence event is held). Tested
// without creating the events.
bool DesktopProgramRunning();

// The log-off on the calling (main) thread: sets the ending-session flag; when EnableMeasures and
// AutoProfileAddDelete are both "TRUE" (in any case), every copier of "xbtools_myCopiers" that is not
// blocked, is online or reports a communication error, and has profiles is told to delete this PC's
// profiles where it has any; the thread serves its queue until those deletions are done or bound has
// passed, then the data file is saved without a ".bak" copy. Failures skip what depends on them.
void LogOff(IVarnoCasperon* application, std::chrono::milliseconds bound);

} // namespace casperon
