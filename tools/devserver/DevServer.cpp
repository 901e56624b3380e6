// tarvelo-devserver: answers HTTP requests on 127.0.0.1 through the plug-in's
// real resource provider, on a real processor, so that the interface can be
// worked on and tested in an ordinary browser.
//
//   tarvelo-devserver --library <folder> [--port <n>] [--ui <folder>]
//
// Requests are served one at a time on the JUCE message thread, as the web
// view calls the provider. There is no native bridge in a browser: events and
// native functions of the page go nowhere.
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "web/ResourceProvider.h"

#include <httplib.h>

#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace
{
struct Arguments
{
    juce::String library;
    int port = 8080;
    juce::String ui;
};

std::optional<Arguments> parseArguments (int argc, char** argv)
{
    Arguments args;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String name (argv[i]);
        if (i + 1 >= argc)
            return std::nullopt;
        const juce::String value = juce::String::fromUTF8 (argv[++i]);

        if (name == "--library")
            args.library = value;
        else if (name == "--port" && value.containsOnly ("0123456789") && value.length() <= 5 && value.getIntValue() <= 65535)
            args.port = value.getIntValue();
        else if (name == "--ui")
            args.ui = value;
        else
            return std::nullopt;
    }
    if (args.library.isEmpty())
        return std::nullopt;
    return args;
}

// Points the processor at the library the way a host restores a project: through its saved state.
void restoreLibraryPath (TarveloProcessor& processor, const juce::File& folder)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    xml->setAttribute ("libraryPath", folder.getFullPathName());
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    processor.setStateInformation (state.getData(), (int) state.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    const auto args = parseArguments (argc, argv);
    if (! args)
    {
        std::cerr << "usage: tarvelo-devserver --library <folder> [--port <n>] [--ui <folder>]\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    TarveloProcessor processor;
    restoreLibraryPath (processor, cwd.getChildFile (args->library));

    auto callbacks = TarveloEditor::makeResourceCallbacks (processor);
    tarvelo::ResourceProvider provider = args->ui.isEmpty()
                                             ? tarvelo::ResourceProvider (std::move (callbacks))
                                             : tarvelo::ResourceProvider (std::move (callbacks), cwd.getChildFile (args->ui));

    httplib::Server server;
    // Browsers keep several idle connections open; enough workers keep them from
    // holding up new requests, which still run one at a time on the message thread.
    server.new_task_queue = [] { return new httplib::ThreadPool (8); };
    server.set_keep_alive_timeout (1);
    server.Get (".*",
                [&provider] (const httplib::Request& request, httplib::Response& response)
                {
                    // The provider sees the path as the web view passes it: still escaped, with its query.
                    const auto target = juce::String::fromUTF8 (request.target.c_str());

                    std::optional<juce::WebBrowserComponent::Resource> answer;
                    juce::WaitableEvent done;
                    juce::MessageManager::callAsync ([&] { answer = provider.getResource (target); done.signal(); });
                    done.wait();

                    if (! answer)
                    {
                        response.status = 404;
                        return;
                    }
                    response.status = 200;
                    // Sent as it is, with its length: a body set with set_content is compressed
                    // for browsers that accept it, with brotli at its slowest quality (about
                    // 30 s for a 3.7 MB library on loopback).
                    auto data = std::make_shared<std::vector<std::byte>> (std::move (answer->data));
                    if (data->empty())
                    {
                        response.set_content ("", 0, answer->mimeType.toStdString());
                        return;
                    }
                    response.set_content_provider (data->size(),
                                                   answer->mimeType.toStdString(),
                                                   [data] (size_t offset, size_t length, httplib::DataSink& sink)
                                                   {
                                                       sink.write (reinterpret_cast<const char*> (data->data()) + offset, length);
                                                       return true;
                                                   });
                });

    const int port = args->port == 0 ? server.bind_to_any_port ("127.0.0.1") : (server.bind_to_port ("127.0.0.1", args->port) ? args->port : -1);
    if (port < 0)
    {
        std::cerr << "could not listen on 127.0.0.1:" << args->port << "\n";
        return 1;
    }

    std::thread listener ([&server] { server.listen_after_bind(); juce::MessageManager::getInstance()->stopDispatchLoop(); });
    std::cout << "listening on http://127.0.0.1:" << port << "/" << std::endl;

    juce::MessageManager::getInstance()->runDispatchLoop();
    server.stop();
    listener.join();
    return 0;
}
