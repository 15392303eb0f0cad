/*
 * Workers read and write the system clipboard here, while the GTK calls themselves run on the main
 * thread. Each operation posts a closure through the host, then blocks in wait_for until a GTK
 * callback or the closure itself fills the shared Pending, or the timeout passes. Written content
 * lives in a heap Owned, which owned_get serves on request and owned_clear frees when GTK lets go
 * of it. Setting and clearing share one path, own, where clearing is just an empty list of offers.
 */
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/gtk/gtk_intake.hpp"

namespace lumora::platform::gtk {

namespace {

// One request handed to the main thread; shared, since the answer may come
// after the worker stopped waiting.
template <class T>
struct Pending {
  // Guards answer, which the main thread fills and the worker reads.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> answer;
  // The first answer wins and later ones are dropped. Waiters are woken after the lock is
  // released, so they can take it at once.
  void set(T v) {
    {
      std::lock_guard lock(mu);
      if (answer) return;
      answer = std::move(v);
    }
    cv.notify_all();
  }
};

// The predicate covers an answer that came before the wait began as well as spurious wakeups. The
// answer is moved out, so a Pending serves a single wait.
template <class T>
Result<T> wait_for(const std::shared_ptr<Pending<Result<T>>>& p, int timeout_ms) {
  std::unique_lock lock(p->mu);
  if (!p->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return p->answer.has_value(); }))
    return err("the clipboard owner did not answer within " + std::to_string(timeout_ms) + " ms");
  return std::move(*p->answer);
}

// The bytes put on the clipboard, alive while we own it.
struct Owned {
  std::vector<ClipboardOffer> offers;
};

// GTK calls this when someone asks for the content. info is the index into offers that own
// registered: with two offers, 1 serves the second and 2 is ignored. The 8 is the bits per unit,
// meaning plain bytes.
void owned_get(GtkClipboard*, GtkSelectionData* sd, guint info, gpointer data) {
  auto* owned = static_cast<Owned*>(data);
  if (info >= owned->offers.size()) return;
  const auto& o = owned->offers[info];
  gtk_selection_data_set(sd, gdk_atom_intern(o.type.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(o.bytes.data()), static_cast<gint>(o.bytes.size()));
}
void owned_clear(GtkClipboard*, gpointer data) { delete static_cast<Owned*>(data); }

class GtkClipboardAccess final : public Clipboard {
 public:
  GtkClipboardAccess(Host& host, int timeout_ms) : host_(host), timeout_ms_(timeout_ms) {}

  Result<std::vector<std::string>> types() override {
    // The answer is produced on the main thread, so waiting there would block the very loop that
    // has to deliver it.
    if (host_.on_main_thread()) return err("the clipboard is read from workers only");
    using R = Result<std::vector<std::string>>;
    auto p = std::make_shared<Pending<R>>();
    host_.post([p] {
      // A C callback carries just one raw pointer, so a heap copy of the shared_ptr keeps the
      // Pending alive until the callback deletes it.
      auto* holder = new std::shared_ptr<Pending<R>>(p);
      gtk_clipboard_request_targets(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          [](GtkClipboard*, GdkAtom* atoms, gint n, gpointer data) {
            auto* h = static_cast<std::shared_ptr<Pending<R>>*>(data);
            std::vector<std::string> out;
            // A null atoms gives an empty list, not an error.
            for (gint i = 0; atoms && i < n; ++i) {
              gchar* name = gdk_atom_name(atoms[i]);
              if (name) out.emplace_back(name);
              g_free(name);
            }
            (*h)->set(std::move(out));
            delete h;
          },
          holder);
    });
    return wait_for(p, timeout_ms_);
  }

  Result<std::string> read(const std::string& type, std::size_t max_bytes) override {
    if (host_.on_main_thread()) return err("the clipboard is read from workers only");
    using R = Result<std::string>;
    auto p = std::make_shared<Pending<R>>();
    host_.post([p, type, max_bytes] {
      struct Req {
        std::shared_ptr<Pending<R>> p;
        std::size_t max;
        std::string type;
      };
      gtk_clipboard_request_contents(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern(type.c_str(), FALSE),
          [](GtkClipboard*, GtkSelectionData* sd, gpointer data) {
            auto* req = static_cast<Req*>(data);
            // A negative length means no data, while 0 is a valid empty answer. The sign is tested
            // before the cast, since -1 as size_t would look enormous. The limit is inclusive:
            // with max 10, 10 bytes pass and 11 are refused.
            const gint len = sd ? gtk_selection_data_get_length(sd) : -1;
            if (len < 0) req->p->set(err("the clipboard holds no " + req->type));
            else if (static_cast<std::size_t>(len) > req->max)
              req->p->set(err("the clipboard holds more than " + std::to_string(req->max) + " bytes"));
            else
              req->p->set(std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(sd)),
                                      static_cast<std::size_t>(len)));
            delete req;
          },
          new Req{p, max_bytes, type});
    });
    return wait_for(p, timeout_ms_);
  }

  Status set(std::vector<ClipboardOffer> offers) override { return own(std::move(offers)); }
  Status clear() override { return own({}); }

 private:
  // A timeout ends only the wait: the posted work is not withdrawn and may still take the
  // clipboard later.
  Status own(std::vector<ClipboardOffer> offers) {
    if (host_.on_main_thread()) return err("the clipboard is written from workers only");
    using R = Result<bool>;
    auto p = std::make_shared<Pending<R>>();
    host_.post([p, offers = std::move(offers)]() mutable {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      std::vector<GtkTargetEntry> targets;
      // Offers move to the heap before the targets are built, so the type pointers below refer to
      // strings that stay in place.
      auto* owned = new Owned{std::move(offers)};
      for (std::size_t i = 0; i < owned->offers.size(); ++i)
        targets.push_back({const_cast<gchar*>(owned->offers[i].type.c_str()), 0, static_cast<guint>(i)});
      // No targets at all: we own the clipboard and it offers nothing.
      static GtkTargetEntry no_target{const_cast<gchar*>("lumora/none"), 0, 0};
      // data() of an empty vector may be null, so the placeholder supplies a real pointer while
      // the count stays 0.
      const gboolean ok = gtk_clipboard_set_with_data(cb, targets.empty() ? &no_target : targets.data(),
                                                      static_cast<guint>(targets.size()), owned_get, owned_clear, owned);
      // When the call fails GTK ignores both callbacks, so owned_clear won't run and the content
      // is freed here.
      if (!ok) {
        delete owned;
        p->set(err("the clipboard could not be taken"));
        return;
      }
      // A clipboard manager keeps the content after the program ends.
      if (!targets.empty()) gtk_clipboard_set_can_store(cb, nullptr, 0);
      p->set(true);
    });
    // The bool only signals completion; callers get a plain Status.
    auto r = wait_for(p, timeout_ms_);
    if (!r) return err(r.error());
    return {};
  }

  Host& host_;
  int timeout_ms_;
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard(Host& host, int timeout_ms) {
  return std::make_unique<GtkClipboardAccess>(host, timeout_ms);
}

}  // namespace lumora::platform::gtk
