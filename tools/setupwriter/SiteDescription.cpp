/*
 * Turns the text of an ini file into a CObjectFactory tree plus a list of bitmaps, and stores both
 * on disk. BuildSite reads the file and passes its text to BuildSiteFromText, which parses it and
 * runs Build. Build makes the background, the devices, their links and the templates in that
 * order; links wait until all devices exist because a pin may name a device listed later. A bad
 * value throws Failure, which BuildSiteFromText turns into false and a message. WriteSite takes
 * the finished tree, packs it through StoreSetup and puts the pictures in a group file beside it.
 */
#include "tools/setupwriter/SiteDescription.h"

#include "tools/setupwriter/MapPicture.h"

#include "core/files/KxBitCode.h"
#include "core/files/KxGroupFile.h"
#include "drivers/ptz/PtzMakes.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "site/config/Archive.h"
#include "site/config/PictureSize.h"
#include "core/base/KxLogger.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <unistd.h>

KX_BUILD_STAMP();

using namespace OFNS;

namespace setupwriter {

namespace {

// Thrown by Fail and caught in BuildSiteFromText, so a helper that can call Fail has to run under
// that try block.
struct Failure
{
    std::string text;
};

// Being noreturn lets Lookup end in a call to it without a return value.
[[noreturn]] void Fail(const std::string& section, const std::string& key, const std::string& what)
{
    throw Failure{"[" + section + "] " + key + ": " + what};
}

// Strips spaces and tabs from both ends; a string of nothing else becomes empty.
std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Trims each part and drops the empty ones, so "a, ,b," gives "a" and "b", and an empty string
// gives no parts. Callers can therefore index the first character of a part, but a value left out
// of a list shifts the later ones forward.
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t pos = s.find(sep, start);
        const std::string part = Trim(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (!part.empty())
            parts.push_back(part);
        if (pos == std::string::npos)
            break;
        start = pos + 1;
    }
    return parts;
}

// The whole string must be a number: "12x" fails because end stops at the x, and a trailing blank
// fails too, which is why callers trim first. "nan", "inf" and overflowing input such as 1e999 are
// refused by isfinite.
bool ToDouble(const std::string& s, double& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return end && *end == 0 && std::isfinite(v);
}

// Base 0 takes the notation from the prefix, so "0x10" is 16 and "010" is 8, not 10. Input too
// large for the type comes back clamped to the limit of long long, which the range checks in Long
// and ReadPin then refuse.
bool ToLong(const std::string& s, long long& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtoll(s.c_str(), &end, 0);
    return end && *end == 0;
}

struct NamedCode
{
    const char* name;
    int code;
};

const NamedCode kTypes[] = {
    {"Camera", OF_TYPE_CAMERA},          {"Rabbit", OF_TYPE_RABBIT},       {"RabbitCamera", OF_TYPE_RABBIT_CAMERA},
    {"SelvikVM", OF_TYPE_SELVIK_VM},     {"Socket", OF_TYPE_SOCKET},       {"VideoIn", OF_TYPE_VIDEO_IN},
    {"KXS", OF_TYPE_KXS},                {"DryContacts", OF_TYPE_DRY_CONTACTS}, {"TQM", OF_TYPE_TQM},
    {"CameraPTZ", OF_TYPE_CAMERA_PTZ},   {"CameraKXS", OF_TYPE_CAMERA_KXS}, {"PCI1762", OF_TYPE_PCI1762},
};
// The words of the lines and pins that carry no camera make; each make's words are its
// row of drivers/ptz/PtzMakes.h, added below.
const NamedCode kLineKinds[] = {
    {"multidrop", OF_LINE_MULTIDROP}, {"single-kxs", OF_LINE_SINGLE_KXS}, {"selvik-vm", OF_LINE_SELVIK_VM},
    {"rs232-dc", OF_LINE_RS232_DC},   {"ccc", OF_LINE_CCC},
};
const NamedCode kPinTypes[] = {
    {"video-in", OF_PIN_VIDEO_IN},     {"video-out", OF_PIN_VIDEO_OUT},     {"rabbit-camera", OF_PIN_RABBIT_CAMERA},
    {"rabbit", OF_PIN_RABBIT},         {"line-md", OF_PIN_LINE_MULTIDROP},  {"line-selvik-vm", OF_PIN_LINE_SELVIK_VM},
    {"line-single-kxs", OF_PIN_LINE_SINGLE_KXS}, {"embedded-camera", OF_PIN_EMBEDDED_CAMERA},
    {"kxs", OF_PIN_KXS},               {"sensor", OF_PIN_SENSOR},           {"camera", OF_PIN_CAMERA},
    {"dc-sensor", OF_PIN_DC_SENSOR},   {"dc-input", OF_PIN_DC_INPUT},       {"command", OF_PIN_COMMAND},
    {"event", OF_PIN_EVENT},
};

// Appends one word and code per row of kPtzMakes to a fixed table. The member pointers choose the
// columns, so a make added to that table becomes known as a line kind, a make and a pin type at
// once.
std::vector<NamedCode> WithMakes(std::vector<NamedCode> all, const char* KxPtzMake::*word, int KxPtzMake::*code)
{
    for (const KxPtzMake& m : kPtzMakes)
        all.push_back({m.*word, m.*code});
    return all;
}

const std::vector<NamedCode> kLineKindWords =
    WithMakes({std::begin(kLineKinds), std::end(kLineKinds)}, &KxPtzMake::lineWord, &KxPtzMake::lineKind);
const std::vector<NamedCode> kMakeWords = WithMakes({}, &KxPtzMake::word, &KxPtzMake::make);
const std::vector<NamedCode> kPinTypeWords =
    WithMakes({std::begin(kPinTypes), std::end(kPinTypes)}, &KxPtzMake::pinWord, &KxPtzMake::linePin);

// Names are compared exactly, case included, and the first match wins, so a word of a fixed table
// goes before the same word from a make's row.
template <class Table>
int Lookup(const Table& table, const std::string& value, const std::string& section, const std::string& key)
{
    for (const NamedCode& e : table)
        if (value == e.name)
            return e.code;
    // A value that is no known word may still be a plain number, which is passed on as the code
    // without being looked up in the table.
    long long v = 0;
    if (ToLong(value, v))
        return static_cast<int>(v);
    Fail(section, key, "unknown value \"" + value + "\"");
}

// Typed access to one section. A missing key gives the caller's default, while a key that is
// present but malformed ends the build through Fail. The IniFile is held by reference and must
// outlive the Reader; the section name is a copy.
class Reader
{
public:
    Reader(const plat::IniFile& ini, std::string section) : m_ini(ini), m_section(std::move(section)) {}

