// A small window of another program that a drag can start from, as a file
// manager's or a browser's would:
//   lumora_drag_source READY_FILE X Y TYPE BYTES_FILE [TYPE BYTES_FILE ...]
// It shows a 100×100 window at (X, Y), offers each TYPE with the bytes of
// its file, writes READY_FILE once it is on screen, and quits when the drag
// ends.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_bytes;
std::string g_ready;

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* sd, guint info, guint, gpointer) {
  if (info >= g_bytes.size()) return;
  const std::string& b = g_bytes[info];
  gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8, reinterpret_cast<const guchar*>(b.data()),
                         static_cast<gint>(b.size()));
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  g_timeout_add(
      200,
      [](gpointer) -> gboolean {
        std::ofstream(g_ready) << "ready\n";
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return FALSE;
}

}  // namespace

// A test tool that quits through GTK: what the toolkit keeps to the end is
// not this program's leak, and a report would only clutter the test's output.
extern "C" int __lsan_is_turned_off() { return 1; }

int main(int argc, char** argv) {
  if (argc < 6 || (argc - 4) % 2 != 0) {
    std::fprintf(stderr, "usage: %s READY_FILE X Y TYPE BYTES_FILE [TYPE BYTES_FILE ...]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  g_ready = argv[1];
  std::vector<GtkTargetEntry> targets;
  for (int i = 4; i + 1 < argc; i += 2) {
    std::ifstream in(argv[i + 1], std::ios::binary);
    g_bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    targets.push_back({argv[i], 0, static_cast<guint>(targets.size())});
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets.data(), static_cast<gint>(targets.size()), GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { gtk_main_quit(); }),
                   nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
