// The record's LOGFONTA and Qt's QFont, both ways.
#pragma once

#include "site/settings/Settings.h"

#include <QFont>

// Pixel height of a stored font: |lfHeight| held to 1..256 (a stored 0, "any height",
// is the record's default 16), so a corrupt record cannot make rows of absurd size.
int LogFontPixelHeight(const LOGFONTA& lf);

// Family from the face name (fontconfig falls back to a mono face for "Courier New"),
// pixel size, weight (0 is normal), italic, underline, strike-out, fixed pitch.
QFont LogFontToQFont(const LOGFONTA& lf);

// The chosen font into the record: height as -pixels, weight, style and face (cut to
// 31 characters); width 0 as a font dialog leaves it; the character set, precisions,
// quality and pitch-and-family kept from base.
LOGFONTA QFontToLogFont(const QFont& font, const LOGFONTA& base);
