/*
 * Keeps the plist dictionaries an abbreviation carries in step with editor actions.
 * te_abbrev_edited compares the record with its earlier copy and writes only the fields that
 * differ into whichever of the snippet and specific dictionaries exist. te_abbrev_created and
 * te_abbrev_copied hand the record to te_abbrev_to_kvlist, which builds the missing dictionaries
 * and lists the record in its group, but only when the parent folder holds a group or group-file
 * dictionary.
 */
#include "te/te_edits.h"

#include "macros/te_macros.h"
#include "te/textexpander.h"

namespace quillo {

void te_abbrev_edited(abbrev& a, const abbrev& before) {
  kvlist* snippet = te_kv(a.te_snippet_kv);
  kvlist* specific = te_kv(a.te_specific_kv);
  // With neither dictionary there is nothing to update, and nothing is created here.
  if (!snippet && !specific) return;
  if (snippet) {
    if (a.description != before.description) snippet->set_string("label", a.description);
    if (a.abbrev_strings != before.abbrev_strings)
      snippet->set_string("abbreviation", abbr_abbrev_lst_to_string(a.abbrev_strings));
    if (a.type == ABBR_TEXT && a.replacement != before.replacement)
      snippet->set_string("plainText", kelvo_macros_to_te_macros(a.replacement));
    if (a.type == ABBR_PROGRAM) {
      if (a.prog.path != before.prog.path) snippet->set_string("progExePath", a.prog.path);
      if (a.prog.params != before.prog.params) snippet->set_string("progParams", a.prog.params);
      if (a.prog.run_in != before.prog.run_in) snippet->set_string("progRunIn", a.prog.run_in);
      if (a.prog.show_mode != before.prog.show_mode)
        snippet->set_integer("progShowMode", a.prog.show_mode);
      if (a.prog.run_as_admin != before.prog.run_as_admin)
        snippet->set_integer("progRunAsAdmin", a.prog.run_as_admin);
    }
    if (a.type == ABBR_WEBSITE) {
      if (a.web.url != before.web.url) snippet->set_string("webURL", a.web.url);
      if (a.web.browser != before.web.browser) snippet->set_string("webBrowser", a.web.browser);
    }
    if (a.case_mode != before.case_mode)
      snippet->set_integer("abbreviationMode", kelvo_case_mode_to_te_abbrev_mode(a.case_mode));
  }
  if (specific && a.trigger_mode != before.trigger_mode)
    specific->set_integer("triggerMode", kelvo_trigger_mode_to_te_exp_mode(a.trigger_mode));
  // Written after every edit of a record with a snippet dictionary, even one that changed none of
  // the compared fields.
  if (snippet) snippet->set_date("modificationDate", a.modified);
}

void te_abbrev_created(abbrev& a) {
  const folder* f = a.parent;
  if (!f || (!te_kv(f->te_group_kv) && !te_kv(f->te_groupfile_kv))) return;
  te_abbrev_to_kvlist(a);
}

void te_abbrev_copied(abbrev& a) {
  kvlist* snippet = te_kv(a.te_snippet_kv);
  kvlist* specific = te_kv(a.te_specific_kv);
  if (!snippet && !specific) return;
  // One identifier serves both dictionaries, so the copy's pair stays matched with itself and
  // differs from the original's.
  const std::string fresh = te_uuid_generate();
  if (snippet) snippet->set_string("uuidString", fresh);
  if (specific) specific->set_string("uuidString", fresh);
  const folder* f = a.parent;
  if (!f || (!te_kv(f->te_group_kv) && !te_kv(f->te_groupfile_kv))) return;
  te_abbrev_to_kvlist(a);
  // A snippet dictionary made just now has an identifier of its own: both must agree.
  if (const std::string* id = te_kv(a.te_snippet_kv)->string_value("uuidString"))
    te_kv(a.te_specific_kv)->set_string("uuidString", *id);
}

}  // namespace quillo
