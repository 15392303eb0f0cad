/*
 * Answers the update and feedback operations with an HTTP-like status and a JSON value. Settings
 * are read anew on each call; a service without them answers 404, and a step that fails answers
 * 422 with the reason as text. A check leaves its result in shared state, and download_and_install
 * takes the offer from there, so a check has to come first. Two mutexes keep the stored offer and
 * the installation apart, so a check can run while an update is being installed.
 */
#include "platform/host_services.hpp"

#include <unistd.h>

#include <mutex>
#include <optional>

#include "base/log.hpp"
#include "platform/host_settings.hpp"
#include "platform/updater.hpp"

namespace lumora::platform {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view UPDATER_TARGET = "lumora_lib::updater";

// The last offer a check made: an installation takes nothing from the page.
std::mutex offer_mu;
// The reference goes straight to the shared value, so callers hold offer_mu for as long as they
// use it.
std::optional<UpdateOffer>& offered() {
  static std::optional<UpdateOffer> o;
  return o;
}
// One installation at a time.
std::mutex install_mu;

ServiceAnswer off(const std::string& what) { return {404, what + " is off in this build"}; }
ServiceAnswer failure(const std::string& text) { return {422, text}; }

// Linux's /proc link names the running binary whatever the working directory or argv[0] was.
Result<fs::path> installed_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("the running program's file cannot be found: " + ec.message());
  return p;
}

}  // namespace

ServiceAnswer updater_operation(const std::string& op, const AppContext& context) {
  const std::string& current_version = context.version;
  const HostServiceSettings hs = host_service_settings(context.updater);
  if (hs.update_feed.empty() || hs.update_key.empty()) return off("updating");
  UpdateRun s;
  s.feed_url = hs.update_feed;
  s.public_key = hs.update_key;
  s.current_version = current_version;
  std::error_code ec;
  s.work_folder = fs::temp_directory_path(ec);
  if (ec) s.work_folder = "/tmp";

  if (op == "check") {
    auto offer = check_for_update(s);
    if (!offer) {
      log::warn(UPDATER_TARGET, "[Updater] check failed: {}", offer.error());
      return failure(offer.error());
    }
    // Locked only after the check has finished, so a slow feed does not hold up an installation
    // that reads the offer.
    std::lock_guard lock(offer_mu);
    // Stored even when empty: a check that finds nothing withdraws an earlier offer. A failed
    // check returned above and leaves the earlier one in place.
    offered() = *offer;
    if (!*offer) return {200, nullptr};
    const UpdateOffer& o = **offer;
    log::info(UPDATER_TARGET, "[Updater] v{} is offered", o.version);
    return {200, json{{"version", o.version}, {"currentVersion", current_version}, {"notes", o.notes}, {"date", o.date}}};
  }
  if (op == "download_and_install") {
    // A second request is refused at once instead of waiting and then installing again. The lock
    // is held until this branch returns.
    std::unique_lock busy(install_mu, std::try_to_lock);
    if (!busy.owns_lock()) return failure("an update is being installed already");
    std::optional<UpdateOffer> offer;
    {
      // Works on a copy, so the lock is not held during the download and a check made meanwhile
      // cannot change what is being installed.
      std::lock_guard lock(offer_mu);
      offer = offered();
    }
    if (!offer) return failure("no update is offered: check for one first");
    auto target = installed_executable();
    if (!target) return failure(target.error());
    if (auto done = download_and_install(s, *offer, *target); !done) {
      log::warn(UPDATER_TARGET, "[Updater] installing v{} failed: {}", offer->version, done.error());
      return failure(done.error());
    }
    log::info(UPDATER_TARGET, "[Updater] v{} installed", offer->version);
    return {200, nullptr};
  }
  return {404, "unknown plugin operation: updater/" + op};
}

ServicesOffered services_offered(const AppContext& context) {
  const HostServiceSettings hs = host_service_settings(context.updater);
  // The same pairs the operations test, both halves needed: a feed without a key counts as off.
  return {!hs.update_feed.empty() && !hs.update_key.empty(), !hs.feedback_url.empty() && !hs.feedback_key.empty()};
}

ServiceAnswer feedback_operation(const AppContext& context, const json& record, const FeedbackHost& host) {
  const HostServiceSettings hs = host_service_settings(context.updater);
  if (hs.feedback_url.empty() || hs.feedback_key.empty()) return off("feedback");
  auto row = feedback_row(record, host);
  if (!row) return failure(row.error());
  if (auto sent = send_feedback({hs.feedback_url, hs.feedback_key}, *row); !sent) {
    log::warn("lumora_lib::feedback", "[Feedback] {}", sent.error());
    return failure(sent.error());
  }
  return {200, nullptr};
}

}  // namespace lumora::platform
