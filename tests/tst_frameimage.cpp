// The image over a frame: which kinds of frame it wraps, and that it wraps them in place.
#include "frameimage.h"

#include <QtTest>

#include <opencv2/core.hpp>

Q_DECLARE_METATYPE(cv::Mat)

namespace {

// The colour the frame's bytes at x,y stand for.
QRgb frameColour(const cv::Mat &frame, int x, int y)
{
    const uchar *pixel = frame.ptr(y) + x * frame.elemSize();
    switch (frame.channels()) {
    case 1:
        return qRgb(pixel[0], pixel[0], pixel[0]);
    default:
        return qRgb(pixel[2], pixel[1], pixel[0]);
    }
}

cv::Mat noisyFrame(int width, int height, int type)
{
    cv::Mat frame(height, width, type);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
    return frame;
}

} // namespace

class tst_FrameImage : public QObject
{
    Q_OBJECT

private slots:
    void wrapsInPlace_data();
    void wrapsInPlace();
    void otherKindsGiveNullImage_data();
    void otherKindsGiveNullImage();
};

void tst_FrameImage::wrapsInPlace_data()
{
    QTest::addColumn<cv::Mat>("frame");
    cv::Mat wide = noisyFrame(400, 50, CV_8UC3);
    QTest::newRow("8UC3 320x240") << noisyFrame(320, 240, CV_8UC3);
    QTest::newRow("8UC3 321x241 odd width") << noisyFrame(321, 241, CV_8UC3);
    QTest::newRow("8UC3 1x1") << noisyFrame(1, 1, CV_8UC3);
    QTest::newRow("8UC3 window into a wider frame") << wide(cv::Rect(3, 5, 101, 40));
    QTest::newRow("8UC1 grey 33x17") << noisyFrame(33, 17, CV_8UC1);
    QTest::newRow("8UC4 31x9") << noisyFrame(31, 9, CV_8UC4);
}

void tst_FrameImage::wrapsInPlace()
{
    QFETCH(cv::Mat, frame);
    const QImage image = imageOverFrame(frame);
    QCOMPARE(image.size(), QSize(frame.cols, frame.rows));
    QCOMPARE(image.constBits(), frame.data);
    QCOMPARE(size_t(image.bytesPerLine()), frame.step[0]);
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            if (image.pixel(x, y) != frameColour(frame, x, y))
                QFAIL(qPrintable(QString("pixel %1,%2 differs").arg(x).arg(y)));
        }
    }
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
    QVERIFY(imageOverFrame(frame).isNull());
}

QTEST_APPLESS_MAIN(tst_FrameImage)
#include "tst_frameimage.moc"
