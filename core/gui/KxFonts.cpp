/*
 * Registers DejaVu families as Qt substitutes for the listed face names and then sets the
 * application font. The substitutions go in once per process, whichever thread calls first; the
 * font part runs at every call but needs a running GUI application.
 */
#include "core/gui/KxFonts.h"

#include "core/base/KxLogger.h"

#include <QFont>
#include <QGuiApplication>

#include <mutex>

KX_BUILD_STAMP();

namespace {

const char* const kMono = "DejaVu Sans Mono";
const char* const kSans = "DejaVu Sans";
const char* const kSerif = "DejaVu Serif";

const struct
{
    const char* face;
    const char* family;
} kFaces[] = {
    // Fixed pitch: the record's fonts, the console font, terminal faces of pictures.
    {"Courier New", kMono}, {"Courier", kMono}, {"Lucida Console", kMono}, {"Consolas", kMono},
    {"Fixedsys", kMono}, {"Terminal", kMono}, {"Monospace", kMono}, {"monospace", kMono},
    // The dialogs' face and the common faces of map pictures.
    {"MS Sans Serif", kSans}, {"MS Shell Dlg", kSans}, {"MS Shell Dlg 2", kSans}, {"Microsoft Sans Serif", kSans},
    {"Arial", kSans}, {"Helvetica", kSans}, {"Tahoma", kSans}, {"Verdana", kSans}, {"System", kSans},
    {"Small Fonts", kSans}, {"Sans Serif", kSans}, {"sans-serif", kSans}, {"Sans", kSans},
    {"Times New Roman", kSerif}, {"Times", kSerif}, {"MS Serif", kSerif}, {"Serif", kSerif}, {"serif", kSerif},
};

} // namespace

void KxInstallFontFaces()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (const auto& f : kFaces)
            QFont::insertSubstitution(QString::fromLatin1(f.face), QString::fromLatin1(f.family));
    });
    // The cast gives null both without an application and with one that has no GUI; such a process
    // gets the substitutions alone.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QFont font = QGuiApplication::font();
        // The font is a copy of the current one with only its families replaced, so size and
        // weight stay. A repeated call finds them already set and changes nothing.
        if (font.families() != QStringList{QString::fromLatin1(kSans)}) {
            font.setFamilies({QString::fromLatin1(kSans)});
            QGuiApplication::setFont(font);
        }
    }
}
