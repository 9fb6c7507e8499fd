// The state payload the page draws from, and the "state" and "toast" events.
#pragma once

#include <string>

namespace qb {

struct App;
struct Shared;

// The whole payload as compact JSON text, keys in ascending byte order.
// Takes store, update and status itself; the caller holds none of them.
std::string state_payload(Shared& shared);

void emit_state(App& app);
bool show_toast(App& app, const std::string& text);

}  // namespace qb
