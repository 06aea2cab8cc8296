#pragma once
// The conversion list as a Qt model: four columns over the engine's TFileList, check
// boxes in the File column, and reordering by dragging rows inside the view.

#include <QAbstractTableModel>
#include <array>

#include "engine/filelist.h"

namespace sonomorph {

/// A reader's format text as the list shows it: one spacing around the colon and
/// before the unit, whichever reader wrote it.
QString listformattext(const std::string& format);

class TFilesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        kColFile = 0,
        kColFormat = 1,
        kColDuration = 2,
        kColStatus = 3,
        kColumnCount = 4
    };

    explicit TFilesModel(TFileList& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    TFileList& list() { return list_; }
    TFileEntry entryAt(int row) const { return list_.at(static_cast<std::size_t>(row)); }

    /// Picks up entries appended to the list behind the model's back (intake).
    void sync();
    /// Repaints the row of an entry whose fields changed.
    void entryChanged(const TFileEntry& entry);

    /// Moves `entry` next to the row `target`: before it when `before`, else after it.
    /// Dropping an entry onto itself leaves the list as it is.
    void moveEntry(const TFileEntry& entry, int target, bool before);
    void removeEntries(const std::vector<TFileEntry>& entries);
    void clear();
    void setAllChecked(bool checked);

    /// Sorts by `column`: descending when `ascending` is false. The File column compares
    /// names upper-cased (a to z only); the others compare case-sensitively.
    void sortBy(int column, bool ascending);

    /// The entry the next drop moves (the view's current row when the drag began).
    void setDragEntry(TFileEntry entry) { dragEntry_ = std::move(entry); }

  signals:
    /// A check box changed through the view, or entries were added or removed.
    void checksChanged();

  private:
    TFileList& list_;
    int rows_ = 0;
    TFileEntry dragEntry_;
};

}  // namespace sonomorph
