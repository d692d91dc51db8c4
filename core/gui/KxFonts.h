// The console's records, settings and map pictures name the faces of another platform
// ("Courier New", "MS Sans Serif", ...), and fontconfig would map each to whatever a
// machine happens to have installed. Substituted at start, they are drawn in the DejaVu
// families that every installation brings, so the console looks the same on every machine.
#pragma once

// Installs the substitutions (once) and, with an application running, gives it the sans
// family at the size the platform chose. Call it right after the application is made.
void KxInstallFontFaces();
