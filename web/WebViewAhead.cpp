#include "web/WebViewAhead.h"

#include "core/DiagnosticLog.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#if defined(__linux__)
    #include <pthread.h>
    #include <sys/resource.h>

namespace juce
{
// Added by scripts/juce-patches/0013-webview-child-started-ahead.patch; weak, so that a JUCE
// without the patch still links (and nothing is started ahead).
int startWebViewChildAhead (int gdkScale) __attribute__ ((weak));
int webViewChildAheadPid() __attribute__ ((weak));
int lastWebViewChildAheadTaken() __attribute__ ((weak));
void dropWebViewChildAhead() __attribute__ ((weak));
} // namespace juce
#endif

namespace tarvelo
{

namespace
{
#if defined(__linux__)
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool patchedJuce()
{
    return &juce::startWebViewChildAhead != nullptr && &juce::webViewChildAheadPid != nullptr
           && &juce::lastWebViewChildAheadTaken != nullptr && &juce::dropWebViewChildAhead != nullptr;
}

bool switchedOff()
{
    const auto* value = std::getenv ("VOKEL_WEBVIEW_AHEAD");
    return value != nullptr && std::strcmp (value, "0") == 0;
}

// The CPU time of the whole process (every thread's), in seconds.
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1.0e6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

/**
    The thread that starts the process ahead. It waits for the host to settle: a second
    after the first prepareToPlay, then until a quarter of a second in which the host's
    process used less than a third of a core (a project still loading, a library being
    read), for 30 s at most. Then it starts the child and waits, without waking, until a
    window has taken it and every window has closed (then the next one is readied in the
    same way, a second after the last window closed), or the last instance goes.
*/
class Starter
{
public:
    void hold()
    {
        const std::scoped_lock sl (lock);
        ++holders;
    }

    void release()
    {
        std::thread ending;
        {
            const std::scoped_lock sl (lock);
            --holders;
            if (holders > 0)
                return;
            stopping = true;
            ending = std::move (thread);
        }
        wake.notify_all();
        if (ending.joinable())
            ending.join();

        // Ended here rather than on the thread (whose end kills it anyway): JUCE's reaper, whose
        // thread the first end starts, would otherwise be started from that thread and carry
        // its name.
        if (const auto pid = patchedJuce() ? juce::webViewChildAheadPid() : 0; pid > 0)
        {
            juce::dropWebViewChildAhead();
            diagLog ("[WEBVIEW] ahead: web view process " + juce::String (pid) + " ended, no window took it");
        }

        const std::scoped_lock sl (lock);
        stopping = false; // a later instance of the process starts afresh
        started = false;
    }

    void start()
    {
        {
            const std::scoped_lock sl (lock);
            if (started || holders == 0 || ! patchedJuce() || switchedOff())
                return;
            started = true;
            // JUCE keeps its threads' records in a static made by the first thread that asks:
            // made here, before JUCE's reaper of ended web view processes may start as the
            // process's first JUCE thread, it is destroyed after that reaper is joined when the
            // plug-in is unloaded, not while the reaper still uses it.
            (void) juce::Thread::getCurrentThread();
            preparedAt = Clock::now();
            thread = std::thread ([this] { run(); });
            // Named from here, so that the thread has its name as soon as this returns.
            pthread_setname_np (thread.native_handle(), "WebViewAhead");
        }
    }

    // A window's web view was created (whether or not it took the process ready).
    void webViewOpened (int windowScale)
    {
        scale = windowScale;
        const std::scoped_lock sl (lock);
        ++openWebViews;
    }

    void webViewClosed()
    {
        {
            const std::scoped_lock sl (lock);
            --openWebViews;
        }
        wake.notify_all();
    }

