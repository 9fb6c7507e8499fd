// The state payload the page draws from, and the "state" and "toast" events.
#pragma once

#include <cstdint>
#include <string>

namespace qb {

struct App;
struct Shared;

// The whole payload as compact JSON text, keys in ascending byte order.
// Takes store, update and status itself; the caller holds none of them.
std::string state_payload(Shared& shared);

// Whole seconds until a PIN may be tried again, rounded up; 0 when none is running.
std::int64_t pin_blocked_for(std::int64_t blocked_until_ms, std::int64_t now_ms);

// Sends "state"; a failed emit is dropped. The caller holds no lock of Shared.
void emit_state(App& app);
// Sends "toast" with the text as a JSON string; hands back the emit's result.
bool show_toast(App& app, const std::string& text);
// The same for a text built at run time, taken over and released after the emit.
bool show_toast_owned(App& app, std::string text);

}  // namespace qb
