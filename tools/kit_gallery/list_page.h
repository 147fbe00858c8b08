#pragma once

// The gallery's page of the list view and the popup menu (kit_gallery --page lists).

namespace qm {

// A report list of 10,000 rows, a header-only list, and the caption menu opened with its
// sub-menu; runs until it is closed (or for `seconds` when above 0). Returns the exit code.
int runListsPage(int seconds);

}  // namespace qm
