#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "platform/gtk/gtk_intake.hpp"

namespace lumora::platform::gtk {

namespace {

constexpr const char* kDropTargetLog = "lumora_lib::drop_handler";
// What one drop may carry per type; more is passed over.
constexpr gint kMaxDropBytes = 64 << 20;

// The types a drop is read as, interned once and kept for the run.
const std::vector<GdkAtom>& drop_atoms() {
  static const std::vector<GdkAtom> atoms = [] {
    std::vector<GdkAtom> a;
    for (std::string_view t : {DRAG_URI_LIST, DRAG_HTML, DRAG_MOZ_URL, DRAG_NETSCAPE_URL, DRAG_TEXT_UTF8,
                               DRAG_UTF8_STRING, DRAG_TEXT})
      a.push_back(gdk_atom_intern(std::string(t).c_str(), FALSE));
    return a;
  }();
  return atoms;
}

std::string atom_text(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// One window's target: the sink and the state of the drag over it.
struct ViewTarget {
  GtkWidget* view = nullptr;
  std::shared_ptr<DropSink> sink;
  bool entered = false;
  guint pending_leave = 0;
  // The drop being read: the types still to ask for and what came.
  GdkDragContext* dropping = nullptr;
  guint drop_time = 0;
  std::vector<GdkAtom> to_read;
  std::map<std::string, std::string> data;
  // What the view's weak reference hands back when the view goes.
  void* weak_data = nullptr;

  ~ViewTarget() {
    if (pending_leave) g_source_remove(pending_leave);
    if (dropping) g_object_unref(dropping);
  }

  void cancel_leave() {
    if (pending_leave) g_source_remove(pending_leave);
    pending_leave = 0;
  }

  void read_next() {
    if (to_read.empty()) {
      GdkDragContext* ctx = dropping;
      dropping = nullptr;
      entered = false;
      auto got = std::move(data);
      data.clear();
      sink->drop(got);
      gtk_drag_finish(ctx, TRUE, FALSE, drop_time);
      g_object_unref(ctx);
      return;
    }
    GdkAtom next = to_read.front();
    to_read.erase(to_read.begin());
    gtk_drag_get_data(view, dropping, next, drop_time);
  }
};

// Drags that start in the program (a web view's own) stay with WebKit.
bool from_inside(GdkDragContext* ctx) { return gtk_drag_get_source_widget(ctx) != nullptr; }

gboolean on_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer self) {
  if (from_inside(ctx)) return FALSE;
  auto* t = static_cast<ViewTarget*>(self);
  t->cancel_leave();
  if (!t->entered) {
    t->entered = true;
    std::vector<std::string> types;
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
      types.push_back(atom_text(GDK_POINTER_TO_ATOM(l->data)));
    const bool accepted = t->sink->enter(types);
    g_object_set_data(G_OBJECT(ctx), "lumora-accepted", GINT_TO_POINTER(accepted ? 1 : 0));
  }
  const bool accepted = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(ctx), "lumora-accepted")) != 0;
  gdk_drag_status(ctx, accepted ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
  return TRUE;
}

// GTK sends a leave right before every drop: the leave waits for an idle
// turn, and a drop coming first takes its place.
void on_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer self) {
  if (from_inside(ctx)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  auto* t = static_cast<ViewTarget*>(self);
  t->cancel_leave();
  t->pending_leave = g_idle_add(
      [](gpointer p) -> gboolean {
        auto* target = static_cast<ViewTarget*>(p);
        target->pending_leave = 0;
        target->entered = false;
        target->sink->leave();
        return G_SOURCE_REMOVE;
      },
      t);
}

gboolean on_drop(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer self) {
  if (from_inside(ctx)) return FALSE;
  auto* t = static_cast<ViewTarget*>(self);
  t->cancel_leave();
  if (t->dropping) {  // an earlier drop still being read
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    return TRUE;
  }
  t->dropping = GDK_DRAG_CONTEXT(g_object_ref(ctx));
  t->drop_time = time;
  t->data.clear();
  t->to_read.clear();
  GList* offered = gdk_drag_context_list_targets(ctx);
  for (GdkAtom a : drop_atoms())
    if (g_list_find(offered, GDK_ATOM_TO_POINTER(a))) t->to_read.push_back(a);
  t->read_next();
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* sd, guint, guint, gpointer self) {
  auto* t = static_cast<ViewTarget*>(self);
  if (!t->dropping || t->dropping != ctx) return;  // WebKit's own
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const gint len = sd ? gtk_selection_data_get_length(sd) : -1;
  if (len >= 0 && len <= kMaxDropBytes) {
    const std::string type = atom_text(gtk_selection_data_get_target(sd));
    t->data[type] = std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(sd)), static_cast<std::size_t>(len));
  } else if (len > kMaxDropBytes) {
    log::warn(kDropTargetLog, "[DropHandler] Passed over {} bytes of one dropped type", len);
  }
  t->read_next();
}

void on_drop_view_gone(gpointer data, GObject*);

class GtkDropTargets final : public DropTargets {
 public:
  explicit GtkDropTargets(std::function<GtkWidget*(const std::string&)> view_of) : view_of_(std::move(view_of)) {}
  ~GtkDropTargets() override {
    for (auto& [label, t] : targets_) disconnect(*t);
  }

  Status install(std::string_view label, std::shared_ptr<DropSink> sink) override {
    GtkWidget* view = view_of_(std::string(label));
    if (!view) return err("no web view for the window '" + std::string(label) + "'");
    auto it = targets_.find(std::string(label));
    if (it != targets_.end()) {
      disconnect(*it->second);
      targets_.erase(it);
    }
    auto t = std::make_unique<ViewTarget>();
    t->view = view;
    t->sink = std::move(sink);
    ViewTarget* raw = t.get();
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), raw);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), raw);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), raw);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), raw);
    // The view goes with its window: forget the target then.
    auto* gone = new std::pair<GtkDropTargets*, ViewTarget*>(this, raw);
    raw->weak_data = gone;
    g_object_weak_ref(G_OBJECT(view), on_drop_view_gone, gone);
    targets_.emplace(std::string(label), std::move(t));
    return {};
  }

 private:
  // Also drops the weak reference: a view outliving its targets must not
  // call back into them.
  void disconnect(ViewTarget& t) {
    if (!t.view) return;
    g_signal_handlers_disconnect_by_data(t.view, &t);
    g_object_weak_unref(G_OBJECT(t.view), on_drop_view_gone, t.weak_data);
    delete static_cast<std::pair<GtkDropTargets*, ViewTarget*>*>(t.weak_data);
    t.weak_data = nullptr;
    t.view = nullptr;
  }

 public:
  void forget(ViewTarget* gone) {
    for (auto it = targets_.begin(); it != targets_.end(); ++it) {
      if (it->second.get() != gone) continue;
      it->second->view = nullptr;
      targets_.erase(it);
      return;
    }
  }

 private:

  std::function<GtkWidget*(const std::string&)> view_of_;
  std::map<std::string, std::unique_ptr<ViewTarget>> targets_;
};

void on_drop_view_gone(gpointer data, GObject*) {
  auto* self = static_cast<std::pair<GtkDropTargets*, ViewTarget*>*>(data);
  self->second->view = nullptr;  // gone: nothing to disconnect
  self->first->forget(self->second);
  delete self;
}

}  // namespace

std::unique_ptr<DropTargets> make_gtk_drop_targets(std::function<GtkWidget*(const std::string&)> view_of) {
  return std::make_unique<GtkDropTargets>(std::move(view_of));
}

}  // namespace lumora::platform::gtk
