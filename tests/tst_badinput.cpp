// What users put on a board: missing, broken, cut-short, huge and tiny files, frantic clicks
// and closes at any moment. Nothing may crash, hang, leak or read outside a buffer.
#include "localclip.h"
#include "mainwindow.h"
#include "playbackprobe.h"
#include "residentmemory.h"
#include "testclip.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

#include <opencv2/videoio.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace {

// What the capture itself delivers from the file, as the window will open it.
int framesDelivered(const QString &path)
{
    cv::VideoCapture capture(path.toStdString());
    cv::Mat frame;
    int frames = 0;
    for (capture >> frame; frame.data; capture >> frame)
        ++frames;
    return frames;
}

bool truncateCopy(const QString &from, const QString &to, qint64 size)
{
    QFile source(from);
    QFile target(to);
    return source.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly)
        && target.write(source.read(size)) == size;
}

bool underMemoryChecker()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return qEnvironmentVariableIsSet("CLIPVIEW_UNDER_VALGRIND");
#endif
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void putLittleEndian(QByteArray &bytes, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

// An MJPEG AVI whose stream header claims 2^31 x 2^31 pixels, which FFmpeg refuses, and whose
// frame `oversized` (from 0) claims a chunk of 2 GiB.
bool writeAbsurdHeaderClip(const QString &path, const QString &scratch, int oversized)
{
    if (!writePatternClip(scratch, 64, 48, 20))
        return false;
    QByteArray bytes = readBytes(scratch);
    const int format = bytes.indexOf("strf");
    int chunk = bytes.indexOf("movi");
    for (int frame = 0; frame <= oversized && chunk >= 0; ++frame)
        chunk = bytes.indexOf("00dc", chunk + 4);
    if (format < 0 || chunk < 0)
        return false;
    putLittleEndian(bytes, format + 12, 0x80000000u); // biWidth
    putLittleEndian(bytes, format + 16, 0x80000000u); // biHeight
    putLittleEndian(bytes, chunk + 4, 0x7ffffff0u);
    return writeBytes(path, bytes);
}

// A copy of `from` with `count` bits flipped between a tenth and nine tenths of its length,
// so that the header and the index stay whole. The positions come from a generator of its own,
// the same with any Qt and on any machine.
bool writeFlippedCopy(const QString &from, const QString &to, int count, quint64 seed)
{
    QByteArray bytes = readBytes(from);
    quint64 state = seed;
    const auto next = [&state](quint64 below) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % below;
    };
    const int first = bytes.size() / 10;
    const int span = bytes.size() * 8 / 10;
    for (int i = 0; i < count && span > 0; ++i) {
        const int at = first + int(next(quint64(span)));
        bytes[at] = char(bytes[at] ^ (1 << next(8)));
    }
    return span > 0 && writeBytes(to, bytes);
}

