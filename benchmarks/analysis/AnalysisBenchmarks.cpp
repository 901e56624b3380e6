// The analyser's quality and cost.
// - Quality: precision@10 (the share of a clip's 10 nearest that share its class) over a
//   labelled set of real recordings (benchmarks/analysis/run-quality.sh writes it from
//   Debian's sample packages and names it in VOKEL_LABELLED_SET), for each way of pooling
//   aubio's frames into features, beside a baseline of loudness and length alone.
//   VOKEL_CONSTANTS_OUT=<file> writes the shipped constants (analysis/FeatureConstants.h);
//   VOKEL_CONFUSION=1 prints which classes the shipped features' nearest were of.
// - Cost: the CPU of analysing a 16 s stereo 44.1 kHz render (a real drum loop, written
//   as Ogg Vorbis), beside libvorbisfile's own decode of the same file.
#include "analysis/AudioAnalyser.h"
#include "analysis/FeatureScaling.h"
#include "analysis/FrameAnalyser.h"
#include "preview/PreviewTestSupport.h"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <sstream>

using namespace tarvelo;

namespace
{
// precisionAt10 sorts this many neighbours without looking at how many there are, so a set needs
// at least 11 clips; the benchmark checks that before it scores.
constexpr int kNearest = 10;

// One recording of the set with what the options pool from: its frames for the poolings tried
// here, its loudness for the baseline, and the finished features for the shipped row of the table.
struct LabelledClip
{
    std::string label, path;
    ClipFrames frames;
    float loudness = -70.0f;
    std::vector<float> shipped; // AudioAnalyser's own features
};

// Reads a list of lines "<label>, tab, <path>". A line without a tab is passed over silently, an
// unreadable or very short file is named on stderr, and a clip the analyser gives nothing for is
// left out, so the result can be shorter than the list.
std::vector<LabelledClip> loadLabelledSet (const char* list)
{
    std::vector<LabelledClip> clips;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    AudioAnalyser analyser;
    FrameAnalyser frameAnalyser;
    std::ifstream in (list);
    std::string line;
    while (std::getline (in, line))
    {
        const auto tab = line.find ('\t');
        if (tab == std::string::npos)
            continue;
        // The label is what stands before the first tab; the path is all the rest, so it may hold
        // spaces or further tabs.
        LabelledClip clip { line.substr (0, tab), line.substr (tab + 1), {}, -70.0f, {} };
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (juce::File (juce::String::fromUTF8 (clip.path.c_str()))));
        if (reader == nullptr || reader->lengthInSamples < 64)
        {
            std::fprintf (stderr, "skipped (unreadable): %s\n", clip.path.c_str());
            continue;
        }
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        // The decoded audio goes through both analysers: this one gives the shipped features and
        // the loudness, the frame analyser below the raw frames that the other options pool.
        const auto analysis = analyser.analyse (audio, reader->sampleRate);
        if (! analysis)
            continue;
        clip.loudness = analysis->loudnessLufs;
        clip.shipped = analysis->features;
        clip.frames = frameAnalyser.analyse (audio, reader->sampleRate);
        clips.push_back (std::move (clip));
    }
    return clips;
}

using Pooling = std::function<void (const LabelledClip&, std::vector<float>&)>;

// One row of the results table: a name, how a clip becomes a feature vector, and whether the
// vectors are standardised over this set. A pool appends to the vector it is given, so that
// poolings can be chained.
struct Option
{
    std::string name;
    Pooling pool;
    // False for the shipped features, which are compared exactly as AudioAnalyser gives them.
    bool standardiseHere = true;
};

// Each value to zero mean and unit deviation over the set; then each group of values
// weighted so that the groups count alike (a group of 13 does not drown one of 1).
std::vector<std::vector<float>>
    standardised (std::vector<std::vector<float>> rows, std::vector<float>* meanOut, std::vector<float>* scaleOut)
{
    if (rows.empty())
        return rows;
    const size_t d = rows[0].size();
    // Summed in doubles, as the rows are floats and the set may be long.
    std::vector<double> mean (d), deviation (d);
    for (const auto& r : rows)
        for (size_t i = 0; i < d; ++i)
            mean[i] += r[i] / (double) rows.size();
    for (const auto& r : rows)
        for (size_t i = 0; i < d; ++i)
            deviation[i] += (r[i] - mean[i]) * (r[i] - mean[i]) / (double) rows.size();
    // The small term keeps a value that is the same in every clip from dividing by zero: its
    // difference from the mean is about 0, so it comes out as about 0.
    for (auto& r : rows)
        for (size_t i = 0; i < d; ++i)
            r[i] = (float) ((r[i] - mean[i]) / std::sqrt (deviation[i] + 1.0e-12));
    // Written only when both are asked for. The scale is the reciprocal of the deviation, so a
    // value is standardised as (x - mean) * scale; a deviation of 4 gives a scale of 0.25.
    if (meanOut && scaleOut)
        for (size_t i = 0; i < d; ++i)
        {
            meanOut->push_back ((float) mean[i]);
            scaleOut->push_back ((float) (1.0 / std::sqrt (deviation[i] + 1.0e-12)));
        }
    return rows;
}

