#include "SberniceTable.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStringList>
#include <algorithm>

#include "Common.h"
#include "Csv.h"
#include "Dxxx380.h"
#include "ModuleImage.h"
#include "WatchSampler.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

const char* const ColumnTitles[TBusTable::ColumnCount] = {
    "Adresa",   "Rychlost",   "Protokol", "Modul a verze", "Status registr",
    "Výsledek", "Upozornění", "Odpovědi", "Time-outy",     "Chybné kontroly"};

// The least width of a free text's column, its title's if wider: the room
// the window opens with for a result or a warning, which the other columns
// may take when their cells need it.
constexpr int FreeTextWidth = 150;

const char* const TextNotAnswering = "neodpovídá";
// A module that answers again after reads without its register: the watch
// fails it all the same (rqtasks::WatchFailed).
const char* const TextFailedReads = "odpovídá, neúspěšná čtení: ";

QTableWidgetItem* Item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// A number that sorts as a number.
QTableWidgetItem* NumberItem(qlonglong value) {
    auto* item = new QTableWidgetItem;
    item->setData(Qt::DisplayRole, value);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// What looks wrong, with its hint; how often a module that answers only
// sometimes did.
QTableWidgetItem* FlagItem(const TBusModule& module) {
    QString flag = U(ScanFlagHint(module.Flag));
    if (module.Flag == TScanFlag::Intermittent)
        flag += QStringLiteral(" (%1 z %2)").arg(module.Answered).arg(module.Asked);
    QTableWidgetItem* item = Item(flag);
    item->setToolTip(flag);
    if (module.Flag != TScanFlag::None) item->setBackground(QColor(255, 200, 120));
    return item;
}

}  // namespace

QString StatusRegisterText(std::uint32_t Value) {
    QString text = QStringLiteral("%1").arg(Value, 8, 16, QLatin1Char('0')).toUpper() + 'h';
    QStringList names;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(Value & (1u << bit))) continue;
        const QString caption = U(StatusBitCaption(bit));
        names << (caption == QStringLiteral("---") ? QStringLiteral("b%1").arg(bit) : caption);
    }
    return names.isEmpty() ? text : text + QStringLiteral("  ") + names.join(' ');
}

QString StatusRegisterText(const TStatusBytes& Bytes) { return StatusRegisterText(StatusRegisterValue(Bytes)); }

TBusTable::TBusTable(QTableWidget* table, const std::uint8_t* interfaceType)
    : Table(table), InterfaceType(interfaceType) {
    Table->setColumnCount(ColumnCount);
    QStringList titles;
    for (const char* title : ColumnTitles) titles << U(title);
    Table->setHorizontalHeaderLabels(titles);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->verticalHeader()->hide();
    Table->verticalHeader()->setDefaultSectionSize(20);
    Table->setWordWrap(false);
    Table->setSortingEnabled(true);
    Table->sortByColumn(colAddress, Qt::AscendingOrder);
    FitColumns(true);
}

bool TBusTable::FreeText(int column) { return column == colResult || column == colFlag; }

void TBusTable::FitColumns(bool fromHeaders) {
    // A column's size from its contents holds its title in bold (as it is
    // drawn while its column has a row selected) and the sort arrow.
    const QHeaderView* header = Table->horizontalHeader();
    int left = Table->width() - 2 * Table->frameWidth() - Table->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < ColumnCount; ++c) {
        if (FreeText(c)) continue;
        const int before = Table->columnWidth(c);
        Table->resizeColumnToContents(c);
        if (!fromHeaders && Table->columnWidth(c) < before) Table->setColumnWidth(c, before);
        left -= Table->columnWidth(c);
    }
    // The free texts share what the others leave, each at least its title;
    // a text longer than its cell is whole in the cell's tool tip.
    for (int c : {colResult, colFlag}) Table->setColumnWidth(c, std::max(header->sectionSizeHint(c), left / 2));
}

int TBusTable::FreeTextLeast(int column) const {
    return std::max(FreeTextWidth, Table->horizontalHeader()->sectionSizeHint(column));
}

int TBusTable::FullWidth() const {
    int width = 2 * Table->frameWidth() + Table->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < ColumnCount; ++c) width += FreeText(c) ? FreeTextLeast(c) : Table->columnWidth(c);
    return width;
}

int TBusTable::RowOf(rqtasks::TBusAddress where) const {
    for (int row = 0; row < Table->rowCount(); ++row) {
        const QTableWidgetItem* a = Table->item(row, colAddress);
        const QTableWidgetItem* s = Table->item(row, colSpeed);
        if (a && s && a->data(Qt::DisplayRole).toInt() == where.Address &&
            s->data(Qt::DisplayRole).toUInt() == where.Baud)
            return row;
    }
    return -1;
}