#ifdef CLIPVIEW_LEAN_BUILD
// The largest frame, in pixels, that libavcodec's decoders allocate unless told otherwise.
long long decoderFrameBound()
{
    const AVClass *codecClass = avcodec_get_class();
    const AVOption *option
        = av_opt_find(&codecClass, "max_pixels", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    return option ? option->default_val.i64 : -1;
}
#endif

// Frames that FFmpeg reads from `path` when nothing restricts what it may open.
int unrestrictedFrames(const QString &path)
{
    const char *variable = "OPENCV_FFMPEG_CAPTURE_OPTIONS";
    const QByteArray saved = qgetenv(variable);
    const bool wasSet = qEnvironmentVariableIsSet(variable);
    qunsetenv(variable);
    cv::VideoCapture capture(path.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    int frames = 0;
    for (capture >> frame; frame.data; capture >> frame)
        ++frames;
    if (wasSet)
        qputenv(variable, saved);
    return frames;
}

// Opens the writing end of the FIFO at `path` (if it is one) after a grace time unless told not
// to: that frees a reader blocked in opening it, and tells that it was blocked.
class FifoRescue
{
public:
    explicit FifoRescue(const QString &path)
        : thread([this, path = path.toLocal8Bit()] {
            for (int waited = 0; waited < 30000 && !done; waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            struct stat status = {};
            if (done || ::stat(path.constData(), &status) != 0 || !S_ISFIFO(status.st_mode))
                return;
            const int end = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            rescued = end >= 0;
            if (end >= 0)
                ::close(end);
        })
    { }
    ~FifoRescue() { stop(); }
    bool stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
        return rescued;
    }

private:
    std::atomic<bool> done {false};
    std::atomic<bool> rescued {false};
    std::thread thread;
};

long addressSpaceBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    return pages * sysconf(_SC_PAGESIZE);
}

// True when a mapping of `bytes` is refused, as the address-space limit should make it.
bool mappingRefused(size_t bytes)
{
    void *mapping
        = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return true;
    munmap(mapping, bytes);
    return false;
}

// Whether this system applies RLIMIT_AS (qemu's user mode accepts it and ignores it): tried by
// lowering the soft limit for a moment, which can always be raised back to the hard one.
bool addressLimitEnforced()
{
    rlimit saved {};
    if (getrlimit(RLIMIT_AS, &saved) != 0)
        return false;
    const size_t probe = size_t(128) << 20;
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(addressSpaceBytes()) + probe / 2;
    if (lowered.rlim_cur > saved.rlim_max || setrlimit(RLIMIT_AS, &lowered) != 0)
        return false;
    const bool refused = mappingRefused(probe);
    setrlimit(RLIMIT_AS, &saved);
    return refused;
}

const char *const limitedChildVariable = "CLIPVIEW_TEST_LIMITED_CHILD";
const char *const optionsVariable = "OPENCV_FFMPEG_CAPTURE_OPTIONS";

// A clip whose header declares frames of `width` x `height` pixels while holding frames of
// `side` x `side`: a GIF's logical screen, or an AVI's stream format.
bool writeDeclaredSizeClip(const QString &path, const QString &scratch, int width, int height,
                           int side = 64)
{
    const bool gif = scratch.endsWith(".gif");
    if (!writePatternClip(scratch, side, side, 3, gif ? "gif" : "mjpeg"))
        return false;
    QByteArray bytes = readBytes(scratch);
    const int format = bytes.indexOf("strf");
    if (!bytes.startsWith("GIF8") && format < 0)
        return false;
    if (gif) {
        bytes[6] = char(width & 0xff);
        bytes[7] = char(width >> 8);
        bytes[8] = char(height & 0xff);
        bytes[9] = char(height >> 8);
    } else {
        putLittleEndian(bytes, format + 12, quint32(width));  // biWidth
        putLittleEndian(bytes, format + 16, quint32(height)); // biHeight
    }
    return writeBytes(path, bytes);
}

// `frames` black frames of `side` x `side` pixels, written with ffmpeg's `output` options
// (codec, pixel format, container), as a camera or an editor might write a huge still.
bool writeBlackFrames(const QString &path, int side, int frames, const QString &output)
{
    const QString command = QString("ffmpeg -v error -y -f lavfi -i color=black:size=%1x%1 "
                                    "-frames:v %2 %3 '%4'")
                                .arg(side)
                                .arg(frames)
                                .arg(output, path);
    FILE *ffmpeg = popen(command.toLocal8Bit().constData(), "r");
    return ffmpeg && pclose(ffmpeg) == 0;
}

// Two MJPEG frames of 15000 x 15000 in an AVI whose main and stream headers declare `width` x
// `height`: a header FFmpeg believes, or one it refuses and leaves to OpenCV's own reader.
bool writeHugeMjpegAvi(const QString &path, const QString &scratch, quint32 width, quint32 height)
{
    if (!writeBlackFrames(scratch, 15000, 2, "-c:v mjpeg -pix_fmt yuvj420p"))
        return false;
    QByteArray bytes = readBytes(scratch);
    const int header = bytes.indexOf("avih");
    const int format = bytes.indexOf("strf");
    if (header < 0 || format < 0)
        return false;
    putLittleEndian(bytes, header + 8 + 32, width);  // dwWidth
    putLittleEndian(bytes, header + 8 + 36, height); // dwHeight
    putLittleEndian(bytes, format + 12, width);      // biWidth
    putLittleEndian(bytes, format + 16, height);     // biHeight
    return writeBytes(path, bytes);
}

bool runFfmpeg(const QString &arguments)
{
    FILE *ffmpeg = popen(("ffmpeg -v error -y " + arguments).toLocal8Bit().constData(), "r");
    return ffmpeg && pclose(ffmpeg) == 0;
}

// A new memory cgroup below this process's own (v1, or v2 where its parent hands the memory
// controller down), limited to `bytes`; empty where none can be made here.
QString limitedCgroup(qint64 bytes)
{
    std::ifstream cgroups("/proc/self/cgroup");
    for (std::string line; std::getline(cgroups, line);) {
        const QString entry = QString::fromStdString(line);
        const QString controllers = entry.section(':', 1, 1);
        const bool unified = controllers.isEmpty();
        if (!unified && !controllers.split(',').contains("memory"))
            continue;
        const QString own = (unified ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory")
            + entry.section(':', 2).remove(QRegularExpression("/$"));
        const QString folder = own + "/clipview-test-" + QString::number(getpid());
        const QString limitFile = unified ? "/memory.max" : "/memory.limit_in_bytes";
        if (QDir().mkdir(folder)) {
            if (writeBytes(folder + limitFile, QByteArray::number(bytes)))
                return folder;
            QDir().rmdir(folder);
        }
    }
    return {};
}

// The shell words that run a command under `limit`: "MemAvailable KIB" (a /proc/meminfo of
// the machine's but for that line, written to `fakeMeminfo`, in a mount namespace of its own),
// "cgroup KIB" (a cgroup of limitedCgroup's, its folder put in `*cgroup`), or one malloc arena
// ("address space KIB" is set by the child itself, once its file is made and a window drawn).
// Empty with `*unavailable` set where this machine cannot apply it.
QString limitedCommand(const QString &limit, const QString &fakeMeminfo, QString *cgroup,
                       QString *unavailable)
{
    const QString amount = limit.section(' ', -1);
    if (limit.startsWith("cgroup")) {
        *cgroup = limitedCgroup(amount.toLongLong() * 1024);
        if (cgroup->isEmpty())
            *unavailable = "no memory cgroup can be made here";
        return QString("sh -c 'echo $$ >\"%1/cgroup.procs\" && exec \"$@\"' sh").arg(*cgroup);
    }
    if (limit.startsWith("MemAvailable")) {
        QByteArray meminfo = readBytes("/proc/meminfo");
        const int line = meminfo.indexOf("MemAvailable:");
        // Propagation is made private on /proc alone: a chroot's root is no mount point, and
        // unshare's own default of making it private fails there.
        const QString ownProc
            = "unshare -m --propagation unchanged sh -c 'mount --make-private /proc && %1' sh";
        if (line < 0 || std::system(qPrintable(ownProc.arg("true") + " 2>/dev/null")) != 0) {
            *unavailable = "no MemAvailable to stand in for, or no mount namespace to do it in";
            return {};
        }
        const int end = meminfo.indexOf('\n', line);
        meminfo.replace(line, end - line, "MemAvailable:   " + amount.toLatin1() + " kB");
        if (!writeBytes(fakeMeminfo, meminfo))
            return {};
        return ownProc.arg(
            QString("mount --bind \"%1\" /proc/meminfo && exec \"$@\"").arg(fakeMeminfo));
    }
    if (limit.startsWith("address space")) {
        if (underMemoryChecker() || !addressLimitEnforced()) {
            *unavailable = "the address-space limit is not enforced here, or a memory checker "
                           "reserves more than it leaves";
            return {};
        }
        // One malloc arena, so that threads reserve no address space of their own.
        return "MALLOC_ARENA_MAX=1";
    }
    return {};
}

quint32 pngCrc(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void putBigEndian(QByteArray &bytes, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * (3 - i))) & 0xff);
}

// Standard error, the descriptor itself, into a file for the time it lives: FFmpeg writes
// there past std::cerr.
class StandardErrorFile
{
public:
    StandardErrorFile()
    {
        std::cerr.flush();
        saved = ::dup(STDERR_FILENO);
        if (file.open())
            ::dup2(file.handle(), STDERR_FILENO);
    }
    ~StandardErrorFile() { restore(); }
    StandardErrorFile(const StandardErrorFile &) = delete;
    StandardErrorFile &operator=(const StandardErrorFile &) = delete;

