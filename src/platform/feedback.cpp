/*
 * Turns the page's feedback record into a checked row and posts that row to the hosted table.
 * feedback_row reads the text fields through text_field, stops at the first one that fails, and
 * adds the host's own version and system values. send_feedback sends the row as it is and maps the
 * HTTP answer to a Status, so checks on content belong in feedback_row.
 */
#include "platform/feedback.hpp"

#include <regex>

#include "base/json_write.hpp"
#include "platform/https.hpp"

namespace lumora::platform {

using nlohmann::json;

namespace {

constexpr std::size_t MAX_MESSAGE = 20000;
constexpr std::size_t MAX_FIELD = 320;
constexpr std::size_t MAX_METADATA_VALUE = 512;

std::string trimmed(std::string s) {
  const char* ws = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  s.erase(s.find_last_not_of(ws) + 1);
  return s.substr(first);
}

// An absent or null field is an error only when required; otherwise it reads as "", which
// feedback_row stores as null. The length is counted in bytes after trimming, so a message of
// 20000 bytes with spaces around it still passes.
Result<std::string> text_field(const json& record, const char* key, std::size_t max, bool required) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) {
    if (required) return err(std::string("the feedback needs a `") + key + "`");
    return std::string();
  }
  if (!it->is_string()) return err(std::string("the feedback's `") + key + "` must be a text");
  std::string v = trimmed(it->get<std::string>());
  if (required && v.empty()) return err(std::string("the feedback's `") + key + "` is empty");
  if (v.size() > max) return err(std::string("the feedback's `") + key + "` is longer than " + std::to_string(max) + " bytes");
  return v;
}

}  // namespace

Result<json> feedback_row(const json& record, const FeedbackHost& host) {
  if (!record.is_object()) return err("the feedback must be an object");
  auto category = text_field(record, "category", 16, true);
  if (!category) return err(category.error());
  if (*category != "bug" && *category != "feature" && *category != "general")
    return err("the feedback's `category` must be bug, feature or general");
  auto message = text_field(record, "message", MAX_MESSAGE, true);
  if (!message) return err(message.error());
  auto email = text_field(record, "email", MAX_FIELD, false);
  if (!email) return err(email.error());
  static const std::regex EMAIL(R"([^\s@]+@[^\s@]+\.[^\s@.]{2,})");
  if (!email->empty() && !std::regex_match(*email, EMAIL)) return err("Invalid email address");
  auto discord = text_field(record, "discord", MAX_FIELD, false);
  if (!discord) return err(discord.error());

  json metadata = json::object();
  metadata["osVersion"] = host.os_version;
  metadata["arch"] = host.arch;
  auto page = record.find("metadata");
  // Only these four keys are taken from the page, so it cannot replace osVersion or arch. A value
  // that is missing or no string becomes "", and a long one is cut at 512 bytes rather than
  // refused.
  for (const char* key : {"locale", "route", "screenSize", "windowSize"}) {
    std::string v;
    if (page != record.end() && page->is_object()) {
      auto it = page->find(key);
      if (it != page->end() && it->is_string()) v = it->get<std::string>().substr(0, MAX_METADATA_VALUE);
    }
    metadata[key] = v;
  }
  return json{{"category", *category},
              {"message", *message},
              {"email", email->empty() ? json(nullptr) : json(*email)},
              {"discord", discord->empty() ? json(nullptr) : json(*discord)},
              {"app_version", host.app_version},
              {"os", host.os},
              {"metadata", std::move(metadata)}};
}

Status send_feedback(const FeedbackSettings& s, const json& row) {
  std::string base = s.project_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto answer = https_post_json(base + "/rest/v1/feedback",
                                {{"apikey", s.key}, {"Authorization", "Bearer " + s.key}, {"Prefer", "return=minimal"}},
                                json_write::dump(row));
  if (!answer) return err("Failed to submit feedback: " + answer.error());
  if (answer->status >= 200 && answer->status < 300) return {};
  std::string message = "HTTP " + std::to_string(answer->status);
  // With exceptions off, a body that is no JSON parses to a discarded value; is_object is then
  // false and the "HTTP <status>" text stands.
  const json body = json::parse(answer->body, nullptr, false);
  if (body.is_object() && body.contains("message") && body["message"].is_string()) message = body["message"].get<std::string>();
  return err("Failed to submit feedback: " + message);
}

}  // namespace lumora::platform
