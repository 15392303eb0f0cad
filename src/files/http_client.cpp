/*
 * Fetches http and https URLs through libcurl, either collected into one answer (http_get) or
 * handed on chunk by chunk (http_get_stream). Both put a SocketGate behind libcurl's open-socket
 * callback, so an address is judged after name lookup and again for connections made by redirects.
 * The header and body callbacks keep their state in a per-call transfer struct, and a failure they
 * record there takes precedence over libcurl's own error code. The process-wide address policy
 * sits behind a mutex and is read at each loopback check, so a change also affects transfers
 * already running. The URL helpers use libcurl's parser too, which lets the pin check read a URL
 * the way the transfer does.
 */
#include "files/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include <curl/curl.h>

#include "base/path_safety.hpp"
#include "base/utf8.hpp"

namespace lumora::files {

namespace {

// Guards the policy slot below. The slot is allocated once and never destroyed, so a transfer
// still running during static destruction can read it.
std::mutex address_policy_mu;
AddressPolicy& address_policy_slot() {
  static auto* p = new AddressPolicy();
  return *p;
}

// Both ends of the range count. These ports stay refused on loopback even when the policy allows
// loopback, and neither a pin nor a configured loopback port can name one.
bool own_port(int port) { return port >= OWN_PORT_FIRST && port <= OWN_PORT_LAST; }

// curl_global_init has to finish before other libcurl calls, so each function that starts using
// libcurl calls init_curl first; concurrent first callers wait for the one that runs it.
std::once_flag curl_once;
void init_curl() {
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the socket check of one transfer may let past the policy, and the
// order of its connections.
struct SocketGate {
  // The transfer's own handle, needed to ask which URL is being connected at that moment.
  CURL* curl = nullptr;
  // Borrowed from the request, which must outlive the transfer; null when nothing is pinned.
  const PinnedName* pinned = nullptr;
  // Set only by http_get_stream. Through http_get a pin is the only exception to a refused
  // address.
  std::optional<int> loopback_port;
  // Lives as long as the gate, so it remembers earlier hops of the same transfer and starts fresh
  // for the next one.
  RedirectGuard redirects;
};

bool is_loopback(const sockaddr* sa, int& port) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    port = ntohs(in->sin_port);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    port = ntohs(in6->sin6_port);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

bool configured_loopback(const SocketGate& gate, const sockaddr* sa) {
  int port = 0;
  return gate.loopback_port && is_loopback(sa, port) && port == *gate.loopback_port && !own_port(port);
}

// The pinned address, reached for the pinned name and port: the URL being
// connected (after a redirect, the redirect's) is read from libcurl, so a
// redirect to the loopback literal or another name is not let through.
bool pinned_connection(const SocketGate& gate, const sockaddr* sa) {
  // A pin holds an IPv4 address, so an IPv6 connection cannot match it.
  if (!gate.pinned || sa->sa_family != AF_INET) return false;
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  in_addr want{};
  if (::inet_pton(AF_INET, gate.pinned->address.c_str(), &want) != 1) return false;
  // The addresses are both in network byte order and compare directly; the port needs ntohs
  // because the pin keeps it as a plain number.
  if (in->sin_addr.s_addr != want.s_addr || ntohs(in->sin_port) != gate.pinned->port) return false;
  // The string belongs to the curl handle and must not be freed here.
  char* url = nullptr;
  if (curl_easy_getinfo(gate.curl, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return false;
  auto parts = split_url(url);
  // Only the URL's host is lowered: the pin's host has to be lower case already, as
  // parse_pinned_name leaves it.
  if (!parts || ascii_lower(parts->host) != gate.pinned->host) return false;
  const std::string port = parts->port.value_or(parts->scheme == "https" ? "443" : "80");
  return port == std::to_string(gate.pinned->port);
}

// Every connection, also after redirects, is opened here once DNS has
// answered: refused addresses never get a socket.
curl_socket_t open_checked_socket(void* user, curlsocktype, curl_sockaddr* addr) {
  auto* gate = static_cast<SocketGate*>(user);
  // A refused address gets through only by matching the pin or the configured loopback port.
  // CURL_SOCKET_BAD makes libcurl give up this connection attempt.
  if (address_refused(&addr->addr) &&
      !(gate && (pinned_connection(*gate, &addr->addr) || configured_loopback(*gate, &addr->addr))))
    return CURL_SOCKET_BAD;
  // Runs after the refusal check, so a refused address does not change what the guard remembers
  // about earlier hops.
  if (gate && !gate->redirects.allows(&addr->addr)) return CURL_SOCKET_BAD;
  // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts.
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// Accepts tabs and printable ASCII. One other byte, such as part of a UTF-8 letter, makes the
// callers drop the whole value instead of trimming it.
bool http_header_clean(std::string_view v) {
  for (char c : v)
    if (!(c == '\t' || (c >= ' ' && c <= '~'))) return false;
  return true;
}

// State of one http_get call, reached by both callbacks through their user pointer. It lives on
// http_get's stack, so it is valid only until curl_easy_perform returns.
struct HttpTransfer {
  const HttpRequest* request = nullptr;
  CURL* curl = nullptr;
  std::string body;
  // Counts body bytes even when on_body consumes them and body stays empty, so the size limit
  // holds in both modes.
  std::uint64_t received = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // Makes check_head run once, on the first body chunk, before a byte is stored or passed on.
  bool checked = false;
  bool final_head = false;  // the head of an answer that is not followed further has ended
  std::optional<HttpFailure> failure;  // set when the write callback stops the transfer
};

// Can be called during a transfer or after it, but before curl_easy_cleanup, since the content
// type string belongs to the handle. content_length is -1 when the server announced none.
HttpHead read_http_head(CURL* c) {
  HttpHead head;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &head.status);
  char* ct = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
  if (ct && http_header_clean(ct)) head.content_type = ct;
  curl_off_t announced = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  head.content_length = announced;
  return head;
}

// Returning fewer bytes than were offered makes libcurl abort, so each refusal records its failure
// first and then returns 0; http_get reports that failure instead of libcurl's generic write
// error.
size_t on_http_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpTransfer*>(user);
  const size_t n = size * count;
  if (!t->checked) {
    t->checked = true;
    if (t->request->check_head) {
      if (auto refusal = t->request->check_head(read_http_head(t->curl))) {
        t->failure = HttpFailure{true, false, 0, std::move(*refusal), false, 0};
        return 0;
      }
    }
  }
  // Tested before the chunk is stored; a body of exactly max_bytes is accepted. With a limit of
  // 100, 90 received and a chunk of 16, the message says 106 bytes: the count so far, not the full
  // size of the body.
  if (t->received + n > t->request->max_bytes) {
    const std::uint64_t got = t->received + n;
    t->failure = HttpFailure{true, true, got, "Response body exceeds max size: " + std::to_string(got) + " bytes", false, 0};
    return 0;
  }
  t->received += n;
  // With on_body set the chunk goes there and the answer's body stays empty. The view is valid
  // only during the call.
  if (t->request->on_body) {
    if (auto refusal = t->request->on_body(std::string_view(data, n))) {
      t->failure = HttpFailure{true, false, 0, std::move(*refusal), false, 0};
      return 0;
    }
    return n;
  }
  t->body.append(data, n);
  return n;
}

// Header lines as they arrive; a new status line (a redirect's next
// response) starts the list again.
size_t on_http_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpTransfer*>(user);
  const size_t n = size * count;
  // libcurl does not null-terminate the line, so its length comes from the arguments.
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Dropping the earlier list keeps a redirect's headers, its Location included, out of the final
  // answer.
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers.clear();
    t->final_head = false;
    return n;
  }
  if (line.empty()) {
    // The head's end: final unless it is an interim answer or a redirect
    // the transfer follows.
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    bool followed = false;
    // A 3xx answer without Location, as a 304 usually is, has nowhere to go and counts as final.
    // The lookup works because names are stored in lower case.
    if (code >= 300 && code < 400)
      for (const auto& [k, v] : t->headers) followed = followed || k == "location";
    t->final_head = code >= 200 && !followed;
    return n;
  }
  const auto colon = line.find(':');
  // Lines without a colon and headers beyond the first 200 are skipped. Returning n still tells
  // libcurl the line was handled, so the transfer goes on.
  if (colon == std::string_view::npos || t->headers.size() >= 200) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->headers.emplace_back(ascii_lower(line.substr(0, colon)), std::string(value));
  return n;
}

}  // namespace

// Stored names are lower case and compared exactly, so ask for "content-type", not "Content-Type".
// Of repeated headers the first is returned.
std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

void set_address_policy(AddressPolicy policy) {
  std::lock_guard lock(address_policy_mu);
  address_policy_slot() = policy;
}

// Returns a copy, so the lock is not held while the caller uses it.
AddressPolicy address_policy() {
  std::lock_guard lock(address_policy_mu);
  return address_policy_slot();
}

bool address_refused(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    auto a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    const unsigned top = a >> 24;
    if (top == 0) return true;                             // unspecified, "this network"
    if ((a & 0xFFFF0000u) == 0xA9FE0000u) return true;     // link-local 169.254/16
    if (top == 127) return !address_policy().allow_loopback || own_port(ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port));
    return false;
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a)) return true;
    if (IN6_IS_ADDR_LOOPBACK(&a))
      return !address_policy().allow_loopback || own_port(ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port));
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      std::memcpy(&v4.sin_addr, a.s6_addr + 12, 4);
      v4.sin_port = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port;
      if (IN6_IS_ADDR_V4COMPAT(&a) && v4.sin_addr.s_addr == 0) return true;
      return address_refused(reinterpret_cast<const sockaddr*>(&v4));
    }
    return false;
  }
  return true;
}