    // What was written, once standard error is back.
    QStringList lines()
    {
        restore();
        file.seek(0);
        return QString::fromLocal8Bit(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    void restore()
    {
        std::cerr.flush();
        if (saved >= 0) {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
            saved = -1;
        }
    }

    QTemporaryFile file;
    int saved = -1;
};

// Reader options as FFmpeg reads them from text, in the OpenCV reader's syntax; with
// `everyEntry` a key given twice is kept twice.
class ParsedOptions
{
public:
    explicit ParsedOptions(const QByteArray &text, bool everyEntry = false)
    {
        av_dict_parse_string(&entries, text.constData(), ";", "|",
                             everyEntry ? AV_DICT_MULTIKEY : 0);
    }
    ~ParsedOptions() { av_dict_free(&entries); }
    ParsedOptions(const ParsedOptions &) = delete;
    ParsedOptions &operator=(const ParsedOptions &) = delete;

    // The values under `key`, matched as FFmpeg matches keys.
    QList<QByteArray> values(const char *key) const
    {
        QList<QByteArray> found;
        for (const AVDictionaryEntry *entry = nullptr;
             (entry = av_dict_get(entries, key, entry, 0));)
            found << entry->value;
        return found;
    }
    QList<QPair<QByteArray, QByteArray>> all() const
    {
        QList<QPair<QByteArray, QByteArray>> list;
        for (const AVDictionaryEntry *entry = nullptr;
             (entry = av_dict_get(entries, "", entry, AV_DICT_IGNORE_SUFFIX));)
            list.append(qMakePair(QByteArray(entry->key), QByteArray(entry->value)));
        return list;
    }

private:
    AVDictionary *entries = nullptr;
};

// Values for OPENCV_FFMPEG_CAPTURE_OPTIONS made of pieces that trip a hand-made reading:
// quotes, backslashes, separators, blanks, keys of ours in mixed case and bytes beyond ASCII.
QByteArray randomOptions(QRandomGenerator &generator)
{
    static const char *const pieces[] = {"format_whitelist",
                                         "FORMAT_WHITELIST",
                                         "Format_WhItElIsT",
                                         "protocol_whitelist",
                                         "PROTOCOL_WHITELIST",
                                         "enable_drefs",
                                         "ENABLE_DREFS",
                                         "input_format",
                                         "threads",
                                         "skip_initial_bytes",
                                         "concat",
                                         "avi",
                                         "file",
                                         "http",
                                         "none",
                                         "mov,mp4",
                                         ";",
                                         ";",
                                         "|",
                                         "|",
                                         ",",
                                         "'",
                                         "'",
                                         "\\",
                                         "\\",
                                         " ",
                                         "\t",
                                         "\n",
                                         "\xc4\xb0",
                                         "\xc4\xb1",
                                         "\xff"};
    QByteArray text;
    const int count = generator.bounded(1, 14);
    for (int i = 0; i < count; ++i) {
        const quint32 pick = generator.bounded(quint32(std::size(pieces)) + 2);
        if (pick < std::size(pieces))
            text += pieces[pick];
        else // any byte but the terminating one
            text += char(generator.bounded(1, 256));
    }
    return text;
}

// The first way in which `merged`, the options made from the user's `theirs`, lets the user
// widen ours, repeats one of ours, or loses one of theirs; empty if none.
QString mergeFault(const QByteArray &theirs, const QByteArray &merged)
{
    const ParsedOptions ours(restrictedCaptureOptions(nullptr).c_str());
    const ParsedOptions ourKeys("protocol_whitelist;-|format_whitelist;-|enable_drefs;-");
    const ParsedOptions every(merged, true);
    for (const char *key : {"protocol_whitelist", "format_whitelist", "enable_drefs"}) {
        const QList<QByteArray> values = every.values(key);
        if (values.size() != 1)
            return QString("%1 appears %2 times").arg(key).arg(values.size());
        const QList<QByteArray> allowed = ours.values(key).value(0).split(',');
        for (const QByteArray &item : values.first().split(',')) {
            if (!allowed.contains(item) && item != "none")
                return QString("%1 allows %2").arg(key, QString::fromLatin1(item));
        }
    }
    const ParsedOptions kept(merged);
    for (const auto &[key, value] : ParsedOptions(theirs).all()) {
        if (!ourKeys.values(key).isEmpty())
            continue;
        if (kept.values(key) != QList<QByteArray> {value})
            return "their " + QString::fromLatin1(key.toPercentEncoding()) + " is lost";
    }
    return {};
}

// Where the C library's case rules are Turkish ('I' is not the capital of 'i') for the time
// it lives. Made with localedef from the locale's source; says why not where it cannot be.
class TurkishLocale
{
public:
    TurkishLocale()
        : previous(std::setlocale(LC_ALL, nullptr))
    {
#ifdef CLIPVIEW_TESTS_EMULATED
        // qemu-arm refuses the clone() that QProcess starts programs with, and the root's
        // localedef would run emulated anyway: no locale can be made from inside a test here.
        why = "a test under qemu-arm cannot run localedef";
        return;
#endif
        const QString source = "/usr/share/i18n/locales/tr_TR";
        if (QStandardPaths::findExecutable("localedef").isEmpty() || !QFile::exists(source)) {
            why = "localedef or the tr_TR locale source (Debian's locales package) is missing";
            return;
        }
        QProcess::execute("localedef",
                          {"-i", "tr_TR", "-f", "UTF-8", folder.filePath("tr_TR.UTF-8")});
        qputenv("LOCPATH", QFile::encodeName(folder.path()));
        if (!std::setlocale(LC_ALL, "tr_TR.UTF-8"))
            why = "localedef made no usable tr_TR.UTF-8 locale";
        else if (std::tolower('I') == 'i')
            why = "the tr_TR.UTF-8 locale has no Turkish case rules here";
    }
    ~TurkishLocale()
    {
        std::setlocale(LC_ALL, previous.c_str());
        qunsetenv("LOCPATH");
    }
    TurkishLocale(const TurkishLocale &) = delete;
    TurkishLocale &operator=(const TurkishLocale &) = delete;

    // Why the locale is not in force; empty when it is.
    QString whyNot() const
    {
        return why;
    }

private:
    std::string previous;
    QTemporaryDir folder;
    QString why;
};

// The Turkish locale where a row asks for it, else none.
std::unique_ptr<TurkishLocale> turkishLocaleIf(bool wanted)
{
    return wanted ? std::make_unique<TurkishLocale>() : nullptr;
}

} // namespace

class tst_BadInput : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void survivesTheFile_data();
    void survivesTheFile();
    void hostileFileEndsPlayback_data();
    void hostileFileEndsPlayback();
    void readerOptionsOfTheUser_data();
    void readerOptionsOfTheUser();
    void mergedOptionsOnlyNarrowOurs_data();
    void mergedOptionsOnlyNarrowOurs();
    void absurdDeclaredFrameIsRefused_data();
    void absurdDeclaredFrameIsRefused();
    void hugeFrameIsNeverDecoded_data();
    void hugeFrameIsNeverDecoded();
    void readerOutOfMemoryEndsPlayback();
    void stoppedTimersAreFreed();
    void fiftyClicksAllTimersStop();
    void closingAtRandomMoments();
    void longPlaybackKeepsMemoryFlat();
    void shortPlaybackThenClose();

private:
    QString clipPath() const { return folder->filePath("test.AVI"); }
    void makeWindow();
    void clickOpen() { window->findChild<QPushButton *>("pushButton")->click(); }
    bool allTimersStopped() const;
    // Closes the window from inside the event loop, as a user would, and returns its result.
    int closeFromEventLoop(int afterMs = 0);
    // Makes the file of `kind` as test.AVI; sets how many frames the window may show of it.
    void makeHostileFile(const QString &kind, int *leastShown, int *mostShown, QString *untestable);
    // Makes the file of `kind` as test.AVI, with frames far beyond the bound.
    void makeHugeFrameFile(const QString &kind);
    // Leaves the process `room` bytes of address space beyond what it maps now.
    void limitAddressSpace(rlim_t room);
    // Runs the current test function and row in a child process marked by the variable
    // above, with `environment` added; passes or skips as the child did.
    // `prefix` is a command that runs it (under a limit, say).
    void runInChild(const QString &environment = QString(), const QString &prefix = QString());

    std::unique_ptr<QTemporaryDir> folder;
    QString previousFolder;
    std::unique_ptr<TraceCapture> trace;
    std::unique_ptr<MainWindow> window;
    QLabel *label = nullptr;
    int socketNamedClip = -1;
    QString fifoPath; // of a FIFO that the window must not block on
};

void tst_BadInput::init()
{
    folder = std::make_unique<QTemporaryDir>();
    previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder->path()));
    trace = std::make_unique<TraceCapture>();
}

