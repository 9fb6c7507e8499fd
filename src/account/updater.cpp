#include "account/updater.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "account/updater_minisign.h"
#include "account/updater_release.h"
#include "base/utf8.h"
#include "board/app.h"
#include "board/clip_rules.h"
#include "board/payload.h"
#include "board/store.h"
#include "config/build_config.h"

namespace qb {

namespace {

void set_status(App& app, const char* status) {
  Shared& shared = app.shared();
  {
    std::lock_guard<std::mutex> hold(shared.updateLock);
    shared.update.status = status;
  }
  emit_state(app);
}

// What the endpoints offer: a failure with its reason, nothing newer, or a release.
struct Found {
  std::string error;
  std::optional<Release> release;
};

Found find_release(App& app) {
  const UpdaterConfig& config = updater_config();
  auto running = parse_semver(config.runningVersion);
  if (!running) return {"the running version is not a semantic version", std::nullopt};
  std::string error = "no update endpoint is configured";
  for (const std::string& endpoint : config.endpoints) {
    platform::Fetched fetched = app.os.updater.fetch(endpoint, MANIFEST_MAX_BYTES);
    if (!fetched.ok()) {
      error = fetched.error;
      continue;
    }
    const std::string_view body(reinterpret_cast<const char*>(fetched.body.data()),
                                fetched.body.size());
    ManifestRead read = read_manifest(body, config.target);
    if (!read.error.empty()) {
      error = read.error;
      continue;
    }
    // A release for another system only is nothing to offer here, whatever its version.
    if (!read.release) return {};
    // Only a higher version is an update; the same or a lower one means "latest".
    if (!is_update(*parse_semver(read.release->version), *running, config.target)) return {};
    return {"", std::move(read.release)};
  }
  return {error, std::nullopt};
}

// The signature must be good and name this system and the offered version: any other
// file the release key signed (an older release, the other system's installer) is
// refused, though the key made its signature.
std::string check_package(const std::vector<std::uint8_t>& package, const Release& release) {
  const UpdaterConfig& config = updater_config();
  std::string refused = verify_package(package, release.signature, config.pubkey);
  if (!refused.empty()) return refused;
  if (minisign_trusted_comment(release.signature) !=
      release_comment(config.target, release.version))
    return "the package is signed for another system or version";
  return "";
}

std::string install_failed(const std::string& reason) {
  return "The update could not be installed (" + reason + ").";
}

// Verifies again, puts the package in place and starts it. Returns only when the
// process goes on: with the reason of a failure, or empty when a restart must follow.
std::string install_package(App& app, const Release& release,
                            const std::vector<std::uint8_t>& package) {
  std::string refused = check_package(package, release);
  if (!refused.empty()) return refused;
  std::string failed = app.os.updater.replace_program(package);
  if (!failed.empty()) return failed;
  // As at quit: what we put on the clipboard outlives this process where a keeper runs.
  app.os.clipboard.keep_after_exit();
  Shared& shared = app.shared();
  // Held until the process ends, so no watcher or sync pass writes after this final save.
  std::unique_lock<std::mutex> hold(shared.storeLock);
  write_store_file(shared.store, shared.statePath);
  app.os.instance.release();
  failed = app.os.updater.start_program_and_exit();
  if (failed.empty()) return failed;
  // The new program did not take over: the old file goes back and this copy stays the
  // running one, so that neither this session nor the next start is left without it.
  std::string restored = app.os.updater.restore_program();
  app.os.instance.reclaim();
  if (!restored.empty()) failed += "; " + restored;
  return failed;
}

struct Taken {
  std::optional<Release> pending;
  std::optional<std::vector<std::uint8_t>> bytes;
};

Taken take_pending(Shared& shared) {
  std::lock_guard<std::mutex> hold(shared.updateLock);
  Taken t{std::move(shared.update.pending), std::move(shared.update.bytes)};
  shared.update.pending.reset();
  shared.update.bytes.reset();
  return t;
}

}  // namespace

UpdaterConfig& updater_config() {
  static UpdaterConfig config{{config::UPDATE_ENDPOINT_1, config::UPDATE_ENDPOINT_2},
                              config::UPDATE_PUBKEY,
                              UPDATE_TARGET,
                              config::APP_VERSION};
  return config;
}

std::string check_for_update(App& app, bool manual) {
  Shared& shared = app.shared();
  {
    std::lock_guard<std::mutex> hold(shared.updateLock);
    const std::string& s = shared.update.status;
    if (s == "downloading" || s == "installing" || s == "checking" || (s == "ready" && !manual))
      return "";
  }
  {
    std::lock_guard<std::mutex> hold(shared.updateLock);
    shared.update.status = "checking";
    shared.update.lastCheck = now_ms();
  }
  emit_state(app);

  Found found = find_release(app);
  if (!found.error.empty()) {
    set_status(app, "error");
    return manual ? CHECK_FAILED_TEXT : found.error;
  }
  if (!found.release) {
    {
      std::lock_guard<std::mutex> hold(shared.updateLock);
      shared.update.status = "latest";
      shared.update.pending.reset();
      shared.update.bytes.reset();
    }
    emit_state(app);
    return "";
  }

  Release release = std::move(*found.release);
  bool auto_update;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    auto_update = shared.store.settings.autoUpdate;
  }
  bool same_version;
  {
    std::lock_guard<std::mutex> hold(shared.updateLock);
    same_version = shared.update.version == release.version;
  }
  {
    std::lock_guard<std::mutex> hold(shared.updateLock);
    UpdateState& u = shared.update;
    u.version = release.version;
    u.notes = first_chars(release.notes, UPDATE_NOTES_MAX_CHARS);
    if (!same_version) u.dismissed = false;  // a dismissed offer of the same version stays so
    u.status = auto_update ? "downloading" : "available";
    u.progress = 0;
  }
  emit_state(app);
  if (auto_update) return download_update(app, std::move(release));
  std::lock_guard<std::mutex> hold(shared.updateLock);
  shared.update.pending = std::move(release);
  return "";
}

