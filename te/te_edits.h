#pragma once
// The window's edits reach the TextExpander dictionaries a record carries, so that an
// exported or synced file holds what the user sees; records without them are untouched.
//
// Threads: GUI thread, on records of the editing copy.

#include "abbr/abbr.h"

namespace quillo {

// a was edited; before is the record as it was. Each changed field sets its key in the
// dictionaries that exist (the replacement in TextExpander's macro codes), and the
// snippet's "modificationDate" follows the record's time.
void te_abbrev_edited(abbrev& a, const abbrev& before);
// A new abbreviation in a folder that holds TextExpander data gets its dictionaries and a
// place in the group's list of snippets.
void te_abbrev_created(abbrev& a);
// a is the user's copy of another record (duplicate, copy to a folder), already given its
// parent: it takes a fresh snippet identifier, or the file would hold only one of the two,
// and joins its group's list under it.
void te_abbrev_copied(abbrev& a);

}  // namespace quillo
