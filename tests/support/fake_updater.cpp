/*
 * Answers updater calls from the maps and error strings a test fills in, logging each call before
 * doing anything else. Only the log is guarded by mu_; the scripted values, hooks and replacedWith
 * are accessed without it, so they must not be changed while another thread is calling. Hooks run
 * with the mutex free and may use calls().
 */
#include "support/fake_updater.h"

namespace qb::test {

void FakeUpdater::record(std::string call) {
  std::lock_guard<std::mutex> hold(mu_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakeUpdater::calls() const {
  std::lock_guard<std::mutex> hold(mu_);
  return calls_;
}

void FakeUpdater::clear_calls() {
  std::lock_guard<std::mutex> hold(mu_);
  calls_.clear();
}

platform::Fetched FakeUpdater::fetch(const std::string& url, std::size_t max_bytes) {
  record("fetch " + url);
  // Runs before the lookups, so a hook that edits manifests changes this very answer.
  if (onFetch) onFetch(url);
  platform::Fetched out;
  auto error = manifestErrors.find(url);
  auto it = manifests.find(url);
  if (error != manifestErrors.end()) {
    out.error = error->second;
  } else if (it == manifests.end()) {
    out.error = "unreachable";
  } else if (it->second.size() > max_bytes) {
    out.error = "too large";
  } else {
    out.body.assign(it->second.begin(), it->second.end());
  }
  return out;
}

platform::Fetched FakeUpdater::download(const std::string& url, std::size_t max_bytes,
                                        std::chrono::seconds, const platform::ChunkFn& on_chunk) {
  record("download " + url);
  platform::Fetched out;
  auto it = packages.find(url);
  if (it == packages.end()) {
    out.error = "unreachable";
    return out;
  }
  const FakePackage& p = it->second;
  std::vector<std::size_t> chunks = p.chunks;
  if (chunks.empty()) chunks.push_back(p.bytes.size());
  std::size_t at = 0;
  for (std::size_t n : chunks) {
    // Clamps to what is left: 10 bytes with chunks 4 and 8 arrive as 4 and 6. Chunks adding up to
    // less leave the body short without an error.
    n = std::min(n, p.bytes.size() - at);
    // A chunk over the limit is neither stored nor reported, but earlier chunks stay in the body.
    if (at + n > max_bytes) {
      out.error = "too large";
      return out;
    }
    out.body.insert(out.body.end(), p.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    p.bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    on_chunk(n, p.total);
    if (onChunk) onChunk();
  }
  if (!p.error.empty()) {
    out.body.clear();
    out.error = p.error;
  }
  return out;
}

std::string FakeUpdater::replace_program(const std::vector<std::uint8_t>& package) {
  record("replace " + std::to_string(package.size()));
  // A scripted failure leaves replacedWith as it was.
  if (!replaceError.empty()) return replaceError;
  replacedWith = package;
  return "";
}

std::string FakeUpdater::start_program_and_exit() {
  record("start");
  // The hook may still set startError, which is read afterwards.
  if (onStart) onStart();
  return startError;
}

std::string FakeUpdater::restore_program() {
  record("restore");
  return restoreError;
}

void FakeUpdater::release() { record("release"); }
void FakeUpdater::reclaim() { record("reclaim"); }

}  // namespace qb::test
