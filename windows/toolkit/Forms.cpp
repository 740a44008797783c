#include "windows/toolkit/Forms.h"

#include <algorithm>

#include <QPointer>

#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QVariant>
#include <QWindow>

namespace Forms {

namespace {

// Where a window keeps the last frame the window manager reported: once hidden, the window
// manager no longer frames it and the native window reports none until it is framed again.
constexpr char KnownFrame[] = "quillonKnownFrame";

// How often, and for how long after the window is shown, to look for its frame: the frame's
// extents reach the native window as a property change, which raises no event of the window.
constexpr int LookEvery = 10;
constexpr int LookFor = 3000;
// How long after the frame is known to place the window once more.
constexpr int Settle = 150;

// Watches a window until its frame is known and runs the placement then, and again if the
// frame still changes while the window manager settles it; done once it has been framed.
class FrameWatch : public QObject {
public:
    FrameWatch(QWidget& window, std::function<void()> place)
        : QObject(&window), m_window(window), m_place(std::move(place)) {
        window.installEventFilter(this);
        m_look.setInterval(LookEvery);
        connect(&m_look, &QTimer::timeout, this, [this] {
            look(Framed::Later);
            if (m_shown.hasExpired(LookFor) || !m_window.isVisible())
                stopLooking();
        });
        if (window.isVisible())
            startLooking();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            startLooking();
        return false;
    }

private:
    void startLooking() {
        m_shown.start();
        m_look.start();
        look(Framed::AtShow);
    }

    void stopLooking() {
        m_look.stop();
        if (m_placedFor.isNull())
            return;
        m_window.removeEventFilter(this);
        deleteLater();
    }

    enum class Framed { AtShow, Later };

    void look(Framed when) {
        const QMargins frame = frameMargins(m_window);
        if (frame.isNull() || frame == m_placedFor)
            return;
        m_placedFor = frame;
        // Placing from inside the window's own event would repaint it within that event.
        QMetaObject::invokeMethod(&m_window, m_place, Qt::QueuedConnection);
        // A window manager that frames the window after it is shown may still be mapping it,
        // and apply its own first place after ours.
        if (when == Framed::Later)
            QTimer::singleShot(Settle, &m_window, m_place);
    }

    QWidget& m_window;
    std::function<void()> m_place;
    QTimer m_look;
    QElapsedTimer m_shown;
    QMargins m_placedFor;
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
        const bool plausible = reported.left() >= 0 && reported.top() >= 0 &&
                               reported.right() >= 0 && reported.bottom() >= 0;
        if (!reported.isNull() && plausible) {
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

void showAndHide(QWidget& w) {
    w.setAttribute(Qt::WA_DontShowOnScreen, true);
    w.show();
    w.hide();
    w.setAttribute(Qt::WA_DontShowOnScreen, false);
}

void cascade(QWidget& w, const QWidget* anchor, double offset) {
    const QPointer<const QWidget> from(anchor);
    const auto placeIt = [&w, from, offset] {
        const double left = from ? Left(*from) + offset : 0;
        const double top = from ? Top(*from) + offset : 0;
        Move(w, std::clamp<double>(left, 0, ScreenWidth() - Width(w)),
             std::clamp<double>(top, 0, ScreenHeight() - Height(w)));
    };
    placeIt();
    whenFramed(w, placeIt);
}

void whenFramed(QWidget& w, std::function<void()> place) {
    if (!frameMargins(w).isNull())
        return;
    new FrameWatch(w, std::move(place));
}

} // namespace Forms
