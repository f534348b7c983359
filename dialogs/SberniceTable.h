// The bus window's table: the modules it knows, a row each (sortable), how
// a row shows a module's scan, watch and last result, and the table as CSV
// in the one dialect (core/Csv.h).
#pragma once

#include <QString>
#include <QTableWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BusChannel.h"
#include "BusScan.h"
#include "BusWatch.h"
#include "OutputValue.h"

// A module the window knows: where it answered and what it said last.
struct TBusModule {
    std::uint8_t Address = 0;
    std::uint32_t Baud = 0;
    std::string Ident;        // the identification, zero bytes kept
    int Code = 0;             // result of the last request to it
    bool StatusRead = false;  // Status holds the register
    TStatusBytes Status{};
    // What the scan found wrong at its address, and how often it answered.
    TScanFlag Flag = TScanFlag::None;
    int Asked = 0, Answered = 0;
    // What the last operation on it said, when it was no plain result code
    // (a backup, a template); replaces the code's text in the table.
    QString Result;
    // The state of the watch, once it was watched.
    std::optional<TWatchModule> Watch;

    rqtasks::TBusAddress Where() const { return {Address, Baud}; }
};

// The status register as the table shows it: eight hexadecimal digits with
// "h" and the captions of the bits that are set ("00000030h  PWR RST"); a bit
// without a caption by its number ("b12").
QString StatusRegisterText(std::uint32_t Value);
QString StatusRegisterText(const TStatusBytes& Bytes);

// The modules and their rows in the table.
class TBusTable {
public:
    enum TColumn {
        colAddress,
        colSpeed,
        colProtocol,
        colModule,
        colStatus,
        colResult,
        colFlag,
        colAnswers,
        colTimeouts,
        colFailedChecks,
        ColumnCount
    };

    // Sets up Table's columns; InterfaceType gives the protocol and the
    // result codes' texts.
    TBusTable(QTableWidget* table, const std::uint8_t* interfaceType);

    // Adds a module or updates its row.
    void Show(const TBusModule& module);
    // Changes a module already known and shows it; false when unknown.
    bool Change(rqtasks::TBusAddress where, const std::function<void(TBusModule&)>& change);
    void Remove(rqtasks::TBusAddress where);
    void Clear();
    // The modules found, in the order they answered.
    const std::vector<TBusModule>& Modules() const { return Found; }
    // The modules of the rows selected, in the table's order.
    std::vector<TBusModule> Selected() const;
    // Every row as shown, in the table's order, as CSV.
    std::string Csv() const;
    // The width that shows every title whole and the cells of all but the
    // free texts beside a vertical scroll bar.
    int FullWidth() const;
    // Widens each column but the free texts to its header and its cells
    // (FromHeaders: to them only, narrower again); the free texts share
    // what width of the table is left.
    void FitColumns(bool fromHeaders = false);

private:
    // The result and the warning: they share the width the others leave.
    static bool FreeText(int column);
    // The width the window opens with for a free text's column.
    int FreeTextLeast(int column) const;
    int RowOf(rqtasks::TBusAddress where) const;
    void FillRow(int row, const TBusModule& module);

    QTableWidget* Table;
    const std::uint8_t* InterfaceType;
    std::vector<TBusModule> Found;
};
