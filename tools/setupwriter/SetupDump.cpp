/*
 * Turns a loaded setup into indented text: the title and site values first, then each group's
 * devices with their pins, then the templates. Small helpers append formatted pieces to a string,
 * and the larger functions return whole blocks that DumpFactory joins. Names and other texts held
 * by the setup are quoted before they are printed, so a line break inside one cannot upset the
 * layout. A device's type number decides which class it is cast to, so number and class must
 * agree.
 */
#include "tools/setupwriter/SetupDump.h"

#include "core/base/KxLogger.h"

#include <cstdarg>
#include <cstdio>

KX_BUILD_STAMP();

using namespace OFNS;

namespace setupwriter {

namespace {

// Declared separately to carry the attribute, which lets the compiler check the arguments from the
// third on against the format in the second.
void Add(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Add(std::string& out, const char* format, ...)
{
    // Names from a file can be long: the text is never cut.
    char buf[512];
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so a possible second pass needs its own copy, taken
    // beforehand.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // vsnprintf returns the full length without the terminator, even when it had to cut. A text of
    // 511 characters still fits the buffer; one of 512 takes the second pass. A negative result,
    // an error, adds nothing.
    if (n >= static_cast<int>(sizeof buf)) {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        // Drops the extra character that was only there for the terminator.
        big.resize(static_cast<size_t>(n));
        out += big;
    } else if (n > 0) {
        out += buf;
    }
    va_end(again);
}

// Texts from the file are shown quoted, with anything unprintable escaped.
std::string Quote(const std::string& s)
{
    std::string q = "\"";
    // Read as unsigned, so that bytes from 0x80 up compare correctly and print as two hex digits.
    // A line feed becomes \x0A, and a UTF-8 letter of two bytes becomes two escapes.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            q += hex;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

// v must point to at least n values. %g keeps six significant digits, so 0.1234567 is shown as
// 0.123457 and the text cannot restore the exact number.
void Doubles(std::string& out, const char* label, const double* v, size_t n)
{
    Add(out, "      %s", label);
    for (size_t i = 0; i < n; ++i)
        Add(out, " %g", v[i]);
    out += "\n";
}

// The block shared by the sensor types. The lengths 6 and 10 are written out here and must not
// exceed the tables' real sizes.
void SensorPart(std::string& out, const COFDeviceSensor& s)
{
    Add(out, "      host address %d, aim by placement %u, pan offset %g, images %u\n", s.m_hostAddress,
        s.m_aimByPlacement, s.m_panOffset, s.m_imageCount);
    Doubles(out, "head 0", s.m_placement[0], 6);
    Doubles(out, "head 1", s.m_placement[1], 6);
    Doubles(out, "tilt table", s.m_tilt, 10);
}

} // namespace

// Writes a heading line, then the details of the type, then one line for each pin. A type without
// a case of its own gets only the heading and the pins.
std::string DumpDevice(const COFDevice& d)
{
    std::string out;
    Add(out, "  [%d.%d] %s %s at (%g, %g)\n", d.GetType(), d.m_index, d.GetDescription(), Quote(d.m_name).c_str(),
        d.m_x, d.m_y);
    switch (d.GetType()) {
    case OF_TYPE_RABBIT: Add(out, "      parameter %u\n", static_cast<const COFDeviceRabbit&>(d).m_param); break;
    case OF_TYPE_SELVIK_VM: {
        const auto& vm = static_cast<const COFDeviceSelvikVM8x4&>(d);
        Add(out, "      matrix id 0x%08X, byte 4 %u, parameter %u\n", vm.GetMatrixId(), vm.m_bytes[4], vm.m_param);
        break;
    }
    case OF_TYPE_SOCKET: {
        const auto& s = static_cast<const COFDeviceSocket&>(d);
        Add(out, "      line kind %u, port %s, baud %s, multi-drop %u, self-test %u %u\n", s.m_lineKind,
            Quote(s.m_port).c_str(), Quote(s.m_baud).c_str(), s.m_multiDrop, s.m_selfTest[0], s.m_selfTest[1]);
        break;
    }
    case OF_TYPE_VIDEO_IN: {
        const auto& v = static_cast<const COFDeviceVideoIn&>(d);
        Add(out, "      board %u, standard %u\n", v.m_board, v.m_standard);
        break;
    }
    case OF_TYPE_KXS: {
        const auto& k = static_cast<const COFDeviceKXS&>(d);
        SensorPart(out, k);
        Add(out, "      line kind %u, address %u, heading %g, range %g, texts %zu, border %d vertices\n", k.m_lineKind,
            k.m_address, k.m_heading, k.m_range, k.m_texts.size(), k.m_border.GetCount());
        // A vertex carries two sets of tag, angle and radius, and both go on one line.
        for (const auto& v : k.m_border.GetVertices())
            Add(out, "        vertex %d: %g / %g, %d: %g / %g\n", v.tag[0], v.angle[0], v.radius[0], v.tag[1], v.angle[1],
                v.radius[1]);
        break;
    }
    case OF_TYPE_DRY_CONTACTS: {
        const auto& dc = static_cast<const COFDeviceDryContacts&>(d);
        SensorPart(out, dc);
        Add(out, "      template %d, camera pan %g, tilt %g, zoom %g %%\n", dc.m_templateIndex, dc.m_pan, dc.m_tilt,
            dc.m_zoom);
        break;
    }
    case OF_TYPE_TQM: {
        const auto& t = static_cast<const COFDeviceTQM&>(d);
        SensorPart(out, t);
        Add(out, "      address %u, range %g, direction %g\n", t.m_address, t.m_range, t.m_direction);
        break;
    }
    case OF_TYPE_CAMERA_PTZ:
    case OF_TYPE_CAMERA_KXS: {
        // Both camera types are read through the PTZ class, so the KXS camera's class has to be
        // that class or derive from it.
        const auto& p = static_cast<const COFDeviceCameraPTZ&>(d);
        Add(out, "      make %u, address %u\n", p.m_make, p.GetAddress());
        Doubles(out, "zoom table", p.m_zoomTable, 10);
        break;
    }
    case OF_TYPE_PCI1762: SensorPart(out, static_cast<const COFDeviceSensor&>(d)); break;
    default: break;
    }
    for (const COFPin& pin : d.m_pins) {
        Add(out, "      pin %u: type %u %s #%u set %u extra %u max %u owner %u.%u", pin.m_position, pin.m_type,
            Quote(pin.m_name).c_str(), pin.m_number, pin.m_inputSet, pin.m_extra, pin.m_maxLinks, pin.m_ownerType,
            pin.m_ownerIndex);
        // The arrow stands before the first link and a comma before the later ones, as in " ->
        // 3.0:1, 5.2:4", each being type, index and pin. A pin without links shows no arrow.
        const char* sep = " ->";
        for (const OF_LINK& l : pin.m_links) {
            Add(out, "%s %u.%u:%u", sep, l.type, l.index, l.pin);
            sep = ",";
        }
        out += "\n";
    }
    return out;
}

std::string DumpTemplate(const COFTemplateDC& t)
{
    std::string out;
    Add(out, "  template %s, picture %s, %zu points\n", Quote(t.m_title).c_str(), Quote(t.m_name).c_str(),
        t.m_bits.size());
    for (const COFTemplateDCBit& b : t.m_bits)
        Add(out, "      (%g, %g) %s\n", b.x, b.y, Quote(b.name).c_str());
    return out;
}

std::string DumpFactory(const CObjectFactory& f)
{
    std::string out;
    std::string title;
    f.GetProtectedString(title);
    Add(out, "title %s\n", Quote(title).c_str());
    Add(out, "world width %g, background %s, map %d x %d, option flag %d\n", f.GetWorldWidth(),
        Quote(f.GetBackgroundName()).c_str(), f.GetMapWidth(), f.GetMapHeight(), f.GetOptionFlag());
    // This line and the next appear only when they apply. The dump carries on after either, so a
    // setup whose reading broke off still shows what the factory holds.
    if (!f.IsVersionAccepted())
        out += "version not accepted\n";
    if (f.GetReadError() != 0)
        Add(out, "read stopped by error 0x%08X\n", f.GetReadError());
    // Empty groups are listed too, with 0 objects, so every type number appears in the dump. The
    // object pointers are followed unchecked and must not be null.
    for (int t = 0; t < OF_TYPE_COUNT; ++t) {
        const OF_GROUP& g = f.GetGroup(t);
        Add(out, "group %d: %d objects\n", t, g.GetCount());
        for (const auto& d : g.objects)
            out += DumpDevice(*d);
    }
    Add(out, "templates: %d\n", f.GetTemplateCount());
    for (const auto& t : f.GetTemplates())
        out += DumpTemplate(*t);
    return out;
}

} // namespace setupwriter
