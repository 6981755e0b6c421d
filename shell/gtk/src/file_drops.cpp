/*
 * Takes file drags away from a web view by answering GTK's drag signals before the view's own
 * handlers do. The handlers share one DropState per view: motion claims the drag, drop stores the
 * position and asks for the data, and the data signal, which may come later, finishes the drag and
 * emits the event with that position. Drags without files pass through to the view.
 */
#include "file_drops.h"

#include <nlohmann/json.hpp>

namespace shell::gtk {
namespace {

struct DropState {
  App* app;
  bool ours = false;      // the drag under the pointer carries files
  bool dropping = false;  // its drop is waiting for the data
  int x = 0;
  int y = 0;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list()) return true;
  }
  return false;
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  state->ours = carries_files(context);
  if (!state->ours) return FALSE;
  // The drag source needs an answer to each motion; this one says a copy would be accepted here.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  g_signal_stop_emission_by_name(view, "drag-motion");
  return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->ours) return;
  // A drop also ends in a leave; the data may still be on its way.
  if (!state->dropping) state->ours = false;
  g_signal_stop_emission_by_name(view, "drag-leave");
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!carries_files(context)) return FALSE;
  state->dropping = true;
  state->x = x;
  state->y = y;
  gtk_drag_get_data(view, context, uri_list(), time);
  g_signal_stop_emission_by_name(view, "drag-drop");
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->dropping) return;  // data asked for by the page's own drag handling
  // Both flags are cleared before the data is read, so a drop that yields no path still leaves the
  // state ready for the next drag.
  state->dropping = false;
  state->ours = false;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  nlohmann::json paths = nlohmann::json::array();
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri) {
      // Local files only: other URIs name nothing on this computer.
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.push_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  // Success needs at least one local path, so a drop of web links alone is reported as failed.
  // FALSE keeps the source from deleting its files, since this is a copy.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (paths.empty()) return;
  state->app->emit(kDragDropEvent,
                   {{"type", "drop"}, {"paths", std::move(paths)}, {"position", {{"x", state->x}, {"y", state->y}}}});
}

}  // namespace

void forward_file_drops(App& app, GtkWidget* view) {
  auto* state = new DropState{&app};
  // The view owns the state and frees it at its own end, so the handlers below can hold the bare
  // pointer.
  g_object_set_data_full(G_OBJECT(view), "ovrel-file-drops", state,
                         [](gpointer data) { delete static_cast<DropState*>(data); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace shell::gtk
