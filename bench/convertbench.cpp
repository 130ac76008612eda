// Per-frame cost of converting a decoded B,G,R frame into the image the label shows, by each
// way the program can take, at the clips' sizes: OpenCV's cvtColor and the word-wise loops,
// into RGB32 and into RGB16, and, for comparison, RGB32 followed by Qt's own conversion to
// RGB16, which is what a 16-bit screen costs when the image is RGB32.
// Usage: convertbench [REPETITIONS [FIGURES_FILE]]   (defaults: 7, convertbench.tsv)
// One thread for OpenCV, as on the single-core boards.
#include "frameimage.h"
#include "neonconverter.h"

#include <QElapsedTimer>
#include <QImage>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Way
{
    const char *name;
    QImage::Format format; // the image's own
    Conversion conversion;
    bool thenQtToRgb16 = false;
};

const Way allWays[] = {
    {"OpenCV, RGB32", QImage::Format_RGB32, Conversion::OpenCv},
    {"word-wise, RGB32", QImage::Format_RGB32, Conversion::WordWise},
    {"OpenCV, RGB16", QImage::Format_RGB16, Conversion::OpenCv},
    {"word-wise, RGB16", QImage::Format_RGB16, Conversion::WordWise},
    {"OpenCV RGB32, Qt RGB16", QImage::Format_RGB32, Conversion::OpenCv, true},
    {"NEON, RGB32", QImage::Format_RGB32, Conversion::Neon},
    {"NEON, RGB16", QImage::Format_RGB16, Conversion::Neon},
};

// The NEON rows on NEON cores only: elsewhere they would time the word-wise loops again.
const std::vector<Way> ways = [] {
    std::vector<Way> available;
    for (const Way &way : allWays) {
        if (way.conversion != Conversion::Neon || neonAvailable())
            available.push_back(way);
    }
    return available;
}();

// Converts the frame into `image`, written over as the tick does; returns what the screen gets.
QImage convert(const Way &way, const cv::Mat &frame, QImage &image)
{
    image = screenImage(frame, std::move(image), way.format, way.conversion);
    return way.thenQtToRgb16 ? image.convertToFormat(QImage::Format_RGB16) : image;
}

const cv::Size sizes[] = {{320, 240}, {640, 480}, {1280, 720}};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds per frame for `frames` conversions written over one image, as the tick does.
double conversionMs(const Way &way, const cv::Mat &frame, int frames)
{
    QImage image;
    convert(way, frame, image);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < frames; ++i)
        convert(way, frame, image);
    return double(clock.nsecsElapsed()) / 1e6 / frames;
}

// Every way to one format must give the same pixels.
bool waysAgree(const cv::Mat &frame)
{
    QImage reference[2];
    for (const Way &way : ways) {
        QImage image;
        const QImage shown = convert(way, frame, image);
        QImage &first = reference[shown.format() == QImage::Format_RGB16];
        if (first.isNull())
            first = shown;
        else if (shown != first)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const char *figuresPath = argc > 2 ? argv[2] : "convertbench.tsv";
    cv::setNumThreads(1);
    std::printf("Built for %s: the program converts %s.\n",
#if defined(__arm__)
                "ARM",
#else
                "this machine",
#endif
                fastestConversion() == Conversion::Neon         ? "with NEON"
                    : fastestConversion() == Conversion::OpenCv ? "with OpenCV"
                                                                : "word-wise");
    std::printf("Per frame, median of %d interleaved repetitions (ms; ns per pixel in brackets)\n",
                repetitions);
    std::printf("%-24s", "way");
    for (const cv::Size &size : sizes) {
        char name[32];
        std::snprintf(name, sizeof name, "%dx%d", size.width, size.height);
        std::printf(" %16s ", name);
    }
    std::printf("\n");

    FILE *figures = std::fopen(figuresPath, "w");
    if (!figures) {
        std::fprintf(stderr, "cannot write %s\n", figuresPath);
        return 1;
    }
    std::fprintf(figures, "way\twidth\theight\tms_per_frame\n");
    bool agreed = true;
    std::vector<std::vector<double>> results(std::size(ways));
    for (const cv::Size &size : sizes) {
        cv::Mat frame(size, CV_8UC3);
        cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
        agreed = agreed && waysAgree(frame);
        // About three million pixels a repetition, so that small frames are timed long enough.
        const int frames = std::max(3, 3000000 / int(size.area()));
        std::vector<std::vector<double>> times(std::size(ways));
        for (int repetition = 0; repetition < repetitions; ++repetition) {
            for (size_t way = 0; way < std::size(ways); ++way)
                times[way].push_back(conversionMs(ways[way], frame, frames));
        }
        for (size_t way = 0; way < std::size(ways); ++way) {
            results[way].push_back(median(times[way]));
            std::fprintf(figures, "%s\t%d\t%d\t%.4f\n", ways[way].name, size.width, size.height,
                         results[way].back());
        }
    }
    for (size_t way = 0; way < std::size(ways); ++way) {
        std::printf("%-24s", ways[way].name);
        for (size_t i = 0; i < std::size(sizes); ++i)
            std::printf(" %8.3f (%5.2f)", results[way][i], results[way][i] * 1e6 / sizes[i].area());
        std::printf("\n");
    }
    std::fclose(figures);
    std::printf("Figures written to %s\n", figuresPath);
    if (!agreed) {
        std::fprintf(stderr, "the ways to one format gave different pixels\n");
        return 1;
    }
    return 0;
}