    bool Has(const std::string& key) const { return m_ini.Has(m_section, key); }
    std::string Text(const std::string& key, const std::string& def = {}) const
    {
        return m_ini.Get(m_section, key, def);
    }
    double Double(const std::string& key, double def) const
    {
        if (!Has(key))
            return def;
        double v = 0;
        if (!ToDouble(Trim(Text(key)), v))
            Fail(m_section, key, "not a number");
        return v;
    }
    long long Long(const std::string& key, long long def, long long lo, long long hi) const
    {
        // The default is returned before the range check, so it may lie outside lo and hi.
        if (!Has(key))
            return def;
        long long v = 0;
        if (!ToLong(Trim(Text(key)), v) || v < lo || v > hi)
            Fail(m_section, key, "not a whole number in range");
        return v;
    }
    DWORD Dword(const std::string& key, DWORD def) const
    {
        // The range covers signed and unsigned 32-bit input, so -1 and 0xFFFFFFFF both store the
        // same DWORD, 4294967295.
        return static_cast<DWORD>(Long(key, def, -2147483648LL, 4294967295LL));
    }
    // A list of n numbers (fewer when allowShort), comma-separated.
    std::vector<double> Doubles(const std::string& key, size_t n, bool allowShort = false) const
    {
        std::vector<double> out;
        for (const std::string& part : Split(Text(key), ',')) {
            double v = 0;
            if (!ToDouble(part, v))
                Fail(m_section, key, "not a number: \"" + part + "\"");
            out.push_back(v);
        }
        // A missing key yields an empty list, which fails here unless allowShort is set. Callers
        // with optional keys therefore test Has first.
        if (out.size() > n || (!allowShort && out.size() != n))
            Fail(m_section, key, "expects " + std::to_string(n) + " numbers");
        return out;
    }
    template <class Table>
    int Code(const Table& table, const std::string& key, int def) const
    {
        return Has(key) ? Lookup(table, Trim(Text(key)), m_section, key) : def;
    }
    const std::string& Section() const { return m_section; }

private:
    const plat::IniFile& m_ini;
    std::string m_section;
};

struct PinLink
{
    std::string device;
    size_t pin;
};

// A pin whose links are still names. The pin is remembered by device and position, not by address,
// so the entry stays good while more pins are added to the device.
struct PendingPin
{
    COFDevice* device;
    size_t position;
    std::vector<PinLink> links;
    long long max; // -1: from the link count
    std::string section;
    std::string key;
};

// The fields shared by the sensor classes. Head0 and Head1 need exactly six numbers each when
// present; when a key is absent, the placement set at creation stays.
void ReadSensorPart(const Reader& r, COFDeviceSensor& s)
{
    s.m_hostAddress = static_cast<int32_t>(r.Long("HostAddress", -1, -1, 0x7FFFFFFF));
    for (int h = 0; h < 2; ++h) {
        const std::string key = "Head" + std::to_string(h);
        if (r.Has(key)) {
            const auto v = r.Doubles(key, 6);
            std::copy(v.begin(), v.end(), s.m_placement[h]);
        }
    }
    s.m_aimByPlacement = r.Dword("AimByPlacement", 0);
    // A short table is allowed: with three numbers the first three entries are replaced and the
    // other seven keep their values.
    if (r.Has("TiltTable")) {
        const auto v = r.Doubles("TiltTable", 10, true);
        std::copy(v.begin(), v.end(), s.m_tilt);
    }
    s.m_panOffset = r.Double("PanOffset", 0.0);
    s.m_imageCount = r.Dword("ImageCount", 5);
}

void ReadZoomTable(const Reader& r, const std::string& key, double (&table)[10])
{
    if (r.Has(key)) {
        const auto v = r.Doubles(key, 10);
        std::copy(v.begin(), v.end(), table);
    }
}

// Chooses the fields by the type the created object reports. The static_casts are unchecked, so
// each case must name the class that CreateDevice makes for that type. A type without a case gets
// no extra fields from the ini.
void ReadClassPart(const Reader& r, COFDevice& d)
{
    switch (d.GetType()) {
    case OF_TYPE_RABBIT: static_cast<COFDeviceRabbit&>(d).m_param = r.Dword("Param", 0); break;
    case OF_TYPE_SELVIK_VM: {
        auto& vm = static_cast<COFDeviceSelvikVM8x4&>(d);
        if (r.Has("Bytes")) {
            const auto v = r.Doubles("Bytes", 5);
            for (size_t i = 0; i < 5; ++i)
                vm.m_bytes[i] = static_cast<BYTE>(v[i]);
        }
        vm.m_param = r.Dword("Param", 0);
        break;
    }
    case OF_TYPE_SOCKET: {
        auto& s = static_cast<COFDeviceSocket&>(d);
        s.m_lineKind = static_cast<DWORD>(r.Code(kLineKindWords, "LineKind", OF_LINE_MULTIDROP));
        // The device's own values serve as defaults, so leaving out Port or Baud keeps what its
        // constructor set.
        s.m_port = r.Text("Port", s.m_port);
        s.m_baud = r.Text("Baud", s.m_baud);
        s.m_multiDrop = r.Dword("MultiDrop", 0);
        if (r.Has("SelfTest")) {
            const auto v = r.Doubles("SelfTest", 2);
            s.m_selfTest[0] = static_cast<DWORD>(v[0]);
            s.m_selfTest[1] = static_cast<DWORD>(v[1]);
        }
        break;
    }
    case OF_TYPE_VIDEO_IN: {
        auto& v = static_cast<COFDeviceVideoIn&>(d);
        v.m_board = r.Dword("Board", 0);
        v.m_standard = r.Dword("Standard", 0);
        break;
    }
    case OF_TYPE_KXS: {
        auto& k = static_cast<COFDeviceKXS&>(d);
        ReadSensorPart(r, k);
        k.m_lineKind = r.Dword("LineKind", 0);
        k.m_address = r.Dword("Address", 0);
        k.m_heading = r.Double("Heading", 0.0);
        k.m_range = r.Double("Range", 100.0);
        for (const std::string& text : Split(r.Text("Texts"), ','))
            k.m_texts.push_back(text);
        // "angle0,radius0,angle1,radius1; ..." per vertex
        int tag = 0;
        // Vertices are separated by semicolons and their numbers by commas. "0,50,90,60;
        // 90,60,180,50" gives a first vertex with angles 0 and 90, radii 50 and 60 and tag 0, then
        // a second one with tag 1.
        for (const std::string& vertex : Split(r.Text("Border"), ';')) {
            std::vector<double> v;
            for (const std::string& part : Split(vertex, ',')) {
                double x = 0;
                if (!ToDouble(part, x))
                    Fail(r.Section(), "Border", "not a number: \"" + part + "\"");
                v.push_back(x);
            }
            if (v.size() != 4)
                Fail(r.Section(), "Border", "a vertex is angle0,radius0,angle1,radius1");
            KXS_BORDER_VERTEX bv{};
            bv.angle[0] = v[0];
            bv.radius[0] = v[1];
            bv.angle[1] = v[2];
            bv.radius[1] = v[3];
            // Both tag slots of a vertex get its position in the list, counted from 0.
            bv.tag[0] = bv.tag[1] = tag++;
            k.m_border.Add(bv);
        }
        break;
    }
    case OF_TYPE_DRY_CONTACTS: {
        auto& dc = static_cast<COFDeviceDryContacts&>(d);
        ReadSensorPart(r, dc);
        dc.m_templateIndex = static_cast<int32_t>(r.Long("Template", -1, -1, 0x7FFFFFFF));
        dc.m_pan = r.Double("CameraPan", 0.0);
        dc.m_tilt = r.Double("CameraTilt", 0.0);
        dc.m_zoom = r.Double("CameraZoom", 0.0);
        break;
    }
    case OF_TYPE_TQM: {
        auto& t = static_cast<COFDeviceTQM&>(d);
        ReadSensorPart(r, t);
        t.m_address = r.Dword("Address", 0);
        t.m_range = r.Double("Range", 150.0);
        t.m_direction = r.Double("Direction", 0.0);
        break;
    }
    case OF_TYPE_CAMERA_PTZ:
    case OF_TYPE_CAMERA_KXS: {
        auto& p = static_cast<COFDeviceCameraPTZ&>(d);
        p.m_make = static_cast<DWORD>(r.Code(kMakeWords, "Make", OF_PTZ_SELVIK));
        p.SetAddress(r.Dword("Address", 0));
        ReadZoomTable(r, "ZoomTable", p.m_zoomTable);
        break;
    }
    case OF_TYPE_PCI1762: ReadSensorPart(r, static_cast<COFDeviceSensor&>(d)); break;
    default: break;
    }
}

// "<type> [#n] [set=n] [extra=n] [max=n] ["name"] [> Dev:pin, Dev:pin]"
void ReadPin(const Reader& r, const std::string& key, COFDevice& d, std::vector<PendingPin>& pending)
{
    // The text is cut up in a fixed order: targets after the first '>', then the quoted name, then
    // words split at spaces. Removing the name before the split lets it contain spaces, but it
    // cannot contain '>'. For video-in #2 max=4 "North gate" > Cam1:0, Cam2:1 the words are
    // video-in, #2 and max=4, and two links are left for later.
    std::string spec = r.Text(key);
    std::string targets;
    const size_t arrow = spec.find('>');
    if (arrow != std::string::npos) {
        targets = spec.substr(arrow + 1);
        spec = spec.substr(0, arrow);
    }
    std::string name;
    const size_t q0 = spec.find('"');
    if (q0 != std::string::npos) {
        const size_t q1 = spec.find('"', q0 + 1);
        if (q1 == std::string::npos)
            Fail(r.Section(), key, "unclosed pin name");
        name = spec.substr(q0 + 1, q1 - q0 - 1);
        spec.erase(q0, q1 - q0 + 1);
    }
    const std::vector<std::string> words = Split(spec, ' ');
    if (words.empty())
        Fail(r.Section(), key, "no pin type");
    const int type = Lookup(kPinTypeWords, words[0], r.Section(), key);
    long long number = 0;
    long long set = 0;
    long long extra = 0;
    long long max = -1;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        long long* target = nullptr;
        std::string value;
        if (w[0] == '#') {
            target = &number;
            value = w.substr(1);
        } else {
            const size_t eq = w.find('=');
            const std::string option = w.substr(0, eq);
            value = eq == std::string::npos ? std::string() : w.substr(eq + 1);
            // An unknown option leaves target null. A word without '=' gets an empty value, which
            // ToLong refuses.
            target = option == "set" ? &set : option == "extra" ? &extra : option == "max" ? &max : nullptr;
        }
        // The null test must come first because the later tests dereference target. Negative
        // values are refused, so a max of -1 can only mean that none was given.
        if (!target || !ToLong(value, *target) || *target < 0 || *target > 0x7FFFFFFF)
            Fail(r.Section(), key, "bad pin option \"" + w + "\"");
    }
    COFPin& pin = d.AddPin(static_cast<DWORD>(type), static_cast<DWORD>(number), name);
    pin.m_inputSet = static_cast<DWORD>(set);
    pin.m_extra = static_cast<DWORD>(extra);
    // The pin just added is the last one, hence size() - 1. Its links stay as names because the
    // devices they point to may not exist yet; Build resolves them.
    PendingPin p{&d, d.m_pins.size() - 1, {}, max, r.Section(), key};
    for (const std::string& t : Split(targets, ',')) {
        // The last colon separates the pin, so a device name may contain colons itself: "A:B:3" is
        // pin 3 of "A:B".
        const size_t colon = t.rfind(':');
        long long pos = 0;
        if (colon == std::string::npos || !ToLong(Trim(t.substr(colon + 1)), pos) || pos < 0)
            Fail(r.Section(), key, "a link is Device:pin, not \"" + t + "\"");
        p.links.push_back({Trim(t.substr(0, colon)), static_cast<size_t>(pos)});
    }
    pending.push_back(std::move(p));
}