// Scores that can be gathered over several calls of precisionAt10, as the two folds do, by handing
// the result of one call to the next.
struct Precision
{
    // Per class, the sum of its queries' precisions and the number of those queries; whoever reads
    // it divides the two.
    std::map<std::string, std::pair<double, int>> perClass;
    /** For each class, how many of its queries' nearest were of each class. */
    std::map<std::string, std::map<std::string, int>> neighbours;
    // The mean over queries, so a class with many clips counts for more.
    double overall = 0.0;
    // The mean of the classes' own means, so a small class counts as much as a large one.
    double classMean = 0.0;
};

// Each query's 10 nearest among all the other clips; only the queries `asked` picks (all when empty).
Precision precisionAt10 (const std::vector<LabelledClip>& clips,
                         const std::vector<std::vector<float>>& rows,
                         const std::vector<bool>& asked = {},
                         Precision p = {})
{
    std::vector<std::pair<float, size_t>> order;
    for (size_t q = 0; q < clips.size(); ++q)
    {
        // Clips that are not asked are still candidates below: the mask limits the queries, not
        // the neighbours.
        if (! asked.empty() && ! asked[q])
            continue;
        order.clear();
        for (size_t j = 0; j < clips.size(); ++j)
        {
            if (j == q)
                continue;
            float d = 0.0f;
            for (size_t i = 0; i < rows[q].size(); ++i)
                d += (rows[q][i] - rows[j][i]) * (rows[q][i] - rows[j][i]);
            // Pairs compare by distance and then by index, so equal distances go to the earlier
            // clip, the same tie rule as SimilarIndex.
            order.emplace_back (d, j);
        }
        // Only the first ten places are put in order. This needs at least ten entries in the list,
        // that is, eleven clips.
        std::partial_sort (order.begin(), order.begin() + kNearest, order.end());
        int same = 0;
        for (int k = 0; k < kNearest; ++k)
        {
            const auto& label = clips[order[(size_t) k].second].label;
            same += label == clips[q].label ? 1 : 0;
            ++p.neighbours[clips[q].label][label];
        }
        auto& c = p.perClass[clips[q].label];
        // With 7 of the 10 nearest in the query's class this adds 0.7.
        c.first += same / (double) kNearest;
        c.second += 1;
        // Divided by all the clips and not by those asked. The two folds ask each clip once
        // between them, so the total is the mean once both have run; after one fold alone it is a
        // part of it.
        p.overall += same / (double) kNearest / (double) clips.size();
    }
    // Made anew from perClass at each call, since perClass already carries the queries of the
    // calls before. Adding to the old mean would count the first fold twice.
    p.classMean = 0.0;
    for (auto& [label, c] : p.perClass)
        p.classMean += c.first / c.second / (double) p.perClass.size();
    return p;
}

// Each value weighted by how well it separates the classes (the square root of its
// between-class variance over its within-class variance), learnt from the clips `learn` picks.
std::vector<float> fisherWeights (const std::vector<LabelledClip>& clips,
                                  const std::vector<std::vector<float>>& rows,
                                  const std::vector<bool>& learn)
{
    // Takes the width from the first row, so rows must not be empty.
    const size_t d = rows[0].size();
    std::map<std::string, std::pair<std::vector<double>, int>> sums;
    std::vector<double> all (d);
    int n = 0;
    for (size_t j = 0; j < clips.size(); ++j)
    {
        if (! learn[j])
            continue;
        auto& s = sums[clips[j].label];
        // Fills with zeros when the class is first seen and changes nothing after that.
        s.first.resize (d);
        for (size_t i = 0; i < d; ++i)
            s.first[i] += rows[j][i], all[i] += rows[j][i];
        ++s.second, ++n;
    }
    // A second pass, because the class means and the overall mean must be complete before any
    // spread about them can be summed.
    std::vector<double> between (d), within (d);
    for (size_t j = 0; j < clips.size(); ++j)
    {
        if (! learn[j])
            continue;
        const auto& s = sums[clips[j].label];
        for (size_t i = 0; i < d; ++i)
        {
            const double classMean = s.first[i] / s.second, mean = all[i] / n;
            within[i] += std::pow (rows[j][i] - classMean, 2);
            // Added once per clip, so a class's distance from the overall mean counts in
            // proportion to its size. Both sums run over the same clips, so their common divisor
            // cancels in the ratio and is left out.
            between[i] += std::pow (classMean - mean, 2);
        }
    }
    std::vector<float> w (d);
    // The square root, because a weight is squared again inside a squared distance: a weight of 2
    // makes a difference of 3 count 36 instead of 9. The small term keeps a value with no spread
    // within its classes from dividing by zero.
    for (size_t i = 0; i < d; ++i)
        w[i] = (float) std::sqrt (between[i] / (within[i] + 1e-9));
    return w;
}

