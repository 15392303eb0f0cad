/*
 * Derives the data and log folders from the context's identifier on request, keeping neither in
 * App.
 */
#include "platform/app.hpp"

#include "platform/paths.hpp"

namespace lumora::platform {

Result<std::filesystem::path> App::app_data_dir() const { return resolve_app_data_dir(context_.identifier); }
Result<std::filesystem::path> App::app_log_dir() const { return resolve_app_log_dir(context_.identifier); }

}  // namespace lumora::platform