// Build puts each link on both pins, so an ini that states the same link from both ends would
// otherwise store it twice. Two links are equal when type, index and pin all match.
void AddLink(COFPin& pin, const OF_LINK& link)
{
    for (const OF_LINK& l : pin.m_links)
        if (l.type == link.type && l.index == link.index && l.pin == link.pin)
            return;
    pin.m_links.push_back(link);
}

// Drawing coordinates in map units; far outside the map they would overflow the
// pixel arithmetic.
constexpr double kMaxMapCoordinate = 100000.0;

bool OnCanvas(double v) { return std::fabs(v) <= kMaxMapCoordinate; }

// Reads "x,y; x,y" and returns pixels. The limit is checked before scaling and so applies to map
// units; at a picture width of 2000 the scale is 2 and "100,50" becomes 200,100.
std::vector<std::pair<double, double>> Points(const Reader& r, const std::string& key, double scale)
{
    std::vector<std::pair<double, double>> pts;
    for (const std::string& p : Split(r.Text(key), ';')) {
        const auto xy = Split(p, ',');
        double x = 0;
        double y = 0;
        if (xy.size() != 2 || !ToDouble(xy[0], x) || !ToDouble(xy[1], y))
            Fail(r.Section(), key, "a point is x,y, not \"" + p + "\"");
        if (!OnCanvas(x) || !OnCanvas(y))
            Fail(r.Section(), key, "point \"" + p + "\" is far outside the map");
        pts.emplace_back(x * scale, y * scale);
    }
    return pts;
}