// Works on a copy of the rows, so the caller can weight the same rows again for the other fold.
std::vector<std::vector<float>> weighted (std::vector<std::vector<float>> rows, const std::vector<float>& w)
{
    for (auto& r : rows)
        for (size_t i = 0; i < r.size(); ++i)
            r[i] *= w[i];
    return rows;
}

// Linear discriminant analysis (Eigen): the `dims` directions along which the classes' means
// spread most against the spread within the classes (regularised), learnt from `learn`'s clips.
Eigen::MatrixXd discriminantAxes (const std::vector<LabelledClip>& clips,
                                  const std::vector<std::vector<float>>& rows,
                                  const std::vector<bool>& learn,
                                  int dims,
                                  double regularisation)
{
    const auto d = (Eigen::Index) rows[0].size();
    std::map<std::string, std::pair<Eigen::VectorXd, int>> classes;
    Eigen::VectorXd all = Eigen::VectorXd::Zero (d);
    int n = 0;
    // Gives a clip's row as a column vector of doubles; eval makes it a vector of its own, not an
    // expression over the floats.
    const auto row = [&] (size_t j)
    { return Eigen::Map<const Eigen::VectorXf> (rows[j].data(), d).cast<double>().eval(); };
    for (size_t j = 0; j < clips.size(); ++j)
        if (learn[j])
        {
            // A class seen for the first time holds a vector of size 0, which must be sized before
            // a row is added to it.
            auto& c = classes[clips[j].label];
            if (c.second == 0)
                c.first = Eigen::VectorXd::Zero (d);
            c.first += row (j), ++c.second, all += row (j), ++n;
        }
    // The overall mean over the learning clips only; the class sums stay sums and are divided by
    // their counts where they are used.
    all /= n;
    Eigen::MatrixXd within = Eigen::MatrixXd::Zero (d, d), between = Eigen::MatrixXd::Zero (d, d);
    for (size_t j = 0; j < clips.size(); ++j)
        if (learn[j])
        {
            const auto& c = classes[clips[j].label];
            const Eigen::VectorXd x = row (j) - c.first / c.second;
            within += x * x.transpose();
        }
    for (const auto& [label, c] : classes)
    {
        const Eigen::VectorXd m = c.first / c.second - all;
        // Multiplied by the number of clips in the class, so a large class pulls the axes more
        // than a small one.
        between += c.second * m * m.transpose();
    }
    // Adds a share of the mean diagonal value to the whole diagonal: with 0.1, a tenth of the
    // average within-class spread. The solver needs this matrix to be positive definite, which it
    // is not by itself when values depend on each other or the clips are fewer than the values.
    within += regularisation * within.trace() / (double) d * Eigen::MatrixXd::Identity (d, d);
    Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> solver (between, within);
    // Eigen orders the eigenvalues from smallest to largest, so the last columns separate the
    // classes best, the strongest of them last. They are scaled to unit within-class spread, so
    // plain distances between projected rows need no further weighting. dims must not exceed the
    // number of values in a row.
    return solver.eigenvectors().rightCols (dims);
}

// Rows projected on the axes, then their first `summaries` values at `rest` times their weights.
std::vector<std::vector<float>> projected (const std::vector<std::vector<float>>& rows,
                                           const Eigen::MatrixXd& axes,
                                           size_t summaries,
                                           float rest,
                                           const std::vector<float>& weights)
{
    std::vector<std::vector<float>> out;
    for (const auto& r : rows)
    {
        // The axes have one row per input value and one column per direction, so the transposed
        // product gives one number per direction.
        const Eigen::VectorXd y =
            axes.transpose() * Eigen::Map<const Eigen::VectorXf> (r.data(), (Eigen::Index) r.size()).cast<double>();
        out.emplace_back (y.data(), y.data() + y.size());
        // A rest of 0 adds nothing and leaves the discriminants alone. Otherwise the unprojected
        // values follow them, held small: with rest 0.05, a weight of 2 and a value of 3 add 0.3.
        for (size_t i = 0; i < summaries && rest > 0.0f; ++i)
            out.back().push_back (rest * weights[i] * r[i]);
    }
    return out;
}

// Splits each class in two by the order of its clips: five clips of a class give false, true,
// false, true, false. No chance is involved, so repeated runs over one list compare the same
// halves. A class with a single clip falls wholly in the false half.
std::vector<bool> everyOtherOfEachClass (const std::vector<LabelledClip>& clips)
{
    std::vector<bool> fold (clips.size());
    std::map<std::string, int> seen;
    for (size_t j = 0; j < clips.size(); ++j)
        fold[j] = (seen[clips[j].label]++ % 2) == 1;
    return fold;
}

