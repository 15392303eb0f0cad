/*
 * Runs blocking HTTPS transfers through libcurl, one new handle per request. Each request function
 * checks the URL, sets up a Sink for the answer, applies the common options and calls perform,
 * which turns curl's result and the Sink's flags into a status or an error text. The Sink enforces
 * the size cap while data arrives, so an answer of unknown length is stopped too.
 */
#include "platform/https.hpp"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

namespace lumora::platform {

namespace {

std::once_flag curl_once;

// Where one transfer's data goes and how much has come: into body if it is set, otherwise into fd.
// The two flags tell perform why on_data gave up.
struct Sink {
  std::string* body = nullptr;  // into memory
  int fd = -1;                  // or into a file
  std::uint64_t max = 0;
  std::uint64_t got = 0;
  bool over = false;
  bool write_failed = false;
};

// Called by curl for each piece of data. Returning fewer bytes than were handed over makes curl
// abort the transfer, which is how both failures below end it.
std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  // Tested before anything is stored, so a piece that would pass the cap is dropped whole: with
  // max 10 and got 8, a piece of 3 is refused, one of 2 still fits.
  if (s->got + len > s->max) {
    s->over = true;
    return 0;
  }
  s->got += len;
  if (s->body) {
    s->body->append(data, len);
    return len;
  }
  // write may take only part of the data, so the rest is offered again from where it stopped.
  for (std::size_t done = 0; done < len;) {
    const ssize_t w = ::write(s->fd, data + done, len - done);
    if (w <= 0) {
      s->write_failed = true;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  return len;
}

// Owns the handle and the header list, so both are released on each way out of a request. The list
// has to live until the transfer is over, because curl does not copy it.
struct Easy {
  CURL* c;
  curl_slist* headers = nullptr;
  // The global setup has to come before the first handle and run once, also when two threads start
  // requests together.
  Easy() : c((std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); }), curl_easy_init())) {}
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (c) curl_easy_cleanup(c);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
};

// curl keeps the address of sink, so the caller's Sink must stay in place until perform returns.
void common_options(CURL* c, const std::string& url, Sink& sink) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl's timeouts from using signals, which do not suit a program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
  // A stalled transfer ends; a slow one that still moves does not.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 512L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "lumora/" LUMORA_VERSION);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const std::string ca = test_https_ca();
  if (!ca.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    // Drops the default certificate folder; otherwise its authorities would be accepted beside the
    // given file.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
}

Result<long> perform(CURL* c, Sink& sink, const std::string& what) {
  const CURLcode rc = curl_easy_perform(c);
  // The flags are read before the general code: a piece refused by on_data comes back as a mere
  // write error, which would hide the real reason.
  if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) return err(what + " is larger than " + std::to_string(sink.max) + " bytes");
  if (sink.write_failed) return err(what + " could not be written");
  // The first URL was checked already, so this is mainly a redirect that leaves https.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return err(what + " must be downloaded over https");
  if (rc != CURLE_OK) return err(what + " could not be fetched: " + curl_easy_strerror(rc));
  // An HTTP error is no failure here: a 404 is returned as a status, and the caller has to judge
  // it.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

std::string test_https_ca() {
  const char* v = std::getenv(TEST_HTTPS_CA_ENV);
  return v ? v : "";
}

bool is_https_url(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

Result<HttpsAnswer> https_get(const std::string& url, std::uint64_t max_bytes, const std::string& what) {
  if (!is_https_url(url)) return err(what + " must be downloaded over https");
  Easy e;
  if (!e.c) return err(what + " could not be fetched: no transfer handle");
  HttpsAnswer a;
  Sink sink{&a.body, -1, max_bytes};
  common_options(e.c, url, sink);
  auto status = perform(e.c, sink, what);
  if (!status) return err(status.error());
  a.status = *status;
  return a;
}

Result<long> https_download(const std::string& url, int fd, std::uint64_t max_bytes, const std::string& what) {
  if (!is_https_url(url)) return err(what + " must be downloaded over https");
  Easy e;
  if (!e.c) return err(what + " could not be fetched: no transfer handle");
  // The Sink keeps its own cap, since a server need not announce a size.
  Sink sink{nullptr, fd, max_bytes};
  common_options(e.c, url, sink);
  // A server that says how large it is gets refused before anything arrives.
  curl_easy_setopt(e.c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  return perform(e.c, sink, what);
}

Result<HttpsAnswer> https_post_json(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::string& body) {
  const std::string what = "the request";
  if (!is_https_url(url)) return err(what + " must go over https");
  Easy e;
  if (!e.c) return err(what + " could not be sent: no transfer handle");
  HttpsAnswer a;
  Sink sink{&a.body, -1, 64 * 1024};
  // Sets redirects to be followed, so the change below has to come after it. A 3xx answer then
  // reaches the caller as the status.
  common_options(e.c, url, sink);
  // A POST is not repeated to wherever a redirect points.
  curl_easy_setopt(e.c, CURLOPT_FOLLOWLOCATION, 0L);
  e.headers = curl_slist_append(e.headers, "Content-Type: application/json");
  for (const auto& [k, v] : headers) e.headers = curl_slist_append(e.headers, (k + ": " + v).c_str());
  curl_easy_setopt(e.c, CURLOPT_HTTPHEADER, e.headers);
  // curl reads the body from this memory without copying it, so it must outlive perform. The
  // explicit size below keeps a zero byte from ending it early.
  curl_easy_setopt(e.c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(e.c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  auto status = perform(e.c, sink, what);
  if (!status) return err(status.error());
  a.status = *status;
  return a;
}

}  // namespace lumora::platform
