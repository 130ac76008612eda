// Turning a frame into the image that the label shows: which kinds of frame, which colours,
// and whose pixels get written, by each way of converting (OpenCV's and the word-wise loops)
// into each screen format (RGB32 and RGB16).
#include "frameimage.h"

#include <QPixmap>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

struct Path
{
    const char *name;
    QImage::Format format;
    Conversion conversion;
};

const Path paths[] = {
    {"OpenCV to RGB32", QImage::Format_RGB32, Conversion::OpenCv},
    {"word-wise to RGB32", QImage::Format_RGB32, Conversion::WordWise},
    {"OpenCV to RGB16", QImage::Format_RGB16, Conversion::OpenCv},
    {"word-wise to RGB16", QImage::Format_RGB16, Conversion::WordWise},
    // The NEON loops on NEON cores; elsewhere the word-wise ones stand in.
    {"NEON to RGB32", QImage::Format_RGB32, Conversion::Neon},
    {"NEON to RGB16", QImage::Format_RGB16, Conversion::Neon},
};

} // namespace

Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(Path)

namespace {

// One row per path, the frame's own columns given by `add`.
template<typename Add>
void newRows(const QString &kind, Add add)
{
    for (const Path &path : paths)
        add(QTest::newRow(qPrintable(kind + ", " + path.name))) << path;
}

QImage convert(const cv::Mat &frame, const Path &path, QImage reuse = QImage())
{
    return screenImage(frame, std::move(reuse), path.format, path.conversion);
}

// The colour that the frame's bytes at x,y stand for.
QRgb frameColour(const cv::Mat &frame, int x, int y)
{
    const uchar *pixel = frame.ptr(y) + x * frame.elemSize();
    if (frame.channels() == 1)
        return qRgb(pixel[0], pixel[0], pixel[0]);
    return qRgb(pixel[2], pixel[1], pixel[0]);
}

// What the frame looks like in `format`, by Qt's own conversion from RGB32: what a 32-bit
// image would show on a screen of that format.
QImage expectedImage(const cv::Mat &frame, QImage::Format format)
{
    QImage image(frame.cols, frame.rows, QImage::Format_RGB32);
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x)
            image.setPixel(x, y, frameColour(frame, x, y));
    }
    return image.convertToFormat(format);
}

cv::Mat noisyFrame(int width, int height, int type)
{
    cv::Mat frame(height, width, type);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
    return frame;
}

// The pixel as stored: QImage::pixel() reads an RGB32 word as opaque whatever its top byte.
quint32 storedPixel(const QImage &image, int x, int y)
{
    const uchar *line = image.constScanLine(y);
    return image.format() == QImage::Format_RGB16 ? reinterpret_cast<const quint16 *>(line)[x]
                                                  : reinterpret_cast<const quint32 *>(line)[x];
}

QString firstDifference(const QImage &image, const cv::Mat &frame)
{
    const QImage expected = expectedImage(frame, image.format());
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            if (storedPixel(image, x, y) != storedPixel(expected, x, y))
                return QString("pixel %1,%2 is %3, not %4")
                    .arg(x)
                    .arg(y)
                    .arg(storedPixel(image, x, y), 8, 16, QChar('0'))
                    .arg(storedPixel(expected, x, y), 8, 16, QChar('0'));
        }
    }
    return QString();
}

// A copy of `frame` whose rows are `padding` bytes apart and start `offset` bytes into
// `storage`, with its last pixel on the last byte of `storage`: a read past the frame is a read
// past the allocation, which the sanitizer build reports.
cv::Mat atEndOfBuffer(const cv::Mat &frame, int offset, int padding, std::vector<uchar> &storage)
{
    const size_t rowBytes = frame.cols * frame.elemSize();
    const size_t step = rowBytes + size_t(padding);
    storage.assign(size_t(offset) + step * size_t(frame.rows - 1) + rowBytes, 0);
    cv::Mat copy(frame.rows, frame.cols, frame.type(), storage.data() + offset, step);
    frame.copyTo(copy);
    Q_ASSERT(copy.data == storage.data() + offset);
    return copy;
}

