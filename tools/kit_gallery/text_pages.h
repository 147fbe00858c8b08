#pragma once

// The gallery's pages of text controls (kit_gallery --page edits | boxes).

namespace qm {

// Edits and combo boxes in their states on one window; runs until it is closed (or for
// `seconds` when above 0). Returns the exit code.
int runEditsPage(int seconds);
// A message box of each button set, each on a thread of its own, laid out in a grid.
int runMessageBoxesPage(int seconds);

}  // namespace qm
