// Contract checks of the module interface.
//
// A failed check is a programming error of the host or of a module's pin
// table, never a run-time condition, yet it must not take down the user's
// host: the library runs inside someone else's process. So in every build a
// failure is recorded (a count and the text of the last failed expression,
// readable by tests through SEAssertionFailures) and the caller abandons the
// offending call, answering 0 or doing nothing. A build configured with
// TAMSOREL_CHOOSER_ABORT_ON_ASSERT instead prints the text and aborts; only
// dedicated tests use that.
#pragma once

#include <cstdint>

// [any thread] Records (or, in the aborting build, reports and aborts on) a
// failed check. The text must be a string literal: it is kept by address.
void SEAssertionFailed(const char* text);

// [any thread] Number of failed checks since the library was loaded, and the
// text of the most recent one (null if none) in *last_text when it is not null.
int32_t SEAssertionFailures(const char** last_text);

// Evaluates to true when cond holds; otherwise records the failure under the
// expression's own text and evaluates to false, so callers write
// `if (!SE_ASSERT(x)) return 0;`.
#define SE_ASSERT(cond) ((cond) ? true : (SEAssertionFailed(#cond), false))
