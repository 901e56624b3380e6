#include "preview/LoopExporter.h"

#include "core/DiagnosticLog.h"
#include "preview/AudioPlayer.h"
#include "preview/BpmSelector.h"
#include "preview/LoopStretcher.h"
#include "preview/RenderLimits.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

namespace tarvelo
{

namespace
{
constexpr int kBitsPerSample = 24;
// Frames copied between two questions to cancelled: 65536 frames are about 1.4 seconds of audio at
// 48 kHz. It also bounds the memory, as the render is never held whole.
constexpr int kChunkFrames = 1 << 16;

// Copies the first numFrames of the reader to a WAV at the reader's own rate and channel count. A
// cancel returns false just as a failed read or write does, so the caller has to ask cancelled
// again to tell them apart. The unfinished file is left for writeInPlace to delete.
bool writeFrames (juce::AudioFormatReader& reader,
                  juce::int64 numFrames,
                  const juce::File& file,
                  const LoopExporter::Cancelled& cancelled)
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
    // Let go only once the writer exists: earlier, a failed creation would leak the stream;
    // without it, the stream would be deleted twice.
    stream.release();

    juce::AudioBuffer<float> chunk ((int) reader.numChannels, kChunkFrames);
    // The last piece is the remainder: 150000 frames go as 65536, 65536 and 18928.
    for (juce::int64 done = 0; done < numFrames;)
    {
        if (cancelled && cancelled())
            return false;
        const auto n = (int) std::min<juce::int64> (kChunkFrames, numFrames - done);
        if (! reader.read (&chunk, 0, n, done, true, true) || ! writer->writeFromAudioSampleBuffer (chunk, 0, n))
            return false;
        done += n;
    }
    // A failed flush counts as a failed write, so the file is not renamed into place. The writer
    // closes its stream on return, which is before the rename.
    return writer->flush();
}
// Writes audio already in memory in one go, without asking for a cancel. numFrames may be less
// than the buffer holds; the rest stays out of the file.
bool writeBuffer (const juce::AudioBuffer<float>& audio, int numFrames, double rate, const juce::File& file)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    const std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), kBitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, numFrames) && writer->flush();
}

// Shared by the writer of the names, the search pattern of the sweep and the parsing in
// writerRuns.
constexpr const char* kTemporarySuffix = ".partial";

// The first reason given is kept: a later call does not overwrite text that is already there.
// Callers use this to put the precise reason before a general one. A null whyNot means nobody
// wants the text.
void say (juce::String* whyNot, const juce::String& text)
{
    if (whyNot != nullptr && whyNot->isEmpty())
        *whyNot = text;
}

