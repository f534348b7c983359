// The serial ports on Windows: what the registry's SERIALCOMM map and the
// DOS device names say, as rq604ctl ports and the connection dialog show it.
// The test enters a port of its own into the map (wine's registry, or a
// machine's, where it is taken out again).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "SerialPorts.h"

namespace {

// A value "\Device\RqTest<n>" = "COM<n>" in SERIALCOMM for the test's time.
class RegisteredPort {
public:
    explicit RegisteredPort(unsigned n) : name_(L"\\Device\\RqTest" + std::to_wstring(n)) {
        const std::wstring com = L"COM" + std::to_wstring(n);
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_SET_VALUE, nullptr, &key_, nullptr) != ERROR_SUCCESS)
            return;
        ok_ = ::RegSetValueExW(key_, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(com.c_str()),
                               static_cast<DWORD>((com.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~RegisteredPort() {
        if (key_) {
            ::RegDeleteValueW(key_, name_.c_str());
            ::RegCloseKey(key_);
        }
    }
    bool ok() const { return ok_; }

private:
    std::wstring name_;
    HKEY key_ = nullptr;
    bool ok_ = false;
};

const TSerialDevice* Find(const TSerialInventory& inventory, unsigned n) {
    for (const TSerialDevice& d : inventory.Devices)
        for (const TComPort& p : d.ComPorts)
            if (p.Number == n) return &d;
    return nullptr;
}

TEST(WindowsSerialPorts, TheRegisteredPortIsListedWithItsDeviceObject) {
    {
        RegisteredPort port(77);
        ASSERT_TRUE(port.ok());
        const TSerialInventory inventory = ListSerialPorts(TUserFileContext::Current());
        const TSerialDevice* d = Find(inventory, 77);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Name, "\\Device\\RqTest77");
        EXPECT_EQ(d->Node, std::filesystem::path("\\\\.\\COM77"));
        ASSERT_EQ(d->ComPorts.size(), 1u);
        EXPECT_TRUE(d->ComPorts[0].Present);
        EXPECT_TRUE(d->ComPorts[0].Fallback);
        EXPECT_TRUE(d->ComPorts[0].LinkTarget.empty());

        const TComPort now = ComPortNow(77, TUserFileContext::Current());
        EXPECT_TRUE(now.Present);
        EXPECT_EQ(now.Device, std::filesystem::path("\\Device\\RqTest77"));
    }
    // Gone from the map, gone from the list.
    EXPECT_EQ(Find(ListSerialPorts(TUserFileContext::Current()), 77), nullptr);
    const TComPort gone = ComPortNow(77, TUserFileContext::Current());
    EXPECT_FALSE(gone.Present);
    EXPECT_EQ(gone.Place, std::filesystem::path("\\\\.\\COM77"));
    EXPECT_TRUE(gone.Device.empty());
    EXPECT_FALSE(ComPortNow(0, TUserFileContext::Current()).Present);
}

TEST(WindowsSerialPorts, NumbersAreTheSystemsOwnAndAreNotMapped) {
    std::filesystem::path link, target;
    const std::string map = MapComPort(5, "COM3", TUserFileContext::Current(), {}, link, target);
    EXPECT_NE(map.find("Device Manager"), std::string::npos) << map;
    EXPECT_NE(UnmapComPort(5, TUserFileContext::Current(), link).find("Device Manager"), std::string::npos);
    EXPECT_TRUE(link.empty());
}

}  // namespace
