/*
 * Presents a TFileList as a flat four-column table whose rows follow the list's order, reading
 * each row's item from the list on every request. rows_ is the row count the views have been told
 * about; sync() brings it in line after the list grows or shrinks, while the remove, clear and
 * move methods change the list and announce the change themselves. Rows are reordered by dragging
 * inside the view, carried by a private MIME type, and checksChanged is emitted after check edits
 * and after row changes.
 */
#include "app/files_model.h"

#include <QMimeData>
#include <QRegularExpression>

#include "engine/output.h"

namespace sonomorph {

namespace {

// A private type, so a drop is accepted only when the drag began in this model.
constexpr const char* kRowMime = "application/x-sonomorph-row";

// Upper-cases only the ASCII letters a to z and leaves every other byte as it is; used for the
// case-insensitive sort of the file column.
std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The text behind each column. The file column and any unknown column map to the item's name.
const std::string& field(const TFilesItem& item, int column) {
    switch (column) {
        case TFilesModel::kColFormat:
            return item.format;
        case TFilesModel::kColDuration:
            return item.duration;
        case TFilesModel::kColStatus:
            return item.status;
        default:
            return item.name;
    }
}

}  // namespace

// The pattern matches only up to the first colon, because it is anchored and its first group
// excludes ':'. For example, "WMA : 128Kb/s" becomes "WMA: 128 Kb/s". The static expressions are
// compiled once and reused.
QString listformattext(const std::string& format) {
    // The readers' texts differ in spacing ("FLAC : 22% ratio", "AIFF: 16 bit",
    // "WMA : 128Kb/s"); the list shows them one way: "NAME: ..." and "128 Kb/s".
    QString text = QString::fromStdString(format);
    static const QRegularExpression colon(QStringLiteral("^([^:]*\\S)\\s*:\\s*"));
    static const QRegularExpression rate(QStringLiteral("(\\d)\\s*Kb/s"));
    text.replace(colon, QStringLiteral("\\1: "));
    text.replace(rate, QStringLiteral("\\1 Kb/s"));
    return text.trimmed();
}

// rows_ starts as the list's size; from then on it changes only through this model's own methods.
TFilesModel::TFilesModel(TFileList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list), rows_(static_cast<int>(list.size())) {}

// A flat table: any valid parent has no children.
int TFilesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TFilesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

// Rows outside the list give an empty value. The format column is shown through listformattext,
// and the other columns as stored. Tooltips show the full file name on the file column, the note
// on the status column when there is one, and otherwise the folder.
QVariant TFilesModel::data(const QModelIndex& index, int role) const {
    const auto entry = entryAt(index.row());
    if (!entry) return {};
    const TFilesItem item = list_.get(entry);
    if (role == Qt::DisplayRole && index.column() == kColFormat) return listformattext(item.format);
    if (role == Qt::DisplayRole) return QString::fromStdString(field(item, index.column()));
    if (role == Qt::CheckStateRole && index.column() == kColFile)
        return item.checked ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::ToolTipRole && index.column() == kColFile)
        return QString::fromStdString(item.filename);
    if (role == Qt::ToolTipRole && index.column() == kColStatus && !item.note.empty())
        return QString::fromStdString(item.note);
    // Two "01 - Intro" of different albums are told apart by their folders.
    if (role == Qt::ToolTipRole)
        return QStringLiteral("In %1").arg(QString::fromStdString(folderof(item.filename)));
    return {};
}

// Only the check box in the file column can be edited; any other role or column returns false and
// changes nothing.
bool TFilesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const auto entry = entryAt(index.row());
    if (!entry || role != Qt::CheckStateRole || index.column() != kColFile) return false;
    list_.setChecked(entry, value.toInt() == Qt::Checked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit checksChanged();
    return true;
}

QVariant TFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case kColFile:
            return QStringLiteral("       File");
        case kColFormat:
            return QStringLiteral("Format");
        case kColDuration:
            return QStringLiteral("Duration (hms)");
        case kColStatus:
            return QStringLiteral("Status");
        default:
            return {};
    }
}

// The invalid index, meaning the empty area below the rows, still accepts drops, so an entry can
// be dropped after the last row.
Qt::ItemFlags TFilesModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f =
        Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (index.column() == kColFile) f |= Qt::ItemIsUserCheckable;
    return f;
}

QStringList TFilesModel::mimeTypes() const { return {QString::fromLatin1(kRowMime)}; }