// What OpenCV's cvtColor makes of the frame: opaque B,G,R,A words for RGB32 (a fourth channel
// dropped first, as RGB32 has no alpha), or its B,G,R packed 5:6:5 for RGB16.
std::vector<uchar> openCvBytes(const cv::Mat &frame, QImage::Format format)
{
    const int channels = frame.channels();
    cv::Mat converted;
    if (format == QImage::Format_RGB32) {
        if (channels == 4) {
            cv::Mat bgr;
            cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
            cv::cvtColor(bgr, converted, cv::COLOR_BGR2BGRA);
        } else {
            cv::cvtColor(frame, converted,
                         channels == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
        }
        return std::vector<uchar>(converted.datastart, converted.dataend);
    }
    if (channels == 3)
        converted = frame.clone();
    else
        cv::cvtColor(frame, converted, channels == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
    std::vector<uchar> packed;
    for (auto pixel = converted.begin<cv::Vec3b>(); pixel != converted.end<cv::Vec3b>(); ++pixel) {
        const int word = ((*pixel)[2] >> 3) << 11 | ((*pixel)[1] >> 2) << 5 | (*pixel)[0] >> 3;
        packed.push_back(uchar(word));
        packed.push_back(uchar(word >> 8));
    }
    return packed;
}

// The image's pixel bytes, without the padding at the ends of its rows.
std::vector<uchar> pixelBytes(const QImage &image)
{
    std::vector<uchar> bytes;
    const int rowBytes = image.width() * image.depth() / 8;
    for (int y = 0; y < image.height(); ++y)
        bytes.insert(bytes.end(), image.constScanLine(y), image.constScanLine(y) + rowBytes);
    return bytes;
}

// The screen pixel for the frame's pixel at x,y, worked out on its own: RGB32 is 0xffRRGGBB
// (opaque, whatever a fourth channel holds), RGB16 the top 5, 6 and 5 bits of red, green and
// blue.
quint32 plainPixel(const cv::Mat &frame, int x, int y, QImage::Format format)
{
    const uchar *pixel = frame.ptr(y) + x * frame.elemSize();
    const quint32 blue = pixel[0];
    const quint32 green = frame.channels() == 1 ? blue : pixel[1];
    const quint32 red = frame.channels() == 1 ? blue : pixel[2];
    if (format == QImage::Format_RGB16)
        return (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3;
    return 0xffu << 24 | red << 16 | green << 8 | blue;
}

QString firstPlainDifference(const QImage &image, const cv::Mat &frame)
{
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const quint32 shown = storedPixel(image, x, y);
            const quint32 expected = plainPixel(frame, x, y, image.format());
            if (shown != expected)
                return QString("pixel %1,%2 is %3, not %4")
                    .arg(x)
                    .arg(y)
                    .arg(shown, 8, 16, QChar('0'))
                    .arg(expected, 8, 16, QChar('0'));
        }
    }
    return QString();
}

// Every mix of the values at which a channel's kept bits begin or end.
cv::Mat channelEdges(int type)
{
    const uchar edges[] = {0, 7, 8, 248, 255};
    const int channels = CV_MAT_CN(type);
    int mixes = 1;
    for (int c = 0; c < channels; ++c)
        mixes *= int(std::size(edges));
    cv::Mat frame(1, mixes, type);
    for (int x = 0; x < mixes; ++x) {
        uchar *pixel = frame.ptr(0) + x * channels;
        for (int c = 0, rest = x; c < channels; ++c, rest /= int(std::size(edges)))
            pixel[c] = edges[rest % std::size(edges)];
    }
    return frame;
}

} // namespace

class tst_FrameImage : public QObject
{
    Q_OBJECT

private slots:
    void showsTheFramesColours_data();
    void showsTheFramesColours();
    void matchesOpenCvBitForBit_data();
    void matchesOpenCvBitForBit();
    void primariesAreExactOnRgb16_data();
    void primariesAreExactOnRgb16();
    void wordWiseMatchesPlainPixels_data();
    void wordWiseMatchesPlainPixels();
    void otherKindsGiveNullImage_data();
    void otherKindsGiveNullImage();
    void writesOverOnlyAnUnsharedImage_data();
    void writesOverOnlyAnUnsharedImage();
    void defaultIsRgb32();
};

void tst_FrameImage::showsTheFramesColours_data()
{
    QTest::addColumn<cv::Mat>("frame");
    QTest::addColumn<Path>("path");
    const cv::Mat wide = noisyFrame(400, 50, CV_8UC3);
    const std::pair<const char *, cv::Mat> frames[] = {
        {"8UC3 320x240", noisyFrame(320, 240, CV_8UC3)},
        {"8UC3 321x241 odd width", noisyFrame(321, 241, CV_8UC3)},
        {"8UC3 1x1", noisyFrame(1, 1, CV_8UC3)},
        {"8UC3 window into a wider frame", wide(cv::Rect(3, 5, 101, 40))},
        {"8UC3 pure blue", cv::Mat(4, 4, CV_8UC3, cv::Scalar(255, 0, 0))},
        {"8UC1 grey 33x17", noisyFrame(33, 17, CV_8UC1)},
        {"8UC4 31x9", noisyFrame(31, 9, CV_8UC4)},
    };
    for (const auto &[kind, frame] : frames)
        newRows(kind, [&frame = frame](QTestData &row) -> QTestData & { return row << frame; });
}

