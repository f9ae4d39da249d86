// Warnings a session earns before it renders: events it will never reach,
// input files at another rate, nothing to write.
#pragma once

#include "report/ReportWarnings.h"
#include "session/Session.h"

namespace plughost {

// makesPicture: the run draws a plot, so a session without outputs still
// makes something.
void addSessionWarnings(const Session& session, bool makesPicture, RenderWarnings& warnings);

}  // namespace plughost
