/*
 * Keeps a window's outer frame at a wanted rectangle. SetOuter stores the rectangle and applies it
 * at once. If the window has no frame yet, the placer stays pending. The event filter then applies
 * the rectangle once more, at the first move, resize or activation where a frame shows, and then
 * stops watching.
 */
#include "OuterPlacer.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace kel {

OuterPlacer::OuterPlacer(QWidget* window) : QObject(window), Window(window) {
    Window->installEventFilter(this);
}

QRect OuterPlacer::Outer() const {
    return Window->frameGeometry();
}

void OuterPlacer::SetOuter(const QRect& outer) {
    Wanted = outer;
    Apply();
    // Equal sizes mean the frame is not measured yet, so the client just got the whole size and
    // needs a second pass.
    Pending = Window->frameGeometry().size() == Window->geometry().size();
}

void OuterPlacer::Apply() {
    // Example: wanted 476x239 with a frame of 8x30 in total gives a client of 468x209.
    const QSize frame = Window->frameGeometry().size() - Window->geometry().size();
    // move() places the frame's top left corner; resize() sizes the client.
    Window->move(Wanted.topLeft());
    // The floor of 1 keeps the client size valid when the frame is larger than the wanted size.
    Window->resize(std::max(1, Wanted.width() - frame.width()),
                   std::max(1, Wanted.height() - frame.height()));
}

bool OuterPlacer::eventFilter(QObject* watched, QEvent* event) {
    if (Pending && watched == Window) {
        const QEvent::Type t = event->type();
        if (t == QEvent::Move || t == QEvent::Resize || t == QEvent::WindowActivate) {
            if (Window->frameGeometry().size() != Window->geometry().size()) {
                Pending = false;
                Apply();
            } else if (t == QEvent::WindowActivate) {
                // Shown and active without a frame: there is nothing to correct.
                Pending = false;
            }
        }
    }
    // The event always passes on; the placer only watches.
    return QObject::eventFilter(watched, event);
}

} // namespace kel
