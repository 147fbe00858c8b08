#pragma once

// The trace: what the program did and why something failed, on standard error, for the
// areas named in QM_TRACE (a comma list: "devtools,net,collect"; off when unset). Every
// module writes through here, so one switch shows a failure's path across the layers.

#include <string>
#include <string_view>

namespace qm {

// x11: the window system's errors and what caused them (platform/); ui: the kit's and the
// window's steps, such as a click that starts a run and a row shown; a11y: whether and why the
// accessibility bridge starts, and what it could not do.
enum class TraceArea { DevTools, Net, Collect, X11, Ui, A11y };

// True when the area is on (QM_TRACE, read once, or enableTrace).
[[nodiscard]] bool traceOn(TraceArea area);
// Turns an area on for the rest of the run (a command-line switch such as --verbose).
void enableTrace(TraceArea area);
void disableTrace(TraceArea area);
// One line "[area] text" on standard error when the area is on, control characters written as
// \xNN. Lines of different threads never interleave.
void trace(TraceArea area, std::string_view text);

// Inside a catch handler: traces "WHERE: caught WHAT" (the exception's what(), or that it was
// not a std::exception), so a failure swallowed to keep a thread alive still leaves its reason.
void traceCaught(TraceArea area, std::string_view where);

// Reads the areas of a QM_TRACE value; unknown names are ignored. A bit per TraceArea.
[[nodiscard]] unsigned parseTraceAreas(std::string_view list);

// Cookie values and other secrets shown as their length only: "<7 bytes>".
[[nodiscard]] std::string maskedSecret(std::string_view secret);

}  // namespace qm