// Two folds (every other clip of each class): axes and weights learnt on one fold, its queries from the other.
Precision crossValidatedDiscriminants (const std::vector<LabelledClip>& clips,
                                       const std::vector<std::vector<float>>& rows,
                                       int dims,
                                       double regularisation,
                                       size_t summaries,
                                       float rest)
{
    const auto fold = everyOtherOfEachClass (clips);
    Precision p;
    for (bool f : { false, true })
    {
        std::vector<bool> learn (clips.size()), asked (clips.size());
        // The clips that teach and the clips that ask are complements, so no query is scored with
        // axes its own label helped to choose.
        for (size_t j = 0; j < clips.size(); ++j)
            learn[j] = fold[j] != f, asked[j] = fold[j] == f;
        const auto axes = discriminantAxes (clips, rows, learn, dims, regularisation);
        // The axes and the weights come from the same learning half, and all clips are projected
        // with them, since the neighbours are sought in the whole set. p goes in and comes out, so
        // the second round adds to the first.
        p = precisionAt10 (
            clips, projected (rows, axes, summaries, rest, fisherWeights (clips, rows, learn)), asked, p);
    }
    return p;
}

// Two folds (every other clip of each class): weights learnt on one fold, its queries from the other.
Precision crossValidated (const std::vector<LabelledClip>& clips, const std::vector<std::vector<float>>& rows)
{
    const auto fold = everyOtherOfEachClass (clips);
    Precision p;
    for (bool f : { false, true })
    {
        std::vector<bool> learn (clips.size()), asked (clips.size());
        for (size_t j = 0; j < clips.size(); ++j)
            learn[j] = fold[j] != f, asked[j] = fold[j] == f;
        // As above, p carries the first fold's scores into the second.
        p = precisionAt10 (clips, weighted (rows, fisherWeights (clips, rows, learn)), asked, p);
    }
    return p;
}

// A codebook of MFCC frames: k-means over the set's frames (standardised), 15 rounds.
struct Codebook
{
    // One mean and one scale per coefficient, and the centres one after another, each as long as a
    // frame's coefficients. The centres are in standardised units, so a frame must be standardised
    // with this mean and scale before it is compared with them.
    std::vector<float> mean, scale, centres;
    int words = 0;
};

// Takes a thinned sample of the clips' active frames, standardises it and moves `words` centres
// through it by k-means. The sample must hold at least `words` frames, since the starting centres
// are taken from it.
Codebook learnCodebook (const std::vector<LabelledClip>& clips, int words)
{
    constexpr int k = ClipFrames::coefficients;
    std::vector<std::array<float, k>> sample;
    // A fixed seed, so the same set gives the same starting centres from run to run with one
    // standard library.
    std::mt19937 random (7);
    for (const auto& c : clips)
    {
        const auto active = FramePooling::activeFrames (c.frames);
        // Steps through a long clip so that it does not outweigh the short ones: 400 frames are
        // taken in steps of 10, which gives 40, while 30 frames are all looked at. The max keeps
        // the step from being 0 below 40 frames, which would never end.
        for (int f = 0; f < c.frames.numFrames; f += std::max (1, c.frames.numFrames / 40))
            if (active[(size_t) f])
            {
                std::array<float, k> v;
                // The coefficients lie frame after frame in one array, so frame f begins at f * k.
                std::copy_n (c.frames.mfcc.begin() + f * k, k, v.begin());
                sample.push_back (v);
            }
    }
    Codebook book;
    book.words = words;
    std::array<double, k> mean {}, sd {};
    for (const auto& v : sample)
        for (int i = 0; i < k; ++i)
            mean[(size_t) i] += v[(size_t) i] / (double) sample.size();
    for (const auto& v : sample)
        for (int i = 0; i < k; ++i)
            sd[(size_t) i] += std::pow (v[(size_t) i] - mean[(size_t) i], 2) / (double) sample.size();
    for (int i = 0; i < k; ++i)
    {
        book.mean.push_back ((float) mean[(size_t) i]);
        // The reciprocal, to be multiplied by. The small term guards a coefficient that does not
        // vary over the sample.
        book.scale.push_back ((float) (1.0 / (std::sqrt (sd[(size_t) i]) + 1e-9)));
    }
    // Uses the floats stored in the book and not the doubles they came from, so the centres are
    // learnt with the very numbers the histogram is given.
    for (auto& v : sample)
        for (int i = 0; i < k; ++i)
            v[(size_t) i] = (v[(size_t) i] - book.mean[(size_t) i]) * book.scale[(size_t) i];
    // After the shuffle the first `words` frames are a random choice, without the same one being
    // drawn twice, and serve as the starting centres.
    std::shuffle (sample.begin(), sample.end(), random);
    std::vector<std::array<float, k>> centres (sample.begin(), sample.begin() + words);
    // Captures the centres by reference, so each round below measures against the centres as the
    // round before left them. On a tie the lower index wins.
    const auto nearest = [&centres] (const std::array<float, k>& v)
    {
        size_t best = 0;
        float bestD = 1e30f;
        for (size_t c = 0; c < centres.size(); ++c)
        {
            float d = 0.0f;
            for (int i = 0; i < k; ++i)
                d += (v[(size_t) i] - centres[c][(size_t) i]) * (v[(size_t) i] - centres[c][(size_t) i]);
            if (d < bestD)
                bestD = d, best = c;
        }
        return best;
    };
    // Each round assigns all frames first and moves the centres afterwards; moving them in between
    // would make the result depend on the order of the frames.
    for (int iteration = 0; iteration < 15; ++iteration)
    {
        std::vector<std::array<double, k>> sums (centres.size());
        std::vector<int> counts (centres.size());
        for (const auto& v : sample)
        {
            const auto c = nearest (v);
            ++counts[c];
            for (int i = 0; i < k; ++i)
                sums[c][(size_t) i] += v[(size_t) i];
        }
        // A centre that no frame chose stays where it is, as there is nothing to average and its
        // count would divide by zero.
        for (size_t c = 0; c < centres.size(); ++c)
            if (counts[c] > 0)
                for (int i = 0; i < k; ++i)
                    centres[c][(size_t) i] = (float) (sums[c][(size_t) i] / counts[c]);
    }
    for (const auto& c : centres)
        book.centres.insert (book.centres.end(), c.begin(), c.end());
    return book;
}

