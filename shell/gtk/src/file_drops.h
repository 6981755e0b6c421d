#pragma once
// Files dropped on a web view become the event "drag-drop" with
// {type: "drop", paths: [absolute paths], position: {x, y}} (logical pixels
// within the view). Drags that carry files are the shell's: the page sees
// neither them nor their drop; other drags (text, links within the page)
// stay the page's.
#include <gtk/gtk.h>

#include "shell/app.h"

namespace shell::gtk {

inline constexpr const char* kDragDropEvent = "drag-drop";

void forward_file_drops(App& app, GtkWidget* view);

}  // namespace shell::gtk
