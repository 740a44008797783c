#include "windows/toolkit/Forms.h"

#include <QEvent>
#include <QVariant>
#include <QWindow>

namespace Forms {

namespace {

// Where a window keeps the last frame the window manager reported: once hidden, the window
// manager no longer frames it and the native window reports none until it is framed again.
constexpr char KnownFrame[] = "quillonKnownFrame";

// Watches a window until its frame is known, then runs the placement once.
class FrameWatch : public QObject {
public:
    FrameWatch(QWidget& window, std::function<void()> place)
        : QObject(&window), m_window(window), m_place(std::move(place)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::WindowActivate:
            break;
        default:
            return false;
        }
        if (frameMargins(m_window).isNull())
            return false;
        m_window.removeEventFilter(this);
        // Placing from inside a paint would repaint the window within its own paint.
        QMetaObject::invokeMethod(&m_window, std::move(m_place), Qt::QueuedConnection);
        deleteLater();
        return false;
    }

private:
    QWidget& m_window;
    std::function<void()> m_place;
};

// Refuses every close request; the program itself only ever hides the window.
class CloseGuard : public QObject {
public:
    explicit CloseGuard(QWidget& window) : QObject(&window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close)
            return false;
        event->ignore();
        return true;
    }
};

} // namespace

QMargins frameMargins(const QWidget& w) {
    if (const QWindow* handle = w.windowHandle(); handle && w.isVisible()) {
        const QMargins reported = handle->frameMargins();
        if (!reported.isNull()) {
            if (w.property(KnownFrame).value<QMargins>() != reported)
                const_cast<QWidget&>(w).setProperty(KnownFrame, QVariant::fromValue(reported));
            return reported;
        }
    }
    return w.property(KnownFrame).value<QMargins>();
}

QRect frameGeometry(const QWidget& w) {
    if (!w.isWindow())
        return w.geometry();
    return w.geometry().marginsAdded(frameMargins(w));
}

void Move(QWidget& w, double left, double top) {
    const QPoint frame(Twips::toPixels(left), Twips::toPixels(top));
    // Before the native window exists, Qt asks the window manager to put the frame there.
    if (!w.windowHandle()) {
        w.move(frame);
        return;
    }
    const QMargins margins = frameMargins(w);
    w.setGeometry(QRect(frame + QPoint(margins.left(), margins.top()), w.size()));
}

void refuseClose(QWidget& w) {
    new CloseGuard(w);
}

void whenFramed(QWidget& w, std::function<void()> place) {
    if (!frameMargins(w).isNull())
        return;
    new FrameWatch(w, std::move(place));
}

} // namespace Forms
