#pragma once

namespace tarvelo
{

/**
    One web view process per host process, started ahead of the first window.

    A window's web view used to start its own child process when the window was created:
    the helper, GTK and WebKit coming up, WebKit's web and network processes being spawned,
    all before the page could begin to load (0.5-0.9 s). Once a host has put the plug-in to
    use (prepareToPlay: a scan or a validation that only creates an instance never calls it)
    and has settled, a thread of this class starts one such child (JUCE's web view, patched:
    see docs/juce-patches.md), and the next web view created in the process takes it and only
    loads its page. After a window took it, and once every window has closed again, another
    one is readied the same way: there is at most one process waiting per host process,
    however many instances there are, and none beside an open window's own.

    Threads: Holder and hostStartedUsingThePlugIn on any thread but the audio thread;
    readyProcess, tookReadyProcess and webViewClosed on the message thread. The
    child is started on this class's own thread, which waits between its steps and lives as
    long as any instance does: the kernel ends a child when the thread that started it ends.
    Nothing is posted to the message queue (see TarveloProcessor's constructor). The last
    Holder to go ends the thread and the process waiting, so a plug-in dropped without ever
    opening its window leaves nothing running. Elsewhere than on Linux, or with a JUCE
    without the patch, or with VOKEL_WEBVIEW_AHEAD=0 in the environment, nothing is started.
*/
class WebViewAhead
{
public:
    /** Each processor holds one while it lives. */
    class Holder
    {
    public:
        Holder();
        ~Holder();
        Holder (const Holder&) = delete;
        Holder& operator= (const Holder&) = delete;
    };

    /** The host prepared an instance to play: the process is started once the host has
        settled (at least a second later, and once the host's process uses less than a
        third of a core). Returns at once; later calls do nothing. */
    static void hostStartedUsingThePlugIn();

    /** The process waiting for a window, 0 when there is none. */
    static int readyProcess();

    /** A window created its web view: tells whether it took the process that was ready
        before (readyBefore, from readyProcess) and logs it. The next process is readied once
        it was taken and every window's web view has gone again, for the last window's GTK
        scale (the first one is made for 1). */
    static bool tookReadyProcess (int readyBefore, int gdkScale);

    /** A window whose web view was created (tookReadyProcess) has closed. */
    static void webViewClosed();

    /** Whether the thread that starts the process runs (for tests). */
    static bool isRunning();
};

} // namespace tarvelo
