/*
 * Holds the last records as a table model with an optional address filter. Each record gets a
 * running number: the one at Rows[k] has the number First + k, and Visible lists the numbers that
 * pass the filter in rising order. Dropping the oldest record therefore just raises First, and the
 * numbers in Visible stay valid. Add, Clear and Rebuild wrap changes to the visible rows in Qt's
 * begin and end calls, which an attached view relies on to stay in step.
 */
#include "KomunikaceModel.h"

#include "Text.h"
#include "TraceFile.h"

namespace {

// A field of a frame in the monitor's words.
QString FieldText(const TFrameField& f) {
    const QString n = QString::number(f.Value);
    // Most kinds are worded here from the value, so an address field of 5 gives "adresa 5". A
    // command takes the decoder's Meaning, and so does a kind that the switch does not list.
    switch (f.Kind) {
        case TFrameFieldKind::Whole: return QString::fromUtf8("rámec o %1 bajtech").arg(n);
        case TFrameFieldKind::Start: return QString::fromUtf8("začátek");
        case TFrameFieldKind::Address: return QString::fromUtf8("adresa %1").arg(n);
        case TFrameFieldKind::Command: return QString::fromStdString(f.Meaning);  // cmdReadConfig ...
        case TFrameFieldKind::SubCode: return QString::fromUtf8("SubCode %1").arg(n);
        case TFrameFieldKind::Status: return QString::fromUtf8("stav %1").arg(n);
        case TFrameFieldKind::Data: return QString::fromUtf8("D0-D4");
        case TFrameFieldKind::Crc: return QString::fromUtf8("CRC");
        case TFrameFieldKind::CrcBad: return QString::fromUtf8("chybné CRC");
        case TFrameFieldKind::Slave: return QString::fromUtf8("adresa Modbus %1").arg(n);
        case TFrameFieldKind::Function: return QString::fromUtf8("funkce %1").arg(n);
        case TFrameFieldKind::Count: return QString::fromUtf8("počet %1").arg(n);
        case TFrameFieldKind::ExceptionFunction: return QString::fromUtf8("výjimka funkce %1").arg(n);
        case TFrameFieldKind::ExceptionCode: return QString::fromUtf8("kód výjimky %1").arg(n);
    }
    return QString::fromStdString(f.Meaning);
}

}  // namespace

// Each field becomes its bytes in hex followed by its wording, and " | " parts the fields. The
// interface type and the direction go to DecodeFrame along with the bytes.
QString FrameTip(const std::vector<std::uint8_t>& Frame, std::uint8_t InterfaceType, bool Answer) {
    QStringList fields;
    for (const TFrameField& f : DecodeFrame(Frame, InterfaceType, Answer))
        fields << QString::fromStdString(rqcore::HexBytes(f.Bytes)) + QLatin1Char(' ') + FieldText(f);
    return fields.join(QStringLiteral(" | "));
}

TTraceModel::TTraceModel(std::size_t MaxRows, QObject* parent) : QAbstractTableModel(parent), Limit(MaxRows) {}

int TTraceModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and a cell has no children.
    return parent.isValid() ? 0 : static_cast<int>(Visible.size());
}

int TTraceModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : TraceColumnCount; }

QVariant TTraceModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= TraceColumnCount) return {};
    const TRow& row = RowOf(Visible[static_cast<std::size_t>(index.row())]);
    // Cell texts were made once in Add, so painting and scrolling do no formatting. Frame tips are
    // decoded when asked for.
    if (role == Qt::DisplayRole) return row.Cells[index.column()];
    if (role == Qt::ToolTipRole && (index.column() == tcRequestFrame || index.column() == tcAnswerFrame)) {
        const bool answer = index.column() == tcAnswerFrame;
        return FrameTip(answer ? row.Record.AnswerFrame : row.Record.RequestFrame, row.Record.InterfaceType, answer);
    }
    return {};
}

QVariant TTraceModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Numbers the shown rows from 1. It is the position in the table, not the record's running
    // number, so it shifts when old rows go or the filter changes.
    if (orientation == Qt::Vertical) return section + 1;
    static const std::vector<std::string> columns = TraceColumns();
    return section < TraceColumnCount ? QString::fromStdString(columns[static_cast<std::size_t>(section)]) : QVariant();
}

bool TTraceModel::Passes(const TTraceRecord& Record) const { return !Address || Record.ModuleAddress == *Address; }

void TTraceModel::Add(const std::vector<TTraceRecord>& Records) {
    for (const TTraceRecord& r : Records) {
        // Counted before the limit and the filter apply, so the module counts also include records
        // that have left the table or are not shown.
        CountRecord(PerModule, r);
        // With a limit of 0 the test below would hold for an empty Rows and pop from it.
        if (Limit == 0) continue;
        if (Rows.size() == Limit) {
            // The oldest record is on show exactly when its number leads Visible. With a limit of
            // 3, First 100 and Visible starting at 101, record 100 is hidden: it goes without a
            // signal to the view, First becomes 101 and the new record gets 101 + 2 = 103.
            if (!Visible.empty() && Visible.front() == First) {
                beginRemoveRows({}, 0, 0);
                Visible.pop_front();
                Rows.pop_front();
                // Rows, Visible and First must agree again before endRemoveRows, because the view
                // may ask for data during that call.
                ++First;
                endRemoveRows();
            } else {
                Rows.pop_front();
                ++First;
            }
        }
        QStringList cells;
        for (const std::string& field : TraceFields(r)) cells << QString::fromStdString(field);
        // Taken after the drop and before the push, so it equals First plus the index the record
        // is about to get.
        const std::uint64_t number = First + Rows.size();
        Rows.push_back({r, cells});
        if (!Passes(r)) continue;
        // New records have the highest number, so a visible one always goes to the end and Visible
        // stays sorted.
        const int at = static_cast<int>(Visible.size());
        beginInsertRows({}, at, at);
        Visible.push_back(number);
        endInsertRows();
    }
}

void TTraceModel::Clear() {
    beginResetModel();
    // Numbering goes on instead of starting over: First 100 with 3 rows becomes 103. The filter is
    // kept.
    First += Rows.size();
    Rows.clear();
    Visible.clear();
    PerModule.clear();
    endResetModel();
}

void TTraceModel::SetFilter(std::optional<std::uint8_t> Wanted) {
    Address = Wanted;
    Rebuild();
}

// Goes through all the kept rows and resets the model, since a new filter can change many rows at
// once. A reset also makes an attached view lose its selection.
void TTraceModel::Rebuild() {
    beginResetModel();
    Visible.clear();
    for (std::size_t k = 0; k < Rows.size(); ++k)
        if (Passes(Rows[k].Record)) Visible.push_back(First + k);
    endResetModel();
}

// Returns what is kept regardless of the filter, unlike Shown, which counts in visible rows.
std::vector<TTraceRecord> TTraceModel::Records() const {
    std::vector<TTraceRecord> records;
    records.reserve(Rows.size());
    for (const TRow& row : Rows) records.push_back(row.Record);
    return records;
}

const TTraceRecord& TTraceModel::Shown(int Row) const {
    // A row out of range makes at() throw; a negative one does too, as the cast turns it into a
    // huge index. The reference lasts until the record is dropped by Add or Clear, so copy it to
    // keep it.
    return RowOf(Visible.at(static_cast<std::size_t>(Row))).Record;
}
