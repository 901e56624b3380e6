/* A window of another program that takes "text/uri-list" drops, as a file
   manager or a DAW's track area would. Usage: drop-target OUTPUT X Y WIDTH HEIGHT
   Appends to OUTPUT: "ready" once shown, "offered: <target>" for every target
   a drag offers (once per drag), and "received: <uri>" for every URI dropped,
   then "dropped". */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

/* Opened once in main and left open until the process ends, since the signal handlers write to it
   through note. */
static FILE* output;
/* Used only to recognise a drag already logged; no reference to the context is held. */
static GdkDragContext* lastContext;

/* With NULL as text the line is the bare word, such as "ready"; otherwise it reads like "offered:
   text/uri-list". */
static void note (const char* what, const char* text)
{
    fprintf (output, "%s%s%s\n", what, text != NULL ? ": " : "", text != NULL ? text : "");
    /* Output to a file is normally buffered, so without the flush a process polling the file would
       not see the line while this one runs. */
    fflush (output);
}

static gboolean onMotion (GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data)
{
    (void) widget, (void) x, (void) y, (void) time, (void) data;
    /* The motion signal repeats as the pointer moves; comparing contexts keeps the target list to
       one copy per drag. */
    if (context != lastContext)
    {
        lastContext = context;
        for (GList* t = gdk_drag_context_list_targets (context); t != NULL; t = t->next)
        {
            /* The list stores atoms packed into pointers, and gdk_atom_name returns a new string
               that has to be freed. */
            gchar* name = gdk_atom_name (GDK_POINTER_TO_ATOM (t->data));
            note ("offered", name);
            g_free (name);
        }
    }
    /* GTK_DEST_DEFAULT_ALL already makes GTK answer the motion with a drag status, so the handler
       need not claim the event. */
    return FALSE;
}

static void onReceived (GtkWidget* widget,
                        GdkDragContext* context,
                        gint x,
                        gint y,
                        GtkSelectionData* selection,
                        guint info,
                        guint time,
                        gpointer data)
{
    (void) widget, (void) context, (void) x, (void) y, (void) info, (void) time, (void) data;
    /* NULL when the selection holds no URIs; the loop and g_strfreev both accept that, and
       "dropped" is still written. */
    gchar** uris = gtk_selection_data_get_uris (selection);
    for (gchar** u = uris; u != NULL && *u != NULL; ++u)
        note ("received", *u);
    g_strfreev (uris);
    /* Comes after the URIs, so a reader that finds "dropped" can count on their lines being there.
       GTK's default drop handling finishes the drag. */
    note ("dropped", NULL);
}

static gboolean onMapped (GtkWidget* widget, GdkEvent* event, gpointer data)
{
    (void) widget, (void) event, (void) data;
    note ("ready", NULL);
    return FALSE;
}

int main (int argc, char** argv)
{
    if (argc != 6)
    {
        fprintf (stderr, "usage: %s OUTPUT X Y WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    /* Append mode keeps lines already in the file. Failure to open exits with 1, a wrong argument
       count with 2. */
    output = fopen (argv[1], "a");
    if (output == NULL)
        return 1;

    gtk_init (&argc, &argv);
    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title (GTK_WINDOW (window), "drop target");
    gtk_window_set_default_size (GTK_WINDOW (window), atoi (argv[4]), atoi (argv[5]));
    /* Asked for before the window is shown; a window manager, if one runs, may place it elsewhere. */
    gtk_window_move (GTK_WINDOW (window), atoi (argv[2]), atoi (argv[3]));

    static const GtkTargetEntry targets[] = { { (gchar*) "text/uri-list", 0, 0 } };
    /* The default flags let GTK highlight, answer motion and request the data itself, so no
       drag-drop handler is needed. All three actions are accepted, so the source may offer any of
       them. */
    gtk_drag_dest_set (window, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);
    g_signal_connect (window, "drag-motion", G_CALLBACK (onMotion), NULL);
    g_signal_connect (window, "drag-data-received", G_CALLBACK (onReceived), NULL);
    g_signal_connect (window, "map-event", G_CALLBACK (onMapped), NULL);
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), NULL);

    /* Shown only after the handlers are connected, so the map event that writes "ready" cannot be
       missed. */
    gtk_widget_show_all (window);
    gtk_main();
    return 0;
}
