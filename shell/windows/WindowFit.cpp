/*
 * Fits a window to its contents. Needed takes the largest of the layout's size hint, its minimum
 * hint, the caption width and the height-for-width. ToContents clamps that size to the screen's
 * available area and keeps a shown window's centre. Follow widens read-only fields to their text
 * and installs a Refit filter that reruns ToContents on layout requests. The fitting flag stops
 * Refit from reacting to ToContents' own setGeometry. CutParts checks each visible widget against
 * its text's needs and the window's rectangle.
 */
#include "shell/windows/WindowFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>

namespace {

QRect AvailableArea(const QWidget& window)
{
    // A window not yet placed on a screen uses the primary screen; with no screen at all, a fixed
    // 1024x768 area is assumed.
    const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QString Name(const QWidget& widget)
{
    return widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className())
                                         : widget.objectName();
}

// A word-wrapped label counts as cut when it is shorter than its text needs at its current width.
// Other labels, buttons and group boxes count as cut when narrower than their minimum size hint.
// Any other widget never counts.
bool Cut(const QWidget& widget)
{
    if (const auto* edit = qobject_cast<const QLineEdit*>(&widget))
        return edit->width() < WindowFit::TextWidth(*edit);
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (label->text().isEmpty())
            return false;
        if (label->wordWrap())
            return label->height() < label->heightForWidth(label->width());
        return label->width() < label->minimumSizeHint().width();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        return !button->text().isEmpty() && button->width() < button->minimumSizeHint().width();
    if (qobject_cast<const QGroupBox*>(&widget) != nullptr)
        return widget.width() < widget.minimumSizeHint().width();
    return false;
}

// Set while ToContents places a window itself.
bool fitting = false;

// Refits a shown window whenever its layout asks for another size (a page
// or a field that grew), and keeps its centre when its layout made it
// larger.
class Refit : public QObject {
public:
    explicit Refit(QWidget& window) : QObject(&window), window_(window) { window.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning false lets the window handle every event as well; the filter only reacts,
        // never consumes.
        if (watched != &window_ || !window_.isVisible() || fitting)
            return false;
        if (event->type() == QEvent::LayoutRequest) {
            WindowFit::ToContents(window_);
        } else if (event->type() == QEvent::Resize && !event->spontaneous()) {
            const auto* resize = static_cast<const QResizeEvent*>(event);
            // Only growth counts: 400x300 to 440x300 gives (40,0), so the window moves 20 left and
            // its centre stays put; a shrink gives (0,0) and no move.
            const QSize grown = (resize->size() - resize->oldSize()).expandedTo(QSize(0, 0));
            if (resize->oldSize().isValid() && !grown.isNull())
                window_.move(window_.pos() - QPoint(grown.width() / 2, grown.height() / 2));
        }
        return false;
    }

private:
    QWidget& window_;
};

}  // namespace

int WindowFit::CaptionWidth(const QWidget& window)
{
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    // The caption is measured in the application font made bold, plus six line heights for the
    // title bar's buttons.
    return metrics.horizontalAdvance(window.windowTitle()) + 6 * metrics.height();
}

QSize WindowFit::Needed(const QWidget& window)
{
    QSize size = window.sizeHint().expandedTo(window.minimumSizeHint());
    size.setWidth(qMax(size.width(), CaptionWidth(window)));
    if (window.hasHeightForWidth())
        size.setHeight(qMax(size.height(), window.heightForWidth(size.width())));
    return size;
}

void WindowFit::ToContents(QWidget& window)
{
    QSize size = Needed(window);
    // Once the window has been resized explicitly, it is never shrunk below that size.
    if (window.testAttribute(Qt::WA_Resized))
        size = size.expandedTo(window.size());
    const QRect area = AvailableArea(window);
    // The minimum size is applied last, so it wins over a smaller screen.
    size = size.boundedTo(area.size()).expandedTo(window.minimumSize());
    if (size == window.size())
        return;
    if (!window.isVisible()) {
        window.resize(size);
        return;
    }
    // A shown window keeps its centre, inside the screen.
    QRect place(QPoint(), size);
    place.moveCenter(window.geometry().center());
    // Without qMax, a window wider than the area would give qBound an upper bound below its lower
    // one; with it, the window is pinned to the area's left edge (and top edge below).
    place.moveLeft(qBound(area.left(), place.left(), qMax(area.left(), area.right() - size.width())));
    place.moveTop(qBound(area.top(), place.top(), qMax(area.top(), area.bottom() - size.height())));
    // Set around setGeometry so that Refit ignores the layout and resize events this causes.
    fitting = true;
    window.setGeometry(place);
    fitting = false;
}

int WindowFit::TextWidth(const QLineEdit& edit)
{
    // The field's own margins and frame: its size hint is room for 17 "x".
    const QFontMetrics metrics(edit.font());
    // For example, a 150 px hint with 'x' 7 px wide leaves 150 - 119 = 31 px of chrome.
    const int chrome = edit.sizeHint().width() - 17 * metrics.horizontalAdvance(u'x');
    return chrome + metrics.horizontalAdvance(edit.text()) + 1;
}

void WindowFit::WidenToText(QLineEdit& edit)
{
    // The field is capped at three quarters of its screen's width, so a long path cannot push the
    // window off screen.
    edit.setMinimumWidth(qMin(TextWidth(edit), AvailableArea(edit).width() * 3 / 4));
}

void WindowFit::Follow(QWidget& window)
{
    for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
        // Editable fields keep their layout width; only read-only ones follow their text.
        if (!edit->isReadOnly())
            continue;
        WidenToText(*edit);
        QObject::connect(edit, &QLineEdit::textChanged, &window, [edit] { WidenToText(*edit); });
    }
    new Refit(window);  // owned by the window
}

QStringList WindowFit::CutParts(const QWidget& window)
{
    QStringList cut;
    if (window.width() < CaptionWidth(window))
        cut << QStringLiteral("caption");
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        // Hidden widgets are skipped, as are those inside another top-level window parented to
        // this one.
        if (!widget->isVisible() || widget->window() != &window)
            continue;
        // The widget's rectangle is in window coordinates, so any part past the window's edge
        // marks it as cut.
        const QRect place(widget->mapTo(&window, QPoint()), widget->size());
        if (Cut(*widget) || !window.rect().contains(place))
            cut << Name(*widget);
    }
    return cut;
}