// The book is captured by value: the callers pass temporaries, and the pointers handed over below
// must point into a copy that lives as long as the pooling does.
Pooling histogramOver (const Codebook& book)
{
    return [book] (const LabelledClip& c, std::vector<float>& out)
    {
        FramePooling::codebookHistogram (c.frames,
                                         FramePooling::activeFrames (c.frames),
                                         book.mean.data(),
                                         book.scale.data(),
                                         book.centres.data(),
                                         book.words,
                                         out);
    };
}

// Prints one row of the table: name, number of values, precision over all queries, mean of the
// classes, then each class. The classes come from a map sorted by label, the same order as the
// heading's.
void report (const std::string& name, const Precision& p, size_t dims)
{
    // The name is tested by its beginning, so renaming the shipped option would silence the class
    // counts.
    if (std::getenv ("VOKEL_CONFUSION") != nullptr && name.rfind ("shipped", 0) == 0)
        for (const auto& [label, counts] : p.neighbours)
        {
            std::printf ("  %-10s nearest:", label.c_str());
            for (const auto& [other, n] : counts)
                std::printf (" %s %d,", other.c_str(), n);
            std::printf ("\n");
        }
    std::printf ("%-44s %3zu  %.3f  %.3f |", name.c_str(), dims, p.overall, p.classMean);
    for (const auto& [label, c] : p.perClass)
        std::printf (" %.2f", c.first / c.second);
    std::printf ("\n");
}

