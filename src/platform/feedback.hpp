// Feedback reports, sent by the host so that the page keeps talking to its
// own origin alone and the service's client key never reaches it: one row
// inserted into the hosted table "feedback" (POST <project>/rest/v1/feedback
// with the key in `apikey` and as the bearer token).
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace lumora::platform {

struct FeedbackSettings {
  std::string project_url;
  std::string key;
};

struct FeedbackHost {
  std::string app_version, os, os_version, arch;
};

// The row from the page's record: {category, message, email?, discord?,
// metadata?: {locale, route, screenSize, windowSize}}. Texts are trimmed;
// the error names the field that is wrong.
Result<nlohmann::json> feedback_row(const nlohmann::json& record, const FeedbackHost& host);

// Inserts the row; an error of the service reads "Failed to submit feedback: <message>".
Status send_feedback(const FeedbackSettings& settings, const nlohmann::json& row);

}  // namespace lumora::platform
