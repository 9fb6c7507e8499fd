// The board window "main": showing it over the cursor's monitor, hiding it.
#pragma once

namespace qb {

struct App;

void show_board(App& app);
void hide_board(App& app);
void auto_hide_after_blur(App& app);

}  // namespace qb