// Writes a file under a name of this writer's own beside target, then renames it into
// place: a reader never sees half a file, and two writers of one file never share one.
// The name carries the writer's process, so that what a crash leaves can be told from what
// another process is writing now (removeStaleTemporaries).
bool writeInPlace (const juce::File& target, const std::function<bool (const juce::File&)>& write, juce::String* whyNot)
{
    // Another writer may make the folder at the same moment: what counts is that it is there.
    const auto folder = target.getParentDirectory();
    if (! folder.createDirectory() && ! folder.isDirectory())
    {
        say (whyNot, "cannot make the folder " + folder.getFullPathName());
        return false;
    }
    // For "Loop 120 BPM.wav" and process 4321 this gives ".Loop 120 BPM.wav.4321-", 12 characters
    // of a fresh id, then the suffix. Being in the target's own folder keeps the rename within one
    // file system. removeStaleTemporaries looks for the leading dot.
    const auto partial = target.getSiblingFile ("." + target.getFileName() + "." + juce::String ((int) ::getpid()) + "-"
                                                + juce::Uuid().toString().substring (0, 12) + kTemporarySuffix);
    // rename() replaces the target in one step (juce::File::moveFileTo deletes it first, which
    // fails when another writer's rename got there in between).
    if (! write (partial)
        || std::rename (partial.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        // Reached by a failed write, a cancelled one or a failed rename; an older target file is
        // still in place then. The text below cannot tell these cases apart, which is why
        // writeLoop collects it separately.
        partial.deleteFile();
        say (whyNot, "disk full, or the folder is not writable: " + target.getFullPathName());
        return false;
    }
    return true;
}

std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

// "93", or "93.5" for a tempo between whole numbers (to two decimals).
juce::String tempoText (double bpm)
{
    // Rounded before the test for a whole number, so that 92.999 becomes 9300 hundredths and reads
    // "93", not "93.00".
    const auto hundredths = (juce::int64) std::llround (bpm * 100.0);
    if (hundredths % 100 == 0)
        return juce::String (hundredths / 100);
    // At least one decimal is not zero here, so the trimming stops before the point: "93.50"
    // becomes "93.5".
    return juce::String ((double) hundredths / 100.0, 2).trimCharactersAtEnd ("0");
}

// "48", "44.1", "22.05": the rate in kHz, to the hertz.
juce::String rateText (double rate)
{
    // 44100 gives "44.100" and then "44.1"; 48000 takes the whole-number branch, where zeros that
    // belong to the number are not trimmed.
    const auto hertz = (juce::int64) std::llround (rate);
    if (hertz % 1000 == 0)
        return juce::String (hertz / 1000);
    return juce::String ((double) hertz / 1000.0, 3).trimCharactersAtEnd ("0");
}

// Whether the process that wrote a temporary file may still be writing it.
bool writerRuns (const juce::String& fileName)
{
    // ".<target>.<pid>-<id>.partial": the pid is the text between the last dot before the
    // suffix and the dash.
    const auto stem = fileName.dropLastCharacters ((int) std::strlen (kTemporarySuffix));
    // Dots in the target's name do no harm, as neither the pid nor the id holds one: ".Loop 93.5
    // BPM.wav.4321-ab12" yields "4321-ab12".
    const auto writer = stem.fromLastOccurrenceOf (".", false, false);
    if (! writer.containsChar ('-'))
        return false; // a name from before writers named themselves: no process to ask
    const auto pid = writer.upToFirstOccurrenceOf ("-", false, false);
    if (! pid.containsOnly ("0123456789") || pid.isEmpty())
        return false;
    // Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it
    // does, but belongs to another user. A pid may have been given to a new process since, so the
    // caller also looks at the file's age.
    return ::kill ((pid_t) pid.getLargeIntValue(), 0) == 0 || errno == EPERM;
}
} // namespace

// Builds the path only and creates nothing. Tempo, key and rate are all in the name, as in "Loop
// 93.5 BPM F#m 44.1 kHz.wav", because exportFitted takes a file of this name as the finished
// result.
juce::File LoopExporter::fittedTargetFile (const juce::File& folder,
                                           const juce::String& name,
                                           double bpm,
                                           const juce::String& key,
                                           double rate)
{
    auto legal = juce::File::createLegalFileName (name).trim();
    if (legal.isEmpty())
        legal = "Loop";
    // A key's name keeps its sharps ("F#m"): letters, digits, '#' and the sharp and flat signs.
    juce::String legalKey;
    // Dropping the other characters also keeps a slash in the key from being read as a subfolder
    // by getChildFile.
    for (const auto c : key)
        if (juce::CharacterFunctions::isLetterOrDigit (c) || c == '#' || c == 0x266f || c == 0x266d)
            legalKey << juce::String::charToString (c);
    return folder.getChildFile (legal + " " + tempoText (bpm) + " BPM" + (legalKey.isEmpty() ? "" : " " + legalKey)
                                + " " + rateText (rate) + " kHz.wav");
}

// The rate is named only with keepKey, since otherwise the file keeps the rate of its render.
juce::String LoopExporter::fitText (const Fit& fit)
{
    if (! fit.keepKey)
        return "render " + tempoText (fit.hostBpm) + " BPM";
    return tempoText (fit.hostBpm) + " BPM " + rateText (fit.hostRate) + " kHz";
}

// Searches subfolders too and returns how many files were really deleted. Writers in this or
// another process may be at work meanwhile, so their files have to be recognised and left alone.
int LoopExporter::removeStaleTemporaries (const juce::File& folder)
{
    if (! folder.isDirectory())
        return 0;
    const auto dayAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days (1);
    int removed = 0;
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, true, juce::String ("*") + kTemporarySuffix, juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        // writeInPlace starts its names with a dot; other files that merely end in the suffix are
        // not touched.
        if (! file.getFileName().startsWithChar ('.'))
            continue;
        // Kept only if both hold: the process runs and the file changed within the last day. The
        // age limit catches a dead writer whose pid is in use again.
        if (writerRuns (file.getFileName()) && file.getLastModificationTime() > dayAgo)
            continue;
        if (file.deleteFile())
            ++removed;
    }
    if (removed > 0)
        diagLog ("[DRAG_AUDIO] removed " + juce::String (removed) + " unfinished files left in "
                 + folder.getFullPathName());
    return removed;
}