void tst_FrameImage::showsTheFramesColours()
{
    QFETCH(cv::Mat, frame);
    QFETCH(Path, path);
    const QImage image = convert(frame, path);
    QCOMPARE(image.size(), QSize(frame.cols, frame.rows));
    QCOMPARE(image.format(), path.format);
    const QString difference = firstDifference(image, frame);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // The image keeps its own pixels: the frame's buffer may go.
    const cv::Mat kept = frame.clone();
    frame.release();
    QVERIFY(firstDifference(image, kept).isEmpty());
}

void tst_FrameImage::matchesOpenCvBitForBit_data()
{
    QTest::addColumn<cv::Mat>("frame");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("padding");
    QTest::addColumn<Path>("path");
    // Odd sizes, rows that start anywhere within a word, padded rows.
    cv::RNG random(20261222);
    for (const int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
        for (int i = 0; i < 4; ++i) {
            const int width = 2 * random.uniform(0, 200) + 1;
            const int height = 2 * random.uniform(0, 30) + 1;
            const int offset = random.uniform(0, 4);
            const int padding = random.uniform(0, 8);
            cv::Mat frame(height, width, type);
            random.fill(frame, cv::RNG::UNIFORM, 0, 256);
            const QString kind
                = QString("%1 channels %2x%3, first row at +%4, %5 bytes between rows")
                      .arg(frame.channels())
                      .arg(width)
                      .arg(height)
                      .arg(offset)
                      .arg(padding);
            newRows(kind, [&](QTestData &row) -> QTestData & {
                return row << frame << offset << padding;
            });
        }
    }
}

void tst_FrameImage::matchesOpenCvBitForBit()
{
    QFETCH(cv::Mat, frame);
    QFETCH(int, offset);
    QFETCH(int, padding);
    QFETCH(Path, path);
    std::vector<uchar> storage;
    const cv::Mat placed = atEndOfBuffer(frame, offset, padding, storage);
    const QImage image = convert(placed, path);
    QCOMPARE(image.format(), path.format);
    QVERIFY(pixelBytes(image) == openCvBytes(frame, path.format));
}

void tst_FrameImage::primariesAreExactOnRgb16_data()
{
    QTest::addColumn<cv::Mat>("frame");
    QTest::addColumn<int>("word");
    QTest::addColumn<Path>("path");
    const struct
    {
        const char *name;
        cv::Scalar bgr;
        int word;
    } colours[] = {
        {"blue", cv::Scalar(255, 0, 0), 0x001f}, {"green", cv::Scalar(0, 255, 0), 0x07e0},
        {"red", cv::Scalar(0, 0, 255), 0xf800},  {"white", cv::Scalar(255, 255, 255), 0xffff},
        {"black", cv::Scalar(0, 0, 0), 0x0000},
    };
    for (const auto &colour : colours) {
        for (const Path &path : paths) {
            if (path.format == QImage::Format_RGB16)
                QTest::newRow(qPrintable(QString(colour.name) + ", " + path.name))
                    << cv::Mat(3, 7, CV_8UC3, colour.bgr) << colour.word << path;
        }
    }
}

void tst_FrameImage::primariesAreExactOnRgb16()
{
    QFETCH(cv::Mat, frame);
    QFETCH(int, word);
    QFETCH(Path, path);
    const QImage image = convert(frame, path);
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const quint16 *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(int(line[x]), word);
    }
}

void tst_FrameImage::wordWiseMatchesPlainPixels_data()
{
    QTest::addColumn<cv::Mat>("frame");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("padding");
    QTest::addColumn<Path>("path");
    // Every length of row up to a few words and past the loops' rounds of 8, 16 and 32 pixels,
    // longer odd ones, first rows at every byte of a word, and rows that follow each other
    // directly (one long row) or one byte apart (every row starts somewhere else).
    std::vector<std::pair<QString, cv::Mat>> frames;
    cv::RNG random(20261224);
    for (const int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
        std::vector<int> widths;
        for (int width = 1; width <= 17; ++width)
            widths.push_back(width);
        for (const int width : {31, 33, 63, 65, 95, 641})
            widths.push_back(width);
        for (const int width : widths) {
            cv::Mat frame(3, width, type);
            random.fill(frame, cv::RNG::UNIFORM, 0, 256);
            frames.emplace_back(QString("%1 channels %2x3 noise").arg(CV_MAT_CN(type)).arg(width),
                                frame);
        }
        const cv::Mat edges = channelEdges(type);
        frames.emplace_back(QString("%1 channels, every mix of 0, 7, 8, 248, 255 (%2 wide)")
                                .arg(CV_MAT_CN(type))
                                .arg(edges.cols),
                            cv::repeat(edges, 2, 1));
    }
    // A fourth byte that is no alpha: the screen pixel is opaque all the same.
    for (const int width : {1, 3, 32, 33, 67})
        frames.emplace_back(QString("4 channels 0,0,254,61 %1x3").arg(width),
                            cv::Mat(3, width, CV_8UC4, cv::Scalar(0, 0, 254, 61)));
    for (const auto &[kind, frame] : frames) {
        for (const Path &path : paths) {
            if (path.conversion == Conversion::OpenCv)
                continue;
            for (int offset = 0; offset < 4; ++offset) {
                for (const int padding : {0, 1}) {
                    QTest::newRow(qPrintable(QString("%1, first row at +%2, %3 between rows, %4")
                                                 .arg(kind)
                                                 .arg(offset)
                                                 .arg(padding)
                                                 .arg(path.name)))
                        << frame << offset << padding << path;
                }
            }
        }
    }
}