// Sorts an address for RedirectGuard. Other covers the unspecified, loopback and link-local
// addresses and unknown families, which address_refused and its exceptions deal with.
AddressReach address_reach(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    const unsigned top = a >> 24;
    if (top == 0 || top == 127 || (a & 0xFFFF0000u) == 0xA9FE0000u) return AddressReach::Other;
    if (top == 10 || (a & 0xFFF00000u) == 0xAC100000u || (a & 0xFFFF0000u) == 0xC0A80000u ||
        (a & 0xFFC00000u) == 0x64400000u)
      return AddressReach::Private;
    return AddressReach::Public;
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a)) return AddressReach::Other;
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      std::memcpy(&v4.sin_addr, a.s6_addr + 12, 4);
      return address_reach(reinterpret_cast<const sockaddr*>(&v4));
    }
    // The IPv6 unique local range fc00::/7: the mask drops the lowest bit of the first byte, so
    // both 0xFC and 0xFD match.
    if ((a.s6_addr[0] & 0xFE) == 0xFC) return AddressReach::Private;
    return AddressReach::Public;
  }
  return AddressReach::Other;
}

// Once a transfer has tried a public address, a private one is refused for the rest of it. Private
// to private and private to public are allowed, but public_seen is never reset, so private,
// public, private stops at the third. Other addresses pass and leave the state alone.
bool RedirectGuard::allows(const sockaddr* address) {
  const AddressReach reach = address_reach(address);
  if (reach == AddressReach::Private && public_seen) return false;
  if (reach == AddressReach::Public) public_seen = true;
  return true;
}

