// What each of the seven interface types is, in one table: the name the
// settings file keeps, the text of the connection dialog's list, the
// command-line name, the driver library, its Init variant and line protocol,
// and which connection field it takes. Every list by interface type (library
// names, the binding of the entry points, the settings file's names, the
// dialog's list, the card sockets) is taken from here. Only the standard
// library is used, as in DriverAbi.h.
//
// The build keeps one list of the driver names too (RQ_DRIVER_NAMES in
// abi/CMakeLists.txt, for the targets, the install rules and the scripts);
// abi/DriverNamesCheck.cpp compares it with this table at build time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Interface types: the index of the connection dialog's list, of the table
// below and of the driver library.
enum : std::uint8_t {
    itComTarnet = 0,
    itIsaKx380 = 1,
    itPciKx3380 = 2,
    itUsbVx3380 = 3,
    itLanRq3380 = 4,
    itComModbus = 5,
    itPciKx3384E = 6,
};

// The signature of the library's Init (DriverAbi.h): with one parameter (word
// 0 of the configuration words), with the handle alone, or with all sixteen
// configuration words.
enum class TInitVariant : std::uint8_t { Param, Plain, Config };

// The line protocol the library speaks, and so the variants of its
// SetConfig, GetConfig and Send.
enum class TLineProtocol : std::uint8_t { Tarnet2, ModbusRtu };

// The connection field of the record a type takes, and so the rows the
// connection dialog shows and the section the settings file writes:
//   ComPort  the COM port number (a serial port)
//   IsaBase  the ISA card's I/O base address
//   Lan      the LAN converter's IP address, UDP port and UDP time-out; the
//            one type with a time-out of its own beside the speed's
//   Euart    the EUART controller 0..3 of the KX-3384E
//   None     nothing to choose
// A type whose field is neither ComPort nor Lan is reached as a card: the
// simulator serves it, and the driver finds it, under its card socket name
// (CardSocketName below).
enum class TConnectionField : std::uint8_t { None, ComPort, IsaBase, Lan, Euart };

struct TInterfaceType {
    const char* Name;      // value of "Rozhraní" in the settings file; a card's socket name
    const char* ListText;  // entry of the connection dialog's interface list
    const char* CliName;   // rq604ctl --interface
    const char* Driver;    // library name and entry prefix; the file is Driver + ".DLL"
    TInitVariant Init;
    TLineProtocol Protocol;
    TConnectionField Field;
};

inline constexpr std::array<TInterfaceType, 7> InterfaceTypes = {{
    {"COMx", "Standardní COMx   (protokol Tarnet-2)", "com", "DSER380", TInitVariant::Param, TLineProtocol::Tarnet2,
     TConnectionField::ComPort},
    {"KX-380", "ISA karta KX-380   (protokol Tarnet-2)", "isa", "DKX380", TInitVariant::Param, TLineProtocol::Tarnet2,
     TConnectionField::IsaBase},
    {"KX-3380", "PCI karta KX-3380   (protokol Tarnet-2)", "pci", "DKX3380", TInitVariant::Plain,
     TLineProtocol::Tarnet2, TConnectionField::None},
    {"VX-3380", "USB konvertor VX-3380   (protokol Tarnet-2)", "usb", "DVX3380", TInitVariant::Plain,
     TLineProtocol::Tarnet2, TConnectionField::None},
    {"RQ-3380", "LAN konvertor RQ-3380   (protokol Tarnet-2)", "lan", "DRQ3380", TInitVariant::Config,
     TLineProtocol::Tarnet2, TConnectionField::Lan},
    {"Modbus COMx", "Standardní COMx   (protokol Modbus RTU)", "modbus", "DMSER380", TInitVariant::Param,
     TLineProtocol::ModbusRtu, TConnectionField::ComPort},
    {"KX-3384E", "PCI karta KX-3384E   (protokol Tarnet-2)", "euart", "DKX3384E", TInitVariant::Config,
     TLineProtocol::Tarnet2, TConnectionField::Euart},
}};

// Interface types run from 0 to this.
inline constexpr std::uint8_t DriverLastType = static_cast<std::uint8_t>(InterfaceTypes.size() - 1);

// The file name of a driver library.
inline constexpr const char* DriverFileSuffix = ".DLL";

constexpr bool IsInterfaceType(int Type) { return Type >= 0 && Type <= DriverLastType; }

// The connection field of a type; None for a number that is no type (also
// -1, nothing selected).
constexpr TConnectionField ConnectionFieldOf(int Type) {
    return IsInterfaceType(Type) ? InterfaceTypes[static_cast<std::size_t>(Type)].Field : TConnectionField::None;
}

// Whether the type's library speaks Modbus RTU; the others speak Tarnet-2.
constexpr bool IsModbusType(int Type) {
    return IsInterfaceType(Type) && InterfaceTypes[static_cast<std::size_t>(Type)].Protocol == TLineProtocol::ModbusRtu;
}

// The library file of a type ("DSER380.DLL"); empty for a number that is no type.
inline std::string DriverFileName(std::uint8_t Type) {
    return IsInterfaceType(Type) ? std::string(InterfaceTypes[Type].Driver) + DriverFileSuffix : std::string();
}

// The type whose settings-file name this is, or -1.
constexpr int InterfaceTypeByName(std::string_view Name) {
    for (std::uint8_t t = 0; t <= DriverLastType; ++t)
        if (Name == InterfaceTypes[t].Name) return t;
    return -1;
}

// Whether a type is reached as a card through a socket (see TConnectionField).
constexpr bool IsCardType(int Type) {
    const TConnectionField field = ConnectionFieldOf(Type);
    return IsInterfaceType(Type) && field != TConnectionField::ComPort && field != TConnectionField::Lan;
}

// The name under which the simulator serves a card and its driver looks for
// it: the type's name, for the ISA card followed by "-" and its base address
// in upper-case hexadecimal ("KX-380-2A0"), for the KX-3384E by "-" and the
// EUART controller ("KX-3384E-2"). Empty for a type that is no card.
inline std::string CardSocketName(int Type, unsigned Param = 0) {
    if (!IsCardType(Type)) return {};
    std::string name = InterfaceTypes[static_cast<std::size_t>(Type)].Name;
    switch (ConnectionFieldOf(Type)) {
        case TConnectionField::IsaBase: {
            std::string hex;
            do {
                hex.insert(hex.begin(), "0123456789ABCDEF"[Param % 16]);
                Param /= 16;
            } while (Param != 0);
            return name + "-" + hex;
        }
        case TConnectionField::Euart: return name + "-" + std::to_string(Param);
        default: return name;
    }
}
