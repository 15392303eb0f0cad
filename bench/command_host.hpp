// A headless application with the database states and every command
// registered, for benchmarks that call command handlers directly.
#pragma once
#include <memory>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "db/commands/duplicates.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "pipeline/state.hpp"
#include "platform/app.hpp"
#include "platform/host.hpp"

namespace lumora::bench {

struct CommandHost {
  std::unique_ptr<platform::Host> host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  dispatch::CommandRegistry reg;

  CommandHost() {
    app.states().emplace<db::ProfileDbState>();
    app.states().emplace<db::WorkspaceDbState>();
    app.states().emplace<pipeline::ProgressState>();
    app.states().emplace<db::commands::DuplicateState>();
    app::register_all_commands(reg);
  }
};

}  // namespace lumora::bench