void TBusTable::Show(const TBusModule& module) {
    auto known =
        std::find_if(Found.begin(), Found.end(), [&](const TBusModule& m) { return m.Where() == module.Where(); });
    if (known == Found.end())
        Found.push_back(module);
    else
        *known = module;
    // Rows move while the table is sorted: it sorts again once the row is whole.
    Table->setSortingEnabled(false);
    int row = RowOf(module.Where());
    if (row < 0) {
        row = Table->rowCount();
        Table->insertRow(row);
    }
    FillRow(row, module);
    Table->setSortingEnabled(true);
    FitColumns(false);
}

bool TBusTable::Change(rqtasks::TBusAddress where, const std::function<void(TBusModule&)>& change) {
    for (const TBusModule& m : Found)
        if (m.Where() == where) {
            TBusModule changed = m;
            change(changed);
            Show(changed);
            return true;
        }
    return false;
}

void TBusTable::Remove(rqtasks::TBusAddress where) {
    std::erase_if(Found, [&](const TBusModule& m) { return m.Where() == where; });
    if (const int row = RowOf(where); row >= 0) Table->removeRow(row);
}

void TBusTable::Clear() {
    Found.clear();
    Table->setRowCount(0);
    FitColumns(true);
}

void TBusTable::FillRow(int row, const TBusModule& module) {
    const std::uint8_t type = *InterfaceType;
    Table->setItem(row, colAddress, NumberItem(module.Address));
    Table->setItem(row, colSpeed, NumberItem(module.Baud));
    Table->setItem(row, colProtocol, Item(U(IsModbusType(type) ? "Modbus RTU" : "Tarnet-2")));
    Table->setItem(row, colModule, Item(Q(ShownText(module.Ident))));
    QString status = module.StatusRead ? StatusRegisterText(module.Status) : QString();
    QString result = !module.Result.isEmpty() ? module.Result
                     : module.Code == 0       ? U(TextStatusOk)
                                              : ResultText(type, module.Code);
    const std::optional<TWatchModule>& w = module.Watch;
    if (w) {
        if (w->Register) status = StatusRegisterText(*w->Register);
        if (!w->Answering)
            result = U(TextNotAnswering) + (w->LastText.empty() ? QString() : U(": ") + Q(w->LastText));
        else if (rqtasks::WatchFailed(*w))
            result = U(TextFailedReads) + QString::number(rqtasks::FailedReads(*w));
        else
            result = w->LastCode == 0 ? U(TextStatusOk) : Q(w->LastText);
    }
    QTableWidgetItem* statusItem = Item(status);
    QTableWidgetItem* resultItem = Item(result);
    resultItem->setToolTip(result);
    if (w) {
        // A bit that changed since the round before is marked, a module that
        // stopped answering too.
        if (w->Changed != 0) {
            statusItem->setBackground(QColor(255, 236, 140));
            statusItem->setToolTip(U("Změněné bity: ") + StatusRegisterText(w->Changed));
        }
        if (rqtasks::WatchFailed(*w)) resultItem->setBackground(QColor(255, 170, 170));
        Table->setItem(row, colAnswers, NumberItem(static_cast<qlonglong>(w->Answers)));
        Table->setItem(row, colTimeouts, NumberItem(static_cast<qlonglong>(w->Timeouts)));
        Table->setItem(row, colFailedChecks, NumberItem(static_cast<qlonglong>(w->FailedChecks)));
    } else {
        for (int c : {colAnswers, colTimeouts, colFailedChecks}) Table->setItem(row, c, Item(QString()));
    }
    Table->setItem(row, colFlag, FlagItem(module));
    Table->setItem(row, colStatus, statusItem);
    Table->setItem(row, colResult, resultItem);
}

std::vector<TBusModule> TBusTable::Selected() const {
    std::vector<TBusModule> modules;
    for (int row = 0; row < Table->rowCount(); ++row) {
        // A row being filled may lack its items yet.
        const QTableWidgetItem* address = Table->item(row, colAddress);
        const QTableWidgetItem* speed = Table->item(row, colSpeed);
        if (!address || !speed || !address->isSelected()) continue;
        const rqtasks::TBusAddress where{static_cast<std::uint8_t>(address->data(Qt::DisplayRole).toInt()),
                                         speed->data(Qt::DisplayRole).toUInt()};
        for (const TBusModule& m : Found)
            if (m.Where() == where) modules.push_back(m);
    }
    return modules;
}

std::string TBusTable::Csv() const {
    std::vector<std::string> fields;
    for (int c = 0; c < ColumnCount; ++c) fields.push_back(Table->horizontalHeaderItem(c)->text().toStdString());
    std::string csv = rqcore::CsvLine(fields);
    for (int row = 0; row < Table->rowCount(); ++row) {
        fields.clear();
        for (int c = 0; c < ColumnCount; ++c) {
            const QTableWidgetItem* item = Table->item(row, c);
            fields.push_back(item ? item->text().toStdString() : std::string());
        }
        csv += rqcore::CsvLine(fields);
    }
    return csv;
}