// Loads the labelled set, builds the poolings, then scores each option and prints its row. Options
// with enough values are scored again with weights and axes learnt in two folds, and the
// description option can also write the constants file.
void BM_similarSoundsPrecisionAt10 (benchmark::State& state)
{
    const char* list = std::getenv ("VOKEL_LABELLED_SET");
    if (list == nullptr)
    {
        state.SkipWithError ("VOKEL_LABELLED_SET names no labelled set: run benchmarks/analysis/run-quality.sh");
        return;
    }
    std::vector<LabelledClip> clips;
    // The timed part is just the loading, which includes decoding and analysing each clip.
    // Learning the codebooks and scoring come after the loop and are not in the measured time.
    for (auto _ : state)
        clips = loadLabelledSet (list);
    // Ten clips are still too few, because a query is not its own neighbour: 11 is the least that
    // gives each query ten others.
    if (clips.size() <= (size_t) kNearest)
    {
        state.SkipWithError ("the labelled set has too few readable clips");
        return;
    }

    using namespace FramePooling;
    // The poolings to be compared. Each appends its values to o and leaves what is already there,
    // which is what lets `both` join them.
    const auto meanDev = [] (const LabelledClip& c, std::vector<float>& o)
    { mfccMeanAndDeviation (c.frames, activeFrames (c.frames), o); };
    const auto attack = [] (const LabelledClip& c, std::vector<float>& o)
    { segmentMfcc (c.frames, activeFrames (c.frames), 0, FeatureScaling::attackFrames, o); };
    const auto change = [] (const LabelledClip& c, std::vector<float>& o)
    { mfccChangeDeviation (c.frames, activeFrames (c.frames), o); };
    const auto shape = [] (const LabelledClip& c, std::vector<float>& o)
    {
        envelope (c.frames, o);
        rhythmAndBrightness (c.frames, activeFrames (c.frames), o);
    };
    const auto segments = [] (const LabelledClip& c, std::vector<float>& o)
    {
        const auto active = activeFrames (c.frames);
        segmentMfcc (c.frames, active, 0, 3, o);
        segmentMfcc (c.frames, active, 3, 9, o);
        segmentMfcc (c.frames, active, 9, 27, o);
    };
    const auto tonal = [] (const LabelledClip& c, std::vector<float>& o)
    { tonality (c.frames, activeFrames (c.frames), o); };
    // Joins two poolings into one that runs a and then b on the same vector. Both are captured by
    // value, so joined poolings can be joined again.
    const auto both = [] (auto a, auto b)
    { return [a, b] (const LabelledClip& c, std::vector<float>& o) { a (c, o), b (c, o); }; };
    const auto codebook16 = histogramOver (learnCodebook (clips, 16));
    // Kept under a name of its own, as its mean, scale and centres are also written to the
    // constants file; the histogram and the file must come from the same book.
    const auto shippedBook = learnCodebook (clips, FeatureScaling::codewords);
    const auto codebook32 = histogramOver (learnCodebook (clips, 32));
    const auto shippedCodebook = histogramOver (shippedBook);
    const auto summaries = [] (const LabelledClip& c, std::vector<float>& o)
    { FeatureScaling::summarise (c.frames, activeFrames (c.frames), o); };
    // The summaries must come first: further down the leading FeatureScaling::summaries values of
    // a row are taken to be them, both in restCount and in the weights written out.
    const auto summariesAndCodebook = both (summaries, shippedCodebook);

    // The rows of the table in print order. The shipped features stay last, because the
    // benchmark's counter keeps the value set last. The names matter too: "shipped" and
    // "description" are looked for at their beginning.
    const std::vector<Option> options {
        { "baseline: loudness and length",
          [] (const LabelledClip& c, std::vector<float>& o)
          { o.push_back (c.loudness), o.push_back ((float) std::log (c.frames.seconds + 0.01)); } },
        { "MFCC mean + deviation", meanDev },
        { "MFCC mean + deviation + attack", both (meanDev, attack) },
        { "+ envelope, onsets, centroid", both (both (meanDev, attack), shape) },
        { "+ frame-to-frame change", both (both (both (meanDev, attack), shape), change) },
        { "MFCC mean/dev + 3 segments + shape", both (both (meanDev, segments), shape) },
        { "mean/dev + attack + shape + tonality", both (both (both (meanDev, attack), shape), tonal) },
        { "summaries: + aubio's spectral shape", summaries },
        { "codebook of 16 frames (histogram)", codebook16 },
        { "codebook of 32 frames (histogram)", codebook32 },
        { "envelope, onsets, centroid alone", shape },
        { "description: summaries + codebook " + std::to_string (FeatureScaling::codewords), summariesAndCodebook },
        { "shipped AudioAnalyser features (constants from this set)",
          [] (const LabelledClip& c, std::vector<float>& o) { o.insert (o.end(), c.shipped.begin(), c.shipped.end()); },
          false },
    };

    std::printf ("\nprecision@10 on %zu clips:", clips.size());
    // A sorted map, so the heading's class columns stand in the order in which report prints the
    // values.
    std::map<std::string, int> sizes;
    for (const auto& c : clips)
        ++sizes[c.label];
    for (const auto& [label, n] : sizes)
        std::printf (" %s %d,", label.c_str(), n);
    std::printf ("\n%-44s %3s  %-5s  %-5s |", "option", "dim", "all", "class");
    for (const auto& [label, n] : sizes)
        std::printf (" %s", label.substr (0, 5).c_str());
    std::printf ("\n");

    for (const auto& option : options)
    {
        std::vector<std::vector<float>> rows;
        for (const auto& c : clips)
        {
            rows.emplace_back();
            option.pool (c, rows.back());
        }
        // Filled by standardised and written out with the constants later; they stay empty for the
        // shipped features.
        std::vector<float> mean, scale;
        if (option.standardiseHere)
            rows = standardised (std::move (rows), &mean, &scale);
        const auto p = precisionAt10 (clips, rows);
        report (option.name, p, rows[0].size());
        // Learning axes makes sense only when a row has more values than there are axes, and the
        // shipped features are not to be transformed again. Such an option ends here with its
        // plain score.
        if (! option.standardiseHere || rows[0].size() <= (size_t) FeatureScaling::discriminants)
        {
            // Set by each option that ends here, so the last one in the list, the shipped
            // features, is what the benchmark reports.
            state.counters["precisionAt10"] = p.overall;
            continue;
        }
        const auto dims = (size_t) FeatureScaling::discriminants;
        // From here on the scores use labels, so they are taken in two folds. Scoring clips with
        // weights learnt from those same clips would flatter the option.
        report ("   weighted by class separation, 2 folds", crossValidated (clips, rows), rows[0].size());
        report ("   9 discriminants, 2 folds", crossValidatedDiscriminants (clips, rows, 9, 0.1, 0, 0.0f), dims);
        // The description adds back its summaries but not its codebook histogram, which then
        // counts only through the axes. The other options add back all their values.
        const auto restCount =
            option.name.rfind ("description", 0) == 0 ? (size_t) FeatureScaling::summaries : rows[0].size();
        report ("   9 discriminants + weighted rest x 0.05, 2 folds",
                crossValidatedDiscriminants (clips, rows, 9, 0.1, restCount, FeatureScaling::summaryWeight),
                dims + restCount);
        if (option.name.rfind ("description", 0) != 0)
            continue;
        // The shipped constants: learnt from the whole set.
        if (const char* out = std::getenv ("VOKEL_CONSTANTS_OUT"))
        {
            // No fold is held out here, as these numbers are for use and not for scoring. The
            // shipped row, if it was built with constants from this same set, is therefore scored
            // on clips that taught it.
            const std::vector<bool> all (clips.size(), true);
            const auto axes = discriminantAxes (clips, rows, all, FeatureScaling::discriminants, 0.1);
            const auto weights = fisherWeights (clips, rows, all);
            std::ofstream f (out);
            // Writes one array definition. The count is given apart from the values, so that just
            // the beginning of a longer list can be written.
            const auto write = [&f] (const char* name, const auto& values, size_t count)
            {
                f << "inline constexpr std::array<float, " << count << "> " << name << " {\n   ";
                // Scientific form always has a decimal point, which the f suffix needs: a bare 1f
                // would not compile. A line is broken after every sixth value.
                for (size_t i = 0; i < count; ++i)
                    f << " " << std::setprecision (7) << std::scientific << (float) values[i] << "f,"
                      << (i % 6 == 5 ? "\n   " : "");
                f << "\n};\n";
            };
            f << "#pragma once\n\n// Written by benchmarks/analysis (VOKEL_CONSTANTS_OUT) from the labelled set of "
                 "docs/performance.md, \"Similar sounds\".\n#include <array>\n\nnamespace tarvelo::FeatureConstants\n{\n"
              << "inline constexpr int described = " << rows[0].size()
              << ";\ninline constexpr int discriminants = " << FeatureScaling::discriminants
              << ";\ninline constexpr int codewords = " << shippedBook.words << ";\n"
              << "// clang-format off\n";
            write ("frameMean", shippedBook.mean, shippedBook.mean.size());
            write ("frameScale", shippedBook.scale, shippedBook.scale.size());
            write ("codebook", shippedBook.centres, shippedBook.centres.size());
            write ("mean", mean, mean.size());
            write ("scale", scale, scale.size());
            std::vector<float> axesRows; // described rows of `discriminants`
            // Eigen stores a matrix by columns by default, so the values are copied out by rows:
            // the weights of described value i begin at i * discriminants.
            for (Eigen::Index i = 0; i < axes.rows(); ++i)
                for (Eigen::Index d = 0; d < axes.cols(); ++d)
                    axesRows.push_back ((float) axes (i, d));
            write ("discriminantAxes", axesRows, axesRows.size());
            // The weights cover the whole description, but only those of the leading summaries are
            // written, as the histogram's values are not added back.
            write ("summaryWeights", weights, (size_t) FeatureScaling::summaries);
            f << "// clang-format on\n} // namespace tarvelo::FeatureConstants\n";
        }
    }
}
// One iteration, as it goes through the whole labelled set and its result is the table, not a time
// to be averaged.
BENCHMARK (BM_similarSoundsPrecisionAt10)->Unit (benchmark::kSecond)->Iterations (1);

