#pragma once
// What the screenshot tools share: the window on a work once its check is
// done, letting it settle, and saving what the screen shows.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <memory>

#include "settings/settings.h"
#include "window/main_window.h"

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

// The window at the screen's top left on `work`, from the default settings
// in a portable program folder of its own, once its check has ended (two
// minutes at the most).
class CheckedWindow {
public:
    explicit CheckedWindow(const QString& work) {
        QFile(program_.filePath(QStringLiteral("portable"))).open(QIODevice::WriteOnly);
        settings::set_base_dir_override(program_.path());
        window_ = std::make_unique<gui::MainWindow>(QStringList{work});
        window_->move(0, 0);
        window_->show();
        QElapsedTimer t;
        t.start();
        while ((window_->runner().busy() || window_->items().empty()) && t.elapsed() < 120000) settle(50);
    }
    gui::MainWindow& operator*() { return *window_; }

private:
    QTemporaryDir program_;
    std::unique_ptr<gui::MainWindow> window_;
};

}  // namespace sonaro::shots
