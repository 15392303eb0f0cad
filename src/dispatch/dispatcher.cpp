/*
 * Takes a request by name, runs its command on the thread its mode asks for and passes back one
 * answer. call() wraps this for blocking callers: it gives the request a reply that fills an
 * AnswerSlot, then waits on that slot.
 */
#include "dispatch/dispatcher.hpp"

#include <memory>

#include "platform/runtime.hpp"

namespace lumora::dispatch {

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

void AnswerSlot::set(Answer answer) {
  // The answer is written before the release store, so the acquiring waiter sees it whole. The
  // waiter may return before notify_one runs, which is why the reply in call() holds its own share
  // of the slot.
  answer_ = std::move(answer);
  state_.store(1, std::memory_order_release);
  state_.notify_one();
}

Answer AnswerSlot::wait() {
  state_.wait(0, std::memory_order_acquire);
  return std::move(answer_);
}

namespace {
void run_entry(const CommandEntry& entry, platform::App& app, CommandRequest& req) {
  Call call{entry.name, req.payload ? &*req.payload : nullptr, &app, req.window_label};
  req.reply(entry.run(call));
}
}  // namespace

bool Dispatcher::dispatch(CommandRequest& request) {
  const CommandEntry* entry = registry_.find(request.name);
  if (!entry) return false;
  if (entry->mode == Mode::Sync) {
    if (app_.host().on_main_thread()) {
      run_entry(*entry, app_, request);
    } else {
      auto req = std::make_shared<CommandRequest>(std::move(request));
      app_.host().post([entry, req, &app = app_] { run_entry(*entry, app, *req); });
    }
    return true;
  }
  auto& pool = platform::command_pool();
  if (pool.on_worker()) {
    run_entry(*entry, app_, request);
    return true;
  }
  // Shared, so that the request is still here to be answered when spawn refuses the task.
  auto req = std::make_shared<CommandRequest>(std::move(request));
  if (!pool.spawn([entry, req, &app = app_] { run_entry(*entry, app, *req); }))
    req->reply(Answer::failure("the command runtime is shutting down"));
  return true;
}

std::optional<platform::CommandHandler::Reply> Dispatcher::call(std::string name, nlohmann::json payload,
                                                                std::string window_label) {
  CommandRequest cr;
  cr.name = std::move(name);
  cr.payload = std::move(payload);
  cr.window_label = std::move(window_label);
  auto slot = std::make_shared<AnswerSlot>();
  cr.reply = [slot](Answer a) { slot->set(std::move(a)); };
  // On the main thread a sync command has already run inside dispatch, so the wait returns at once
  // instead of blocking the thread the command needs.
  if (!dispatch(cr)) return std::nullopt;
  Answer answer = slot->wait();
  return Reply{answer.ok, std::move(answer.body)};
}

}  // namespace lumora::dispatch