// A 16 s stereo 44.1 kHz render of a real drum loop (lmms-common's break01, repeated).
struct Render
{
    // Made at the first call and shared by the benchmarks after that, so the file is encoded once
    // per process.
    static const Render& get()
    {
        static const Render render;
        return render;
    }
    // Deletes the file when it is destroyed, which for the one shared object is when the process
    // ends.
    juce::TemporaryFile file { ".ogg" };
    // Stays false when the sample could not be read or nothing was written.
    bool ok = false;

private:
    Render()
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (juce::File ("/usr/share/lmms/samples/beats/break01.ogg")));
        if (reader == nullptr)
            return;
        // One channel is enough: the read below asks for the left channel alone, and the stereo
        // render is made from it.
        juce::AudioBuffer<float> loop (1, (int) reader->lengthInSamples);
        reader->read (&loop, 0, loop.getNumSamples(), 0, true, false);
        // 16 s at 44100 Hz are 705600 frames.
        const int frames = (int) (16.0 * 44100.0);
        juce::AudioBuffer<float> render (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            // Starts the loop again at its end: with a loop of 100000 samples, frame 250000 takes
            // sample 50000.
            const float s = loop.getSample (0, i % loop.getNumSamples());
            render.setSample (0, i, s);
            // Quieter than the left, so the two channels are not identical.
            render.setSample (1, i, 0.8f * s);
        }
        test::writeOgg (file.getFile(), render, 44100.0, 6);
        ok = file.getFile().getSize() > 0;
    }
};