void tst_BadInput::cleanup()
{
    window.reset();
    if (socketNamedClip >= 0)
        ::close(socketNamedClip);
    socketNamedClip = -1;
    fifoPath.clear();
    trace.reset();
    QDir::setCurrent(previousFolder);
    QFile::setPermissions(clipPath(), QFile::ReadOwner | QFile::WriteOwner);
    folder.reset();
}

void tst_BadInput::makeWindow()
{
    window = std::make_unique<MainWindow>();
    label = window->findChild<QLabel *>("label");
    window->show();
}

bool tst_BadInput::allTimersStopped() const
{
    const auto timers = window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    return std::none_of(timers.begin(), timers.end(), [](QTimer *t) { return t->isActive(); });
}

int tst_BadInput::closeFromEventLoop(int afterMs)
{
    QTimer::singleShot(afterMs, window.get(), &QWidget::close);
    return QApplication::exec();
}

void tst_BadInput::survivesTheFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("leastFrames"); // that the capture must still deliver

    QTest::newRow("no file") << "none" << 0;
    QTest::newRow("empty file") << "empty" << 0;
    QTest::newRow("random bytes") << "random" << 0;
    QTest::newRow("cut to a tenth") << "cut 0.1" << 1;
    QTest::newRow("cut to a half") << "cut 0.5" << 10;
    QTest::newRow("all but the last KiB") << "cut -1024" << 30;
    QTest::newRow("a directory named test.AVI") << "directory" << 0;
    QTest::newRow("no read permission") << "unreadable" << 0;
    QTest::newRow("1x1 clip") << "1x1" << 5;
    QTest::newRow("1920x1080 clip") << "1920x1080" << 3;
    // Streams the reader never shows: the first video stream plays, whatever follows it.
    QTest::newRow("320x240 MP4 with 5000x5000 cover art") << "cover art" << 20;
    QTest::newRow("320x240 Matroska with a 5000x5000 image attached") << "attachment" << 20;
    QTest::newRow("320x240 stream, then a 5000x5000 one") << "second stream" << 20;
}

void tst_BadInput::survivesTheFile()
{
    QFETCH(QString, kind);
    QFETCH(int, leastFrames);

    if (kind == "empty") {
        QVERIFY(QFile(clipPath()).open(QIODevice::WriteOnly));
    } else if (kind == "random") {
        QFile file(clipPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(20261222);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        file.write(bytes);
    } else if (kind.startsWith("cut")) {
        const QString whole = folder->filePath("whole.avi");
        QVERIFY(writePatternClip(whole, 160, 120, 40));
        const qint64 size = QFileInfo(whole).size();
        const double cut = kind.section(' ', 1).toDouble();
        QVERIFY(truncateCopy(whole, clipPath(), cut < 0 ? size + qint64(cut) : qint64(size * cut)));
    } else if (kind == "directory") {
        QVERIFY(QDir(folder->path()).mkdir("test.AVI"));
    } else if (kind == "unreadable") {
        if (geteuid() == 0)
            QSKIP("root reads any file, so this row cannot be made here");
        QVERIFY(writePatternClip(clipPath(), 64, 48, 5));
        QVERIFY(QFile::setPermissions(clipPath(), QFile::WriteOwner));
    } else if (kind == "1x1") {
        QVERIFY(writeClip(clipPath(), distinctFrames(5, 1, 1)));
    } else if (kind == "1920x1080") {
        QVERIFY(writePatternClip(clipPath(), 1920, 1080, 3));
    } else if (kind == "cover art" || kind == "attachment" || kind == "second stream") {
        const QString small = folder->filePath("small.avi");
        const QString large = folder->filePath(kind == "second stream" ? "large.avi" : "large.jpg");
        const QString muxed = folder->filePath(kind == "cover art" ? "muxed.mp4" : "muxed.mkv");
        QVERIFY(writePatternClip(small, 320, 240, 20));
        QVERIFY(writePatternClip(large, 5000, 5000, kind == "second stream" ? 2 : 1,
                                 kind == "second stream" ? "mjpeg" : "mjpeg -f image2"));
        const QString inputs = "-i '" + small + "' ";
        const QString mapping = kind == "cover art"
            ? inputs + "-i '" + large + "' -map 0 -map 1 -disposition:v:1 attached_pic"
            : kind == "attachment"
            ? inputs + "-attach '" + large + "' -metadata:s:t mimetype=image/jpeg"
            : inputs + "-i '" + large + "' -map 0 -map 1";
        QVERIFY(runFfmpeg(mapping + " -c copy '" + muxed + "'"));
        QVERIFY(QFile::copy(muxed, clipPath()));
    }
    const int delivered = framesDelivered(clipPath());
    qInfo("the capture delivers %d frames", delivered);
    QVERIFY2(delivered >= leastFrames, qPrintable(QString::number(delivered)));

    makeWindow();
    clickOpen();
    QTRY_VERIFY_WITH_TIMEOUT(allTimersStopped(), 120000);
    // Every frame the capture delivered was shown, then one tick found the end.
    QCOMPARE(trace->lineCount(), delivered + 1);
    QVERIFY(shownImage(label).isNull());
    QVERIFY(label->text().isEmpty());
    QCOMPARE(closeFromEventLoop(), 0);
}

void tst_BadInput::hostileFileEndsPlayback_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("complaint"); // how the one line on standard error starts, if any

    const QString stopped = "test.AVI: reading stopped";
    QTest::newRow("header patched to 2^31 x 2^31, a 2 GiB chunk") << "absurd header" << stopped;
    // The first frame is decoded, within the bound, before the clip counts as open.
    QTest::newRow("frames of 4100 x 4100 under a 64 x 48 header")
        << "oversized frames"
        << "test.AVI: not opened: a frame of 4100 x 4100 pixels";
    QTest::newRow("a FIFO named test.AVI") << "fifo" << QString();
    QTest::newRow("a socket named test.AVI") << "socket" << QString();
    QTest::newRow("an ffconcat script naming a clip") << "ffconcat" << QString();
    QTest::newRow("an HLS playlist naming a segment") << "hls" << QString();
    QTest::newRow("an ffconcat script naming a FIFO") << "ffconcat fifo" << QString();
    QTest::newRow("MJPEG with 200 flipped bits") << "damaged mjpeg" << QString();
    QTest::newRow("H.264 with 200 flipped bits") << "damaged h264" << QString();
}

