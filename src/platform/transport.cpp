#include "platform/transport.hpp"

#include <charconv>
#include <chrono>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "base/json_strict.hpp"
#include "base/json_unique_keys.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/request_stop.hpp"
#include "platform/answer_rest.hpp"
#include "platform/assets.hpp"
#include "platform/grants.hpp"
#include "platform/guarded_server.hpp"
#include "platform/plugins.hpp"
#include "platform/process_info.hpp"
#include "platform/runtime.hpp"

namespace lumora::platform {

namespace {

constexpr const char* TOKEN_COOKIE = "lumora_token";
constexpr const char* TOKEN_HEADER = "X-Lumora-Token";
constexpr const char* WINDOW_HEADER = "X-Lumora-Window";
constexpr const char* ACCEPT_ENCODING_HEADER = "Accept-Encoding";
// The request's Accept-Encoding, moved here before any route runs (see keep_answers_uncompressed).
constexpr const char* ACCEPTED_ENCODINGS_HEADER = "X-Lumora-Accepted-Encodings";
// The extension server owns these ports.
constexpr int RESERVED_PORT_FIRST = 7733;
constexpr int RESERVED_PORT_LAST = 7743;
constexpr std::size_t MAX_PAGE_REPORT_BYTES = 64u * 1024;

const char* CSP =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; "
    "media-src 'self' blob:; font-src 'self' data:; worker-src 'self' blob:; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

std::string cookie_value(const std::string& header, std::string_view name) {
  std::string_view h = header;
  while (!h.empty()) {
    auto semi = h.find(';');
    std::string_view part = h.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    if (semi == std::string_view::npos) break;
    h.remove_prefix(semi + 1);
  }
  return {};
}

bool valid_event_name(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '/')) return false;
  return true;
}

void json_reply(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(body), JSON_CONTENT_TYPE);
}

// A long success goes out in chunks as its rows are produced: the first
// part (already made, so a failure before it was an ordinary 422 answer),
// then each further part. A failure after the first part cannot change the
// status any more: the connection is closed without the chunk that ends
// the body, so the client sees a broken transfer (fetch rejects, curl exits
// with 18), never a shortened list that looks whole. The failure is logged.
void stream_reply(httplib::Response& res, const std::string& command, std::string first, AnswerRest rest) {
  struct Pending {
    std::string command;
    std::string first;
    AnswerRest rest;
    std::string part;
  };
  auto p = std::make_shared<Pending>(Pending{command, std::move(first), std::move(rest), {}});
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(JSON_CONTENT_TYPE, [p](std::size_t, httplib::DataSink& sink) {
    if (!p->first.empty()) {
      if (!sink.write(p->first.data(), p->first.size())) return false;
      std::string().swap(p->first);
    }
    for (;;) {
      p->part.clear();
      Result<bool, std::string> more = err(std::string());
      try {
        more = p->rest(p->part);
      } catch (const std::exception& e) {
        more = err(std::string(e.what()));
      }
      if (!more) {
        log::error("lumora_lib", "[ipc] {} failed while its answer was being sent: {}", p->command, more.error());
        return false;
      }
      if (!p->part.empty() && !sink.write(p->part.data(), p->part.size())) return false;
      if (!*more) {
        sink.done();
        return true;
      }
    }
  });
}

void text_failure(httplib::Response& res, int status, std::string_view text) {
  json_reply(res, status, json_write::dump(nlohmann::json(std::string(text))));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> security_headers() {
  return {{"Content-Security-Policy", CSP},
          {"Cross-Origin-Opener-Policy", "same-origin"},
          {"Cross-Origin-Embedder-Policy", "require-corp"},
          {"Cross-Origin-Resource-Policy", "same-origin"},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "no-referrer"}};
}

std::string document_policy(std::string_view nonce) {
  std::string policy = CSP;
  const std::string_view scripts = "script-src 'self'";
  const auto at = policy.find(scripts);
  if (at != std::string::npos) policy.insert(at + scripts.size(), " 'nonce-" + std::string(nonce) + "'");
  return policy;
}

namespace {

bool ends_element_early(std::string_view body) {
  std::string lower(body);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("</script") != std::string::npos || lower.find("<!--") != std::string::npos;
}

}  // namespace

std::string write_document_scripts(std::string_view html, const std::vector<std::pair<std::string, std::string>>& scripts,
                                   std::string_view nonce) {
  std::string out(html);
  for (const auto& [src, body] : scripts) {
    const std::string tag = "<script src=\"" + src + "\"></script>";
    const auto at = out.find(tag);
    if (at == std::string::npos || ends_element_early(body)) continue;
    out.replace(at, tag.size(), "<script nonce=\"" + std::string(nonce) + "\">" + body + "</script>");
  }
  return out;
}