// The cost of the whole way from the file to the analysis, decoding included.
void BM_analyseRender16s (benchmark::State& state)
{
    // Also makes the shared render before the loop starts, so that its encoding is not timed.
    if (! Render::get().ok)
        return state.SkipWithError ("needs lmms-common's samples (scripts/install-deps.sh)");
    // Made once outside the loop, so its construction is not in the measured time.
    AudioAnalyser analyser;
    for (auto _ : state)
    {
        auto result = analyser.analyse (Render::get().file.getFile());
        if (! result)
            state.SkipWithError ("the render was not analysed");
        benchmark::DoNotOptimize (result);
    }
}
BENCHMARK (BM_analyseRender16s)->Unit (benchmark::kMillisecond)->Iterations (40);

// The decoding share of the analysis, through JUCE's reader. Opening the file and allocating the
// buffer are inside the loop, so they are counted too.
void BM_decodeRender16sWithJuceReader (benchmark::State& state)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (Render::get().file.getFile()));
        juce::AudioBuffer<float> decoded ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true);
        // Uses the samples as far as the optimiser can tell, so the decode is not dropped.
        benchmark::DoNotOptimize (decoded.getReadPointer (0));
    }
}
BENCHMARK (BM_decodeRender16sWithJuceReader)->Unit (benchmark::kMillisecond)->Iterations (40);

// libvorbisfile's own decode of the render: all of it (argument 0), or its first seconds
// (6: what decoding only the part the features read, FrameAnalyser::maxSeconds, would cost).
void BM_decodeRender16sWithLibvorbisfile (benchmark::State& state)
{
    const auto path = Render::get().file.getFile().getFullPathName().toStdString();
    // Frames to decode: an argument of 6 gives 264600, while 0 sets no limit and the end of the
    // stream stops the loop.
    const auto wanted = state.range (0) > 0 ? (long) (state.range (0) * 44100) : std::numeric_limits<long>::max();
    for (auto _ : state)
    {
        // Opened and closed in each iteration, so reading the headers is part of the cost, as it
        // is for JUCE's reader above.
        OggVorbis_File vf;
        if (ov_fopen (path.c_str(), &vf) != 0)
            return state.SkipWithError ("libvorbisfile cannot open the render");
        float** pcm = nullptr;
        int section = 0;
        long frames = 0, n = 0;
        // Stops at the end of the stream (0) as well as at an error (negative). A call gives at
        // most 4096 frames, so the limit may be passed by less than that. The samples belong to vf
        // and are not copied or freed here.
        while (frames < wanted && (n = ov_read_float (&vf, &pcm, 4096, &section)) > 0)
            frames += n;
        benchmark::DoNotOptimize (frames);
        // Also closes the file that ov_fopen opened.
        ov_clear (&vf);
    }
}
BENCHMARK (BM_decodeRender16sWithLibvorbisfile)
    ->Arg (0)
    ->Arg ((int) FrameAnalyser::maxSeconds)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (40);

// The parts of the analysis of the decoded render.
struct Decoded
{
    // Decoded at the first call and shared, so both benchmarks below read the same samples.
    static const Decoded& get()
    {
        static const Decoded d;
        return d;
    }
    juce::AudioBuffer<float> audio;

private:
    Decoded()
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (Render::get().file.getFile()));
        // Leaves the buffer empty when the render cannot be opened.
        if (reader == nullptr)
            return;
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    }
};

// The analysis without file access or decoding; set against BM_analyseRender16s it shows what
// those two add.
void BM_analyseDecodedRender16s (benchmark::State& state)
{
    AudioAnalyser analyser;
    for (auto _ : state)
        benchmark::DoNotOptimize (analyser.analyse (Decoded::get().audio, 44100.0));
}
BENCHMARK (BM_analyseDecodedRender16s)->Unit (benchmark::kMillisecond)->Iterations (40);

// FrameAnalyser alone on the same samples, to be read beside the full analysis above. Taking
// numFrames gives the optimiser a result it must keep.
void BM_framesOfDecodedRender16s (benchmark::State& state)
{
    FrameAnalyser frames;
    for (auto _ : state)
        benchmark::DoNotOptimize (frames.analyse (Decoded::get().audio, 44100.0).numFrames);
}
BENCHMARK (BM_framesOfDecodedRender16s)->Unit (benchmark::kMillisecond)->Iterations (40);
} // namespace
