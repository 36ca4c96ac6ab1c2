/*
 * Derives the links' audience from the accounts seen at each call.
 */
#include "app/link_audience.h"

namespace app {

shell::LinkAudience LinkAudienceOfThisRun() { return shell::AudienceFor(shell::SeeAccounts()); }

}  // namespace app
