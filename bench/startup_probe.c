// What the desktop window's page gets from WebKitGTK with and without the
// cross-origin isolation headers, and what each costs at start:
// SharedArrayBuffer, crossOriginIsolated, a shared buffer written by a
// worker, the web processes started, and the times from the load request.
//
//   cc -O2 bench/startup_probe.c -o /tmp/startup_probe $(pkg-config --cflags --libs webkit2gtk-4.1)
//   xvfb-run -a dbus-run-session -- /tmp/startup_probe isolated|plain
//
// The page is served with lumora's CSP; "isolated" adds COOP, COEP and
// CORP as lumora sends them, "plain" sends none of the three.
// PROBE_HWACCEL=never turns the view's hardware acceleration off;
// PROBE_DELAY_MS holds the thread after the context is made, as lumora's
// own steps before its load do.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

static const char* CSP =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; "
    "media-src 'self' blob:; font-src 'self' data:; worker-src 'self' blob:; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

static const char* PAGE = "<!doctype html><title>probe</title><p>probe</p><script src=\"/probe.js\"></script>";

static const char* PROBE_JS =
    "const out = { sab: typeof SharedArrayBuffer, isolated: self.crossOriginIsolated, shared: 'untried',\n"
    "  webgl2: !!document.createElement('canvas').getContext('webgl2') };\n"
    "function send() { fetch('/report', { method: 'POST', body: JSON.stringify(out) }); }\n"
    "try {\n"
    "  const buf = new SharedArrayBuffer(8);\n"
    "  const w = new Worker('/worker.js');\n"
    "  w.onmessage = (e) => { out.shared = e.data === 'done' ? Atomics.load(new Int32Array(buf), 0) === 42 : e.data; send(); };\n"
    "  w.onerror = (e) => { out.shared = 'worker error: ' + e.message; send(); };\n"
    "  w.postMessage(buf);\n"
    "} catch (e) { out.shared = 'threw: ' + e; send(); }\n";

static const char* WORKER_JS =
    "onmessage = (e) => {\n"
    "  try { Atomics.store(new Int32Array(e.data), 0, 42); postMessage('done'); }\n"
    "  catch (err) { postMessage('worker threw: ' + err); }\n"
    "};\n";

static int isolated = 0;
static double t_request = 0;
static GMainLoop* loop = NULL;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Web processes started by this process so far (children and their children).
static int count_web_processes(void) {
  int n = 0;
  DIR* d = opendir("/proc");
  struct dirent* e;
  while (d && (e = readdir(d))) {
    char path[300], comm[64] = "";
    snprintf(path, sizeof path, "/proc/%s/comm", e->d_name);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    if (fgets(comm, sizeof comm, f) && strncmp(comm, "WebKitWebProces", 15) == 0) {
      snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
      FILE* s = fopen(path, "r");
      int pid, ppid;
      char c[64], st;
      if (s && fscanf(s, "%d %63s %c %d", &pid, c, &st, &ppid) == 4 && ppid == getpid()) ++n;
      if (s) fclose(s);
    }
    fclose(f);
  }
  if (d) closedir(d);
  return n;
}

static void handler(SoupServer* server, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
  (void)server, (void)query, (void)data;
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(h, "Content-Security-Policy", CSP);
  if (isolated) {
    soup_message_headers_replace(h, "Cross-Origin-Opener-Policy", "same-origin");
    soup_message_headers_replace(h, "Cross-Origin-Embedder-Policy", "require-corp");
    soup_message_headers_replace(h, "Cross-Origin-Resource-Policy", "same-origin");
  }
  if (strcmp(path, "/report") == 0) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    GBytes* bytes = soup_message_body_flatten(body);
    gsize len = 0;
    const char* text = g_bytes_get_data(bytes, &len);
    printf("%s: page %.*s; web processes %d; report at %.0f ms\n", isolated ? "isolated" : "plain", (int)len, text,
           count_web_processes(), now_ms() - t_request);
    g_bytes_unref(bytes);
    soup_server_message_set_status(msg, 204, NULL);
    g_main_loop_quit(loop);
    return;
  }
  const char* body = strcmp(path, "/probe.js") == 0 ? PROBE_JS : strcmp(path, "/worker.js") == 0 ? WORKER_JS : PAGE;
  const char* type = strcmp(path, "/") == 0 ? "text/html" : "text/javascript";
  soup_server_message_set_status(msg, 200, NULL);
  soup_server_message_set_response(msg, type, SOUP_MEMORY_STATIC, body, strlen(body));
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  const char* names[] = {"started", "redirected", "committed", "finished"};
  printf("%s: load %s at %.0f ms, web processes %d\n", isolated ? "isolated" : "plain", names[event],
         now_ms() - t_request, count_web_processes());
}

static gboolean give_up(gpointer data) {
  (void)data;
  printf("%s: no report within 20 s\n", isolated ? "isolated" : "plain");
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  isolated = argc > 1 && strcmp(argv[1], "isolated") == 0;
  setenv("JSC_useSharedArrayBuffer", "1", 1);
  gtk_init(&argc, &argv);
  loop = g_main_loop_new(NULL, FALSE);

  SoupServer* server = soup_server_new(NULL, NULL);
  soup_server_add_handler(server, NULL, handler, NULL, NULL);
  GError* error = NULL;
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    fprintf(stderr, "listen: %s\n", error->message);
    return 1;
  }
  GSList* uris = soup_server_get_uris(server);
  char* url = g_uri_to_string(uris->data);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // PROBE_DELAY_MS: as long as lumora's own steps take before the load.
  if (getenv("PROBE_DELAY_MS")) g_usleep(1000 * atoi(getenv("PROBE_DELAY_MS")));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), context);
  if (getenv("PROBE_HWACCEL") && strcmp(getenv("PROBE_HWACCEL"), "never") == 0)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_widget_show_all(window);
  t_request = now_ms();
  webkit_web_view_load_uri(view, url);
  g_timeout_add_seconds(20, give_up, NULL);
  g_main_loop_run(loop);
  g_free(url);
  return 0;
}
