/*
 * Lists the machine's serial devices, makes and removes COM links, and words the name of the link
 * that a run's failures carry. A listing takes one inventory and prints it either as a JSON
 * document or as text; mapping and unmapping check the number first, then turn a non-empty error
 * text into TUsageError. TRunLink's constructor fills two static strings that WithPortNamed reads
 * later, so the object has to outlive the failures it names. A TPortLink, where one is used, must
 * exist before the TRunLink, which copies its texts.
 */
#include "Ports.h"

#include <cstdlib>
#include <ostream>
#include <system_error>
#include <vector>

#include "Cli.h"
#include "Json.h"
#include "Language.h"
#include "Numbers.h"
#include "Platform.h"
#include "Trace.h"
#include "Values.h"

namespace rqcli {
namespace {

namespace fs = std::filesystem;

// An empty path becomes JSON null rather than an empty string, so "no link target" can't be
// mistaken for a path.
TJson JsonPath(const fs::path& p) { return p.empty() ? TJson(nullptr) : TJson(rqplatform::PathText(p)); }

// "3" or "COM3".
unsigned ComNumberOption(const std::string& text) {
    std::string digits = text;
    // The prefix goes only when something follows it: "COM3" becomes "3", while a bare "COM"
    // reaches the parser whole. Mixed case such as "Com3" isn't stripped either.
    if (digits.size() > 3 && (digits.compare(0, 3, "COM") == 0 || digits.compare(0, 3, "com") == 0)) digits.erase(0, 3);
    std::int64_t n = 0;
    if (!ParseIntegerInRange(digits, 1, 255, n))
        throw TUsageError(rqcore::Fill(rqcore::Tr("COM port number %1: expected 1..255"), {rqcore::Shown(text)}));
    return static_cast<unsigned>(n);
}

// "COM3: <place> -> <target>".
std::string PortLine(const TComPort& port) {
    std::string line = "COM" + std::to_string(port.Number) + ": " + rqplatform::PathText(port.Place);
    if (!port.LinkTarget.empty()) line += " -> " + rqplatform::PathText(port.LinkTarget);
    return line;
}

TJson PortJson(const TComPort& port) {
    return TJson{{"number", port.Number},
                 {"place", JsonPath(port.Place)},
                 {"link_target", JsonPath(port.LinkTarget)},
                 {"device", JsonPath(port.Device)},
                 {"present", port.Present}};
}

template <typename T, typename F>
TJson JsonList(const std::vector<T>& items, F json) {
    // Starting from an array makes an empty vector come out as [] and not as null.
    TJson out = TJson::array();
    for (const T& item : items) out.push_back(json(item));
    return out;
}

TJson DeviceJson(const TSerialDevice& d) {
    // Without a vendor ID the whole "usb" member stays null, whatever the other USB fields hold.
    TJson usb = nullptr;
    if (!d.VendorId.empty())
        usb = TJson{{"vendor_id", d.VendorId},
                    {"product_id", d.ProductId},
                    {"manufacturer", d.Manufacturer},
                    {"product", d.Product},
                    {"serial", d.Serial}};
    return TJson{{"name", d.Name},     {"device", JsonPath(d.Node)}, {"by_id", JsonList(d.ById, JsonPath)},
                 {"driver", d.Driver}, {"usb", std::move(usb)},      {"com", JsonList(d.ComPorts, PortJson)}};
}

void ShowDevice(std::ostream& out, const TSerialDevice& d) {
    std::string numbers;
    // Ports 3 and 7 give "COM3, COM7". The brackets around "COM" + to_string matter: without them
    // two character pointers would be added, which doesn't compile.
    for (const TComPort& p : d.ComPorts) numbers += (numbers.empty() ? "" : ", ") + ("COM" + std::to_string(p.Number));
    out << d.Name << "  "
        << (numbers.empty() ? rqcore::Fill(rqcore::Tr("no COM number (rq604ctl ports map N %1)"), {d.Name}) : numbers)
        << "\n";
    out << rqcore::Fill(rqcore::Tr("    device   %1"), {rqplatform::PathText(d.Node)}) << "\n";
    for (const fs::path& name : d.ById) out << "    by-id    " << rqplatform::PathText(name) << "\n";
    if (!d.VendorId.empty()) {
        out << "    USB      " << d.VendorId << ":" << d.ProductId;
        if (!d.Manufacturer.empty() || !d.Product.empty()) out << "  " << d.Manufacturer << " " << d.Product;
        if (!d.Serial.empty()) out << rqcore::Fill(rqcore::Tr("  serial number %1"), {d.Serial});
        out << "\n";
    }
    if (!d.Driver.empty()) out << rqcore::Fill(rqcore::Tr("    driver   %1"), {d.Driver}) << "\n";
    for (const TComPort& p : d.ComPorts) out << "    " << PortLine(p) << "\n";
}

}  // namespace

TSerialRoots SerialRoots() {
    // Only an absolute path counts. An unset, empty or relative value falls through to the default
    // roots.
    if (const char* root = std::getenv("RQ_TEST_SERIAL_ROOT"); root && *root == '/') return TSerialRoots::Under(root);
    return {};
}

int ListPorts(std::ostream& out, bool json) {
    const TSerialInventory inventory = ListSerialPorts(TUserFileContext::Current(), SerialRoots());
    if (json) {
        out << JsonLine(TJson{{"ok", true},
                              {"ports", JsonList(inventory.Devices, DeviceJson)},
                              {"other_com_links", JsonList(inventory.OtherLinks, PortJson)}});
        return ExitOk;
    }
    // There is no return here: with no device at all, dangling COM links can still exist and are
    // listed below.
    if (inventory.Devices.empty()) out << rqcore::Tr("no serial devices found") << "\n";
    for (const TSerialDevice& d : inventory.Devices) ShowDevice(out, d);
    if (!inventory.OtherLinks.empty()) {
        out << rqcore::Tr("COM links that reach none of these devices:") << "\n";
        // The remark after each link has three cases: no device reached, a path reached that isn't
        // present as a serial device, and otherwise the path alone. Device must be tested before
        // Present, or an empty path would be printed as "not a serial device".
        for (const TComPort& p : inventory.OtherLinks)
            out << "    " << PortLine(p)
                << (p.Device.empty() ? std::string(rqcore::Tr("  (nothing there: unplugged?)"))
                    : !p.Present
                        ? rqcore::Fill(rqcore::Tr("  (%1: not a serial device)"), {rqplatform::PathText(p.Device)})
                        : "  (" + rqplatform::PathText(p.Device) + ")")
                << "\n";
    }
    return ExitOk;
}

int MapPort(const std::string& number, const std::string& device, std::ostream& out, std::ostream& err, bool json) {
    const unsigned n = ComNumberOption(number);
    // The same roots resolve the device name and make the link, so a test root applies to both
    // steps.
    const TSerialRoots roots = SerialRoots();
    const TUserFileContext where = TUserFileContext::Current();
    fs::path link, target;
    if (const std::string error = MapComPort(n, DevicePath(device, roots), where, roots, link, target); !error.empty())
        throw TUsageError(error);
    // A link in the program's folder comes first.
    const TComPort now = ComPortNow(n, where);
    // The number is looked up again after the link is made. If another place answers first, the
    // new link has no effect yet; that is a note on err, which keeps the JSON on out parsable, and
    // the command still succeeds.
    if (now.Place != link)
        err << "rq604ctl: "
            << rqcore::Fill(rqcore::Tr("note: COM%1 is reached through %2 first; this link takes effect when that one "
                                       "is gone"),
                            {std::to_string(n), rqplatform::PathText(now.Place)})
            << "\n";
    if (json)
        out << JsonLine(TJson{{"ok", true},
                              {"number", n},
                              {"link", JsonPath(link)},
                              {"target", JsonPath(target)},
                              {"com", PortJson(now)}});
    else
        out << "COM" << n << ": " << rqplatform::PathText(link) << " -> " << rqplatform::PathText(target) << "\n";
    return ExitOk;
}

int UnmapPort(const std::string& number, std::ostream& out, bool json) {
    const unsigned n = ComNumberOption(number);
    fs::path link;
    if (const std::string error = UnmapComPort(n, TUserFileContext::Current(), link); !error.empty())
        throw TUsageError(error);
    if (json)
        out << JsonLine(TJson{{"ok", true}, {"number", n}, {"removed", JsonPath(link)}});
    else
        out << rqcore::Fill(rqcore::Tr("COM%1: %2 removed"), {std::to_string(n), rqplatform::PathText(link)}) << "\n";
    return ExitOk;
}

TRunLink::TRunLink(const TData& data) {
    // A living TPortLink wins over the connection's data, so a run with --port is named by the
    // device the user gave.
    if (!TPortLink::Named().empty()) {
        NamedText = TPortLink::Named();
        KnownText = TPortLink::Device();
    } else if (ConnectionFieldOf(data.InterfaceType) == TConnectionField::ComPort) {
        const TComPort port = ComPortNow(data.ComPort, TUserFileContext::Current());
        // KnownText is the device if the link reaches one, else the place of the link itself. With
        // COM4 reaching /dev/ttyUSB0, NamedText is "COM4 = /dev/ttyUSB0" and KnownText
        // "/dev/ttyUSB0".
        KnownText = rqplatform::PathText(port.Device.empty() ? port.Place : port.Device);
        NamedText = ChannelName(data) + (KnownText.empty() ? "" : " = " + KnownText);
        // KnownText must not stay empty: find() of an empty string succeeds in any text, so
        // WithPortNamed would then leave the link out of every message.
        if (KnownText.empty()) KnownText = NamedText;
    } else {
        NamedText = ChannelName(data);
        KnownText = IsCardType(data.InterfaceType) ? InterfaceTypes[data.InterfaceType].Name : NamedText;
    }
}

// The strings are shared by the class, so destroying one TRunLink blanks the name for any other
// still alive. Keep one at a time.
TRunLink::~TRunLink() {
    NamedText.clear();
    KnownText.clear();
}

std::string WithPortNamed(const std::string& text) {
    // With no TRunLink alive the text passes unchanged. For a serial port NamedText contains
    // KnownText, so a text that already went through here isn't extended a second time.
    if (TRunLink::NamedText.empty() || text.find(TRunLink::KnownText) != std::string::npos) return text;
    return text + " – " + TRunLink::NamedText;
}

}  // namespace rqcli
