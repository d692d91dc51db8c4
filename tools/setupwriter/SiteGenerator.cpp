/*
 * Builds the text of a made-up site in one pass over the sensor numbers. GenerateSiteText first
 * splits the lines into multi-drop and contact lines and refuses a site that does not fit, then
 * writes the sections of the lines and after them those of the sensors. The device list and the
 * section bodies grow side by side in two strings and are joined at the end, because the list
 * stands before the bodies in the result. Nothing is random, so the same GENERATED_SITE gives the
 * same text.
 */
#include "tools/setupwriter/SiteGenerator.h"

#include "core/base/KxLogger.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

KX_BUILD_STAMP();

namespace setupwriter {

namespace {

constexpr int kMaxPerLine = 250; // addresses 1 to 250 on a multi-drop line
constexpr int kContactInputs = 4; // inputs of an RS-232 contact line

// The attribute lets the compiler check the arguments of each call against its format string.
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Append(std::string& out, const char* format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so the copy is capped at the 511
    // characters that fit. Longer output is cut; a negative result, a format error, adds nothing.
    if (n > 0)
        out.append(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}

} // namespace

int GENERATED_SITE::ContactLines() const
{
    bool contacts = false;
    for (SensorKind k : kinds)
        contacts = contacts || k == SensorKind::DryContacts;
    if (!contacts)
        return 0;
    // 64 lines give 8 contact lines, and 7 lines still give 1. With lines at 0 the result is also
    // 1, so GenerateSiteText has to check the line count itself.
    return std::max(1, lines / 8);
}

bool ParseSensorKinds(const std::string& text, std::vector<SensorKind>& kinds)
{
    kinds.clear();
    size_t start = 0;
    // The test is <= so that an empty word is still looked at: for "kxs," start reaches 4, the
    // size of the text, the word is empty and the list is refused. On false, kinds may already
    // hold the words before the bad one. A repeated word is kept and gives that kind a larger
    // share.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string word = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (word == "kxs")
            kinds.push_back(SensorKind::KXS);
        else if (word == "tqm")
            kinds.push_back(SensorKind::TQM);
        else if (word == "dc")
            kinds.push_back(SensorKind::DryContacts);
        else
            return false;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return !kinds.empty();
}

bool GenerateSiteText(const GENERATED_SITE& site, std::string& text, std::string& error)
{
    if (site.sensors < 0 || site.kinds.empty()) {
        error = "no sensors to make";
        return false;
    }
    const int contactLines = site.ContactLines();
    const int busLines = site.lines - contactLines;
    int onBus = 0;
    int onContacts = 0;
    // Counts with the same i % size rule that the loop below uses to pick kinds, so the capacity
    // checks match what is written.
    for (int i = 0; i < site.sensors; ++i)
        (site.kinds[static_cast<size_t>(i) % site.kinds.size()] == SensorKind::DryContacts ? onContacts : onBus)++;
    // One line for both KXS sensors and contacts is refused here: the contact line takes it and
    // busLines is 0.
    if (site.lines < 1 || (onBus > 0 && busLines < 1)) {
        error = "too few lines for the sensors";
        return false;
    }
    // Each multi-drop line takes the next perLine sensors in turn, so a line mixes kinds.
    const int perLine = onBus > 0 ? (onBus + busLines - 1) / busLines : 1;
    if (perLine > kMaxPerLine) {
        error = "more than " + std::to_string(kMaxPerLine) + " sensors on one line";
        return false;
    }

    // From here on nothing fails, and text is set only at the end, so a refused site leaves the
    // caller's text as it was.
    std::string devices;
    std::string body;
    devices.reserve(static_cast<size_t>(site.sensors + site.lines) * 8);
    body.reserve(static_cast<size_t>(site.sensors) * 260 + static_cast<size_t>(site.lines) * 120);
    auto list = [&devices](const std::string& name) {
        if (!devices.empty())
            devices += ',';
        devices += name;
    };
    // The multi-drop lines come first and the contact lines after them; with 64 lines these are L1
    // to L56 and L57 to L64. The sensor links below count on this order.
    for (int l = 0; l < site.lines; ++l) {
        list("L" + std::to_string(l + 1));
        if (l < busLines) {
            Append(body, "[L%d]\nType=Socket\nLineKind=multidrop\nPort=COM%d\nBaud=19200\nPin0=line-md\n\n", l + 1,
                   l + 1);
        } else {
            Append(body, "[L%d]\nType=Socket\nLineKind=rs232-dc\nPort=COM%d\n", l + 1, l + 1);
            for (int k = 0; k < kContactInputs; ++k)
                Append(body, "Pin%d=dc-input #%d\n", k, k);
            body += '\n';
        }
    }

    // A grid over the map, 1000 by 750.
    const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(site.sensors * 4.0 / 3.0))));
    // For 5000 sensors this makes 82 columns and 61 rows. The lower bound of 1 keeps the divisions
    // valid when there are no sensors.
    const int rows = std::max(1, (site.sensors + columns - 1) / columns);
    int bus = 0;
    int contact = 0;
    for (int i = 0; i < site.sensors; ++i) {
        const std::string name = "S" + std::to_string(i + 1);
        list(name);
        const double x = 10.0 + (i % columns) * 980.0 / columns;
        const double y = 10.0 + (i / columns) * 730.0 / rows;
        switch (site.kinds[static_cast<size_t>(i) % site.kinds.size()]) {
        case SensorKind::KXS: {
            const int line = bus / perLine + 1;
            const int address = bus % perLine + 1;
            ++bus;
            Append(body, "[%s]\nType=KXS\nName=KXS %d\nX=%.1f\nY=%.1f\nAddress=%d\nHeading=%d\nRange=100\n",
                   name.c_str(), i + 1, x, y, address, (i * 37) % 360);
            body += "Border=0,1,0,0.5; 90,1,90,0.5; 180,1,180,0.5; 270,1,270,0.5\n";
            Append(body, "Pin0=line-md > L%d:0\nPin1=camera\n\n", line);
            break;
        }
        case SensorKind::TQM: {
            const int line = bus / perLine + 1;
            const int address = bus % perLine + 1;
            ++bus;
            Append(body, "[%s]\nType=TQM\nName=TQM %d\nX=%.1f\nY=%.1f\nAddress=%d\nRange=150\nDirection=%d\n",
                   name.c_str(), i + 1, x, y, address, (i * 53) % 360);
            Append(body, "Pin0=line-md > L%d:0\n\n", line);
            break;
        }
        case SensorKind::DryContacts: {
            // Goes round the contact lines first and moves to the next input after each round.
            // With 8 contact lines from L57, contact 0 is L57:0 and contact 8 is L57:1; contact 32
            // shares L57:0 again.
            const int line = busLines + contact % contactLines + 1;
            const int input = (contact / contactLines) % kContactInputs;
            ++contact;
            Append(body, "[%s]\nType=DryContacts\nName=Contact %d\nX=%.1f\nY=%.1f\nTemplate=-1\n", name.c_str(), i + 1,
                   x, y);
            Append(body, "Pin0=dc-sensor #0 set=1 > L%d:%d\n\n", line, input);
            break;
        }
        }
    }
    text = "[Site]\nTitle=Generated site of " + std::to_string(site.sensors) +
           " sensors\nWorldWidth=1000\nBackground=map.bmp\nDevices=" + devices +
           "\n\n[Map]\nWidth=1000\nHeight=750\nFence=5,5; 995,5; 995,745; 5,745\n\n" + body;
    return true;
}

} // namespace setupwriter
