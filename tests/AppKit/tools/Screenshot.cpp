// Saves a PNG of the whole screen of the X display in DISPLAY: quarn_screenshot <file.png> [window].
// The tests that run the program under Xvfb keep what it showed with it. Given a window (its X id),
// the picture is taken once that window is shown: mapped, framed by the window manager and drawn
// (its contents hold more than one colour), waiting up to two minutes, as a busy machine needs;
// status 3 when it is not shown by then (the screen is saved all the same).
#include <chrono>
#include <cstdio>
#include <thread>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

namespace {

// Whether the window manager has framed the window: it sets the frame's extents on it then.
bool Framed(const QString& window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")});
    if (!xprop.waitForFinished(10000) || xprop.exitCode() != 0)
        return false;
    return xprop.readAllStandardOutput().contains(" = ");
}

bool Drawn(QScreen* screen, WId window) {
    const QImage picture = screen->grabWindow(window).toImage();
    if (picture.isNull() || picture.width() < 2 || picture.height() < 2)
        return false;
    const QRgb first = picture.pixel(0, 0);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != first)
                return true;
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: quarn_screenshot <file.png> [window]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "quarn_screenshot: no screen\n");
        return 1;
    }
    bool shown = true;
    if (argc == 3) {
        const QString window = QString::fromLocal8Bit(argv[2]);
        bool number = false;
        const WId id = window.toULongLong(&number, 0);
        // The window is another program's: the X server is asked again until it is shown.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!(shown = number && Framed(window) && Drawn(screen, id)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!shown)
            std::fprintf(stderr, "quarn_screenshot: window %s was not shown within two minutes\n", argv[2]);
    }
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "quarn_screenshot: the screen could not be saved in %s\n", argv[1]);
        return 1;
    }
    return shown ? 0 : 3;
}
