// The tour's own texts go through GNU gettext: _("...") is looked up in the
// "tour" catalog, N_("...") only marks a text for extraction where it is
// looked up later, and plurals go through ngettext.  The nine programs' own
// output is never translated.
#pragma once

#include <libintl.h>

#define _(text) gettext(text)
#define N_(text) text

namespace tour {

// Chooses the language of the tour's texts from the environment and binds
// the catalog; call once, first thing in main.
void setup_language();

}  // namespace tour