void tst_BadInput::makeHostileFile(const QString &kind, int *leastShown, int *mostShown,
                                   QString *untestable)
{
    *leastShown = *mostShown = 0;
    if (kind == "absurd header") {
        const int oversized = 3;
        QVERIFY(writeAbsurdHeaderClip(clipPath(), folder->filePath("whole.avi"), oversized));
        // FFmpeg refuses it, so OpenCV's own AVI reader plays it until the oversized chunk.
        QVERIFY(!cv::VideoCapture(clipPath().toStdString(), cv::CAP_FFMPEG).isOpened());
        *leastShown = *mostShown = oversized;
    } else if (kind == "oversized frames") {
        // The header passes the bound; the decoder takes the frames' own size.
        QVERIFY(writeDeclaredSizeClip(clipPath(), folder->filePath("whole.avi"), 64, 48, 4100));
#ifdef CLIPVIEW_LEAN_BUILD
        // Its own libavcodec refuses such frames before it allocates one.
        QCOMPARE(decoderFrameBound(), largestFrameArea);
#endif
    } else if (kind == "fifo") {
        fifoPath = clipPath();
        QCOMPARE(mkfifo(QFile::encodeName(fifoPath).constData(), 0600), 0);
    } else if (kind == "ffconcat fifo") {
        fifoPath = folder->filePath("pipe.avi");
        QCOMPARE(mkfifo(QFile::encodeName(fifoPath).constData(), 0600), 0);
        QVERIFY(writeBytes(clipPath(), "ffconcat version 1.0\nfile 'pipe.avi'\n"));
    } else if (kind == "socket") {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(clipPath());
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        qstrcpy(address.sun_path, path.constData());
        socketNamedClip = socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socketNamedClip >= 0);
        QCOMPARE(bind(socketNamedClip, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(listen(socketNamedClip, 1), 0);
    } else if (kind == "ffconcat" || kind == "hls") {
        const bool script = kind == "ffconcat";
        const QString named = script ? "referenced.avi" : "segment.ts";
        QVERIFY(
            writePatternClip(folder->filePath(named), 64, 48, 10, script ? "mjpeg" : "mpeg2video"));
        const QByteArray text = script
            ? "ffconcat version 1.0\nfile '" + named.toLatin1() + "'\n"
            : "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.4,\n"
                + named.toLatin1() + "\n#EXT-X-ENDLIST\n";
        QVERIFY(writeBytes(clipPath(), text));
        // Proof that it names a clip that would play if references were followed. FFmpeg 7 no
        // longer takes a playlist as HLS under a video's name ("non standard extension"), so
        // there the same playlist under a playlist's name shows it.
        int frames = unrestrictedFrames(clipPath());
        if (!script && frames == 0) {
            const QString playlist = folder->filePath("playlist.m3u8");
            QVERIFY(writeBytes(playlist, text));
            frames = unrestrictedFrames(playlist);
            qInfo("this FFmpeg takes no HLS playlist named test.AVI: the control reads "
                  "playlist.m3u8");
        }
        if (!script && frames == 0) {
            *untestable = "this FFmpeg plays no HLS playlist, whatever its name";
            return;
        }
        QVERIFY(frames > 0);
    } else if (kind.startsWith("damaged")) {
        const bool mjpeg = kind.endsWith("mjpeg");
        const QString whole = folder->filePath(mjpeg ? "whole.avi" : "whole.mp4");
        QVERIFY(writePatternClip(whole, 320, 240, mjpeg ? 100 : 93, mjpeg ? "mjpeg" : "libx264"));
        const int total = framesDelivered(whole);
        // A plain read loop stops at the first frame that fails to decode. Encoders differ in
        // their bytes from build to build, so the flips are drawn anew until they spoil a frame
        // that has good frames after it.
        int untilFirstFailure = total;
        for (quint64 seed = mjpeg ? 9 : 8; seed < 40 && untilFirstFailure >= total - 1; ++seed) {
            QVERIFY(writeFlippedCopy(whole, clipPath(), 200, seed));
            untilFirstFailure = framesDelivered(clipPath());
        }
        qInfo("%d frames; reading stops at the first bad one after %d", total, untilFirstFailure);
        QVERIFY2(untilFirstFailure < total - 1, "the flipped bits spoiled no frame but the last");
        *leastShown = untilFirstFailure + 1;
        *mostShown = total;
    }
}

void tst_BadInput::hostileFileEndsPlayback()
{
    QFETCH(QString, kind);
    QFETCH(QString, complaint);
    int leastShown = 0;
    int mostShown = 0;
    QString untestable;
    makeHostileFile(kind, &leastShown, &mostShown, &untestable);
    if (QTest::currentTestFailed())
        return;
    if (!untestable.isEmpty())
        QSKIP(qPrintable(untestable));

    TraceCapture errors(std::cerr);
    {
        FifoRescue rescue(fifoPath);
        makeWindow();
        QVERIFY2(!rescue.stop(), "opening the clip blocked the window");
    }
    QVERIFY(window->isVisible());
    int picturesShown = 0;
    clickOpen();
    QTimer *timer = window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).last();
    connect(timer, &QTimer::timeout, this, [&] { picturesShown += !shownImage(label).isNull(); });
    QTRY_VERIFY_WITH_TIMEOUT(allTimersStopped(), 120000);

    // One line per tick, a picture on every tick but the last, which found the end.
    const int ticks = trace->lineCount();
    qInfo("%d frames shown", picturesShown);
    QCOMPARE(picturesShown, ticks - 1);
    QVERIFY2(picturesShown >= leastShown && picturesShown <= mostShown,
             qPrintable(QString("%1 shown, %2 to %3 expected")
                            .arg(picturesShown)
                            .arg(leastShown)
                            .arg(mostShown)));
    QVERIFY(shownImage(label).isNull());
    QVERIFY(label->text().isEmpty());
    const QStringList complaints = errors.lines().filter("test.AVI: ");
    QCOMPARE(complaints.size(), complaint.isEmpty() ? 0 : 1);
    if (!complaint.isEmpty()) {
        qInfo().noquote() << complaints.first();
        QVERIFY2(complaints.first().startsWith(complaint), qPrintable(complaints.first()));
    }
    QCOMPARE(closeFromEventLoop(), 0);
}

void tst_BadInput::readerOptionsOfTheUser_data()
{
    QTest::addColumn<QByteArray>("options"); // OPENCV_FFMPEG_CAPTURE_OPTIONS as a user sets it
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("plays");
    QTest::addColumn<bool>("turkish"); // whether the C library's case rules are Turkish

    QTest::newRow("their other keys are kept")
        << QByteArray("skip_initial_bytes;4096") << "clip after 4 KiB of zeros" << true << false;
    QTest::newRow("their whitelists cannot widen ours")
        << QByteArray("protocol_whitelist;file,http,tcp|format_whitelist;concat,avi|safe;0")
        << "ffconcat" << false << false;
    QTest::newRow("keys in capitals cannot either")
        << QByteArray("FORMAT_WHITELIST;concat,avi") << "ffconcat" << false << false;
    QTest::newRow("keys in capitals in a Turkish locale cannot either")
        << QByteArray("FORMAT_WHITELIST;concat,avi") << "ffconcat" << false << true;
    QTest::newRow("an open quote cannot swallow ours")
        << QByteArray("threads;'1|format_whitelist;concat") << "ffconcat" << false << false;
    QTest::newRow("their whitelist can narrow ours")
        << QByteArray("format_whitelist;mov") << "clip" << false << false;
}

