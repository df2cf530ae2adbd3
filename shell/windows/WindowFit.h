#pragma once

// Sizes the agent's windows so that nothing in them is cut: a window gets
// the size its contents ask for, widened so that its caption shows whole in
// a title bar, within the screen; a text field can be widened to show its
// whole text. CutParts lists what still does not show whole (for the tests
// and the screenshots).
//
// User-interface thread only.

#include <QSize>
#include <QStringList>

class QLineEdit;
class QWidget;

class WindowFit {
public:
    // The width a title bar needs for the window's caption: the text in a
    // bold title font, with room on both sides for the title bar's buttons.
    static int CaptionWidth(const QWidget& window);
    // The size the window's contents and caption need.
    static QSize Needed(const QWidget& window);
    // Resizes the window to Needed, never below the size it was given
    // before, within the available area of its screen; a shown window keeps
    // its centre.
    static void ToContents(QWidget& window);
    // The width the field needs to show its whole text.
    static int TextWidth(const QLineEdit& edit);
    // Makes the field at least as wide as its text needs, up to three
    // quarters of the screen's width.
    static void WidenToText(QLineEdit& edit);
    // From now on every read-only text field of the window (a folder it
    // shows) is widened to its text whenever that changes, and the shown
    // window grows around its centre whenever its contents need more.
    static void Follow(QWidget& window);
    // What of the shown window does not show whole: "caption", or the
    // object name (else the class name) of each visible label, button or
    // text field narrower than its text, and of each part that reaches
    // beyond the window's edge.
    static QStringList CutParts(const QWidget& window);
};
