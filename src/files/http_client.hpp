// The outgoing HTTP client: libcurl with a fixed, guarded set of settings.
// Every connection, redirects included, is checked on the address that DNS
// answered before a socket is made; http and https only.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

struct sockaddr;

namespace lumora::files {

// Where a resolved address may be reached: tests allow loopback to reach
// their fixture servers. Default: loopback, link-local and unspecified
// addresses are refused.
struct AddressPolicy {
  bool allow_loopback = false;
};
void set_address_policy(AddressPolicy policy);
AddressPolicy address_policy();

// The loopback server's own ports: never fetched from, whatever the policy.
inline constexpr int OWN_PORT_FIRST = 7733;
inline constexpr int OWN_PORT_LAST = 7743;

// True when the policy forbids connecting to this address.
bool address_refused(const sockaddr* address);

// Private ranges: 10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7 and their
// IPv4-mapped forms. Public: every other address that is not loopback,
// link-local or unspecified.
enum class AddressReach { Public, Private, Other };
AddressReach address_reach(const sockaddr* address);

// One transfer's connections in order: once a public address was reached, a
// private one is refused (a page on the internet must not lead lumora into
// the local network by a redirect); a private address named directly stays
// allowed.
struct RedirectGuard {
  bool public_seen = false;
  bool allows(const sockaddr* address);
};

// Test only: one host name and port resolved to a loopback address by the
// client itself (libcurl's resolve list), which the address check then lets
// through for that name and port alone. Literal addresses, other names and
// redirects elsewhere stay refused.
struct PinnedName {
  std::string host;     // lower case
  int port = 0;
  std::string address;  // an IPv4 loopback literal
};
// "host:port:address" when the host is a name (not a literal), the port is
// not one of the own ports and the address is an IPv4 loopback literal.
std::optional<PinnedName> parse_pinned_name(std::string_view text);

// The parts of an absolute URL, as libcurl reads it.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;
  std::optional<std::string> port;
  std::string path;
};
// Err is the parser's text ("Invalid URL: ..."); control bytes are refused.
Result<UrlParts> split_url(const std::string& url);

// Percent escapes decoded (a "%" without two hex digits stays); with
// plus_as_space, "+" is a space as in form encoding.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// What the client knows of the answer before its first body byte.
struct HttpHead {
  long status = 0;
  std::string content_type;           // "" when absent or not printable ASCII
  std::int64_t content_length = -1;   // -1 when not announced
};

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;   // "Name: value" lines
  std::string user_agent;
  long timeout_seconds = 60;          // from connecting to the last body byte
  std::uint64_t max_bytes = 104'857'600;
  long max_redirects = 10;
  bool accept_any_encoding = false;   // let libcurl offer and undo compression
  std::optional<PinnedName> pinned;   // test only, see PinnedName
  // Called once before the first body byte; a text refuses the answer.
  std::function<std::optional<std::string>(const HttpHead&)> check_head;
  // When set, each body piece goes here as it arrives instead of into the
  // answer's body (counted against max_bytes all the same); a text stops
  // the transfer as refused.
  std::function<std::optional<std::string>(std::string_view)> on_body;
};

struct HttpAnswer {
  long status = 0;
  std::string body;  // empty when the request had on_body
  std::string content_type;
  // Header lines of the last response (after redirects), names lower-cased.
  std::vector<std::pair<std::string, std::string>> headers;
  // The first value of a header, by lower-case name.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpFailure {
  bool refused = false;      // our own check refused what arrived (no retry helps)
  bool too_large = false;    // refused: the body passed max_bytes after `received` bytes
  std::uint64_t received = 0;
  std::string message;       // the refusal, or "error sending request for url (...): ..."
  // The final answer's head had arrived (no redirect was still to follow):
  // the failure is its body's, and `status` is that answer's.
  bool after_head = false;
  long status = 0;
};

// One GET; bodies past max_bytes are refused while they stream in.
Result<HttpAnswer, HttpFailure> http_get(const HttpRequest& request);

// A streamed GET for large bodies: each piece goes to `on_data` as it
// arrives and is dropped, so memory stays at one piece. Same protocol,
// redirect and address rules as http_get; no limit on the whole transfer.
struct HttpStreamRequest {
  std::string url;
  long connect_timeout_seconds = 20;
  long max_redirects = 10;
  // Fails the transfer when fewer than `low_speed_bytes` arrive during
  // `low_speed_seconds` (a stalled server); 0 turns the check off.
  long low_speed_bytes = 0;
  long low_speed_seconds = 0;
  // A loopback port this transfer may reach whatever the policy (a mirror
  // the user configured on this machine); lumora's own ports stay refused.
  std::optional<int> loopback_port;
  // Called once with the final response's head, before its first body byte
  // (after the transfer for an empty body); a text stops the transfer.
  std::function<std::optional<std::string>(const HttpHead&)> on_head;
  // Each body piece; a text stops the transfer.
  std::function<std::optional<std::string>(std::string_view)> on_data;
  // Polled while the transfer runs, also while nothing arrives; true stops it.
  std::function<bool()> should_stop;
};

enum class StreamFailureKind {
  Request,  // no response head arrived (connection, TLS, redirect refused, timeout)
  Stream,   // the body failed after the head (early close, stall)
  Refused,  // on_head or on_data answered a text: `message` is that text
  Stopped,  // should_stop answered true
};
struct HttpStreamFailure {
  StreamFailureKind kind;
  std::string message;  // the client's own text for Request and Stream
};
Result<HttpHead, HttpStreamFailure> http_get_stream(const HttpStreamRequest& request);

// The URL without user name, password, query and fragment, for logs and
// error texts; a text that does not parse loses everything after '?' and
// '#' and before an '@' in its authority.
std::string redact_url(const std::string& url);

// The standard reason phrase of a status ("Not Found"), or
// "<unknown status code>".
std::string_view status_reason(long status);

}  // namespace lumora::files
