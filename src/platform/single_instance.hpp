// One running instance per application data folder.
//
// The first start holds an exclusive flock on a file in the data folder and
// listens on a Unix socket derived from the folder; a later start finds the
// lock held, sends its arguments and working folder over the socket, waits
// for the first instance to confirm, and then exits with code 0.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace lumora::platform {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  // Called on the listener thread for every later start; the callback must
  // hand work to the main thread itself.
  using Callback = std::function<void(SecondStart)>;

  enum class Outcome { Primary, HandedOver };

  // Takes the lock or hands over to the running instance. Primary: the
  // returned object keeps the lock and the listener until destroyed.
  static Result<std::pair<Outcome, std::unique_ptr<SingleInstance>>> acquire(
      const std::filesystem::path& data_dir, const SecondStart& self, Callback on_second);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The abstract socket name (leading NUL included) for a canonical data folder.
std::string instance_socket_name(const std::filesystem::path& canonical_dir);

}  // namespace lumora::platform
