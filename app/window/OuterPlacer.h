#pragma once
// Places a top-level window by its outer frame, as the settings file and the layout give it.
// Until the window manager has framed the window the frame's thickness is unknown and the
// client takes the whole size; it is corrected once, as soon as the frame shows, so that the
// outer size saved at the close equals the one loaded (the window does not grow from run to run).

#include <QObject>
#include <QRect>

class QWidget;

namespace kel {

class OuterPlacer : public QObject {
    Q_OBJECT
public:
    explicit OuterPlacer(QWidget* window);

    void SetOuter(const QRect& outer);
    QRect Outer() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Apply();

    QWidget* Window;
    QRect Wanted;
    bool Pending = false;
};

} // namespace kel
