/*
 * File choosers and message boxes are built on the main thread and report through a callback, so
 * the caller never blocks on the user. Each request is copied into a closure posted to the host,
 * which sets up the dialog, connects a response handler and shows it. The done callback travels in
 * a heap job that the handler takes over, frees and calls on the main thread. The GtkDialogs
 * object must still exist when the posted closure runs, because the closure uses parent_of_
 * through it.
 */
#include "platform/gtk/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include "base/log.hpp"

namespace lumora::platform::gtk {

namespace {

struct FileJob {
  std::function<void(Result<FileDialogAnswer>)> done;
  bool multiple = false;
};

// Runs once the user answers and takes ownership of the job, so it is freed on return. Any
// response but accept leaves the answer default-constructed, which is how a cancel reaches done:
// as a result, not an error.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FileJob> job(static_cast<FileJob*>(data));
  FileDialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    // The caller owns the list and each string in it, so every name is freed after copying and the
    // list nodes separately.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    answer = std::move(paths);
  }
  // Releases the reference that creating the native chooser gave us; no parent window does this
  // for it. The paths are already copied, so done no longer needs the dialog.
  g_object_unref(dialog);
  job->done(std::move(answer));
}

struct MessageJob {
  std::function<void(Result<bool>)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Only OK and Yes count as true. Cancel, No and closing the window by other means all give
  // false.
  job->done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

class GtkDialogs final : public Dialogs {
 public:
  GtkDialogs(Host& host, std::function<GtkWindow*(const std::string&)> parent_of)
      : host_(host), parent_of_(std::move(parent_of)) {}

  void choose_files(const FileDialogRequest& r, std::function<void(Result<FileDialogAnswer>)> done) override {
    // The request is captured by value because the caller's reference may be gone when this runs.
    // mutable lets done be moved on into the job.
    host_.post([this, r, done = std::move(done)]() mutable {
      const bool save = r.kind == FileDialogRequest::Kind::Save;
      // Save is tested first, so directory has no effect on a save request.
      const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                          : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN;
      const char* title = !r.title.empty() ? r.title.c_str() : save ? "Save" : "Open";
      GtkFileChooserNative* dialog =
          gtk_file_chooser_native_new(title, parent_of_(r.window_label), action, save ? "_Save" : "_Open", "_Cancel");
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_select_multiple(chooser, r.multiple ? TRUE : FALSE);
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!r.default_path.empty()) {
        // A folder opens there; a file path names the suggestion in its folder.
        if (g_file_test(r.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
          gtk_file_chooser_set_current_folder(chooser, r.default_path.c_str());
        } else if (save) {
          // For a save, "/home/u/report.txt" opens "/home/u" and suggests "report.txt". A bare
          // "report.txt" has the dirname ".", so the folder is left to GTK and only the name is
          // set.
          gchar* dir = g_path_get_dirname(r.default_path.c_str());
          gchar* base = g_path_get_basename(r.default_path.c_str());
          if (g_path_is_absolute(r.default_path.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
          gtk_file_chooser_set_current_name(chooser, base);
          g_free(dir);
          g_free(base);
        } else {
          // When opening, the path selects an existing file instead of suggesting a name.
          gtk_file_chooser_set_filename(chooser, r.default_path.c_str());
        }
      }
      for (const auto& f : r.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
          // Case-blind, as users expect of extensions.
          std::string pattern = "*.";
          // Each ASCII letter becomes a two-letter set and other characters such as digits stay as
          // they are: "mp4" gives "*.[mM][pP]4".
          for (char c : ext) {
            if (g_ascii_isalpha(c)) {
              pattern += '[';
              pattern += g_ascii_tolower(c);
              pattern += g_ascii_toupper(c);
              pattern += ']';
            } else if (c == '*' || c == '?' || c == '[' || c == ']') {
              continue;
            } else {
              pattern += c;
            }
          }
          gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        // A new filter has a floating reference, which the chooser takes over here, so it needs no
        // unref.
        gtk_file_chooser_add_filter(chooser, filter);
      }
      // Freed by on_file_response, not here: the show call below returns at once, long before the
      // user answers.
      auto* job = new FileJob{std::move(done), r.multiple};
      g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), job);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
  }

  void show_message(const MessageDialogRequest& r, std::function<void(Result<bool>)> done) override {
    host_.post([this, r, done = std::move(done)]() mutable {
      // An error or warning kind decides the icon whatever the buttons are. For any other kind a
      // lone OK is information, and a choice of two is a question.
      const GtkMessageType type = r.kind == "error"     ? GTK_MESSAGE_ERROR
                                  : r.kind == "warning" ? GTK_MESSAGE_WARNING
                                  : r.buttons == MessageDialogRequest::Buttons::Ok ? GTK_MESSAGE_INFO
                                                                                    : GTK_MESSAGE_QUESTION;
      // The text goes in as an argument to "%s", so a percent sign in a message such as "50% done"
      // is not read as a format.
      GtkWidget* dialog = gtk_message_dialog_new(parent_of_(r.window_label), GTK_DIALOG_MODAL, type,
                                                 GTK_BUTTONS_NONE, "%s", r.message.c_str());
      if (!r.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
      // The returned pointer borrows from the captured request, which outlives the button calls
      // below.
      auto label = [](const std::string& given, const char* fallback) {
        return given.empty() ? fallback : given.c_str();
      };
      switch (r.buttons) {
        case MessageDialogRequest::Buttons::Ok:
          gtk_dialog_add_button(GTK_DIALOG(dialog), label(r.ok_label, "_OK"), GTK_RESPONSE_OK);
          break;
        case MessageDialogRequest::Buttons::OkCancel:
          gtk_dialog_add_button(GTK_DIALOG(dialog), label(r.cancel_label, "_Cancel"), GTK_RESPONSE_CANCEL);
          gtk_dialog_add_button(GTK_DIALOG(dialog), label(r.ok_label, "_OK"), GTK_RESPONSE_OK);
          break;
        // Yes and No reuse the OK and Cancel labels of the request, so a custom ok_label names the
        // Yes button here.
        case MessageDialogRequest::Buttons::YesNo:
          gtk_dialog_add_button(GTK_DIALOG(dialog), label(r.cancel_label, "_No"), GTK_RESPONSE_NO);
          gtk_dialog_add_button(GTK_DIALOG(dialog), label(r.ok_label, "_Yes"), GTK_RESPONSE_YES);
          break;
      }
      // The handler deletes this job after the answer, and destroys the dialog before calling
      // done.
      g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new MessageJob{std::move(done)});
      gtk_widget_show_all(dialog);
    });
  }

 private:
  Host& host_;
  // Called inside the posted closures, so the window is looked up when the dialog is built, not
  // when it is requested.
  std::function<GtkWindow*(const std::string&)> parent_of_;
};

}  // namespace

std::unique_ptr<Dialogs> make_gtk_dialogs(Host& host, std::function<GtkWindow*(const std::string&)> parent_of) {
  return std::make_unique<GtkDialogs>(host, std::move(parent_of));
}

}  // namespace lumora::platform::gtk
