// Dialog answers for runs without a display, taken from a file the test
// harness appends to. The file is locked while a line is taken, so a harness
// appending under the same lock never loses an answer.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/dialogs.hpp"

namespace lumora::platform {

namespace {

// Answers are used up in file order, one line per dialog, whatever the request says. done runs on
// the calling thread before the method returns.
class CannedDialogs final : public Dialogs {
 public:
  explicit CannedDialogs(std::filesystem::path file) : file_(std::move(file)) {}

  void choose_files(const FileDialogRequest&, std::function<void(Result<FileDialogAnswer>)> done) override {
    auto line = take();
    if (!line) return done(err(line.error()));
    if (line->is_null()) return done(FileDialogAnswer{});
    std::vector<std::string> paths;
    if (line->is_string()) {
      paths.push_back(line->get<std::string>());
    } else if (line->is_array()) {
      // One element that is not a string fails the whole list. The line has been taken from the
      // file by then, so the next dialog gets the next answer.
      for (const auto& p : *line) {
        if (!p.is_string()) return done(err("canned dialog answer: a list of paths was expected"));
        paths.push_back(p.get<std::string>());
      }
    } else {
      return done(err("canned dialog answer: a path, a list of paths or null was expected"));
    }
    done(FileDialogAnswer{std::move(paths)});
  }

  void show_message(const MessageDialogRequest&, std::function<void(Result<bool>)> done) override {
    auto line = take();
    if (!line) return done(err(line.error()));
    if (!line->is_boolean()) return done(err("canned dialog answer: true or false was expected"));
    done(line->get<bool>());
  }

 private:
  Result<nlohmann::json> take() {
    // Opened without O_CREAT: a file that does not exist reads as having no answers left.
    int fd = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return err("no canned dialog answer left");
    ::flock(fd, LOCK_EX);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    while (start < all.size() && (all[start] == '\n' || all[start] == '\r' || all[start] == ' ')) ++start;
    if (start >= all.size()) {
      ::close(fd);
      return err("no canned dialog answer left");
    }
    // With a blank line, then "/a" in quotes, then true, start is 1 and end is 5; the rest kept
    // for the next call is the line with true.
    std::size_t end = all.find('\n', start);
    std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string rest = end == std::string::npos ? std::string() : all.substr(end + 1);
    // The file is rewritten in place because the lock belongs to it, not to its name. Truncating
    // does not move the offset, so without the seek the rest would land behind a run of zero
    // bytes.
    bool written = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 &&
                   ::write(fd, rest.data(), rest.size()) == static_cast<ssize_t>(rest.size());
    ::close(fd);
    if (!written) return err("canned dialog answers: the file could not be rewritten");
    // The false argument turns exceptions off, so bad JSON comes back as a discarded value and is
    // reported through done.
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) return err("canned dialog answer is not JSON: " + line);
    return value;
  }

  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<Dialogs> make_canned_dialogs(std::filesystem::path answers_file) {
  return std::make_unique<CannedDialogs>(std::move(answers_file));
}

}  // namespace lumora::platform
