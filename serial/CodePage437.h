#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>

// The glyphs of the Terminal font's OEM character set: what a box in that font shows for
// each byte (0x01 a smiling face, 0xB3 a box-drawing bar, 0x00 a blank).
namespace CodePage437 {

[[nodiscard]] QChar glyph(unsigned char byte);
[[nodiscard]] QString glyphs(QByteArrayView bytes);

} // namespace CodePage437
