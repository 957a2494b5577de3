#include "platform/linux/shell/downloads.hpp"

#include <gtk/gtk.h>

#include "platform/linux/shell/gobject_ptr.hpp"
#include "support/log.hpp"

namespace platform::gtk {
namespace {

GtkWindow* window_of(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    if (!view) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Asks where to save; the chosen file's address, or nothing when the user cancelled.
GObjectPtr<GFile> ask_destination(GtkWindow* parent, const gchar* suggested) {
    auto dialog = adopt(gtk_file_chooser_native_new("Save", parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                    "_Save", "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (suggested && *suggested) gtk_file_chooser_set_current_name(chooser, suggested);
    if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
        gtk_file_chooser_set_current_folder(chooser, folder);
    }
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return {};
    return adopt(gtk_file_chooser_get_file(chooser));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    try {
        auto file = ask_destination(window_of(download), suggested);
        if (!file) {
            webkit_download_cancel(download);
            return TRUE;
        }
        gchar* uri = g_file_get_uri(file.get());
        // The dialog asked before replacing a file.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, uri);
        g_free(uri);
    } catch (...) {
        webkit_download_cancel(download);
    }
    return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer) {
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
        return;
    }
    mirt::log::get(mirt::log::LIB)->warn("download failed: {}", error ? error->message : "?");
}

void on_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void handle_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_started), nullptr);
}

}  // namespace platform::gtk