// Returns the keys that start with the prefix and have at least one more character, so "Road"
// alone is not taken. They stay in the order Keys gives them, whatever their numbers, and that is
// the order of drawing.
std::vector<std::string> NumberedKeys(const plat::IniFile& ini, const std::string& section, const std::string& prefix)
{
    std::vector<std::string> keys;
    for (const std::string& k : ini.Keys(section))
        if (k.size() > prefix.size() && k.compare(0, prefix.size(), prefix) == 0)
            keys.push_back(k);
    return keys;
}

// The site plan: ground, gravel strips, roads, buildings and the fence line, in map
// units (1000 across) scaled to the picture.
std::vector<uint8_t> DrawMap(const plat::IniFile& ini, int& width, int& height)
{
    const Reader r(ini, "Map");
    width = static_cast<int>(r.Long("Width", 1000, 16, 8000));
    height = static_cast<int>(r.Long("Height", 750, 16, 8000));
    // One scale from the width serves both axes, so shapes keep their proportions. Height just
    // sets how much is visible: at the default 1000 by 750, y runs from 0 to 750.
    const double scale = width / 1000.0;
    Canvas c(width, height, RGBColor(118, 150, 84));
    // The layers are painted from the bottom up, zones, roads, buildings, then the fence, and each
    // covers what lies beneath it.
    for (const std::string& key : NumberedKeys(ini, "Map", "Zone"))
        c.FillPolygon(Points(r, key, scale), RGBColor(196, 186, 160));
    for (const std::string& key : NumberedKeys(ini, "Map", "Road")) {
        const auto pts = Points(r, key, scale);
        // The wide dark band is finished for the whole road before the thin light line is drawn.
        // In a single loop, the band of each segment would paint over the end of the light line
        // before it. A road with one point draws nothing.
        for (size_t i = 1; i < pts.size(); ++i)
            c.Line(pts[i - 1].first, pts[i - 1].second, pts[i].first, pts[i].second, 14 * scale,
                   RGBColor(90, 90, 96));
        for (size_t i = 1; i < pts.size(); ++i)
            c.Line(pts[i - 1].first, pts[i - 1].second, pts[i].first, pts[i].second, 1.5 * scale,
                   RGBColor(230, 230, 220), static_cast<int>(10 * scale));
    }
    for (const std::string& key : NumberedKeys(ini, "Map", "Building")) {
        // The four numbers are x, y, width and height: "100,200,50,30" at scale 1 fills from
        // 100,200 to 150,230. The second, lighter rectangle is set in by 3 pixels at any scale,
        // which leaves a dark outline.
        const auto v = r.Doubles(key, 4);
        for (double x : v)
            if (!OnCanvas(x))
                Fail("Map", key, "far outside the map");
        const int x0 = static_cast<int>(v[0] * scale);
        const int y0 = static_cast<int>(v[1] * scale);
        const int x1 = static_cast<int>((v[0] + v[2]) * scale);
        const int y1 = static_cast<int>((v[1] + v[3]) * scale);
        c.FillRect(x0, y0, x1, y1, RGBColor(60, 60, 66));
        c.FillRect(x0 + 3, y0 + 3, x1 - 3, y1 - 3, RGBColor(150, 140, 130));
    }
    if (r.Has("Fence")) {
        auto pts = Points(r, "Fence", scale);
        for (size_t i = 0; i < pts.size(); ++i) {
            const auto& a = pts[i];
            // The modulo joins the last point back to the first, so the ini need not repeat the
            // starting point.
            const auto& b = pts[(i + 1) % pts.size()];
            c.Line(a.first, a.second, b.first, b.second, 3 * scale, RGBColor(40, 40, 40), static_cast<int>(6 * scale));
        }
    }
    return c.ToBmp();
}

