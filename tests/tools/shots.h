#pragma once
// What the screenshot tools share: letting the window settle, and saving
// what the screen shows.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

namespace sonaro::shots {

inline void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// The whole screen, so that dialogs and tips over the window are in it.
inline bool shoot(QWidget& w, const QString& path) {
    settle(600);
    QScreen* screen = w.screen();
    const QPixmap shot = screen ? screen->grabWindow(0) : w.grab();
    return shot.save(path);
}

}  // namespace sonaro::shots
