/*
 * Keeps a percent for each file entry and paints its status cell as a style-drawn progress bar
 * while that cell still reads the processing status text; every other cell paints normally. The
 * converting side feeds setPercent, clear forgets every percent when the batch ends, and the
 * paused flag greys the bars.
 */
#include "app/progress_delegate.h"

#include <QApplication>
#include <QLatin1String>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <algorithm>

#include "app/files_model.h"
#include "engine/conversion_job.h"

namespace sonomorph {

TProgressDelegate::TProgressDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void TProgressDelegate::setPercent(const TFileEntry& entry, int percent) {
    // Clamped on entry, so 130 is stored as 100 and -5 as 0.
    percents_[entry] = std::clamp(percent, 0, 100);
}

std::optional<int> TProgressDelegate::percent(const TFileEntry& entry) const {
    const auto it = percents_.find(entry);
    if (it == percents_.end()) return std::nullopt;
    return it->second;
}

void TProgressDelegate::clear() { percents_.clear(); }

TFileEntry TProgressDelegate::barEntry(const QModelIndex& index) const {
    // Cells outside the status column, and every cell while no percent is known, take the plain
    // path at once.
    if (index.column() != TFilesModel::kColStatus || percents_.empty()) return {};
    const auto* model = qobject_cast<const TFilesModel*>(index.model());
    if (!model) return {};
    TFileEntry entry = model->entryAt(index.row());
    // An entry that has ended shows its status, whatever percent it reached.
    if (!entry || !percents_.contains(entry) ||
        index.data(Qt::DisplayRole).toString() !=
            QLatin1String(kStatusProcessing.data(),
                          static_cast<qsizetype>(kStatusProcessing.size())))
        return {};
    return entry;
}

void TProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const TFileEntry entry = barEntry(index);
    if (!entry) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // barEntry has checked that the entry has a percent, so at() finds it.
    const int value = percents_.at(entry);
    QStyleOptionProgressBar bar;
    // The cell's own look, with or without a widget behind it.
    bar.direction = option.direction;
    bar.fontMetrics = option.fontMetrics;
    bar.palette = option.palette;
    // Inset by one pixel on each side so the bar stays inside the cell's borders.
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.state = option.state | QStyle::State_Horizontal;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = value;
    // Short enough for a narrow column; a paused bar is greyed, and the bar below the list
    // says why.
    bar.text = QStringLiteral("%1%").arg(value);
    // Clearing State_Enabled is what greys the bar in the style's drawing.
    if (paused_) bar.state &= ~QStyle::State_Enabled;
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    // Uses the view's own style when there is a widget, else the application's.
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

}  // namespace sonomorph