// A template picture: a frame with a mark at each contact point.
std::vector<uint8_t> DrawTemplate(const COFTemplateDC& t)
{
    Canvas c(200, 150, RGBColor(235, 235, 225));
    c.FillRect(20, 20, 180, 130, RGBColor(70, 70, 70));
    c.FillRect(24, 24, 176, 126, RGBColor(210, 210, 200));
    for (int x = 40; x < 170; x += 20)
        c.Line(x, 24, x, 126, 2, RGBColor(110, 110, 110));
    // Contact points are fractions of the picture, so 0.5,0.5 puts the mark at pixel 100,75.
    for (const COFTemplateDCBit& b : t.m_bits)
        c.Circle(b.x * 200, b.y * 150, 7, RGBColor(30, 30, 30));
    return c.ToBmp();
}

bool ReadPictureFile(const std::string& baseDir, const std::string& name, std::vector<uint8_t>& bytes, int& w,
                     int& h)
{
    // An absolute name is used as it stands, any other is taken relative to baseDir. The size test
    // keeps an empty name from being indexed.
    const std::string path = name.size() && name[0] == '/' ? name : plat::JoinPath(baseDir, name);
    return plat::ReadFile(path, bytes) && MeasureBitmap(bytes.data(), bytes.size(), w, h);
}

