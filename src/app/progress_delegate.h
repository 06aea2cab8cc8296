#pragma once
// The list's status cell while an entry converts: a bar with the entry's own percent
// instead of the bare "Processing..." text.

#include <QStyledItemDelegate>
#include <optional>
#include <unordered_map>

#include "engine/filelist.h"

namespace sonomorph {

class TProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit TProgressDelegate(QObject* parent = nullptr);

    /// The entry's percent grew; shown while its status is "Processing...".
    void setPercent(const TFileEntry& entry, int percent);
    /// The percent shown for `entry`; none when it shows its status text.
    std::optional<int> percent(const TFileEntry& entry) const;
    /// Forgets every percent: the batch has ended.
    void clear();
    /// A paused batch shows its bars greyed.
    void setPaused(bool paused) { paused_ = paused; }
    bool paused() const { return paused_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  private:
    /// The entry of a status cell that shows a bar, else null.
    TFileEntry barEntry(const QModelIndex& index) const;

    std::unordered_map<TFileEntry, int> percents_;
    bool paused_ = false;
};

}  // namespace sonomorph
