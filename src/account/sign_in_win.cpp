// Windows: the loopback listener of the sign-in is not built for this system yet
// (the Linux one stands on cpp-httplib). Signing in answers as an unbuilt feature,
// changing nothing.
#include "account/sign_in.h"
#include "board/commands.h"

namespace qb {

std::string start_sign_in(App&, bool, const SignInConfig&) { return NOT_AVAILABLE_YET; }

}  // namespace qb