void Build(const plat::IniFile& ini, const std::string& baseDir, SiteDescription& site)
{
    // Starts from a new factory and an empty picture list, so a SiteDescription used before can be
    // passed in again.
    site.factory = std::make_unique<CObjectFactory>();
    site.pictures.clear();
    CObjectFactory& f = *site.factory;
    const Reader s(ini, "Site");
    f.SetWorldWidth(s.Double("WorldWidth", 1000.0));
    if (!(f.GetWorldWidth() > 0))
        Fail("Site", "WorldWidth", "must be positive");
    f.SetOptionFlag(static_cast<int>(s.Long("OptionFlag", 0, -2147483648LL, 2147483647LL)));
    if (!f.SetProtectedString(s.Text("Title")))
        Fail("Site", "Title", "only 7-bit characters, at most 910 of them");

    // Background picture.
    const std::string member = s.Text("Background");
    f.SetBackgroundName(member);
    // Without a background name no picture is made, the [Map] section is not read and the map size
    // stays as the factory set it.
    if (!member.empty()) {
        const Reader m(ini, "Map");
        int w = 0;
        int h = 0;
        std::vector<uint8_t> bmp;
        if (m.Has("Picture")) {
            if (!ReadPictureFile(baseDir, m.Text("Picture"), bmp, w, h))
                Fail("Map", "Picture", "not a readable BMP file");
        } else {
            bmp = DrawMap(ini, w, h);
        }
        // The map is always 1000 units wide and its height follows the picture: 1600 by 1200
        // pixels gives 750. The long long factor keeps the product from overflowing int.
        f.SetMapSize(1000, static_cast<int>(1000LL * h / w));
        site.pictures.push_back({member, std::move(bmp)});
    }

    // Devices, then their links by name.
    std::map<std::string, COFDevice*> byName;
    std::vector<PendingPin> pending;
    for (const std::string& section : Split(s.Text("Devices"), ',')) {
        // Section names are the keys by which links find devices, so each may be listed once.
        if (byName.count(section))
            Fail("Site", "Devices", "\"" + section + "\" listed twice");
        // A section with no keys counts as missing, which catches a misspelt name in the list.
        if (ini.Keys(section).empty())
            Fail("Site", "Devices", "no section [" + section + "]");
        const Reader r(ini, section);
        if (!r.Has("Type"))
            Fail(section, "Type", "missing");
        const int type = Lookup(kTypes, Trim(r.Text("Type")), section, "Type");
        std::unique_ptr<COFDevice> d = f.CreateDevice(type);
        if (!d)
            Fail(section, "Type", "no class for that type");
        d->m_name = r.Text("Name", section);
        d->m_x = r.Double("X", 0.0);
        d->m_y = r.Double("Y", 0.0);
        ReadClassPart(r, *d);
        // Pins must be numbered from Pin0 without gaps, as reading stops at the first missing
        // number.
        for (size_t p = 0; r.Has("Pin" + std::to_string(p)); ++p)
            ReadPin(r, "Pin" + std::to_string(p), *d, pending);
        // Links look devices up by section name, not by the Name key. The pointers in pending stay
        // valid because moving the unique_ptr does not move the device it owns.
        byName[section] = f.AddDevice(std::move(d));
    }
    for (PendingPin& p : pending) {
        COFPin& pin = p.device->m_pins[p.position];
        for (const PinLink& l : p.links) {
            auto it = byName.find(l.device);
            if (it == byName.end())
                Fail(p.section, p.key, "no device \"" + l.device + "\"");
            COFDevice* other = it->second;
            COFPin* otherPin = other->GetPin(l.pin);
            if (!otherPin)
                Fail(p.section, p.key, "\"" + l.device + "\" has no pin " + std::to_string(l.pin));
            // Each end stores the type, index and pin of the other. If pin 1 of A says "> B:0",
            // A's pin 1 gets a link to B's pin 0 and B's pin 0 gets one to A's pin 1. The indexes
            // are read here, once all devices are in the factory.
            AddLink(pin, {static_cast<DWORD>(other->GetType()), static_cast<DWORD>(other->m_index),
                          static_cast<DWORD>(l.pin)});
            AddLink(*otherPin, {static_cast<DWORD>(p.device->GetType()), static_cast<DWORD>(p.device->m_index),
                                static_cast<DWORD>(p.position)});
        }
    }
    // Every pin was read above: an explicit max stands, else a pin with more than one
    // link accepts any number.
    for (PendingPin& p : pending) {
        // This needs a loop of its own: a pin also gains links from devices handled later, so its
        // count is final only when the loop above has ended. A pin with one link or none and no
        // max keeps the limit it got on creation.
        COFPin& pin = p.device->m_pins[p.position];
        if (p.max >= 0)
            pin.m_maxLinks = static_cast<DWORD>(p.max);
        else if (pin.m_links.size() > 1)
            pin.m_maxLinks = 0x7FFFFFFF;
    }

    for (const std::string& section : Split(s.Text("Templates"), ',')) {
        const Reader r(ini, section);
        auto t = std::make_unique<COFTemplateDC>();
        t->m_title = r.Text("Title", section);
        t->m_name = r.Text("Member");
        // Member names the picture inside the group file, so it is required. A template listed
        // without a section also fails here.
        if (t->m_name.empty())
            Fail(section, "Member", "missing");
        for (const std::string& p : Split(r.Text("Points"), ';')) {
            const auto parts = Split(p, ',');
            COFTemplateDCBit bit;
            // The part count is tested first so that parts[0] and parts[1] exist. The name is
            // optional.
            if (parts.size() < 2 || !ToDouble(parts[0], bit.x) || !ToDouble(parts[1], bit.y))
                Fail(section, "Points", "a point is x,y[,name], not \"" + p + "\"");
            if (parts.size() > 2)
                bit.name = parts[2];
            t->m_bits.push_back(bit);
        }
        const std::string picture = r.Text("Picture", "draw");
        std::vector<uint8_t> bmp;
        int w = 0;
        int h = 0;
        // The points have to be read by now, because DrawTemplate marks them in the picture.
        if (picture == "draw")
            bmp = DrawTemplate(*t);
        else if (!ReadPictureFile(baseDir, picture, bmp, w, h))
            Fail(section, "Picture", "not a readable BMP file");
        // The name is copied into the picture entry before the template is moved into the factory,
        // after which t is empty.
        site.pictures.push_back({t->m_name, std::move(bmp)});
        f.AddTemplate(std::move(t));
    }
}

} // namespace