std::optional<juce::File> LoopExporter::exportFitted (const std::map<int, std::string>& renders,
                                                      const Fit& fit,
                                                      const juce::File& folder,
                                                      const juce::String& name,
                                                      const Cancelled& cancelled,
                                                      juce::String* whyNot)
{
    // The render nearest the project's tempo: the least stretch. Outside the musical range of
    // a stretch from it, the loop is written as with the key off.
    const int bpm = BpmSelector::selectBpm (renders, fit.hostBpm);
    if (! fit.keepKey || ! LoopStretcher::isMusical (bpm, fit.hostBpm))
        return exportLoop (renders, fit.hostBpm, folder, name, cancelled, whyNot);

    if (bpm <= 0 || renders.count (bpm) == 0 || renders.at (bpm).empty() || ! (fit.hostBpm > 0.0)
        || ! (fit.hostRate >= 8000.0 && fit.hostRate <= RenderLimits::kMaxRate))
    {
        say (whyNot, "no render to make the loop from");
        return std::nullopt;
    }

    const juce::File render (juce::String::fromUTF8 (renders.at (bpm).c_str()));
    const auto target = fittedTargetFile (folder, name, fit.hostBpm, fit.keyName, fit.hostRate);
    if (target.existsAsFile() && target.getLastModificationTime() >= render.getLastModificationTime())
        return target;

    // At the render's own tempo, rate and key the render's loop is the loop: its own samples.
    if (std::abs (fit.hostBpm - bpm) < 0.005 && fit.semitones == 0)
        if (const std::unique_ptr<juce::AudioFormatReader> reader (readerFor (render));
            reader != nullptr && std::abs (reader->sampleRate - fit.hostRate) < 1.0)
            return writeLoop (render, bpm, target, cancelled, whyNot) ? std::optional (target) : std::nullopt;

    // Decoded and resampled to the project's rate as a preview is, then made anew at its
    // tempo (and key) as one cycle: exactly 32 beats.
    AudioPlayer loader;
    loader.setLoadRate (fit.hostRate);
    const auto source = loader.loadOgg (renders.at (bpm), bpm, cancelled);
    if (source == nullptr)
    {
        if (cancelled && cancelled())
            say (whyNot, "cancelled");
        diagLog ("[DRAG_AUDIO] cannot read render: " + render.getFullPathName());
        say (whyNot, "cannot read the render " + render.getFullPathName());
        return std::nullopt;
    }
    // At the render's own tempo and key only the rate differs: the resampled render's first
    // 32 beats are the loop, with nothing of a stretch's own sound on them.
    const auto cycle = LoopStretcher::cycleLength (fit.hostRate, fit.hostBpm);
    const bool rateOnly =
        std::abs (fit.hostBpm - bpm) < 0.005 && fit.semitones == 0 && cycle <= source->buffer.getNumSamples();
    const auto loop =
        rateOnly
            ? std::unique_ptr<LoopBuffer>()
            : LoopStretcher::stretch (*source, fit.hostBpm, fit.semitones, LoopStretcher::Engine::finer, cancelled);
    if (! rateOnly && loop == nullptr)
    {
        say (whyNot,
             cancelled && cancelled() ? "cancelled"
                                      : "the loop could not be made at " + tempoText (fit.hostBpm) + " BPM");
        return std::nullopt;
    }

    const auto& audio = rateOnly ? source->buffer : loop->buffer;
    const auto frames = (int) (rateOnly ? cycle : loop->effectiveLoop);
    if (! writeInPlace (
            target, [&] (const juce::File& f) { return writeBuffer (audio, frames, fit.hostRate, f); }, whyNot))
        return std::nullopt;
    diagLog ("[DRAG_AUDIO] wrote " + target.getFullPathName() + ": " + juce::String (frames) + " frames at "
             + juce::String (fit.hostRate) + " Hz, " + tempoText (fit.hostBpm) + " BPM, " + juce::String (fit.semitones)
             + " semitones, from " + render.getFullPathName());
    return target;
}

