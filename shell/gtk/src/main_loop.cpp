/*
 * Queues posted work under a mutex and runs it in batches from a GLib source. scheduled_ is true
 * while a drain is pending, so ten posts made before it runs add one source, not ten.
 */
#include "shell/gtk/main_loop.h"

#include <glib.h>

namespace shell::gtk {

GtkMainLoop::GtkMainLoop() : owner_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkMainLoop::~GtkMainLoop() { g_main_loop_unref(loop_); }

void GtkMainLoop::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (scheduled_) return;
  scheduled_ = true;
  // One source drains everything posted so far; later posts schedule the next.
  g_idle_add_full(G_PRIORITY_DEFAULT, &GtkMainLoop::drain, this, nullptr);
}

int GtkMainLoop::drain(void* raw) {
  auto* self = static_cast<GtkMainLoop*>(raw);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->queue_);
    self->scheduled_ = false;
  }
  // The lock is released by now, so work may itself call post.
  for (auto& work : batch) work();
  return G_SOURCE_REMOVE;
}

void GtkMainLoop::run() { g_main_loop_run(loop_); }

void GtkMainLoop::quit() { g_main_loop_quit(loop_); }

}  // namespace shell::gtk
