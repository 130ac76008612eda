#ifndef STOPSIGNALS_H
#define STOPSIGNALS_H

#include <QObject>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
QT_END_NAMESPACE

// Turns SIGTERM, SIGINT and SIGHUP (init stopping the program, Ctrl-C, a closed terminal) into
// a Qt signal delivered by the event loop, so that the program can close as a close button
// would. A second such signal ends the program the default way, should the loop be stuck.
// Those ignored when the program starts (nohup, a background job, a parent) stay ignored.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    // Catches the signals from now on, before there is an application to deliver them: a stop
    // that comes while the program starts waits for the first StopSignals made after.
    static void catchEarly();

    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // Whether a stop came that the event loop has not delivered yet; takes it if so.
    bool takePending();

signals:
    void received();

private:
    void drain();

    QSocketNotifier *notifier = nullptr;
};

#endif // STOPSIGNALS_H