std::optional<PinnedName> parse_pinned_name(std::string_view text) {
  const auto first = text.find(':');
  const auto last = text.rfind(':');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  PinnedName p;
  p.host = ascii_lower(text.substr(0, first));
  // The middle is everything between the first and last colon, so a surplus colon ends up in the
  // port and fails the digit check.
  const std::string_view port = text.substr(first + 1, last - first - 1);
  p.address = std::string(text.substr(last + 1));
  bool letter = false;
  for (char c : p.host) {
    if (c >= 'a' && c <= 'z') letter = true;
    else if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return std::nullopt;
  }
  // Requiring a letter keeps a numeric address from serving as the name. It also catches an empty
  // host before front() and back(), which need a non-empty string.
  if (!letter || p.host.front() == '.' || p.host.back() == '.') return std::nullopt;
  // At most five digits keeps std::stoi in range; the real bounds are checked after conversion.
  if (port.empty() || port.size() > 5) return std::nullopt;
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  p.port = std::stoi(std::string(port));
  if (p.port < 1 || p.port > 65535 || own_port(p.port)) return std::nullopt;
  in_addr a{};
  // Only an IPv4 literal in 127/8 can be pinned, so a pin cannot point a name at another machine.
  if (::inet_pton(AF_INET, p.address.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) return std::nullopt;
  return p;
}

// Decodes in a single pass: "%2541" becomes "%41", not "A", and "%2B" gives a plus even with
// plus_as_space. Incomplete or non-hex escapes such as "%4" or "%zz" stay as written. The result
// may hold zero bytes or invalid UTF-8.
std::string percent_decode(std::string_view s, bool plus_as_space) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (plus_as_space && s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// No flag lets libcurl guess a scheme, so "example.com/a" is an error. Parts that are absent come
// back as empty strings, except the port, which stays unset.
Result<UrlParts> split_url(const std::string& url) {
  init_curl();
  CURLU* u = curl_url();
  if (!u) return err("Failed to create HTTP client");
  UrlParts parts;
  CURLUcode uc = has_control_bytes(url) ? CURLUE_MALFORMED_INPUT : curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (uc == CURLUE_OK) {
    auto take = [u](CURLUPart part) -> std::optional<std::string> {
      char* s = nullptr;
      std::optional<std::string> out;
      // The text is copied because libcurl allocated it and curl_free releases it on the next
      // line; curl_free accepts null.
      if (curl_url_get(u, part, &s, 0) == CURLUE_OK && s) out = s;
      curl_free(s);
      return out;
    };
    parts.scheme = ascii_lower(take(CURLUPART_SCHEME).value_or(""));
    parts.host = take(CURLUPART_HOST).value_or("");
    parts.port = take(CURLUPART_PORT);
    parts.path = take(CURLUPART_PATH).value_or("");
  }
  // Freed before the result is examined, so the error path releases the handle too.
  curl_url_cleanup(u);
  if (uc != CURLUE_OK) return err(std::string("Invalid URL: ") + curl_url_strerror(uc));
  return parts;
}

// An HTTP error status is not a failure here: a 404 returns as a normal answer with its status.
// Err means that setup or the transfer failed, or that a callback refused it.
Result<HttpAnswer, HttpFailure> http_get(const HttpRequest& request) {
  init_curl();
  CURL* c = curl_easy_init();
  if (!c) return Err{HttpFailure{true, false, 0, "Failed to create HTTP client", false, 0}};
  HttpTransfer t;
  t.request = &request;
  t.curl = c;
  // Starts out empty so that a missing detail can be told from a real one; it must stay alive
  // while the handle may write to it.
  char errbuf[CURL_ERROR_SIZE] = {0};
  SocketGate gate{c, request.pinned ? &*request.pinned : nullptr, std::nullopt, {}};
  curl_slist* pinned_resolve = nullptr;
  if (request.pinned) {
    // Puts the name into this handle's lookup cache, so the pinned host and port resolve to the
    // pinned address without DNS. libcurl keeps the pointer to the list, which is why it is freed
    // only after the handle.
    const std::string entry = request.pinned->host + ":" + std::to_string(request.pinned->port) + ":" + request.pinned->address;
    pinned_resolve = curl_slist_append(nullptr, entry.c_str());
    curl_easy_setopt(c, CURLOPT_RESOLVE, pinned_resolve);
  }
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers)
    if (!has_control_bytes(h)) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  // Limits the whole transfer, redirects and body included, unlike the stream version.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_seconds);
  // Keeps libcurl from using signals for timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // a proxy would connect for us, past the address check
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &gate);
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  // The empty string offers every encoding this libcurl supports and turns on decoding, so
  // max_bytes then counts decoded bytes.
  if (request.accept_any_encoding) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_http_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_http_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c);
  HttpAnswer answer;
  // Status and content type must be copied out before curl_easy_cleanup.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  char* ct = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
  if (ct && http_header_clean(ct)) answer.content_type = ct;
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  curl_slist_free_all(pinned_resolve);
  // Checked ahead of rc: after a callback stops the transfer, rc holds only libcurl's reaction to
  // it.
  if (t.failure) return Err{std::move(*t.failure)};
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    // Tells a connection lost during the final answer's body, where the status is known and passed
    // on, from one lost earlier, where no usable status exists.
    if (t.final_head)
      return Err{HttpFailure{false, false, 0, "error reading the body from url (" + request.url + "): " + text, true,
                             answer.status}};
    return Err{HttpFailure{false, false, 0, "error sending request for url (" + request.url + "): " + text, false, 0}};
  }
  answer.body = std::move(t.body);
  answer.headers = std::move(t.headers);
  return answer;
}


