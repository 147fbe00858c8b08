// What the desktop asks of every program: the XSETTINGS of a running settings manager
// (double-click time and distance) and the X resources (Xft.dpi).

#include <X11/Xatom.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/x_display.h"

namespace qm {
namespace detail {
namespace {

// Double-click distance (pixels) and time (ms) without a settings manager: the common desktop
// defaults users' hands know.
constexpr int kDefaultDoubleClickDistance = 4;
constexpr int kDefaultDoubleClickTime = 500;

// The settings manager's property: a byte-order byte, then serial, count and the settings,
// each a type byte, a name, a serial and an int, string or colour value, padded to 4 bytes.
class SettingsReader {
  public:
    SettingsReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    // The integer setting `wanted`, when present.
    std::optional<int> integer(std::string_view wanted) {
        if (size_ < 12) return std::nullopt;
        bigEndian_ = data_[0] == 1;  // MSBFirst
        at_ = 8;
        const std::uint32_t count = card32();
        for (std::uint32_t i = 0; i < count && ok_; ++i) {
            const unsigned type = byte();
            skip(1);
            const std::uint16_t nameLength = card16();
            const std::string_view name = bytes(nameLength);
            skip(padding(nameLength));
            skip(4);  // the serial of its last change
            switch (type) {
                case 0: {  // integer
                    const auto value = static_cast<std::int32_t>(card32());
                    if (ok_ && name == wanted) return value;
                    break;
                }
                case 1: {  // string
                    const std::uint32_t length = card32();
                    skip(length);
                    skip(padding(length));
                    break;
                }
                case 2:  // colour: four 16-bit channels
                    skip(8);
                    break;
                default:
                    return std::nullopt;
            }
        }
        return std::nullopt;
    }

  private:
    static std::size_t padding(std::size_t n) { return (4 - n % 4) % 4; }
    bool has(std::size_t n) {
        ok_ = ok_ && n <= size_ && at_ <= size_ - n;
        return ok_;
    }
    void skip(std::size_t n) {
        if (has(n)) at_ += n;
    }
    unsigned byte() { return has(1) ? data_[at_++] : 0; }
    std::uint16_t card16() {
        if (!has(2)) return 0;
        const unsigned a = data_[at_];
        const unsigned b = data_[at_ + 1];
        at_ += 2;
        return static_cast<std::uint16_t>(bigEndian_ ? (a << 8 | b) : (b << 8 | a));
    }
    std::uint32_t card32() {
        if (!has(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t part = data_[at_ + static_cast<std::size_t>(i)];
            v |= bigEndian_ ? part << (24 - 8 * i) : part << (8 * i);
        }
        at_ += 4;
        return v;
    }
    std::string_view bytes(std::size_t n) {
        if (!has(n)) return {};
        const std::string_view out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }

    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool bigEndian_ = false;
    bool ok_ = true;
};

// An integer of the running settings manager; none without one.
std::optional<int> xsetting(XThreadDisplay& x, std::string_view name) {
    const std::string selection = "_XSETTINGS_S" + std::to_string(x.screen);
    const Atom selectionAtom = XInternAtom(x.display, selection.c_str(), False);
    const ::Window owner = XGetSelectionOwner(x.display, selectionAtom);
    if (owner == None) return std::nullopt;
    const Atom property = XInternAtom(x.display, "_XSETTINGS_SETTINGS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<int> value;
    // The owner may go away meanwhile: then there is no setting.
    XErrorTrap trap(x.display);
    if (XGetWindowProperty(x.display, owner, property, 0, 1 << 16, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 8) {
        value = SettingsReader(data, count).integer(name);
    }
    if (data) XFree(data);
    if (trap.failed()) return std::nullopt;
    return value;
}

}  // namespace

DoubleClickLimits doubleClickLimits(XThreadDisplay& x) {
    DoubleClickLimits limits{kDefaultDoubleClickTime, kDefaultDoubleClickDistance};
    if (const auto time = xsetting(x, "Net/DoubleClickTime"); time && *time > 0) {
        limits.time = *time;
    }
    if (const auto distance = xsetting(x, "Net/DoubleClickDistance"); distance && *distance >= 0) {
        limits.distance = *distance;
    }
    return limits;
}

float desktopScale() {
    // Quarter steps: the scales desktops offer (1.25, 1.5, 2), and no odd fractions of pixels.
    const auto quarter = [](double v) {
        return static_cast<float>(std::clamp(std::round(v * 4) / 4, 1.0, 4.0));
    };
    if (const char* forced = std::getenv("QM_SCALE"); forced && *forced) {
        char* end = nullptr;
        const double v = std::strtod(forced, &end);
        if (end != forced && v > 0) return quarter(v);
    }
    const double dpi = resourceDpi();
    return dpi > 0 ? quarter(dpi / 96) : 1.0f;
}

}  // namespace detail

using namespace detail;

std::chrono::milliseconds doubleClickTime() {
    XThreadDisplay* x = threadDisplay();
    return std::chrono::milliseconds(x ? doubleClickLimits(*x).time : kDefaultDoubleClickTime);
}

int doubleClickDistance() {
    XThreadDisplay* x = threadDisplay();
    return x ? doubleClickLimits(*x).distance : kDefaultDoubleClickDistance;
}

double resourceDpi() {
    XThreadDisplay* x = threadDisplay();
    if (!x) return 0;
    // The resources as the root window holds them now (xrdb -merge changes them there).
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string resources;
    if (XGetWindowProperty(x->display, x->root, XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 8) {
        resources.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    if (resources.empty()) return 0;
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resources.c_str());
    if (!database) return 0;
    char* valueType = nullptr;
    XrmValue value{};
    double dpi = 0;
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &valueType, &value) && value.addr) {
        const std::string text(value.addr, value.size);
        char* end = nullptr;
        dpi = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || dpi < 0) dpi = 0;
    }
    XrmDestroyDatabase(database);
    return dpi;
}

}  // namespace qm