// baseDir is where relative picture names are looked up. Failure alone is caught, so other
// exceptions such as bad_alloc reach the caller, and error is left untouched on success.
bool BuildSiteFromText(const std::string& iniText, const std::string& baseDir, SiteDescription& site,
                       std::string& error)
{
    plat::IniFile ini;
    ini.Parse(iniText);
    try {
        Build(ini, baseDir, site);
    } catch (const Failure& f) {
        error = f.text;
        // Drops the half-built tree, so passing this site to WriteSite gives "no site" rather than
        // a partial setup file.
        site.factory.reset();
        return false;
    }
    return true;
}

bool BuildSite(const std::string& iniPath, SiteDescription& site, std::string& error)
{
    std::vector<uint8_t> text;
    if (!plat::ReadFile(iniPath, text)) {
        error = "cannot read " + iniPath;
        return false;
    }
    const size_t slash = iniPath.rfind('/');
    // Pictures are searched beside the ini: "sites/a.ini" gives "sites", and a bare "a.ini" gives
    // the current directory.
    const std::string dir = slash == std::string::npos ? "." : iniPath.substr(0, slash);
    return BuildSiteFromText(std::string(text.begin(), text.end()), dir, site, error);
}

std::vector<uint8_t> StoreSetup(CObjectFactory& factory)
{
    std::vector<uint8_t> bytes;
    CKxArchive ar(bytes);
    factory.Serialize(ar);
    return bytes;
}