std::string make_token() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return std::string(hex, 64);
}

bool token_matches(std::string_view presented, std::string_view expected) {
  if (presented.size() != expected.size() || expected.empty()) return false;
  return sodium_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

struct Transport::Impl {
  App& app;
  CommandHandler& commands;
  TransportOptions options;
  std::string token = make_token();
  GuardedServer server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::mutex report_mu;
  std::vector<std::pair<std::string, std::function<RawResponse(const RawRequest&)>>> get_routes;
  std::vector<std::pair<std::string, std::function<RawResponse(const std::string&)>>> post_routes;
  std::vector<std::pair<std::string, std::function<std::string()>>> document_scripts;

  Impl(App& a, CommandHandler& c, TransportOptions o) : app(a), commands(c), options(std::move(o)) {}

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  // The guard every request passes before its route. A refused request's
  // body is never read, so its connection must not be reused.
  httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
    keep_answers_uncompressed(req);
    auto verdict = check(req, res);
    if (verdict == httplib::Server::HandlerResponse::Handled) {
      res.set_header("Connection", "close");
      // A refusal is answered from the headers: whatever body follows is not read.
      if (res.status >= 400) mark_body_left_unread();
    }
    return verdict;
  }

  // The server library compresses every text, JSON and script answer with
  // brotli at its highest quality when the client accepts it: on loopback
  // that costs far more than the bytes it saves (about 3.5 s for a 1.1 MB
  // start script, 0.16 s to compress the already brotli-coded bundle a second
  // time), and long answers in chunks go the same way. Its choice reads the
  // request's Accept-Encoding, so the request loses it here; the embedded
  // assets' own pre-compressed form reads the copy kept under another name.
  static void keep_answers_uncompressed(const httplib::Request& req) {
    // The request object is the server's own, not const: only its handlers see it as const.
    auto& headers = const_cast<httplib::Request&>(req).headers;  // keys compare without case
    std::string accepted;
    auto [from, to] = headers.equal_range(ACCEPT_ENCODING_HEADER);
    for (auto it = from; it != to; ++it) accepted += it->second + ",";
    headers.erase(ACCEPT_ENCODING_HEADER);
    headers.erase(ACCEPTED_ENCODINGS_HEADER);
    if (!accepted.empty()) headers.emplace(ACCEPTED_ENCODINGS_HEADER, accepted);
  }

  httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // The library reads only the first of repeated headers, where a proxy or
    // another reader may take the last.
    if (raw_head_header_count("Host") > 1) {
      text_failure(res, 400, "repeated host header");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (raw_head_header_count("Origin") > 1) {
      text_failure(res, 400, "repeated origin header");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.get_header_value("Host") != host) {
      text_failure(res, 403, "forbidden host");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Present but empty is refused like any other foreign origin.
    if ((req.has_header("Origin") && req.get_header_value("Origin") != origin()) || raw_head_has_empty_header("Origin")) {
      text_failure(res, 403, "forbidden origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Sec-Fetch-Site")) {
      auto site = req.get_header_value("Sec-Fetch-Site");
      if (site != "same-origin" && site != "none") {
        text_failure(res, 403, "forbidden cross-site request");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    // The entry address hands the token over once and drops it from the URL.
    if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
      if (!token_matches(req.get_param_value("token"), token)) {
        text_failure(res, 401, "unauthorized");
        return httplib::Server::HandlerResponse::Handled;
      }
      std::string location = "/";
      std::string sep = "?";
      for (const auto& [k, v] : req.params) {
        if (k == "token") continue;
        location += sep + httplib::detail::encode_query_param(k) + "=" + httplib::detail::encode_query_param(v);
        sep = "&";
      }
      res.status = 303;
      res.set_header("Location", location);
      res.set_header("Set-Cookie", std::string(TOKEN_COOKIE) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_header("Cache-Control", "no-store");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string presented = req.get_header_value(TOKEN_HEADER);
    if (presented.empty()) presented = cookie_value(req.get_header_value("Cookie"), TOKEN_COOKIE);
    if (!token_matches(presented, token)) {
      text_failure(res, 401, "unauthorized");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "POST" && !is_json_content_type(req.get_header_value("Content-Type"))) {
      text_failure(res, 415, "request bodies must be application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A declared length past the cap is answered now, before any of it is
    // read (the library would otherwise read and drop it all first).
    switch (check_declared_length(req, options.max_body_bytes)) {
      case DeclaredLength::NotDigits:
        text_failure(res, 400, "invalid Content-Length");
        return httplib::Server::HandlerResponse::Handled;
      case DeclaredLength::TooLarge:
        text_failure(res, 413, "request body too large");
        return httplib::Server::HandlerResponse::Handled;
      default:
        break;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // Reads a POST body however it is framed, counting as the chunks arrive:
  // the library caps only a declared length, so a chunked body would
  // otherwise be read whole. False when the response is already set.
  bool read_body(const httplib::ContentReader& reader, httplib::Response& res, std::string& body) {
    const BodyRead read = read_capped_body(reader, options.max_body_bytes, body);
    if (read == BodyRead::Complete) return true;
    // The rest of the body is left unread: the connection cannot be reused.
    res.set_header("Connection", "close");
    if (read == BodyRead::TooLarge) text_failure(res, 413, "request body too large");
    else text_failure(res, 400, "request body could not be read");
    return false;
  }

  void report(const std::string& command, const std::string& label) {
    if (options.report_path.empty()) return;
    std::lock_guard lock(report_mu);
    std::ofstream out(options.report_path, std::ios::app);
    out << "ipc " << command << ' ' << label << '\n';
  }

  // One line from the page: control characters become spaces, so a line
  // stays one line of the report.
  void handle_page_report(const std::string& text, httplib::Response& res) {
    auto body = nlohmann::json::parse(text, nullptr, false);
    if (!body.is_object() || !body.contains("line") || !body["line"].is_string())
      return text_failure(res, 400, "a report needs a line");
    std::string line = body["line"].get<std::string>();
    if (line.size() > MAX_PAGE_REPORT_BYTES) return text_failure(res, 413, "report line too long");
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    {
      std::lock_guard lock(report_mu);
      std::ofstream out(options.report_path, std::ios::app);
      out << "page " << line << '\n';
    }
    json_reply(res, 200, "null");
  }

  // With windows open, a page's label must be proven by its window token
  // (commands and events are routed by it). A browser tab is the only page
  // and keeps the label it names.
  std::optional<std::string> prove_window(const std::string& label, const std::string& window_token) {
    if (!app.host().has_windows()) return std::nullopt;
    auto proven = verified_window_label(app, label, window_token);
    if (!proven) return proven.error();
    return std::nullopt;
  }

  void handle_ipc(const httplib::Request& req, httplib::Response& res, const std::string& body) {
    std::string name = req.matches[1];
    std::string label = req.has_header(WINDOW_HEADER) ? req.get_header_value(WINDOW_HEADER) : "main";
    if (!is_valid_window_label(label)) return text_failure(res, 400, "invalid window label");
    if (auto refused = prove_window(label, req.get_header_value(WINDOW_TOKEN_HEADER)))
      return text_failure(res, 403, *refused);
    if (!commands.has_command(name)) return text_failure(res, 404, commands.not_found(name));
    nlohmann::json payload(nullptr);
    if (!body.empty()) {
      auto parsed = parse_refusing_repeated_keys(body);
      if (parsed.repeated_key) {
        const std::string& key = *parsed.repeated_key;
        return text_failure(res, 422, commands.invalid_args(name, key, json_strict::duplicate_field(key)));
      }
      payload = std::move(parsed.value);
      if (payload.is_discarded()) return text_failure(res, 400, "request body is not valid JSON");
    }
    std::string command = name;
    std::optional<CommandHandler::Reply> reply;
    AnswerRest rest;
    {
      SendingAnswerRest sending;
      reply = commands.call(std::move(name), std::move(payload), label);
      rest = take_answer_rest();
    }
    if (!reply) return text_failure(res, 404, commands.not_found(command));
    CommandHandler::Reply& answer = *reply;
    if (rest && answer.ok) stream_reply(res, command, std::move(answer.body), std::move(rest));
    else json_reply(res, answer.ok ? 200 : 422, std::move(answer.body));
    report(command, label);
  }

  void handle_events(const httplib::Request& req, httplib::Response& res) {
    std::string label = req.has_param("label") ? req.get_param_value("label") : "main";
    if (!is_valid_window_label(label)) return text_failure(res, 400, "invalid window label");
    // An event stream cannot send headers: its token comes as a parameter.
    if (auto refused = prove_window(label, req.get_param_value(WINDOW_TOKEN_PARAM)))
      return text_failure(res, 403, *refused);
    auto sub = app.events().subscribe(label);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub](size_t, httplib::DataSink& sink) {
          if (stopping) return false;
          auto frame = EventHub::next_frame(*sub, 15000);
          if (stopping || sub->closed) return false;
          const std::string out = frame ? *frame : std::string(": keep-alive\n\n");
          return sink.write(out.data(), out.size());
        },
        [this, sub](bool) { app.events().unsubscribe(sub); });
  }

  void handle_emit(const std::string& text, httplib::Response& res) {
    auto body = nlohmann::json::parse(text, nullptr, false);
    if (!body.is_object() || !body.contains("event") || !body["event"].is_string())
      return text_failure(res, 400, "emit needs an event name");
    std::string event = body["event"].get<std::string>();
    if (!valid_event_name(event)) return text_failure(res, 400, "invalid event name");
    std::string target;
    if (auto it = body.find("target"); it != body.end() && it->is_string()) target = it->get<std::string>();
    nlohmann::json payload = body.contains("payload") ? body["payload"] : nlohmann::json(nullptr);
    app.events().emit(event, json_write::dump(payload), target);
    json_reply(res, 200, "null");
  }

  // Plug-in operations and original files are served once setup has
  // registered the plug-ins' state; before that they do not exist.
  void handle_plugin(const httplib::Request& req, httplib::Response& res, const std::string& body) {
    std::string label = req.has_header(WINDOW_HEADER) ? req.get_header_value(WINDOW_HEADER) : "main";
    if (!is_valid_window_label(label)) return text_failure(res, 400, "invalid window label");
    auto* services = app.states().get<PluginServices>();
    if (!services) return text_failure(res, 404, "unknown plugin operation: " + std::string(req.matches[1]));
    PluginCall call{req.matches[1], label, body, origin(), token, req.get_header_value(WINDOW_TOKEN_HEADER)};
    send(res, handle_plugin_call(*services, call));
  }

  void handle_original(const httplib::Request& req, httplib::Response& res) {
    auto* services = app.states().get<PluginServices>();
    if (!services || !services->scope) return text_failure(res, 403, "forbidden");
    auto answer = run_blocking([&] {
      return serve_original_file(*services->scope, req.matches[1], req.get_header_value("If-None-Match"));
    });
    if (!answer) return text_failure(res, 500, "internal error");
    send(res, *answer);
  }

  // The entry page with its start scripts written in: one response, made
  // afresh each time (the scripts carry the current state), never cached.
  void send_document(const EmbeddedAsset& a, httplib::Response& res) {
    std::vector<std::pair<std::string, std::string>> bodies;
    bodies.reserve(document_scripts.size());
    for (const auto& [src, body] : document_scripts) bodies.emplace_back(src, body());
    // 128 random bits, fresh for every response.
    const std::string nonce = make_token().substr(0, 32);
    res.headers.erase("Content-Security-Policy");
    res.set_header("Content-Security-Policy", document_policy(nonce));
    res.set_header("Cache-Control", "no-store");
    res.set_content(write_document_scripts(asset_identity_bytes(a), bodies, nonce), std::string(a.mime).c_str());
  }

  static void send(httplib::Response& res, RawResponse out) {
    res.status = out.status;
    for (auto& [k, v] : out.headers) res.set_header(k, v);
    if (!out.body.empty() || !out.content_type.empty()) res.set_content(std::move(out.body), out.content_type.c_str());
  }

  void handle_asset(const httplib::Request& req, httplib::Response& res) {
    const EmbeddedAsset* a = resolve_asset(req.path);
    if (!a) return text_failure(res, 404, "the interface is not built into this executable");
    if (a->path == "/index.html" && !document_scripts.empty()) return send_document(*a, res);
    if (req.get_header_value("If-None-Match") == a->etag) {
      res.status = 304;
      res.set_header("ETag", std::string(a->etag));
      return;
    }
    res.set_header("ETag", std::string(a->etag));
    // Hashed bundle files never change; index.html must be revalidated.
    res.set_header("Cache-Control", req.path.rfind("/assets/", 0) == 0 ? "public, max-age=31536000, immutable"
                                                                       : "no-cache");
    const bool takes_br = req.get_header_value(ACCEPTED_ENCODINGS_HEADER).find("br") != std::string::npos;
    if (a->brotli && takes_br) {
      res.set_header("Content-Encoding", "br");
      res.set_header("Vary", "Accept-Encoding");
      res.set_content(reinterpret_cast<const char*>(a->data), a->size, std::string(a->mime).c_str());
    } else {
      res.set_content(asset_identity_bytes(*a), std::string(a->mime).c_str());
    }
  }
};

Transport::Transport(App& app, CommandHandler& commands, TransportOptions options)
    : impl_(std::make_unique<Impl>(app, commands, std::move(options))) {}

Transport::~Transport() { stop(); }

void Transport::add_get_route(std::string prefix, std::function<RawResponse(const RawRequest&)> handler) {
  impl_->get_routes.emplace_back(std::move(prefix), std::move(handler));
}

void Transport::add_post_route(std::string path, std::function<RawResponse(const std::string&)> handler) {
  impl_->post_routes.emplace_back(std::move(path), std::move(handler));
}

void Transport::add_document_script(std::string src, std::function<std::string()> body) {
  impl_->document_scripts.emplace_back(std::move(src), std::move(body));
}

Result<int> Transport::start() {
  Impl& im = *impl_;
  auto& svr = im.server;
  svr.new_task_queue = [] { return new PoolTaskQueue(command_pool()); };
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_timeout(1);
  svr.set_keep_alive_max_count(1'000'000);
  svr.set_payload_max_length(im.options.max_body_bytes);
  svr.read_deadline = im.options.read_deadline;
  auto headers = security_headers();
  svr.set_default_headers(httplib::Headers(headers.begin(), headers.end()));
  svr.set_pre_routing_handler([&im](const httplib::Request& req, httplib::Response& res) { return im.guard(req, res); });
  svr.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown failure";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log::error("lumora_lib", "[PANIC] [SERVER] {} {}: {}", req.method, req.path, what);
    text_failure(res, 500, "internal error");
  });

  svr.Post(R"(/ipc/([^/]+))",
           [&im](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
             std::string body;
             if (im.read_body(reader, res, body)) im.handle_ipc(req, res, body);
           });
  svr.Get(R"(/ipc/.*)", [](const httplib::Request&, httplib::Response& res) { text_failure(res, 405, "method not allowed"); });
  svr.Get("/events", [&im](const httplib::Request& req, httplib::Response& res) { im.handle_events(req, res); });
  svr.Post(R"(/plugin/([a-z_]+/[a-z_]+))",
           [&im](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
             std::string body;
             if (im.read_body(reader, res, body)) im.handle_plugin(req, res, body);
           });
  svr.Get(R"(/original/([\s\S]*))",
          [&im](const httplib::Request& req, httplib::Response& res) { im.handle_original(req, res); });
  svr.Post("/emit", [&im](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string body;
    if (im.read_body(reader, res, body)) im.handle_emit(body, res);
  });
  if (!im.options.report_path.empty()) {
    svr.Post("/test-report", [&im](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
      std::string body;
      if (im.read_body(reader, res, body)) im.handle_page_report(body, res);
    });
  }
  for (auto& [path, handler] : im.post_routes) {
    svr.Post(path, [&im, h = handler](const httplib::Request&, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
      std::string body;
      if (im.read_body(reader, res, body)) Impl::send(res, h(body));
    });
  }
  for (auto& [prefix, handler] : im.get_routes) {
    // [\s\S]: a decoded "%0A" must reach the route (and its refusal),
    // not fall through to the interface.
    std::string pattern = prefix + "([\\s\\S]*)";
    svr.Get(pattern, [h = handler](const httplib::Request& req, httplib::Response& res) {
      RawRequest rr{req.method, req.matches[1], [&req](const std::string& k) { return req.get_header_value(k); },
                    req.target};
      RawResponse out = h(rr);
      res.status = out.status;
      for (auto& [k, v] : out.headers) res.set_header(k, v);
      res.set_content(std::move(out.body), out.content_type.c_str());
    });
  }
  svr.Get(R"(/.*)", [&im](const httplib::Request& req, httplib::Response& res) { im.handle_asset(req, res); });

  // The kernel picks a free port; the extension server's range is refused.
  const int port = svr.bind_to_any_port_except(
      "127.0.0.1", [](int p) { return p >= RESERVED_PORT_FIRST && p <= RESERVED_PORT_LAST; });
  if (port == -1) return err("bind 127.0.0.1: no free port");
  if (port < 0) return err("bind 127.0.0.1: no usable port");
  svr.use_system_backlog();
  im.port = port;
  im.thread = std::thread([&svr] {
    set_current_thread_name("lumora-http");
    svr.listen_after_bind();
  });
  return port;
}

void Transport::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->stopping = true;
  impl_->app.events().close_all();
  // Not the library's stop(): it does nothing until the serving thread has
  // begun its loop, which then waits in accept() for ever.
  impl_->server.release_listener();
  impl_->thread.join();
}

int Transport::port() const { return impl_->port; }
const std::string& Transport::token() const { return impl_->token; }
std::string Transport::origin() const { return impl_->origin(); }
std::string Transport::serving_line() const { return "lumora: serving " + origin() + "/?token=" + impl_->token; }

}  // namespace lumora::platform
