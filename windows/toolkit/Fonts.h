#pragma once

#include <QFont>

// The fonts of the layout tables, mapped to their metric twins on this system.
namespace Fonts {

enum Style { Plain = 0, Bold = 1, Italic = 2, BoldItalic = Bold | Italic };

[[nodiscard]] inline QFont make(const char* family, double points, int style) {
    QFont font(QString::fromLatin1(family));
    font.setPointSizeF(points);
    font.setBold(style & Bold);
    font.setItalic(style & Italic);
    return font;
}
[[nodiscard]] inline QFont arial(double points, int style = Plain) {
    return make("Liberation Sans", points, style);
}
[[nodiscard]] inline QFont arialNarrow(double points, int style = Plain) {
    return make("Liberation Sans Narrow", points, style);
}
[[nodiscard]] inline QFont msSansSerif(double points, int style = Plain) {
    return make("Liberation Sans", points, style);
}
// The Terminal font's boxes draw code page 437 glyphs in a monospace face.
[[nodiscard]] inline QFont terminal(double points, int style = Plain) {
    QFont font = make("DejaVu Sans Mono", points, style);
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace Fonts