    bool running()
    {
        const std::scoped_lock sl (lock);
        return thread.joinable();
    }

private:
    void run()
    {
        auto earliest = preparedAt + 1s;
        for (;;)
        {
            // One at a time, and none while a window is open: its own processes run then, and
            // a second set beside them would double them.
            const auto wanted = [this] { return openWebViews == 0 && juce::webViewChildAheadPid() == 0; };
            {
                std::unique_lock held (lock);
                if (! wanted())
                {
                    wake.wait (held, [&] { return stopping || wanted(); });
                    earliest = Clock::now() + 1s;
                }
                if (stopping)
                    break;
            }

            const auto waited = waitUntilSettled (earliest);
            if (! waited)
                break;

            // Under the lock, so that no window opens between the look and the start.
            const std::scoped_lock sl (lock);
            if (! wanted())
                continue;
            const auto pid = juce::startWebViewChildAhead (scale.load());
            diagLog (pid > 0 ? "[WEBVIEW] ahead: web view process " + juce::String (pid)
                                   + " started for the next window (the host settled after " + juce::String (*waited)
                                   + " ms)"
                             : juce::String ("[WEBVIEW] ahead: no web view process could be started"));
            if (pid <= 0)
                break;
        }
    }

    // Milliseconds waited since the first possible moment, or nothing when told to stop.
    std::optional<long> waitUntilSettled (Clock::time_point earliest)
    {
        constexpr auto kSample = 250ms;
        constexpr auto kLongest = 30s;
        constexpr double kBusyShare = 1.0 / 3.0;

        std::unique_lock held (lock);
        if (wake.wait_until (held, earliest, [this] { return stopping; }))
            return std::nullopt;
        const auto from = Clock::now();
        for (;;)
        {
            const auto cpuBefore = processCpuSeconds();
            const auto sampleStart = Clock::now();
            if (wake.wait_for (held, kSample, [this] { return stopping; }))
                return std::nullopt;
            const auto wall = std::chrono::duration<double> (Clock::now() - sampleStart).count();
            const auto now = Clock::now();
            if (processCpuSeconds() - cpuBefore < kBusyShare * wall || now - from > kLongest)
                return (long) std::chrono::duration_cast<std::chrono::milliseconds> (now - from).count();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    int holders = 0;
    int openWebViews = 0;
    bool started = false, stopping = false;
    Clock::time_point preparedAt;
    std::atomic<int> scale { 1 }; // GTK's scale for the next process: the last window's
};

Starter& starter()
{
    static Starter instance;
    return instance;
}
#endif
} // namespace

WebViewAhead::Holder::Holder()
{
#if defined(__linux__)
    starter().hold();
#endif
}

WebViewAhead::Holder::~Holder()
{
#if defined(__linux__)
    starter().release();
#endif
}

void WebViewAhead::hostStartedUsingThePlugIn()
{
#if defined(__linux__)
    starter().start();
#endif
}

int WebViewAhead::readyProcess()
{
#if defined(__linux__)
    return patchedJuce() ? juce::webViewChildAheadPid() : 0;
#else
    return 0;
#endif
}

bool WebViewAhead::tookReadyProcess (int readyBefore, int gdkScale)
{
#if defined(__linux__)
    if (readyBefore <= 0 || ! patchedJuce())
    {
        starter().webViewOpened (gdkScale);
        return false;
    }
    if (juce::lastWebViewChildAheadTaken() != readyBefore)
    {
        diagLog ("[WEBVIEW] ahead: web view process " + juce::String (readyBefore)
                 + " not taken (it had ended, or was made for another scale), the window started its own");
        starter().webViewOpened (gdkScale);
        return false;
    }
    diagLog ("[WEBVIEW] ahead: the window took web view process " + juce::String (readyBefore));
    starter().webViewOpened (gdkScale);
    return true;
#else
    (void) readyBefore;
    (void) gdkScale;
    return false;
#endif
}

void WebViewAhead::webViewClosed()
{
#if defined(__linux__)
    starter().webViewClosed();
#endif
}

bool WebViewAhead::isRunning()
{
#if defined(__linux__)
    return starter().running();
#else
    return false;
#endif
}

} // namespace tarvelo
