// The plug-in operations of the host's own services: updater/check,
// updater/download_and_install and feedback/send. A service whose build
// setting is empty answers 404, as an operation this build does not have.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "platform/context.hpp"
#include "platform/feedback.hpp"

namespace lumora::platform {

struct ServiceAnswer {
  int status = 200;
  nlohmann::json value;
};

// With the running program's context (its version and updater configuration).
ServiceAnswer updater_operation(const std::string& op, const AppContext& context);

ServiceAnswer feedback_operation(const AppContext& context, const nlohmann::json& record, const FeedbackHost& host);

// Which of the services this run has settings for, so the page offers only those.
struct ServicesOffered {
  bool updates = false;
  bool feedback = false;
};
ServicesOffered services_offered(const AppContext& context);

}  // namespace lumora::platform
