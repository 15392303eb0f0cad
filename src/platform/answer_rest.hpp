// The rest of a long answer, kept beside the answer on the thread that made it.
//
// A list read of 100,000 rows is about 100 MB of JSON. The transport runs
// asynchronous commands inline on its request thread and marks that thread
// with SendingAnswerRest around the call; a command that sees the mark
// answers with the first part as usual and leaves a producer for the rest
// here, which the transport takes after the call and sends in chunks as it
// is produced. Without the mark (every other caller, and a command that ran
// on another thread) the command answers whole.
#pragma once
#include <functional>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace lumora::platform {

// Appends the next part of the JSON text to `out` and answers whether more
// follows. A failure ends the answer.
using AnswerRest = std::function<Result<bool, std::string>(std::string& out)>;

namespace detail {
inline thread_local AnswerRest pending_rest;
inline thread_local bool caller_sends_rest = false;
}  // namespace detail

// Called by a command that answers in parts, when caller_sends_answer_rest(),
// just before it returns the first part.
inline void leave_answer_rest(AnswerRest rest) { detail::pending_rest = std::move(rest); }

// What the last command run on this thread left; empty when it answered whole.
inline AnswerRest take_answer_rest() { return std::exchange(detail::pending_rest, nullptr); }

// True while a caller on this thread will take and send the rest itself.
inline bool caller_sends_answer_rest() { return detail::caller_sends_rest; }

// Marks this thread's calls as sent in parts for the scope's life.
class SendingAnswerRest {
 public:
  SendingAnswerRest() : saved_(std::exchange(detail::caller_sends_rest, true)) {}
  ~SendingAnswerRest() { detail::caller_sends_rest = saved_; }
  SendingAnswerRest(const SendingAnswerRest&) = delete;
  SendingAnswerRest& operator=(const SendingAnswerRest&) = delete;

 private:
  bool saved_;
};

// Runs `rest` to its end, appending to `body`; the failure text when it fails.
inline Result<void, std::string> finish_answer_rest(const AnswerRest& rest, std::string& body) {
  for (;;) {
    auto more = rest(body);
    if (!more) return err(std::move(more).error());
    if (!*more) return {};
  }
}

}  // namespace lumora::platform