std::string download_update(App& app, Release release) {
  Shared& shared = app.shared();
  const std::string& pubkey = updater_config().pubkey;
  platform::Fetched fetched;
  if (pubkey.empty()) {
    // No package can pass the check: nothing is fetched only to be refused.
    fetched.error = "no update key";
  } else {
    std::uint64_t received = 0;
    std::uint32_t published = 0;
    const platform::ChunkFn on_chunk = [&](std::uint64_t length,
                                           std::optional<std::uint64_t> total) {
      received += length;
      if (!total || *total == 0) return;
      // received is capped at PACKAGE_MAX_BYTES, so received * 100 cannot overflow.
      const auto percent =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(received * 100 / *total, 100));
      if (percent < published + UPDATE_PROGRESS_STEP) return;
      published = percent;
      {
        std::lock_guard<std::mutex> hold(shared.updateLock);
        shared.update.progress = percent;
      }
      emit_state(app);
    };
    fetched = app.os.updater.download(release.url, PACKAGE_MAX_BYTES, PACKAGE_TIME_LIMIT, on_chunk);
  }
  if (fetched.ok() && !check_package(fetched.body, release).empty()) fetched.error = "signature";
  if (!fetched.ok()) {
    set_status(app, "error");
    return DOWNLOAD_FAILED_TEXT;
  }
  {
    std::lock_guard<std::mutex> hold(shared.updateLock);
    UpdateState& u = shared.update;
    u.status = "ready";
    u.progress = 100;
    u.bytes = std::move(fetched.body);
    u.pending = std::move(release);
  }
  emit_state(app);
  return "";
}

void update_check_loop(App& app, const UpdateSleep& sleep) {
  sleep(UPDATE_FIRST_CHECK_DELAY);
  for (;;) {
    // A background check shows no message: its result is dropped.
    (void)check_for_update(app, false);
    for (int i = 0; i < UPDATE_CHECK_WAITS; ++i) sleep(UPDATE_CHECK_WAIT);
  }
}

void update_check_loop(App& app) {
  update_check_loop(app, [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); });
}

std::string install_update(App& app) {
  Shared& shared = app.shared();
  Taken taken = take_pending(shared);
  if (!taken.pending) return NOTHING_WAITING_TEXT;
  Release release = std::move(*taken.pending);
  std::vector<std::uint8_t> package;
  if (taken.bytes) {
    package = std::move(*taken.bytes);
  } else {
    {
      std::lock_guard<std::mutex> hold(shared.updateLock);
      shared.update.status = "downloading";
    }
    emit_state(app);
    std::string failed = download_update(app, release);
    if (!failed.empty()) return failed;
    Taken downloaded = take_pending(shared);
    if (downloaded.bytes) package = std::move(*downloaded.bytes);
  }
  set_status(app, "installing");
  save_store(shared);
  std::string failed = install_package(app, release, package);
  if (failed.empty()) {
    // The install returned with the process still running: the framework starts the
    // program anew.
    app.os.loop.restart(RESTART_EXIT_CODE);
    return {};
  }
  {
    std::lock_guard<std::mutex> hold(shared.updateLock);
    shared.update.status = "error";
    shared.update.pending = std::move(release);
    shared.update.bytes = std::move(package);
  }
  emit_state(app);
  return install_failed(failed);
}

}  // namespace qb