// Both files are written completely under temporary names before either is renamed, so a failed
// write leaves the existing pair as it was. The setup file is renamed last and so appears only
// after its group file is in place.
bool WriteSite(const SiteDescription& site, const std::string& setupPath, std::string& error)
{
    if (!site.factory) {
        error = "no site";
        return false;
    }
    const std::vector<uint8_t> bytes = StoreSetup(*site.factory);
    const std::string tmp = setupPath + ".tmp";
    {
        CKxBitCodeFile file(9);
        // The steps run in order and stop at the first failure. Close is checked as well, since an
        // error may show up only when the last data is written out.
        if (!file.Open(tmp.c_str(), CKxFile::modeCreate | CKxFile::modeWrite) ||
            !file.Write(bytes.data(), static_cast<UINT>(bytes.size())) || !file.Close()) {
            ::unlink(tmp.c_str());
            error = "cannot write " + tmp;
            return false;
        }
    }
    const std::string group = setupPath + ".grp";
    // A temporary file left by an interrupted run is removed first, so that its old members cannot
    // end up in the new group file.
    const std::string groupTmp = group + ".tmp";
    ::unlink(groupTmp.c_str());
    {
        // The block ends the life of the group file object before the file is renamed.
        CKxGroupFile g;
        g.SetFileName(groupTmp.c_str(), FALSE);
        for (const SitePicture& p : site.pictures) {
            if (!g.AddData(p.member.c_str(), p.bmp.data(), p.bmp.size())) {
                ::unlink(tmp.c_str());
                ::unlink(groupTmp.c_str());
                error = "cannot write " + groupTmp;
                return false;
            }
        }
    }
    // With no pictures there is no temporary group file to rename, and a group file from an
    // earlier write is deleted because it no longer belongs to this setup.
    if (site.pictures.empty())
        ::unlink(group.c_str());
    else if (std::rename(groupTmp.c_str(), group.c_str()) != 0) {
        error = "cannot rename " + groupTmp;
        return false;
    }
    if (std::rename(tmp.c_str(), setupPath.c_str()) != 0) {
        error = "cannot rename " + tmp;
        return false;
    }
    return true;
}

} // namespace setupwriter