void tst_BadInput::readerOptionsOfTheUser()
{
    QFETCH(QByteArray, options);
    QFETCH(QString, kind);
    QFETCH(bool, plays);
    QFETCH(bool, turkish);
    const std::unique_ptr<TurkishLocale> locale = turkishLocaleIf(turkish);
    if (locale && !locale->whyNot().isEmpty())
        QSKIP(qPrintable(locale->whyNot()));
    const char *variable = optionsVariable;
    const bool wasSet = qEnvironmentVariableIsSet(variable);
    const QByteArray saved = qgetenv(variable);
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv(variable, saved);
        else
            qunsetenv(variable);
    });
    qputenv(variable, options);

    // FFV1, which OpenCV's own AVI reader cannot decode: only FFmpeg can play these.
    const QString clip = folder->filePath("clip.avi");
    QVERIFY(writeClip(clip, distinctFrames(5, 32, 24)));
    if (kind == "ffconcat") {
        QVERIFY(writeBytes(clipPath(), "ffconcat version 1.0\nfile 'clip.avi'\n"));
        QVERIFY(unrestrictedFrames(clipPath()) > 0);
    } else {
        const QByteArray zeros(kind == "clip" ? 0 : 4096, '\0');
        QVERIFY(writeBytes(clipPath(), zeros + readBytes(clip)));
    }
    makeWindow();
    clickOpen();
    QTRY_VERIFY_WITH_TIMEOUT(allTimersStopped(), 120000);
    QCOMPARE(trace->lineCount() > 1, plays);
    // Ours came first, whole, whatever theirs held.
    QVERIFY(qgetenv(variable).startsWith("protocol_whitelist;file|format_whitelist;"));
}

void tst_BadInput::mergedOptionsOnlyNarrowOurs_data()
{
    QTest::addColumn<bool>("turkish");
    QTest::newRow("C locale") << false;
    QTest::newRow("Turkish locale") << true;
}

void tst_BadInput::mergedOptionsOnlyNarrowOurs()
{
    QFETCH(bool, turkish);
    const std::unique_ptr<TurkishLocale> locale = turkishLocaleIf(turkish);
    if (locale && !locale->whyNot().isEmpty())
        QSKIP(qPrintable(locale->whyNot()));
    QRandomGenerator generator(20261223);
    int faults = 0;
    const int values = 20000;
    for (int i = 0; i < values; ++i) {
        const QByteArray theirs = randomOptions(generator);
        const QByteArray merged = restrictedCaptureOptions(theirs.constData()).c_str();
        const QString fault = mergeFault(theirs, merged);
        if (!fault.isEmpty() && ++faults <= 3)
            qWarning().noquote() << fault << "from" << theirs.toPercentEncoding() << "as"
                                 << merged.toPercentEncoding();
    }
    qInfo("%d of %d values let the user widen, repeat or lose an option", faults, values);
    QCOMPARE(faults, 0);
    QVERIFY(ParsedOptions(restrictedCaptureOptions(nullptr).c_str()).values("max_delay")
            == QList<QByteArray> {"500000"});
}

void tst_BadInput::absurdDeclaredFrameIsRefused_data()
{
    QTest::addColumn<QString>("scratch"); // the small clip that the header is patched into
    QTest::addColumn<int>("side");
    QTest::newRow("GIF with a 16000 x 16000 logical screen") << "small.gif" << 16000;
    QTest::newRow("AVI with a 16384 x 16384 header") << "small.avi" << 16384;
}

void tst_BadInput::absurdDeclaredFrameIsRefused()
{
    QFETCH(QString, scratch);
    QFETCH(int, side);
    // In a child, so that the peak of resident memory is this case's alone.
    if (!qEnvironmentVariableIsSet(limitedChildVariable)) {
        runInChild();
        return;
    }
    QVERIFY(writeDeclaredSizeClip(clipPath(), folder->filePath(scratch), side, side));
    TraceCapture errors(std::cerr);
    const long before = peakResidentKiB();
    makeWindow();
    clickOpen();
    QTRY_VERIFY_WITH_TIMEOUT(allTimersStopped(), 120000);
    const long growth = peakResidentKiB() - before;
    qInfo("peak resident memory grew by %ld KiB", growth);
    QVERIFY2(growth < 256 * 1024, qPrintable(QString::number(growth)));
    // As a file that does not open: one tick, no picture, and one line saying why.
    QCOMPARE(trace->lineCount(), 1);
    QVERIFY(shownImage(label).isNull());
    const QStringList complaints = errors.lines();
    QCOMPARE(complaints.size(), 1);
    QVERIFY2(complaints.first().startsWith("test.AVI: not opened: "),
             qPrintable(complaints.first()));
    qInfo().noquote() << complaints.first();
    QCOMPARE(closeFromEventLoop(), 0);
}

void tst_BadInput::hugeFrameIsNeverDecoded_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("complaint"); // how the one line on standard error starts
    QTest::addColumn<int>("shown");         // pictures before the end
    QTest::addColumn<QString>("limit");     // that the process runs under, as limitedCommand's

    const QString notOpened = "test.AVI: not opened: a frame of ";
    const QString stopped = "test.AVI: reading stopped: a frame of ";
    const QString larger = " pixels is larger than the 4096 x 4096";
    // Headers that give no size, or a small one: only decoding tells.
    QTest::newRow("PNG header claiming 16000 x 16000")
        << "png header" << notOpened + "16000 x 16000 pixels" << 0 << QString();
    QTest::newRow("16000 x 16000 PNG")
        << "png" << notOpened + "16000 x 16000 pixels" << 0 << QString();
    QTest::newRow("15000 x 15000 JPEG")
        << "jpeg" << notOpened + "15000 x 15000 pixels" << 0 << QString();
    QTest::newRow("AVI header of 320 x 240 over 15000 x 15000 frames")
        << "avi" << notOpened + "15000 x 15000 pixels" << 0 << QString();
    QTest::newRow("MJPEG growing from 160 x 120 to 15000 x 15000")
        << "growing" << stopped + "15000 x 15000 pixels" << 5 << QString();
    // FFmpeg refuses the header, and OpenCV's own AVI reader decodes JPEG frames itself.
    QTest::newRow("15000 x 15000 MJPEG under a 2^31 x 2^31 header, for OpenCV to decode")
        << "absurd avi" << stopped + "15000 x 15000" + larger << 0 << QString();
    // A frame-threaded decoder meets the large frames ahead of the frames being shown.
    QTest::newRow("100 MPEG-4 frames of 320 x 240, then 3 of 4608 x 4608")
        << "grown mpeg4" << stopped + "4608 x 4608" + larger << 100 << QString();
    QTest::newRow("100 H.264 frames of 320 x 240, then 3 of 4608 x 4608")
        << "grown h264" << stopped + "4608 x 4608" + larger << 100 << QString();
    // What the decoder holds: 16 references and reordered frames; rows padded to 64 bytes.
    QTest::newRow("4096 x 4096 H.264 of 16 references and B-frames, MemAvailable 260 MiB")
        << "h264 references" << notOpened + "4096 x 4096 pixels needs" << 0
        << "MemAvailable 266240";
    QTest::newRow("3 raw frames of 1 x 2000001, MemAvailable 100 MiB")
        << "tall" << notOpened + "1 x 2000001 pixels needs" << 0 << "MemAvailable 102400";
    QTest::newRow("MJPEG growing to 15000 x 15000, MemAvailable 2^54 kB")
        << "growing" << stopped + "15000 x 15000" + larger << 5 << "MemAvailable 18014398509481984";
    QTest::newRow("4096 x 4096 MJPEG with 200 MiB of address space left")
        << "mjpeg 4096" << notOpened + "4096 x 4096 pixels needs" << 0 << "address space 204800";
    QTest::newRow("4096 x 4096 MJPEG in a cgroup of 300 MiB")
        << "mjpeg 4096" << notOpened + "4096 x 4096 pixels needs" << 0 << "cgroup 307200";
}

