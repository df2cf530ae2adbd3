#include "shell/windows/WindowFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

namespace {

QRect AvailableArea(const QWidget& window)
{
    const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QString Name(const QWidget& widget)
{
    return widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className())
                                         : widget.objectName();
}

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

}  // namespace

int WindowFit::CaptionWidth(const QWidget& window)
{
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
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
    if (window.testAttribute(Qt::WA_Resized))
        size = size.expandedTo(window.size());
    window.resize(size.boundedTo(AvailableArea(window).size()).expandedTo(window.minimumSize()));
}

int WindowFit::TextWidth(const QLineEdit& edit)
{
    // The field's own margins and frame: its size hint is room for 17 "x".
    const QFontMetrics metrics(edit.font());
    const int chrome = edit.sizeHint().width() - 17 * metrics.horizontalAdvance(u'x');
    return chrome + metrics.horizontalAdvance(edit.text()) + 1;
}

void WindowFit::WidenToText(QLineEdit& edit)
{
    edit.setMinimumWidth(qMin(TextWidth(edit), AvailableArea(edit).width() * 3 / 4));
}

void WindowFit::Follow(QWidget& window)
{
    for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
        if (!edit->isReadOnly())
            continue;
        WidenToText(*edit);
        QObject::connect(edit, &QLineEdit::textChanged, &window, [&window, edit] {
            WidenToText(*edit);
            if (window.isVisible())
                ToContents(window);
        });
    }
}

QStringList WindowFit::CutParts(const QWidget& window)
{
    QStringList cut;
    if (window.width() < CaptionWidth(window))
        cut << QStringLiteral("caption");
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->isVisible() && widget->window() == &window && Cut(*widget))
            cut << Name(*widget);
    }
    return cut;
}
