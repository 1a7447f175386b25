/*
 * Draws two half-height button arrows and turns a left press into one step. Further steps come
 * from a single-shot timer: the first after kRepeatDelayMs, then one every kRepeatIntervalMs. Each
 * step emits valueChanged and then checks whether the receiver kept the new value. A refused step,
 * a released button, hiding or disabling calls Stop, which ends the repeat and releases the arrow.
 * QPointer guards cover a receiver that deletes the widget during the signal.
 */
#include "SpinArrows.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionButton>
#include <algorithm>

CSpinArrows::CSpinArrows(QWidget* parent) : QWidget(parent) {
    // One step at a time: the timer is started again only after a step returns.
    m_repeat.setSingleShot(true);
    connect(&m_repeat, &QTimer::timeout, this, &CSpinArrows::OnRepeat);
    setFocusPolicy(Qt::NoFocus);
}

void CSpinArrows::setRange(int minimum, int maximum) {
    m_minimum = minimum;
    // A maximum below the minimum is raised to it, so setRange(5, 2) gives 5..5. The value is then
    // clamped into the new range.
    m_maximum = std::max(minimum, maximum);
    m_value = std::clamp(m_value, m_minimum, m_maximum);
    update();
}

void CSpinArrows::setValue(int value) {
    value = std::clamp(value, m_minimum, m_maximum);
    if (value == m_value)
        return;
    m_value = value;
    update();
}

QRect CSpinArrows::UpRect() const {
    return QRect(0, 0, width(), height() / 2);
}

QRect CSpinArrows::DownRect() const {
    // The lower half takes the odd pixel: with a height of 21, the up rectangle has 10 rows and
    // the down one starts at 10 with 11 rows.
    return QRect(0, height() / 2, width(), height() - height() / 2);
}

void CSpinArrows::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (const int direction : {1, -1}) {
        QStyleOptionButton button;
        button.initFrom(this);
        button.rect = direction > 0 ? UpRect() : DownRect();
        // An arrow that cannot step is drawn disabled; for example, the upper one is disabled
        // while the value equals the maximum.
        const bool can = direction > 0 ? m_value < m_maximum : m_value > m_minimum;
        if (!can)
            button.state &= ~QStyle::State_Enabled;
        button.state |= m_held == direction ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &button, &painter, this);
        QStyleOption arrow = button;
        arrow.rect = button.rect.adjusted(2, 1, -2, -1);
        style()->drawPrimitive(direction > 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown,
                               &arrow, &painter, this);
    }
}

bool CSpinArrows::Step() {
    // m_held is +1 or -1, so next is one step away after clamping. At a limit next equals m_value,
    // and no signal is sent.
    const int next = std::clamp(m_value + m_held, m_minimum, m_maximum);
    if (m_held == 0 || next == m_value)
        return false;
    m_value = next;
    update();
    // While this is set, presses that arrive during the signal (for example from a modal box's
    // event loop) are ignored.
    m_stepping = true;
    const QPointer<CSpinArrows> alive(this);
    emit valueChanged(next);
    // If the receiver deleted the widget, no member may be touched.
    if (!alive)
        return false;
    m_stepping = false;
    // The receiver sets the value it kept when it refused the step.
    return m_value == next;
}

bool CSpinArrows::StillHeld() const {
    // Reads the live button state, because a release during a modal box may never reach
    // mouseReleaseEvent.
    return m_held != 0 && isEnabled() && isVisible() && (QGuiApplication::mouseButtons() & Qt::LeftButton);
}

void CSpinArrows::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_stepping) {
        event->ignore();
        return;
    }
    event->accept();
    // A press in the lower half steps down; anywhere else steps up.
    m_held = DownRect().contains(event->position().toPoint()) ? -1 : 1;
    update();
    // A refused step or a button let go meanwhile (on a question it asked)
    // ends the press: the arrow steps again only on a new click. The
    // question's event loop may also have closed the page.
    const QPointer<CSpinArrows> alive(this);
    const bool taken = Step();
    if (!alive)
        return;
    if (taken && StillHeld())
        m_repeat.start(kRepeatDelayMs);
    else
        Stop();
}

void CSpinArrows::OnRepeat() {
    if (!StillHeld()) {
        Stop();
        return;
    }
    const QPointer<CSpinArrows> alive(this);
    const bool taken = Step();
    if (!alive)
        return;
    if (taken && StillHeld())
        m_repeat.start(kRepeatIntervalMs);
    else
        Stop();
}

void CSpinArrows::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    Stop();
}

void CSpinArrows::changeEvent(QEvent* event) {
    // Only a change to disabled stops the arrow; enabling leaves it as it is.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        Stop();
    QWidget::changeEvent(event);
}

void CSpinArrows::hideEvent(QHideEvent* event) {
    Stop();
    QWidget::hideEvent(event);
}

void CSpinArrows::Stop() {
    m_repeat.stop();
    if (m_held != 0) {
        m_held = 0;
        update();
    }
}
