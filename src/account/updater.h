// The update flow: the background check thread, one check (manual or background),
// one download with progress, and the install behind the page's update command.
// Every step takes `update` only for short reads and writes and sends the state
// with no lock held; the transport and the install are the platform's Updater.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/shared.h"
#include "platform/platform.h"

namespace qb {

struct App;

inline constexpr std::chrono::seconds UPDATE_FIRST_CHECK_DELAY{60};
// The 6 h between background checks, waited as 360 waits of 60 s.
inline constexpr std::chrono::seconds UPDATE_CHECK_WAIT{60};
inline constexpr int UPDATE_CHECK_WAITS = 360;
inline constexpr std::size_t UPDATE_NOTES_MAX_CHARS = 400;
inline constexpr std::uint32_t UPDATE_PROGRESS_STEP = 5;
inline constexpr int RESTART_EXIT_CODE = 2147483647;

inline constexpr const char* CHECK_FAILED_TEXT =
    "Could not check for updates. Please try again later.";
inline constexpr const char* DOWNLOAD_FAILED_TEXT =
    "The update could not be downloaded. Please try again later.";
inline constexpr const char* NOTHING_WAITING_TEXT = "No update is waiting.";

// Where releases come from and what they are checked against; the build's values
// unless a test points them elsewhere before the flow runs.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // asked in order until one gives a manifest
  std::string pubkey;                  // Base64 of a whole minisign public key file
  std::string target;                  // the key of this computer in `platforms`
  std::string runningVersion;
};
UpdaterConfig& updater_config();

// One check. Empty on success (skipped, nothing new, offered, or downloaded),
// else the error text: the fixed text for a manual check, the transport's own
// for a background one.
std::string check_for_update(App& app, bool manual);
// One download of release's package with progress; on success `pending` and
// `bytes` hold the release and its verified package. Empty, or DOWNLOAD_FAILED_TEXT.
std::string download_update(App& app, Release release);

// Body of the update-check thread; never returns. sleep waits the given time
// (tests pass a fake clock).
using UpdateSleep = std::function<void(std::chrono::seconds)>;
void update_check_loop(App& app, const UpdateSleep& sleep);
void update_check_loop(App& app);

// Installs the waiting release, downloading it first when its package is not
// kept yet. On success the program restarts and the empty text is returned;
// else the error text (NOTHING_WAITING_TEXT, DOWNLOAD_FAILED_TEXT, the install's).
std::string install_update(App& app);

}  // namespace qb