void tst_FrameImage::wordWiseMatchesPlainPixels()
{
    QFETCH(cv::Mat, frame);
    QFETCH(int, offset);
    QFETCH(int, padding);
    QFETCH(Path, path);
    std::vector<uchar> storage;
    const cv::Mat placed = atEndOfBuffer(frame, offset, padding, storage);
    const QImage image = convert(placed, path);
    QCOMPARE(image.format(), path.format);
    QCOMPARE(image.size(), QSize(frame.cols, frame.rows));
    const QString difference = firstPlainDifference(image, frame);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void tst_FrameImage::otherKindsGiveNullImage_data()
{
    QTest::addColumn<cv::Mat>("frame");
    QTest::addColumn<Path>("path");
    const int threeDims[] = {4, 4, 4};
    const std::pair<const char *, cv::Mat> frames[] = {
        {"empty", cv::Mat()},
        {"no rows", cv::Mat(0, 10, CV_8UC3)},
        {"8UC2", noisyFrame(8, 8, CV_8UC2)},
        {"16UC3", noisyFrame(8, 8, CV_16UC3)},
        {"32FC1", cv::Mat(8, 8, CV_32FC1, cv::Scalar(0.5))},
        {"8SC3", noisyFrame(8, 8, CV_8SC3)},
        {"three dimensions", cv::Mat(3, threeDims, CV_8UC3, cv::Scalar::all(1))},
    };
    for (const auto &[kind, frame] : frames)
        newRows(kind, [&frame = frame](QTestData &row) -> QTestData & { return row << frame; });
}

void tst_FrameImage::otherKindsGiveNullImage()
{
    QFETCH(cv::Mat, frame);
    QFETCH(Path, path);
    QVERIFY(convert(frame, path).isNull());
    QVERIFY(convert(frame, path, QImage(8, 8, path.format)).isNull());
}

void tst_FrameImage::writesOverOnlyAnUnsharedImage_data()
{
    QTest::addColumn<Path>("path");
    for (const Path &path : paths)
        QTest::newRow(path.name) << path;
}

void tst_FrameImage::writesOverOnlyAnUnsharedImage()
{
    QFETCH(Path, path);
    const cv::Mat first = noisyFrame(64, 48, CV_8UC3);
    const cv::Mat second = noisyFrame(64, 48, CV_8UC3);

    QImage image = convert(first, path);
    const uchar *pixels = image.constBits();
    image = convert(second, path, std::move(image));
    QCOMPARE(image.constBits(), pixels); // nobody else held it: written over
    QVERIFY(firstDifference(image, second).isEmpty());

    // A pixmap on screen shares the image: the next frame must not change what it shows.
    const QPixmap onScreen = QPixmap::fromImage(image);
    image = convert(first, path, std::move(image));
    QVERIFY(firstDifference(image, first).isEmpty());
    QVERIFY(firstDifference(onScreen.toImage().convertToFormat(path.format), second).isEmpty());

    // Another size needs another buffer.
    const cv::Mat larger = noisyFrame(65, 48, CV_8UC3);
    image = convert(larger, path, std::move(image));
    QVERIFY(firstDifference(image, larger).isEmpty());

    // So does another format.
    const QImage::Format other
        = path.format == QImage::Format_RGB16 ? QImage::Format_RGB32 : QImage::Format_RGB16;
    image = screenImage(larger, std::move(image), other, path.conversion);
    QCOMPARE(image.format(), other);
    QVERIFY(firstDifference(image, larger).isEmpty());
}

void tst_FrameImage::defaultIsRgb32()
{
    const cv::Mat frame = noisyFrame(9, 5, CV_8UC3);
    const QImage image = screenImage(frame);
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QVERIFY(firstDifference(image, frame).isEmpty());
}

QTEST_MAIN(tst_FrameImage)
#include "tst_frameimage.moc"