void tst_BadInput::makeHugeFrameFile(const QString &kind)
{
    const QString jpeg = "-c:v mjpeg -pix_fmt yuvj420p -f image2";
    if (kind == "png header") {
        // A 64 x 64 PNG whose header, checksum and all, says 16000 x 16000.
        const QString small = folder->filePath("small.png");
        QVERIFY(writeBlackFrames(small, 64, 1, "-c:v png -f image2"));
        QByteArray bytes = readBytes(small);
        QVERIFY(bytes.mid(12, 4) == "IHDR");
        putBigEndian(bytes, 16, 16000);
        putBigEndian(bytes, 20, 16000);
        putBigEndian(bytes, 29, pngCrc(bytes.mid(12, 17)));
        QVERIFY(writeBytes(clipPath(), bytes));
    } else if (kind == "png") {
        QVERIFY(writeBlackFrames(clipPath(), 16000, 1, "-pix_fmt gray -c:v png -f image2"));
    } else if (kind == "jpeg") {
        QVERIFY(writeBlackFrames(clipPath(), 15000, 1, jpeg));
    } else if (kind == "avi") {
        QVERIFY(writeHugeMjpegAvi(clipPath(), folder->filePath("whole.avi"), 320, 240));
    } else if (kind == "absurd avi") {
        QVERIFY(
            writeHugeMjpegAvi(clipPath(), folder->filePath("whole.avi"), 0x80000000u, 0x80000000u));
        QVERIFY(!cv::VideoCapture(clipPath().toStdString(), cv::CAP_FFMPEG).isOpened());
    } else if (kind.startsWith("grown")) {
        const bool h264 = kind.endsWith("h264");
        const QString codec = h264 ? "libx264 -preset ultrafast -f h264" : "mpeg4 -f m4v";
        const QString small = folder->filePath("small.es");
        const QString large = folder->filePath("large.es");
        QVERIFY(writePatternClip(small, 320, 240, 100, codec));
        QVERIFY(writePatternClip(large, 4608, 4608, 3, codec));
        QVERIFY(writeBytes(clipPath(), readBytes(small) + readBytes(large)));
    } else if (kind == "h264 references") {
        QVERIFY(writePatternClip(clipPath(), 4096, 4096, 8,
                                 "libx264 -preset ultrafast -x264-params ref=16:bframes=3 "
                                 "-pix_fmt yuv420p -f matroska"));
    } else if (kind == "tall") {
        if (!avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO) || !av_find_input_format("nut"))
            QSKIP("this FFmpeg reads no raw video in NUT");
        const QString raw = folder->filePath("tall.gray");
        QVERIFY(writeBytes(raw, QByteArray(2000001 * 3, char(128))));
        QVERIFY(runFfmpeg("-f rawvideo -pix_fmt gray -s 1x2000001 -i '" + raw
                          + "' -c:v rawvideo -f nut '" + clipPath() + "'"));
    } else if (kind == "mjpeg 4096") {
        QVERIFY(writePatternClip(clipPath(), 4096, 4096, 3));
    } else if (kind == "growing") {
        const QString small = folder->filePath("small.mjpeg");
        const QString huge = folder->filePath("huge.jpg");
        QVERIFY(writePatternClip(small, 160, 120, 5, "mjpeg -f mjpeg"));
        QVERIFY(writeBlackFrames(huge, 15000, 1, jpeg));
        QVERIFY(writeBytes(clipPath(), readBytes(small) + readBytes(huge) + readBytes(small)));
    }
}

void tst_BadInput::hugeFrameIsNeverDecoded()
{
    QFETCH(QString, kind);
    QFETCH(QString, complaint);
    QFETCH(int, shown);
    QFETCH(QString, limit);
    // In a child, so that the peak of resident memory is this case's alone.
    if (!qEnvironmentVariableIsSet(limitedChildVariable)) {
        QString unavailable;
        QString cgroup;
        const QString prefix
            = limitedCommand(limit, folder->filePath("meminfo"), &cgroup, &unavailable);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        runInChild(QString(), prefix);
        if (!cgroup.isEmpty())
            QDir().rmdir(cgroup);
        return;
    }
    makeHugeFrameFile(kind);
    if (QTest::currentTestFailed())
        return;
    if (limit.startsWith("address space"))
        limitAddressSpace(rlim_t(limit.section(' ', -1).toLongLong()) * 1024);
    if (QTest::currentTestFailed())
        return;
    int picturesShown = 0;
    QStringList complaints;
    const long before = peakResidentKiB();
    {
        StandardErrorFile errors;
        makeWindow();
        clickOpen();
        QTimer *timer
            = window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).last();
        connect(timer, &QTimer::timeout, this,
                [&] { picturesShown += !shownImage(label).isNull(); });
        QTRY_VERIFY_WITH_TIMEOUT(allTimersStopped(), 120000);
        // OpenCV built from source (the lean build) warns in its own log when FFmpeg refuses
        // a clip and the next reader gets it; that is no line of the program's.
        complaints = errors.lines().filter(QRegularExpression("^(?!\\[ WARN:.* VIDEOIO)"));
    }
    const long peak = peakResidentKiB();
    qInfo("peak resident memory %ld KiB, %ld KiB more than before the window", peak, peak - before);
    // A decoded 15000 x 15000 frame alone takes 322 MiB, and its BGR copy 644 MiB more.
    QVERIFY2(peak - before < 256 * 1024, qPrintable(QString::number(peak - before)));
    // A memory checker's shadow memory comes on top.
    if (!underMemoryChecker())
        QVERIFY2(peak < 450 * 1024, qPrintable(QString::number(peak)));
    QCOMPARE(picturesShown, shown);
    QCOMPARE(trace->lineCount(), shown + 1);
    QVERIFY(shownImage(label).isNull());
    QVERIFY2(complaints.size() == 1, qPrintable(complaints.join('\n')));
    qInfo().noquote() << complaints.first();
    QVERIFY2(complaints.first().startsWith(complaint), qPrintable(complaints.first()));
    QCOMPARE(closeFromEventLoop(), 0);
}

// Relative to what is mapped, as a fixed limit leaves nothing on a machine of many cores, whose
// threads each map a stack. Windows are drawn first, so that fonts and backing stores are in
// and Qt's painting threads started: one that cannot start under the limit leaves the painter
// waiting on it for ever.
void tst_BadInput::limitAddressSpace(rlim_t room)
{
    if (window) {
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->grab();
    }
    {
        // In a folder with no clip, as a window opens test.AVI once it is made.
        const QString clips = QDir::currentPath();
        QTemporaryDir empty;
        QDir::setCurrent(empty.path());
        MainWindow scratch;
        scratch.show();
        const bool drawn = QTest::qWaitForWindowExposed(&scratch) && !scratch.grab().isNull();
        QDir::setCurrent(clips);
        QVERIFY(drawn);
    }
    const rlim_t bytes = rlim_t(addressSpaceBytes()) + room;
    const rlimit addressSpace {bytes, bytes};
    QCOMPARE(setrlimit(RLIMIT_AS, &addressSpace), 0);
}