// The row is stored as decimal text, with -1 when no index came with the drag.
QMimeData* TFilesModel::mimeData(const QModelIndexList& indexes) const {
    auto* mime = new QMimeData;
    // Only drags that start in this list carry this type; the moved entry is the focused
    // one, remembered by the view when the drag began.
    mime->setData(QString::fromLatin1(kRowMime),
                  QByteArray::number(indexes.isEmpty() ? -1 : indexes.first().row()));
    return mime;
}

bool TFilesModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                  const QModelIndex&) const {
    return data && data->hasFormat(QString::fromLatin1(kRowMime));
}

// The remembered dragEntry_ is used first, and the row in the MIME data only when it is empty. A
// drop on an entry places the moved one after it; a row inside the list places it before that row;
// a row past the end places it after the last one.
bool TFilesModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                               const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, 0, parent)) return false;
    TFileEntry entry = dragEntry_;
    if (!entry) entry = entryAt(data->data(QString::fromLatin1(kRowMime)).toInt());
    if (!entry) return false;
    if (parent.isValid()) {
        moveEntry(entry, parent.row(), false);  // dropped on an entry: after it
    } else if (row >= 0 && row < rows_) {
        moveEntry(entry, row, true);  // above an entry (or below the one before it)
    } else if (row >= rows_) {
        moveEntry(entry, rows_ - 1, false);
    }
    // Outside the entries nothing moves. Returning false keeps the view from deleting
    // the dragged rows itself.
    return false;
}

// Example: for A B C D, moving A before D gives target 3 and to 3; A leaves index 0 first, so to
// becomes 2 and the result is B C A D. Nothing moves when the target is missing, is the entry
// itself, or when the entry's place would not change.
void TFilesModel::moveEntry(const TFileEntry& entry, int target, bool before) {
    const auto from = list_.indexOf(entry);
    const auto targetEntry = entryAt(target);
    if (!from || !targetEntry || targetEntry == entry) return;
    std::size_t to = static_cast<std::size_t>(before ? target : target + 1);
    if (*from < to) --to;  // the entry leaves its old place first
    if (to == *from) return;
    emit layoutAboutToBeChanged();
    list_.move(entry, to);
    emit layoutChanged();
}

// Growth is reported as rows added at the end. Shrinking resets the whole model, because the rows
// that went are not known. An unchanged count reports nothing; changes inside an entry go through
// entryChanged.
void TFilesModel::sync() {
    const int now = static_cast<int>(list_.size());
    if (now > rows_) {
        beginInsertRows({}, rows_, now - 1);
        rows_ = now;
        endInsertRows();
        emit checksChanged();
    } else if (now < rows_) {
        beginResetModel();
        rows_ = now;
        endResetModel();
        emit checksChanged();
    }
}

// Repaints every column of the entry's row; an entry no longer in the list is ignored.
void TFilesModel::entryChanged(const TFileEntry& entry) {
    const auto row = list_.indexOf(entry);
    if (!row) return;
    const int r = static_cast<int>(*row);
    emit dataChanged(index(r, 0), index(r, kColumnCount - 1));
}

void TFilesModel::removeEntries(const std::vector<TFileEntry>& entries) {
    if (entries.empty()) return;
    beginResetModel();
    list_.remove(entries);
    rows_ = static_cast<int>(list_.size());
    endResetModel();
    emit checksChanged();
}

void TFilesModel::clear() {
    beginResetModel();
    list_.clear();
    rows_ = 0;
    endResetModel();
    emit checksChanged();
}

// Only column 0 holds the check box, so only that column is reported as changed, and only when
// there are rows.
void TFilesModel::setAllChecked(bool checked) {
    list_.setAllChecked(checked);
    if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, 0), {Qt::CheckStateRole});
}

// The file column compares names without regard to ASCII case, and the other columns compare their
// texts byte by byte. Equal keys give false in both directions, so descending order keeps a valid
// ordering.
void TFilesModel::sortBy(int column, bool ascending) {
    emit layoutAboutToBeChanged();
    list_.sort([column, ascending](const TFilesItem& a, const TFilesItem& b) {
        const std::string& x = field(a, column);
        const std::string& y = field(b, column);
        const int cmp = column == kColFile ? upperAscii(x).compare(upperAscii(y)) : x.compare(y);
        return ascending ? cmp < 0 : cmp > 0;
    });
    emit layoutChanged();
}

}  // namespace sonomorph
