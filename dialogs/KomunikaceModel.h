// The rows of the "Komunikace" window: the last tries of the program's
// requests (at most a bound, the oldest going first), the ones of one module
// address when a filter is set, and the counts per module of every try taken
// since the last clearing (also of those that no longer have a row).
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "Trace.h"

// A frame decoded field by field, as a row's tooltip shows it: "A5 začátek |
// 05 adresa 5 | 66 cmdReadConfig | 00 SubCode 0 | 00 3F 3F 00 00 D0-D4 | 37 86
// CRC" (ops/TraceFile.h, DecodeFrame, in the window's words).
QString FrameTip(const std::vector<std::uint8_t>& Frame, std::uint8_t InterfaceType, bool Answer);

class TTraceModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TTraceModel(std::size_t MaxRows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Takes the records in order: each a row, the oldest rows going beyond
    // the bound; each counted.
    void Add(const std::vector<TTraceRecord>& Records);
    void Clear();
    // Shows the rows of one module address only; nothing shows all.
    void SetFilter(std::optional<std::uint8_t> Wanted);
    std::optional<std::uint8_t> Filter() const { return Address; }

    // The rows kept, oldest first (the filter aside), and the record shown
    // in a row.
    std::vector<TTraceRecord> Records() const;
    std::size_t Kept() const { return Rows.size(); }
    const TTraceRecord& Shown(int Row) const;
    const TModuleCounts& Counts() const { return PerModule; }

private:
    struct TRow {
        TTraceRecord Record;
        QStringList Cells;  // TraceFields, made once
    };
    bool Passes(const TTraceRecord& Record) const;
    void Rebuild();
    const TRow& RowOf(std::uint64_t Number) const { return Rows[static_cast<std::size_t>(Number - First)]; }

    std::size_t Limit;
    std::deque<TRow> Rows;
    std::uint64_t First = 0;            // the number of the oldest row kept
    std::deque<std::uint64_t> Visible;  // the numbers of the rows shown
    std::optional<std::uint8_t> Address;
    TModuleCounts PerModule;
};
