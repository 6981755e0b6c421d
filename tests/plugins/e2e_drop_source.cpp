// For the end-to-end scenarios: drops files on whatever window lies at a
// point of the screen, as a person dragging them from a file manager would.
// It shows a small drag source in the screen's corner and moves the pointer
// with XTest: press on the source, drag to the point, release.
//   e2e_drop_source X Y PATH...   (exit status 0 once the drop is done)
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Drag {
  int x = 0;
  int y = 0;
  std::vector<std::string> uris;
  Display* display = nullptr;
  int step = 0;
  int exit_status = 2;
};

constexpr int kSteps = 20;

void pointer(Drag& drag, int x, int y) {
  XTestFakeMotionEvent(drag.display, -1, x, y, CurrentTime);
  XFlush(drag.display);
}

void button(Drag& drag, bool press) {
  XTestFakeButtonEvent(drag.display, 1, press, CurrentTime);
  XFlush(drag.display);
}

// One step every 50 ms: press on the source, wander to the target, release.
gboolean next_step(gpointer data) {
  auto& drag = *static_cast<Drag*>(data);
  const int step = drag.step++;
  if (step == 0) {
    pointer(drag, 20, 20);
  } else if (step == 1) {
    button(drag, true);
  } else if (step < 2 + kSteps) {
    const int i = step - 1;
    pointer(drag, 20 + (drag.x - 20) * i / kSteps, 20 + (drag.y - 20) * i / kSteps);
  } else if (step < 2 + kSteps + 6) {
    pointer(drag, drag.x + (step % 2), drag.y);  // hover while the target answers
  } else {
    button(drag, false);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto& drag = *static_cast<Drag*>(data);
  std::vector<gchar*> uris;
  for (auto& uri : drag.uris) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer data) {
  static_cast<Drag*>(data)->exit_status = 0;
  gtk_main_quit();
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer data) {
  std::fprintf(stderr, "the drop failed (%d)\n", static_cast<int>(result));
  static_cast<Drag*>(data)->exit_status = 1;
  return FALSE;
}

gboolean give_up(gpointer) {
  std::fprintf(stderr, "no drop within the time allowed\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s X Y PATH...\n", argv[0]);
    return 2;
  }
  Drag drag;
  drag.x = std::atoi(argv[1]);
  drag.y = std::atoi(argv[2]);
  for (int i = 3; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (!uri) return 2;
    drag.uris.emplace_back(uri);
    g_free(uri);
  }
  drag.display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 40, 40);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), source);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(source, "drag-data-get", G_CALLBACK(on_data_get), &drag);
  g_signal_connect(source, "drag-end", G_CALLBACK(on_drag_end), &drag);
  g_signal_connect(source, "drag-failed", G_CALLBACK(on_drag_failed), &drag);
  gtk_widget_show_all(window);
  g_timeout_add(
      300,
      [](gpointer data) -> gboolean {
        g_timeout_add(50, next_step, data);
        return G_SOURCE_REMOVE;
      },
      &drag);
  g_timeout_add_seconds(15, give_up, nullptr);
  gtk_main();
  return drag.exit_status;
}
