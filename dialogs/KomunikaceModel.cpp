#include "KomunikaceModel.h"

#include "TraceFile.h"

TTraceModel::TTraceModel(std::size_t MaxRows, QObject* parent) : QAbstractTableModel(parent), Limit(MaxRows) {}

int TTraceModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(Visible.size());
}

int TTraceModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : TraceColumnCount; }

QVariant TTraceModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= TraceColumnCount) return {};
    const TRow& row = RowOf(Visible[static_cast<std::size_t>(index.row())]);
    if (role == Qt::DisplayRole) return row.Cells[index.column()];
    if (role == Qt::ToolTipRole && (index.column() == tcRequestFrame || index.column() == tcAnswerFrame)) {
        const bool answer = index.column() == tcAnswerFrame;
        return QString::fromStdString(
            FrameText(answer ? row.Record.AnswerFrame : row.Record.RequestFrame, row.Record.InterfaceType, answer));
    }
    return {};
}

QVariant TTraceModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    static const std::vector<std::string> columns = TraceColumns();
    return section < TraceColumnCount ? QString::fromStdString(columns[static_cast<std::size_t>(section)]) : QVariant();
}

bool TTraceModel::Passes(const TTraceRecord& Record) const { return !Address || Record.ModuleAddress == *Address; }

void TTraceModel::Add(const std::vector<TTraceRecord>& Records) {
    for (const TTraceRecord& r : Records) {
        CountRecord(PerModule, r);
        if (Limit == 0) continue;
        if (Rows.size() == Limit) {
            if (!Visible.empty() && Visible.front() == First) {
                beginRemoveRows({}, 0, 0);
                Visible.pop_front();
                Rows.pop_front();
                ++First;
                endRemoveRows();
            } else {
                Rows.pop_front();
                ++First;
            }
        }
        QStringList cells;
        for (const std::string& field : TraceFields(r)) cells << QString::fromStdString(field);
        const std::uint64_t number = First + Rows.size();
        Rows.push_back({r, cells});
        if (!Passes(r)) continue;
        const int at = static_cast<int>(Visible.size());
        beginInsertRows({}, at, at);
        Visible.push_back(number);
        endInsertRows();
    }
}

void TTraceModel::Clear() {
    beginResetModel();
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

void TTraceModel::Rebuild() {
    beginResetModel();
    Visible.clear();
    for (std::size_t k = 0; k < Rows.size(); ++k)
        if (Passes(Rows[k].Record)) Visible.push_back(First + k);
    endResetModel();
}

std::vector<TTraceRecord> TTraceModel::Records() const {
    std::vector<TTraceRecord> records;
    records.reserve(Rows.size());
    for (const TRow& row : Rows) records.push_back(row.Record);
    return records;
}

const TTraceRecord& TTraceModel::Shown(int Row) const {
    return RowOf(Visible.at(static_cast<std::size_t>(Row))).Record;
}