namespace {

// State of one http_get_stream call. Unlike HttpTransfer it stores no body and counts no bytes;
// the data passes straight to on_data.
struct StreamTransfer {
  const HttpStreamRequest* request = nullptr;
  CURL* curl = nullptr;
  bool head_seen = false;
  std::optional<HttpStreamFailure> failure;  // set when a callback stopped the transfer
};

bool deliver_head(StreamTransfer& t) {
  // Set before on_head runs, so a refused head is not delivered a second time.
  t.head_seen = true;
  if (!t.request->on_head) return true;
  if (auto refusal = t.request->on_head(read_http_head(t.curl))) {
    t.failure = HttpStreamFailure{StreamFailureKind::Refused, std::move(*refusal)};
    return false;
  }
  return true;
}

size_t on_stream_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<StreamTransfer*>(user);
  const size_t n = size * count;
  // Asked before the chunk is delivered, so on_data gets nothing from a chunk that arrives after a
  // stop request.
  if (t->request->should_stop && t->request->should_stop()) {
    t->failure = HttpStreamFailure{StreamFailureKind::Stopped, "stopped"};
    return CURL_WRITEFUNC_ERROR;
  }
  if (!t->head_seen && !deliver_head(*t)) return CURL_WRITEFUNC_ERROR;
  if (t->request->on_data) {
    if (auto refusal = t->request->on_data(std::string_view(data, n))) {
      t->failure = HttpStreamFailure{StreamFailureKind::Refused, std::move(*refusal)};
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

// libcurl calls this about once a second even while no byte arrives, so a
// stop request reaches a stalled transfer too.
int on_stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<StreamTransfer*>(user);
  if (t->request->should_stop && t->request->should_stop()) {
    // Keeps a failure already recorded by the body callback. The non-zero return below makes
    // libcurl abort.
    if (!t->failure) t->failure = HttpStreamFailure{StreamFailureKind::Stopped, "stopped"};
    return 1;
  }
  return 0;
}

}  // namespace

// Blocks until the transfer ends and returns the final head; the body has gone to on_data by then.
// An HTTP error status is no failure by itself, so on_head is the place to refuse one.
Result<HttpHead, HttpStreamFailure> http_get_stream(const HttpStreamRequest& request) {
  init_curl();
  CURL* c = curl_easy_init();
  if (!c) return Err{HttpStreamFailure{StreamFailureKind::Request, "Failed to create HTTP client"}};
  StreamTransfer t;
  t.request = &request;
  t.curl = c;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  // Streams have no overall time limit, so large downloads can finish. A stalled one ends when the
  // speed stays under low_speed_bytes per second for low_speed_seconds; unless both are positive,
  // libcurl's defaults stay in force.
  if (request.low_speed_bytes > 0 && request.low_speed_seconds > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.low_speed_seconds);
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // a proxy would connect for us, past the address check
  SocketGate gate{c, nullptr, request.loopback_port, {}};
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &gate);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_stream_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_stream_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Progress callbacks are off by default; without this line should_stop would be asked only when
  // data arrives.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c);
  // An empty body never reached the write callback: its head is read now.
  if (rc == CURLE_OK && !t.head_seen) (void)deliver_head(t);
  HttpHead head = read_http_head(c);
  curl_easy_cleanup(c);
  if (t.failure) return Err{std::move(*t.failure)};
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    // Stream means the head was already delivered; a connection lost before the first body byte is
    // reported as Request.
    return Err{HttpStreamFailure{t.head_seen ? StreamFailureKind::Stream : StreamFailureKind::Request, text}};
  }
  return head;
}

