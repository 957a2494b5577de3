// A plain GTK window for the Wayland tests: `mirt-test-window APP_ID TITLE [RENAMES]` opens one
// window with that app id and title and, given a fifo, takes each line written to it as the
// window's new title. It runs until it is killed. (foot, the sway tests' window, divides by the
// output's physical size, which KWin's virtual outputs leave at zero.)

#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean rename_window(GIOChannel* channel, GIOCondition, gpointer window) {
    gchar* line = nullptr;
    gsize terminator = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr);
    if (status == G_IO_STATUS_NORMAL && line) {
        line[terminator] = '\0';
        gtk_window_set_title(GTK_WINDOW(window), line);
    }
    g_free(line);
    // A writer that closed leaves the fifo at its end: wait for the next one.
    return status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s APP_ID TITLE [RENAMES]\n", argv[0]);
        return 2;
    }
    // The program name is the app id GTK gives the compositor.
    g_set_prgname(argv[1]);
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[2]);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
    gtk_widget_show_all(window);
    if (argc == 4) {
        // Read and write, so that the fifo never reads as ended between writers.
        GError* error = nullptr;
        GIOChannel* renames = g_io_channel_new_file(argv[3], "r+", &error);
        if (!renames) {
            std::fprintf(stderr, "%s: %s\n", argv[3], error->message);
            return 1;
        }
        g_io_add_watch(renames, G_IO_IN, rename_window, window);
    }
    gtk_main();
    return 0;
}
