#include "preview/LoopExporter.h"

#include "core/DiagnosticLog.h"
#include "preview/AudioPlayer.h"
#include "preview/BpmSelector.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <new>

namespace tarvelo
{

namespace
{
constexpr int kBitsPerSample = 24;
constexpr int kChunkFrames = 1 << 16;

bool writeFrames (juce::AudioFormatReader& reader, juce::int64 numFrames, const juce::File& file)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    // On success the writer owns the stream.
    const std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), reader.sampleRate, reader.numChannels, kBitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();

    juce::AudioBuffer<float> chunk ((int) reader.numChannels, kChunkFrames);
    for (juce::int64 done = 0; done < numFrames;)
    {
        const auto n = (int) std::min<juce::int64> (kChunkFrames, numFrames - done);
        if (! reader.read (&chunk, 0, n, done, true, true) || ! writer->writeFromAudioSampleBuffer (chunk, 0, n))
            return false;
        done += n;
    }
    return writer->flush();
}
} // namespace

juce::File LoopExporter::targetFile (const juce::File& folder, const juce::String& name, int bpm)
{
    auto legal = juce::File::createLegalFileName (name).trim();
    if (legal.isEmpty())
        legal = "Loop";
    return folder.getChildFile (legal + " " + juce::String (bpm) + " BPM.wav");
}

std::optional<juce::File> LoopExporter::exportLoop (const std::map<int, std::string>& renders,
                                                    double hostBpm,
                                                    const juce::File& folder,
                                                    const juce::String& name)
{
    const int bpm = BpmSelector::selectBpm (renders, hostBpm);
    if (bpm <= 0 || renders.count (bpm) == 0 || renders.at (bpm).empty())
        return std::nullopt;

    const juce::File render (juce::String::fromUTF8 (renders.at (bpm).c_str()));
    const auto target = targetFile (folder, name, bpm);
    if (target.existsAsFile() && target.getLastModificationTime() >= render.getLastModificationTime())
        return target;

    if (! writeLoop (render, bpm, target))
        return std::nullopt;
    return target;
}

bool LoopExporter::writeLoop (const juce::File& render, int bpm, const juce::File& target)
{
    try
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (render));
        if (reader == nullptr || reader->numChannels < 1 || ! (reader->sampleRate >= 1.0))
        {
            diagLog ("[DRAG_AUDIO] cannot read render: " + render.getFullPathName());
            return false;
        }

        const auto rate = (int) reader->sampleRate;
        const auto loopLen = std::min<juce::int64> (reader->lengthInSamples, AudioPlayer::loopLength (rate, bpm));
        if (loopLen < 1 || ! target.getParentDirectory().createDirectory())
            return false;

        // Written under a temporary name in the same folder, then renamed into place.
        const auto partial = target.getSiblingFile ("." + target.getFileName() + ".partial");
        partial.deleteFile();
        if (! writeFrames (*reader, loopLen, partial))
        {
            partial.deleteFile();
            return false;
        }

        if (! partial.moveFileTo (target))
        {
            partial.deleteFile();
            return false;
        }
        diagLog ("[DRAG_AUDIO] wrote " + target.getFullPathName() + ": " + juce::String (loopLen) + " frames at "
                 + juce::String (rate) + " Hz from " + render.getFullPathName());
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

} // namespace tarvelo
