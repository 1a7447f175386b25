#pragma once
// The small up and down arrows beside an edit field (the spin button): the
// upper arrow raises the value by one step, the lower one lowers it, and an
// arrow held down goes on stepping.
//
// A step may ask the user a question (a modal box that takes the button's
// release). A click is therefore one step: the next step comes only from the
// repeat timer, which runs while no step is under way and stops as soon as
// the button is no longer down, wherever it was let go.

#include <QTimer>
#include <QWidget>

class CSpinArrows : public QWidget {
    Q_OBJECT
public:
    explicit CSpinArrows(QWidget* parent = nullptr);

    void setRange(int minimum, int maximum);
    // Shows the value without announcing it.
    void setValue(int value);
    int value() const { return m_value; }
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    // True while a held arrow will step again.
    bool IsRepeating() const { return m_repeat.isActive(); }

    // Where the upper and the lower arrow are drawn, in the widget.
    QRect UpRect() const;
    QRect DownRect() const;

    static constexpr int kRepeatDelayMs = 400;
    static constexpr int kRepeatIntervalMs = 60;

signals:
    // A step of the user's, before anyone was told of it.
    void valueChanged(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // One step in the held direction; false when there was none to take or
    // the receiver refused it. The receiver may delete this widget.
    bool Step();
    bool StillHeld() const;
    void OnRepeat();
    void Stop();

    int m_minimum = 0;
    int m_maximum = 99;
    int m_value = 0;
    // +1 while the upper arrow is held, -1 for the lower one, 0 otherwise.
    int m_held = 0;
    bool m_stepping = false;
    QTimer m_repeat;
};
