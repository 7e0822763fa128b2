/*
 * Waits for an event in the way the thread's apartment demands: a plain blocking wait, or in a
 * single-threaded apartment a GLib loop over the apartment's own context, where the event's
 * descriptor is one more source.
 */
#include "discoverer/wait_serving.h"

// Before glib-unix.h, whose system headers define names the component headers use.
#include "com/runtime.h"

#include <glib-unix.h>

namespace pellwick {

void WaitServingApartment(tessaly::os::Event& event) {
    GMainContext* context = tessaly::com::apartmentContextOfThread();
    if (tessaly::com::apartmentKindOfThread() != tessaly::com::ApartmentKind::SingleThreaded || !context) {
        event.wait();
        return;
    }
    bool set = false;
    GSource* watch = g_unix_fd_source_new(event.pollFd(), G_IO_IN);
    g_source_set_callback(watch, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) -> gboolean {
                              *static_cast<bool*>(data) = true;
                              // One signal is enough; the source removes itself and the flag ends
                              // the loop.
                              return G_SOURCE_REMOVE;
                          }),
                          &set, nullptr);
    g_source_attach(watch, context);
    // TRUE sleeps until some source is ready, so queued calls are dispatched between checks
    // without spinning.
    while (!set)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(watch);
    // Gives back the creation reference; the context held its own.
    g_source_unref(watch);
}

} // namespace pellwick