juce::File LoopExporter::targetFile (const juce::File& folder, const juce::String& name, int bpm)
{
    auto legal = juce::File::createLegalFileName (name).trim();
    if (legal.isEmpty())
        legal = "Loop";
    return folder.getChildFile (legal + " " + juce::String (bpm) + " BPM.wav");
}

// Exports the nearest render at its own tempo, without stretching. With renders at 90 and 120, a
// host at 100 gets the 90 BPM loop, and the file is named after 90, so nearby host tempos share
// one file.
std::optional<juce::File> LoopExporter::exportLoop (const std::map<int, std::string>& renders,
                                                    double hostBpm,
                                                    const juce::File& folder,
                                                    const juce::String& name,
                                                    const Cancelled& cancelled,
                                                    juce::String* whyNot)
{
    const int bpm = BpmSelector::selectBpm (renders, hostBpm);
    if (bpm <= 0 || renders.count (bpm) == 0 || renders.at (bpm).empty())
    {
        say (whyNot, "no render to make the loop from");
        return std::nullopt;
    }

    const juce::File render (juce::String::fromUTF8 (renders.at (bpm).c_str()));
    const auto target = targetFile (folder, name, bpm);
    if (target.existsAsFile() && target.getLastModificationTime() >= render.getLastModificationTime())
        return target;

    if (! writeLoop (render, bpm, target, cancelled, whyNot))
        return std::nullopt;
    return target;
}

// Cuts the render to one loop and puts it at target, replacing what is there. The samples are not
// resampled. On failure an existing target keeps its content.
bool LoopExporter::writeLoop (const juce::File& render,
                              int bpm,
                              const juce::File& target,
                              const Cancelled& cancelled,
                              juce::String* whyNot)
{
    try
    {
        const auto reader = readerFor (render);
        if (reader == nullptr || reader->numChannels < 1 || ! (reader->sampleRate >= 1.0))
        {
            diagLog ("[DRAG_AUDIO] cannot read render: " + render.getFullPathName());
            say (whyNot, "cannot read the render " + render.getFullPathName());
            return false;
        }

        // The loader's limits, before a byte is written: a crafted header would have the
        // loop's length follow a rate of billions of frames a second.
        if (! RenderLimits::allow (reader->sampleRate, reader->lengthInSamples, (juce::int64) reader->numChannels))
        {
            diagLog ("[DRAG_AUDIO] refused: " + render.getFullPathName() + " claims "
                     + juce::String (reader->lengthInSamples) + " frames of " + juce::String (reader->numChannels)
                     + " channels at " + juce::String (reader->sampleRate)
                     + " Hz (limits: 10 minutes, 8 channels, 768000 Hz)");
            say (whyNot, "the render is larger than a loop may be: " + render.getFullPathName());
            return false;
        }

        const auto rate = (int) reader->sampleRate;
        // The same rule as in loadOgg, so the file is as long as a preview played without
        // resampling. At 48000 Hz and 133 BPM, 1920 / 133 seconds come to 692932.3 frames, cut to
        // 692932. A longer render loses its tail; a shorter one is written whole.
        const auto loopLen = std::min<juce::int64> (reader->lengthInSamples, AudioPlayer::loopLength (rate, bpm));
        if (loopLen < 1)
        {
            say (whyNot, "the render holds no audio: " + render.getFullPathName());
            return false;
        }

        // Held apart from whyNot because writeInPlace reports a cancel as a full disk, and say
        // would not let "cancelled" replace that text afterwards.
        juce::String writeFailure;
        if (! writeInPlace (
                target,
                [&] (const juce::File& partial) { return writeFrames (*reader, loopLen, partial, cancelled); },
                &writeFailure))
        {
            if (cancelled && cancelled())
            {
                diagLog ("[DRAG_AUDIO] cancelled: " + target.getFullPathName());
                say (whyNot, "cancelled");
            }
            else
                say (whyNot, writeFailure);
            return false;
        }
        diagLog ("[DRAG_AUDIO] wrote " + target.getFullPathName() + ": " + juce::String (loopLen) + " frames at "
                 + juce::String (rate) + " Hz from " + render.getFullPathName());
        return true;
    }
    catch (const std::bad_alloc&)
    {
        say (whyNot, "out of memory");
        return false;
    }
}

} // namespace tarvelo
