// Native dialogs of the desktop host (GtkFileChooserNative, GtkMessageDialog).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/dialogs.hpp"
#include "platform/host.hpp"

typedef struct _GtkWindow GtkWindow;

namespace lumora::platform::gtk {

// parent_of answers the GTK window of a label (nullptr: none), on the main
// thread; dialogs are shown from there and answer when the user is done.
std::unique_ptr<Dialogs> make_gtk_dialogs(Host& host, std::function<GtkWindow*(const std::string&)> parent_of);

}  // namespace lumora::platform::gtk