void tst_BadInput::readerOutOfMemoryEndsPlayback()
{
    if (underMemoryChecker())
        QSKIP("a memory checker reserves more address space than the limit leaves");
    if (!qEnvironmentVariableIsSet(limitedChildVariable)) {
        if (!addressLimitEnforced())
            QSKIP("the address-space limit is not enforced here (as under qemu's user mode)");
        // One malloc arena, so that threads reserve no address space of their own.
        runInChild("MALLOC_ARENA_MAX=1");
        return;
    }
    // In the child: frames of the largest size the window shows (48 MiB), and room for two
    // such once the clip is open (its decoding threads started) and the window drawn.
    const int side = largestFrameSide;
    const size_t frameBytes = size_t(side) * side * 3;
    QVERIFY(writePatternClip(clipPath(), side, side, 2));
    TraceCapture errors(std::cerr);
    makeWindow();
    // The decoder's picture (half a frame) and the reader's converted frame fit; its copy of
    // that into the caller's frame does not.
    limitAddressSpace(frameBytes * 2);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(mappingRefused(frameBytes * 5 / 2));
    clickOpen();
    QTRY_VERIFY_WITH_TIMEOUT(allTimersStopped(), 120000);
    const QStringList complaints = errors.lines().filter("test.AVI: reading stopped");
    QCOMPARE(complaints.size(), 1);
    qInfo().noquote() << complaints.first();
    QVERIFY(shownImage(label).isNull());
    QVERIFY(label->text().isEmpty());
    QCOMPARE(closeFromEventLoop(), 0);
}

void tst_BadInput::runInChild(const QString &environment, const QString &prefix)
{
    const QString function = QTest::currentTestFunction();
    const QString row = QTest::currentDataTag();
    // popen, as QProcess's clone flags are refused under qemu's user-mode emulation.
    const QString command = QString("%1=1 %2 %3 '%4' '%5' 2>&1")
                                .arg(limitedChildVariable, environment, prefix,
                                     QCoreApplication::applicationFilePath(),
                                     row.isEmpty() ? function : function + ":" + row);
    FILE *child = popen(command.toLocal8Bit().constData(), "r");
    QVERIFY(child);
    QByteArray output;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, child)) > 0;)
        output.append(buffer, int(got));
    const int status = pclose(child);
    QVERIFY2(status == 0, output.constData());
    const QString text = QString::fromLocal8Bit(output);
    const QStringList skipped = text.split('\n').filter("SKIP   :");
    if (!skipped.isEmpty())
        QSKIP(qPrintable(skipped.first()));
    QVERIFY2(text.contains("PASS   : tst_BadInput::" + function + "(" + row + ")"),
             output.constData());
    for (const QString &line : text.split('\n').filter("QINFO"))
        qInfo().noquote() << "child:" << line.mid(line.indexOf(") ") + 2);
}

void tst_BadInput::stoppedTimersAreFreed()
{
    QVERIFY(writePatternClip(clipPath(), 64, 48, 30));
    makeWindow();
    const auto timers = [this] {
        return window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).size();
    };
    for (int click = 0; click < 3; ++click)
        clickOpen();
    QCOMPARE(timers(), 3); // running timers stay
    QTRY_COMPARE_WITH_TIMEOUT(timers(), 0, 120000);
    // A press after the end still starts one timer, which ticks once and goes too.
    const int lines = trace->lineCount();
    clickOpen();
    QCOMPARE(timers(), 1);
    QTRY_COMPARE(timers(), 0);
    QCOMPARE(trace->lineCount(), lines + 1);
    QCOMPARE(closeFromEventLoop(), 0);
}

void tst_BadInput::fiftyClicksAllTimersStop()
{
    const int frames = 200;
    QVERIFY(writePatternClip(clipPath(), 64, 48, frames));
    QCOMPARE(framesDelivered(clipPath()), frames);
    makeWindow();

    int shown = 0;
    int foundTheEnd = 0;
    QSet<int> endedTimers; // by click: a freed timer's address may serve a later one
    for (int click = 0; click < 50; ++click) {
        clickOpen();
        QTimer *timer
            = window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).last();
        connect(timer, &QTimer::timeout, this, [&, click] {
            if (shownImage(label).isNull()) {
                ++foundTheEnd;
                endedTimers.insert(click);
            } else {
                ++shown;
            }
        });
        QTest::qWait(15); // fifty clicks in well under a second, with ticks between them
    }
    QTRY_VERIFY_WITH_TIMEOUT(allTimersStopped(), 120000);
    qInfo("%d frames shown, %d timers found the end, %d trace lines", shown, foundTheEnd,
          trace->lineCount());
    QCOMPARE(shown, frames);
    QCOMPARE(trace->lineCount(), frames + foundTheEnd);
    QCOMPARE(endedTimers.size(), foundTheEnd); // no timer found the end twice
    QVERIFY(foundTheEnd >= 1 && foundTheEnd <= 50);
    QCOMPARE(closeFromEventLoop(), 0);
}

void tst_BadInput::closingAtRandomMoments()
{
    QVERIFY(writePatternClip(clipPath(), 160, 120, 60));
    QRandomGenerator generator(1222);
    for (int run = 0; run < 8; ++run) {
        makeWindow();
        clickOpen();
        if (run % 2)
            clickOpen();
        const int afterMs = generator.bounded(1, 1500);
        QCOMPARE(closeFromEventLoop(afterMs), 0);
        const int ticks = k;
        window.reset(); // its timers go with it
        QCoreApplication::processEvents();
        QCOMPARE(k, ticks);
    }
}

void tst_BadInput::longPlaybackKeepsMemoryFlat()
{
    const int frames = 5000;
    QVERIFY(writePatternClip(clipPath(), 160, 120, frames));
    makeWindow();
    // The tick itself, back to back: a timer would take two minutes for the same frames.
    long warm = 0;
    int ticks = 0;
    do {
        QMetaObject::invokeMethod(window.get(), "getframe", Qt::DirectConnection);
        label->repaint();
        if (++ticks == 500)
            warm = residentKiB();
    } while (!shownImage(label).isNull());
    QCOMPARE(ticks, frames + 1);
    const long growth = residentKiB() - warm;
    qInfo("resident memory grew by %ld KiB from frame 500 to frame %d", growth, frames);
    if (underMemoryChecker())
        QSKIP("a memory checker's own bookkeeping grows; it checks for leaks itself");
    QVERIFY2(growth < 1024, qPrintable(QString::number(growth)));
}

void tst_BadInput::shortPlaybackThenClose()
{
    QVERIFY(writeClip(clipPath(), distinctFrames(20, 64, 48)));
    makeWindow();
    clickOpen();
    QTRY_VERIFY_WITH_TIMEOUT(allTimersStopped(), 300000);
    QCOMPARE(trace->lineCount(), 21);
    QCOMPARE(closeFromEventLoop(), 0);
}

QTEST_MAIN(tst_BadInput)
#include "tst_badinput.moc"
