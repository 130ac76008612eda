// Turning a frame into the image that the label shows: which kinds of frame, which colours,
// and whose pixels get written.
#include "frameimage.h"

#include <QPixmap>
#include <QtTest>

#include <opencv2/core.hpp>

Q_DECLARE_METATYPE(cv::Mat)

namespace {

// The colour that the frame's bytes at x,y stand for.
QRgb frameColour(const cv::Mat &frame, int x, int y)
{
    const uchar *pixel = frame.ptr(y) + x * frame.elemSize();
    if (frame.channels() == 1)
        return qRgb(pixel[0], pixel[0], pixel[0]);
    return qRgb(pixel[2], pixel[1], pixel[0]);
}

cv::Mat noisyFrame(int width, int height, int type)
{
    cv::Mat frame(height, width, type);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
    return frame;
}

QString firstDifference(const QImage &image, const cv::Mat &frame)
{
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            if (image.pixel(x, y) != frameColour(frame, x, y))
                return QString("pixel %1,%2 differs").arg(x).arg(y);
        }
    }
    return QString();
}

} // namespace

class tst_FrameImage : public QObject
{
    Q_OBJECT

private slots:
    void showsTheFramesColours_data();
    void showsTheFramesColours();
    void otherKindsGiveNullImage_data();
    void otherKindsGiveNullImage();
    void writesOverOnlyAnUnsharedImage();
};

void tst_FrameImage::showsTheFramesColours_data()
{
    QTest::addColumn<cv::Mat>("frame");
    cv::Mat wide = noisyFrame(400, 50, CV_8UC3);
    QTest::newRow("8UC3 320x240") << noisyFrame(320, 240, CV_8UC3);
    QTest::newRow("8UC3 321x241 odd width") << noisyFrame(321, 241, CV_8UC3);
    QTest::newRow("8UC3 1x1") << noisyFrame(1, 1, CV_8UC3);
    QTest::newRow("8UC3 window into a wider frame") << wide(cv::Rect(3, 5, 101, 40));
    QTest::newRow("8UC3 pure blue") << cv::Mat(4, 4, CV_8UC3, cv::Scalar(255, 0, 0));
    QTest::newRow("8UC1 grey 33x17") << noisyFrame(33, 17, CV_8UC1);
    QTest::newRow("8UC4 31x9") << noisyFrame(31, 9, CV_8UC4);
}

void tst_FrameImage::showsTheFramesColours()
{
    QFETCH(cv::Mat, frame);
    const QImage image = screenImage(frame);
    QCOMPARE(image.size(), QSize(frame.cols, frame.rows));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    const QString difference = firstDifference(image, frame);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // The image keeps its own pixels: the frame's buffer may go.
    const cv::Mat kept = frame.clone();
    frame.release();
    QVERIFY(firstDifference(image, kept).isEmpty());
}

void tst_FrameImage::otherKindsGiveNullImage_data()
{
    QTest::addColumn<cv::Mat>("frame");
    const int threeDims[] = {4, 4, 4};
    QTest::newRow("empty") << cv::Mat();
    QTest::newRow("no rows") << cv::Mat(0, 10, CV_8UC3);
    QTest::newRow("8UC2") << noisyFrame(8, 8, CV_8UC2);
    QTest::newRow("16UC3") << noisyFrame(8, 8, CV_16UC3);
    QTest::newRow("32FC1") << cv::Mat(8, 8, CV_32FC1, cv::Scalar(0.5));
    QTest::newRow("8SC3") << noisyFrame(8, 8, CV_8SC3);
    QTest::newRow("three dimensions") << cv::Mat(3, threeDims, CV_8UC3, cv::Scalar::all(1));
}

void tst_FrameImage::otherKindsGiveNullImage()
{
    QFETCH(cv::Mat, frame);
    QVERIFY(screenImage(frame).isNull());
    QVERIFY(screenImage(frame, QImage(8, 8, QImage::Format_RGB32)).isNull());
}

void tst_FrameImage::writesOverOnlyAnUnsharedImage()
{
    const cv::Mat first = noisyFrame(64, 48, CV_8UC3);
    const cv::Mat second = noisyFrame(64, 48, CV_8UC3);

    QImage image = screenImage(first);
    const uchar *pixels = image.constBits();
    image = screenImage(second, std::move(image));
    QCOMPARE(image.constBits(), pixels); // nobody else held it: written over
    QVERIFY(firstDifference(image, second).isEmpty());

    // A pixmap on screen shares the image: the next frame must not change what it shows.
    const QPixmap onScreen = QPixmap::fromImage(image);
    image = screenImage(first, std::move(image));
    QVERIFY(firstDifference(image, first).isEmpty());
    QVERIFY(firstDifference(onScreen.toImage(), second).isEmpty());

    // Another size needs another buffer.
    const cv::Mat larger = noisyFrame(65, 48, CV_8UC3);
    image = screenImage(larger, std::move(image));
    QVERIFY(firstDifference(image, larger).isEmpty());
}

QTEST_MAIN(tst_FrameImage)
#include "tst_frameimage.moc"