// Strips user, password, options, query and fragment through libcurl's parser, where a null value
// removes a part. Text the parser rejects goes through the plain string handling below, so the
// result is not necessarily a valid URL.
std::string redact_url(const std::string& url) {
  init_curl();
  std::string out;
  if (CURLU* u = curl_url(); u) {
    if (!has_control_bytes(url) && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
      curl_url_set(u, CURLUPART_USER, nullptr, 0);
      curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
      curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0);
      curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
      curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
      char* s = nullptr;
      if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK && s) out = s;
      curl_free(s);
    }
    curl_url_cleanup(u);
  }
  if (!out.empty()) return out;
  std::string_view v(url);
  v = v.substr(0, v.find_first_of("?#"));
  const auto scheme_end = v.find("://");
  const auto authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto path_start = v.find('/', authority);
  // The last @ before the path ends the user part, so one inside a password is cut as well, while
  // an @ in the path stays. For "u:p@host/a?x" the query goes first, the path starts at 8 and the
  // @ is at 3, leaving "host/a".
  const auto at = v.substr(0, path_start).rfind('@');
  if (at != std::string_view::npos && at >= authority)
    return std::string(v.substr(0, authority)) + std::string(v.substr(at + 1));
  return std::string(v);
}

// The views point at string literals and stay valid for the whole run. Codes not listed, such as
// 299, give the placeholder text, never an empty string.
std::string_view status_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace lumora::files
